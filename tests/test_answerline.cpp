// The log lines that carry whole answers: built from the bytes as received, they must be
// exactly the bytes of the line made through text (decoded to the first zero byte, bad
// bytes as U+FFFD, "%1" filled, encoded back), whatever the answer holds.
#include "answerline.h"
#include "chttpinterface.h"
#include "envelope.h"
#include "fakeservice.h"
#include "internal.h"
#include "logcapture.h"
#include "redaction.h"
#include "resultcodes.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
const char* const kAnswerFormat = "返回值: %1";
const char* const kLoginFormat = "登录返回token: %1";

// A literal with its zero bytes.
template <size_t N> std::string Raw(const char (&s)[N])
{
    return std::string(s, N - 1);
}

QByteArray Bytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

QString Decoded(const QByteArray& b)
{
    return QString::fromUtf8(b.constData(),
                             static_cast<int>(qstrnlen(b.constData(), static_cast<uint>(b.size()))));
}

// What the log library receives for a line made through text: its bytes to the first zero.
std::string Received(const QString& line)
{
    return std::string(line.toUtf8().constData());
}

std::string TextLine(const QByteArray& answer)
{
    return Received(QString::fromUtf8(kAnswerFormat).arg(Decoded(answer)));
}

std::string MaskedTextLine(const QByteArray& answer, const QString& strToken)
{
    return Received(QString::fromUtf8(kLoginFormat).arg(Redaction::MaskToken(Decoded(answer), strToken)));
}

// The mask as its pattern defines it, for answers short enough for a pattern to match.
QString PatternMask(const QString& strAnswer, const QString& strToken)
{
    static const QRegularExpression tokenValue(
        QStringLiteral("(\"token\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*(?:\"|\\\\?$)|[^,}\\]\\s]+)"));
    QString masked = strAnswer;
    masked.replace(tokenValue, QStringLiteral("\\1\"******\""));
    if (!strToken.isEmpty() && masked.contains(strToken))
        return QStringLiteral("{\"token\":\"******\"}");
    return masked;
}

struct Kind
{
    const char* name;
    std::string bytes;
};

// Answers of every kind that decoding treats in its own way.
const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {"Empty", ""},
        {"Ascii", "{\"code\":0,\"rows\":[1,2]}"},
        {"Chinese", "{\"code\":0,\"名称\":\"张三\"}"},
        {"FourByte", "{\"e\":\"\xF0\x9F\x98\x80\"}"},
        {"NonCharacters", "{\"a\":\"\xEF\xBF\xBF\xEF\xB7\x90\xF4\x8F\xBF\xBF\"}"},
        {"PlaceholdersInside", "{\"a\":\"%1 %L1 %2 %% %\",\"b\":\"%1\"}"},
        {"PlaceholderAtEnd", "x%1"},
        {"BomFirst", "\xEF\xBB\xBF{\"code\":0}"},
        {"TwoBoms", "\xEF\xBB\xBF\xEF\xBB\xBF{}"},
        {"BomInside", "{\"a\":\"\xEF\xBB\xBF\"}"},
        {"BomCutShort", "\xEF\xBB"},
        {"ZeroInside", Raw("{\"a\":\"x\0y\"}")},
        {"ZeroFirst", Raw("\0{}")},
        {"ZeroLast", Raw("{}\0")},
        {"ZeroAfterCutCharacter", Raw("{\"a\":\"\xE4\xB8\0\xAD\"}")},
        {"Latin1Byte", "{\"a\":\"caf\xE9\"}"},
        {"StrayContinuation", "{\"a\":\"\x80\xBF\"}"},
        {"Overlong", "{\"a\":\"\xC0\xAF\xE0\x80\xAF\"}"},
        {"Surrogate", "{\"a\":\"\xED\xA0\x80\xED\xBF\xBF\"}"},
        {"BeyondUnicode", "{\"a\":\"\xF4\x90\x80\x80\xF5\x80\"}"},
        {"CutAtEnd", "{\"a\":\"\xE4\xB8"},
        {"CutBeforeAscii", "{\"a\":\"\xE4\xB8\"}"},
        {"OnlyBad", "\xFF\xFE\xFD"},
    };
    return kinds;
}

class AnswerLineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loadTestLog();
        log.clear();
    }
    // The one line written since the last clear.
    std::string line()
    {
        EXPECT_EQ(1u, log.records().size()) << log.dump();
        return log.records().empty() ? std::string() : log.records().back().text;
    }
    LogCapture log;
};

// Random byte strings of the bytes that matter to decoding, a few characters long.
std::vector<std::string> RandomBytes(int count)
{
    static const char* const pieces[] = {"a",    "\"",   "\xE4", "\xB8", "\xAD", "\xEF",
                                         "\xBB", "\xBF", "\xF0", "\x9F", "\x80", "\xC2",
                                         "\xED", "\xA0", "\xF4", "\x90", "\xFF", "%1"};
    std::mt19937 random(28);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
    {
        std::string s;
        const int n = static_cast<int>(random() % 9);
        for (int k = 0; k < n; ++k)
            s += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        if (random() % 8 == 0)
            s.insert(random() % (s.size() + 1), 1, '\0');
        out.push_back(s);
    }
    return out;
}

TEST_F(AnswerLineTest, DecodesToItselfExactlyWhenDecodingKeepsEveryByte)
{
    std::vector<std::string> cases;
    for (const Kind& k : Kinds())
        cases.push_back(k.bytes);
    for (const std::string& s : RandomBytes(3000))
        cases.push_back(s);
    for (const std::string& s : cases)
    {
        const QByteArray b = Bytes(s);
        SCOPED_TRACE(b.toHex(' ').toStdString());
        const bool bKept = !b.contains('\0') && QString::fromUtf8(b.constData(), b.size()).toUtf8() == b;
        ASSERT_EQ(bKept, AnswerLine::DecodesToItself(b.constData(), b.size()));
    }
}

TEST_F(AnswerLineTest, LineOfAnyAnswerIsTheLineThroughText)
{
    const int nRoom = AnswerLine::Room(kAnswerFormat);
    ASSERT_EQ(static_cast<int>(std::strlen("返回值: ")), nRoom);
    for (const Kind& k : Kinds())
    {
        SCOPED_TRACE(k.name);
        const QByteArray answer = Bytes(k.bytes);
        // Checked here, or known from the judge as the exchange passes it on.
        for (const bool bKnownPlain : {false, Envelope::Judge(answer).knownPlain})
        {
            log.clear();
            QByteArray bytes = QByteArray(nRoom, '#') + answer;
            AnswerLine::Write(ELT_Log_Debug, kAnswerFormat, bytes, nRoom, bKnownPlain);
            EXPECT_EQ(TextLine(answer), line());
            EXPECT_EQ(ELT_Log_Debug, log.records().back().level);
            // The answer where it lay, as it came.
            EXPECT_EQ(answer, bytes.mid(nRoom));
        }
        // Without room the line goes through text.
        log.clear();
        QByteArray bytes = answer;
        AnswerLine::Write(ELT_Log_Debug, kAnswerFormat, bytes, 0);
        EXPECT_EQ(TextLine(answer), line());
        EXPECT_EQ(answer, bytes);
    }
}

TEST_F(AnswerLineTest, FormatsWithOtherPlaceholdersGetNoRoom)
{
    for (const char* format : {"no placeholder", "%1 first", "a %1 b", "%2", "a %1%1", "100%: %1"})
        EXPECT_EQ(0, AnswerLine::Room(format)) << format;
    EXPECT_EQ(2, AnswerLine::Room("a %1"));
}

struct MaskCase
{
    const char* name;
    std::string answer;
    QString token;
};

std::vector<MaskCase> MaskCases()
{
    const QString t = QStringLiteral("s3cr3t");
    return {
        {"Plain", "{\"code\":0,\"token\":\"s3cr3t\",\"user\":\"张三\"}", t},
        {"NoToken", "{\"code\":0}", QString()},
        {"Blanks", "{\"token\" \t:\r\n \"s3cr3t\"}", t},
        {"VerticalTabAndFormFeed", "{\"token\"\v:\f\"s3cr3t\"}", t},
        {"NoBreakSpaceIsNoBlank", "{\"token\":\xC2\xA0x}", QString()},
        {"IdeographicSpaceIsNoBlank", "{\"token\":\xE3\x80\x80x}", QString()},
        {"Number", "{\"token\":918273645,\"n\":1}", QString()},
        {"Escapes", "{\"token\":\"a\\\"b\\\\c\\u0041\"}", QStringLiteral("a\"b\\cA")},
        {"EscapedLineFeedEndsNothing", "{\"token\":\"a\\\nb\",\"x\":1}", QString()},
        {"EscapedCarriageReturn", "{\"token\":\"a\\\rb\"}", QString()},
        {"EscapedLongCharacter", "{\"token\":\"a\\中\\\xF0\x9F\x98\x80\"}", QString()},
        {"Unterminated", "{\"token\":\"abc", QString()},
        {"UnterminatedBackslash", "{\"token\":\"abc\\", QString()},
        {"UnterminatedBackslashLineFeed", "{\"token\":\"abc\\\n", QString()},
        {"UnterminatedLineFeed", "{\"token\":\"abc\n", QString()},
        {"EscapedLineFeedThenMore", "{\"token\":\"ab\\\nc", QString()},
        {"UnterminatedBeforeComma", "{\"token\":\"ab,c\"}", QString()},
        {"KeyInsideAString", "{\"a\":\"\\\"token\\\":1\",\"token\":\"s3cr3t\"}", t},
        {"Twice", "{\"token\":\"s3cr3t\",\"more\":{\"token\":\"other\"}}", t},
        {"ManyGrowing", "[{\"token\":1},{\"token\":2},{\"token\":3},{\"token\":\"long-enough-value\"}]",
         QString()},
        {"KeysRunTogether", "\"token\"token\":\"x\"", QString()},
        {"KeyAtTheEnd", "{\"a\":1,\"token\"", QString()},
        {"ColonAtTheEnd", "{\"token\": ", QString()},
        {"EmptyValue", "{\"token\":\"\"}", QString()},
        {"EchoedElsewhere", "{\"token\":\"s3cr3t\",\"echo\":\"s3cr3t\"}", t},
        {"EchoedChinese", "{\"token\":\"令牌\",\"echo\":\"令牌\"}", QStringLiteral("令牌")},
        {"LoneSurrogateToken", "{\"token\":\"\\ud83d\",\"e\":\"\xF0\x9F\x98\x80\"}", QString(QChar(0xD83D))},
        {"PairToken", "{\"token\":\"\\ud83d\\ude00\",\"e\":\"\xF0\x9F\x98\x80\"}",
         QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"ZeroInToken", "{\"token\":\"a\\u0000b\",\"e\":\"a\"}", QString::fromUtf16(u"a\0b", 3)},
        {"BadByte", "{\"token\":\"s3cr3t\",\"a\":\"\xFF\"}", t},
        {"Bom", "\xEF\xBB\xBF{\"token\":\"s3cr3t\"}", t},
        {"ZeroByte", Raw("{\"token\":\"s3cr3t\"}\0{\"token\":1}"), t},
        {"Placeholders", "{\"token\":\"%1\",\"a\":\"%L1\"}", QStringLiteral("%1")},
    };
}

// Answers with many values, short ones that make the line longer and long ones that make it
// shorter in turn, and tokens echoed at every place of a long answer.
std::vector<MaskCase> LongMaskCases()
{
    std::vector<MaskCase> cases;
    for (const int nValues : {3, 64, 65, 200})
    {
        for (const bool bLongToo : {true, false})
        {
            std::string answer = "[";
            for (int i = 0; i < nValues; ++i)
            {
                const std::string value = bLongToo && i % 3 == 0 ? std::string(40, 'v') : std::to_string(i);
                answer += "{\"token\":\"" + value + "\",\"n\":\"" +
                          std::string(static_cast<size_t>(i % 7), 'x') + "\"},";
            }
            answer += "\"vvvv\"]";
            cases.push_back({"ManyValues", answer, QString()});
            cases.push_back({"ManyValuesTokenEchoed", answer, QStringLiteral("vvvv")});
        }
    }
    for (const QString& token : {QStringLiteral("q"), QStringLiteral("qz"), QStringLiteral("q令z")})
    {
        for (size_t k = 0; k < 40; ++k)
        {
            const std::string echo = u8(token);
            cases.push_back({"EchoedAtEveryPlace",
                             "{\"token\":\"" + echo + "\",\"x\":\"" + std::string(k, 'y') + echo +
                                 std::string(k % 5, 'y') + "\"}",
                             token});
            cases.push_back({"PiecesOfTheToken",
                             "{\"token\":\"" + echo + "\",\"x\":\"" + std::string(k, 'q') + "\"}", token});
        }
    }
    return cases;
}

// Room in front of a login answer: none, the prefix's (as the exchange keeps it), and more,
// so that the masked line may start anywhere in the array.
const std::vector<int>& Rooms()
{
    static const int nPrefix = static_cast<int>(std::strlen("登录返回token: "));
    static const std::vector<int> rooms = {0, nPrefix, nPrefix + 7};
    return rooms;
}

// How a login answer reaches its line: without a search, or told to a search as it arrives
// in pieces of this many bytes (the array grown each time, so that it may move), a search
// after every piece. INT_MAX: in one piece.
const std::vector<int>& Arrivals()
{
    static const std::vector<int> pieces = {0, 1, 3, 64, INT_MAX};
    return pieces;
}

// WriteMasked on the answer behind nRoom bytes, the answer told to a search first as nPiece
// says.
void WriteMaskedArrived(const QByteArray& answer, int nRoom, const QString& token, bool bKnownPlain,
                        int nPiece)
{
    QByteArray bytes = QByteArray(nRoom, '#') + answer;
    if (nPiece == 0)
    {
        AnswerLine::WriteMasked(ELT_Log_Debug, kLoginFormat, bytes, nRoom, token, bKnownPlain);
        return;
    }
    AnswerLine::TokenSearch search(1);
    QByteArray body;
    for (int i = 0; i < answer.size(); i += nPiece)
    {
        body.append(answer.constData() + i, std::min(nPiece, static_cast<int>(answer.size()) - i));
        search.Received(body);
    }
    AnswerLine::WriteMasked(ELT_Log_Debug, kLoginFormat, bytes, nRoom, token, bKnownPlain, &search);
}

TEST_F(AnswerLineTest, MaskedLineIsTheLineThroughText)
{
    std::vector<MaskCase> cases = MaskCases();
    for (const MaskCase& c : LongMaskCases())
        cases.push_back(c);
    for (const MaskCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        for (const int nRoom : Rooms())
        {
            for (const bool bKnownPlain : {false, Envelope::Judge(Bytes(c.answer)).knownPlain})
            {
                for (const int nPiece : Arrivals())
                {
                    log.clear();
                    WriteMaskedArrived(Bytes(c.answer), nRoom, c.token, bKnownPlain, nPiece);
                    EXPECT_EQ(MaskedTextLine(Bytes(c.answer), c.token), line())
                        << "room " << nRoom << " pieces of " << nPiece;
                }
            }
        }
        EXPECT_EQ(PatternMask(Decoded(Bytes(c.answer)), c.token), Redaction::MaskToken(Decoded(Bytes(c.answer)), c.token));
    }
}

// Values far longer than a pattern can match (it gives up and would mask nothing): masked
// all the same, whole or cut short, with escapes all along, on both ways to the line.
TEST_F(AnswerLineTest, LongValuesAreMaskedToo)
{
    const std::string kLong(1 << 20, 'Q');
    std::string escaped;
    while (escaped.size() < (1u << 20))
        escaped += "Q\\\"";
    const std::vector<std::string> values = {"\"" + kLong + "\"", "\"" + escaped + "\"", "\"" + kLong, "\"" + escaped,
                                             kLong};
    for (const std::string& value : values)
    {
        for (const char* after : {"", "\xFF"})
        {
            const std::string answer = std::string("{\"a\":\"") + after + "\",\"token\":" + value;
            SCOPED_TRACE(answer.substr(0, 40));
            for (const int nRoom : Rooms())
            {
                for (const int nPiece : {0, 64 * 1024})
                {
                    log.clear();
                    WriteMaskedArrived(Bytes(answer), nRoom, QString(), false, nPiece);
                    EXPECT_EQ(MaskedTextLine(Bytes(answer), QString()), line());
                    EXPECT_FALSE(log.anyContains("QQQQ")) << line().size();
                }
            }
        }
    }
}

// Answers put together at random from the pieces that the mask's pattern reads.
TEST_F(AnswerLineTest, MaskedLineOfRandomAnswersIsTheLineThroughText)
{
    static const char* const pieces[] = {"\"token\"", "\"token\"",
                                         ":",         " ",
                                         "\t",        "\v",
                                         "\"",        "\\",
                                         "\n",        ",",
                                         "}",         "]",
                                         "{",         "ab",
                                         "中",        "令牌",
                                         "1",         "\xC2\xA0",
                                         "\\\"",      "\\\\",
                                         "%1",        "\xF0\x9F\x98\x80"};
    const QString tokens[] = {QString(), QStringLiteral("ab"), QStringLiteral("令牌"), QStringLiteral("\"")};
    std::mt19937 random(2028);
    for (int i = 0; i < 3000; ++i)
    {
        std::string answer;
        const int n = static_cast<int>(random() % 16);
        for (int k = 0; k < n; ++k)
            answer += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        const QString& token = tokens[random() % 4];
        SCOPED_TRACE(answer);
        log.clear();
        const int nRoom = Rooms()[static_cast<size_t>(i) % Rooms().size()];
        const int nPiece = Arrivals()[static_cast<size_t>(i / 3) % Arrivals().size()];
        WriteMaskedArrived(Bytes(answer), nRoom, token, false, nPiece);
        ASSERT_EQ(MaskedTextLine(Bytes(answer), token), line())
            << u8(token) << " room " << nRoom << " pieces of " << nPiece;
        ASSERT_EQ(PatternMask(Decoded(Bytes(answer)), token), Redaction::MaskToken(Decoded(Bytes(answer)), token))
            << u8(token);
    }
}

// Answers that begin with the token, as a login's does, so that the search knows where it
// stands: the token then put at random before, inside, around and across the other values.
TEST_F(AnswerLineTest, MaskedLineOfAnswersLedByTheirTokenIsTheLineThroughText)
{
    static const char* const pieces[] = {"\"token\":", "\"token\"", ":", " ",          "\"", "\\",
                                         ",",          "}",         "{", "ab",         "a",  "b",
                                         "令",         "牌",        "*", "\"******\"", "x"};
    const QString tokens[] = {QStringLiteral("ab"), QStringLiteral("令牌"), QStringLiteral("b\"a"),
                              QStringLiteral("**"), QStringLiteral("\"ab"), QStringLiteral("ab\"")};
    std::mt19937 random(1226);
    for (int i = 0; i < 3000; ++i)
    {
        const QString& token = tokens[random() % (sizeof tokens / sizeof tokens[0])];
        const std::string quoted = u8(token);
        // An escaped quote in the token's own value makes the search give up on it.
        std::string answer = "{\"token\":\"" + (quoted.find('"') == std::string::npos ? quoted : "ab") + "\"";
        const int n = static_cast<int>(random() % 14);
        for (int k = 0; k < n; ++k)
            answer += random() % 4 == 0 ? quoted : pieces[random() % (sizeof pieces / sizeof pieces[0])];
        SCOPED_TRACE(answer);
        const int nRoom = Rooms()[static_cast<size_t>(i) % Rooms().size()];
        for (const int nPiece : Arrivals())
        {
            log.clear();
            WriteMaskedArrived(Bytes(answer), nRoom, token, false, nPiece);
            ASSERT_EQ(MaskedTextLine(Bytes(answer), token), line())
                << u8(token) << " room " << nRoom << " pieces of " << nPiece;
        }
    }
}

// More keys and more places of the token than a search keeps: the line's own reading finds
// the rest.
TEST_F(AnswerLineTest, MaskedLineOfAnswersWithManyPlacesIsTheLineThroughText)
{
    for (const int nKeys : {10, 255, 256, 257, 600})
    {
        for (const int nEchoes : {0, 255, 256, 257, 600})
        {
            std::string answer = "{\"token\":\"tk\",\"k\":\"";
            for (int i = 0; i < nEchoes; ++i)
                answer += "tk";
            answer += "\",\"t\":\"";
            for (int i = 0; i < nKeys; ++i)
                answer += "\\\"token\\\"";
            answer += "\"}";
            SCOPED_TRACE(std::to_string(nKeys) + " keys, " + std::to_string(nEchoes) + " echoes");
            for (const int nPiece : Arrivals())
            {
                log.clear();
                WriteMaskedArrived(Bytes(answer), 0, QStringLiteral("tk"), false, nPiece);
                EXPECT_EQ(MaskedTextLine(Bytes(answer), QStringLiteral("tk")), line())
                    << "pieces of " << nPiece;
            }
        }
    }
}

TEST_F(AnswerLineTest, NothingIsWrittenWithoutALogLibrary)
{
    ASSERT_TRUE(CVesperApi::UnLoad());
    EXPECT_EQ(0, AnswerLine::Room(kAnswerFormat));
    QByteArray bytes("{\"token\":\"s3cr3t\"}");
    AnswerLine::WriteMasked(ELT_Log_Debug, kLoginFormat, bytes, 0, QStringLiteral("s3cr3t"));
    AnswerLine::Write(ELT_Log_Debug, kAnswerFormat, bytes, 0);
    loadTestLog();
    EXPECT_TRUE(log.records().empty()) << log.dump();
}

// Through the exchange: the room in front of the body, the check while it arrives and the
// judging of what is left all meet on answers large enough to arrive in many reads.
class AnswerLineServiceTest : public AnswerLineTest
{
protected:
    void SetUp() override
    {
        AnswerLineTest::SetUp();
        service.route("GET", "/getserverlist", 200, "[]");
        ASSERT_EQ(0, client.SetDBUrl(QString::fromStdString(service.url())));
    }
    std::vector<std::string> linesStartingWith(const char* prefix) const
    {
        std::vector<std::string> lines;
        for (const std::string& text : log.at(ELT_Log_Debug))
        {
            if (text.compare(0, std::strlen(prefix), prefix) == 0)
                lines.push_back(text);
        }
        return lines;
    }
    FakeService service;
    CHttpInterface client;
};

// Rows about nBytes long in all, `middle` in a string half-way.
std::string LargeAnswer(size_t nBytes, const std::string& middle)
{
    std::string rows;
    for (int i = 0; rows.size() < nBytes / 2; ++i)
        rows += ",{\"id\":" + std::to_string(i) + ",\"名称\":\"张三%1\"}";
    return "{\"code\":0,\"data\":[{}" + rows + ",{\"m\":\"" + middle + "\"}" + rows + "]}";
}

// An answer served as it is, or compressed by the service (which then announces the length
// of the compressed bytes only, so that the exchange knows the answer's size as it decodes).
struct ServedAnswer
{
    const char* name;
    std::string bytes;
    bool bCompressed;
    int nBuffer; // 0: room for the whole answer
    int result;
};

FakeService::Response Served(const ServedAnswer& c)
{
    FakeService::Response response;
    response.body = c.bytes;
    // The one content type the service compresses.
    if (c.bCompressed)
        response.contentType = "application/json";
    return response;
}

// What the answer line carries of an answer: all of it, or, when it is longer than the
// caller's bound, what arrived before the exchange stopped: one byte past the bound, or
// nothing when the announced length told it first.
QByteArray Arrived(const ServedAnswer& c, qint64 nMost)
{
    if (c.nBuffer == 0)
        return Bytes(c.bytes);
    return c.bCompressed ? Bytes(c.bytes.substr(0, static_cast<size_t>(nMost) + 1)) : QByteArray();
}

// An answer of text, then 中 over and over, where a bound may end in a character.
std::string TextThenChinese(int nText)
{
    std::string s = "{\"code\":0,\"a\":\"" + std::string(static_cast<size_t>(nText), 'x');
    for (int i = 0; i < 100000; ++i)
        s += "中";
    return s + "\"}";
}

const int kTextLength = (1 << 20) + 15; // TextThenChinese(1 << 20) up to its first 中

TEST_F(AnswerLineServiceTest, OperationAnswerLinesAreTheLinesThroughText)
{
    const std::string cut = TextThenChinese(1 << 20);
    const ServedAnswer cases[] = {
        {"Plain", LargeAnswer(3 << 20, "中"), false, 0, 0},
        {"BadByteInTheMiddle", LargeAnswer(3 << 20, "\xE4\xB8"), false, 0, 0},
        {"ZeroByteInTheMiddle", LargeAnswer(3 << 20, Raw("a\0b")), false, 0, ERV_JSON_ERROR},
        {"BadByteAtTheEnd", "{\"code\":0,\"a\":\"" + std::string(1 << 20, 'x') + "\"}\xFF", false, 0, ERV_JSON_ERROR},
        {"Small", "{\"code\":0,\"a\":\"%1\"}", false, 0, 0},
        {"SmallBom", "\xEF\xBB\xBF{\"code\":0}", false, 0, 0},
        {"Empty", "", false, 0, ERV_JSON_ERROR},
        // The room goes in front of the decoded bytes.
        {"Compressed", LargeAnswer(3 << 20, "中"), true, 0, 0},
        {"CompressedWithABadByte", LargeAnswer(3 << 20, "\xE4\xB8"), true, 0, 0},
        // Longer than the buffer: the line carries what arrived, the buffer's size of it.
        {"OverTheBoundInText", cut, true, kTextLength - 100, ERV_PARAM_SIZE_ERROR},
        {"OverTheBoundAfterACharacter", cut, true, kTextLength + 3 * 1000, ERV_PARAM_SIZE_ERROR},
        {"OverTheBoundInACharacter", cut, true, kTextLength + 3 * 1000 + 1, ERV_PARAM_SIZE_ERROR},
        {"OverTheBoundInACharactersLastByte", cut, true, kTextLength + 3 * 1000 + 2, ERV_PARAM_SIZE_ERROR},
        {"OverTheBoundByItsLength", cut, false, 4096, ERV_PARAM_SIZE_ERROR},
    };
    for (const ServedAnswer& c : cases)
    {
        SCOPED_TRACE(c.name);
        service.route("POST", "/svc/desk/Select", Served(c));
        log.clear();
        const int nBuffer = c.nBuffer ? c.nBuffer : static_cast<int>(std::max<size_t>(c.bytes.size() + 1, 64));
        std::string buffer(static_cast<size_t>(nBuffer), '#');
        EXPECT_EQ(c.result, client.DBDoInterface("svc", "desk", "tk", 1, "{}", &buffer[0], nBuffer, true));
        const std::vector<std::string> lines = linesStartingWith("返回值: ");
        ASSERT_EQ(1u, lines.size());
        EXPECT_TRUE(lines[0] == TextLine(Arrived(c, nBuffer - 1))) << "line of " << lines[0].size() << " bytes";
        // The copy is of the answer alone.
        if (c.result == 0)
        {
            EXPECT_TRUE(buffer.compare(0, c.bytes.size() + 1, c.bytes + "#") == 0);
        }
        else if (c.nBuffer)
        {
            EXPECT_EQ(std::string::npos, buffer.find_first_not_of('#'));
        }
    }
}

TEST_F(AnswerLineServiceTest, LoginAnswerLinesAreTheLinesThroughText)
{
    const std::string head = "{\"code\":0,\"token\":\"tk-9\",\"rows\":";
    // A login takes an answer of up to six times its buffer and 1 MiB.
    const int kSmall = 16;
    const qint64 nMostSmall = 6 * kSmall + (1 << 20);
    std::string longToken;
    while (longToken.size() < (2u << 20))
        longToken += "tk-9";
    const ServedAnswer cases[] = {
        {"Large", head + LargeAnswer(3 << 20, "中") + "}", false, 0, 0},
        {"LargeWithABadByte", head + LargeAnswer(3 << 20, "\xE4\xB8") + "}", false, 0, 0},
        {"LargeCompressed", head + LargeAnswer(3 << 20, "中") + "}", true, 0, 0},
        // Found while the answer arrives, megabytes after the token.
        {"LargeTokenEchoedAtTheEnd", head + LargeAnswer(3 << 20, "中") + ",\"echo\":\"tk-9\"}", false, 0, 0},
        {"LargeWithATokenFarIn", head + LargeAnswer(3 << 20, "中") + ",\"more\":{\"token\":\"other\"}}",
         false, 0, 0},
        {"TokenEchoed", "{\"code\":0,\"token\":\"tk-9\",\"echo\":\"tk-9\"}", false, 0, 0},
        {"ZeroByte", Raw("{\"code\":0,\"token\":\"tk-9\"}\0\"token\":1"), false, 0, 0},
        // Longer than a login takes: the line carries what arrived, its token masked even
        // where the bound cut it short.
        {"OverTheBound", head + LargeAnswer(3 << 20, "中") + "}", true, kSmall, ERV_PARAM_SIZE_ERROR},
        {"TokenCutByTheBound", "{\"code\":0,\"token\":\"" + longToken + "\"}", true, kSmall,
         ERV_PARAM_SIZE_ERROR},
        {"OverTheBoundByItsLength", head + LargeAnswer(3 << 20, "中") + "}", false, kSmall,
         ERV_PARAM_SIZE_ERROR},
    };
    for (const ServedAnswer& c : cases)
    {
        SCOPED_TRACE(c.name);
        service.route("POST", "/svc/desk/login", Served(c));
        log.clear();
        std::string buffer(c.nBuffer ? static_cast<size_t>(c.nBuffer) : 512u * 1024, '#');
        EXPECT_EQ(c.result, client.Login(QString(), "svc", "desk", &buffer[0], static_cast<int>(buffer.size())));
        EXPECT_EQ(c.result == 0 ? "tk-9" : "####", buffer.substr(0, 4));
        const std::vector<std::string> lines = linesStartingWith("登录返回token: ");
        ASSERT_EQ(1u, lines.size());
        const QString token = c.result == 0 ? QStringLiteral("tk-9") : QString();
        EXPECT_TRUE(lines[0] == MaskedTextLine(Arrived(c, nMostSmall), token))
            << "line of " << lines[0].size() << " bytes";
        EXPECT_FALSE(log.anyContains("tk-9"));
    }
    // Cut by the bound just after a character, or in one.
    for (const int nInCharacter : {0, 1, 2})
    {
        SCOPED_TRACE(nInCharacter);
        const std::string cut = TextThenChinese(static_cast<int>(nMostSmall + 1 - 15 - 3000 - nInCharacter));
        service.route("POST", "/svc/desk/login", Served({"", cut, true, kSmall, 0}));
        log.clear();
        std::string buffer(kSmall, '#');
        EXPECT_EQ(ERV_PARAM_SIZE_ERROR, client.Login(QString(), "svc", "desk", &buffer[0], kSmall));
        const std::vector<std::string> lines = linesStartingWith("登录返回token: ");
        ASSERT_EQ(1u, lines.size());
        EXPECT_TRUE(lines[0] == MaskedTextLine(Bytes(cut.substr(0, static_cast<size_t>(nMostSmall) + 1)), QString()))
            << "line of " << lines[0].size() << " bytes";
    }
}
} // namespace
