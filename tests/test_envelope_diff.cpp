// The quick judging of service answers held against Qt's reader (Envelope::JudgeQt):
// the same verdict and the same fields for every body, tricky, mutated or generated.
#include "envelope.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

std::string hex(const QString& s)
{
    std::string out;
    char buf[8];
    for (const QChar c : s)
    {
        std::snprintf(buf, sizeof buf, "%04x ", c.unicode());
        out += buf;
    }
    return out;
}

std::string printable(const QByteArray& body)
{
    std::string out;
    const int n = qMin(body.size(), 160);
    for (int i = 0; i < n; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\')
        {
            out += static_cast<char>(c);
        }
        else
        {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (body.size() > n)
        out += "...(" + std::to_string(body.size()) + " bytes)";
    return out;
}

::testing::AssertionResult Same(const stEnvelope& qt, const stEnvelope& quick)
{
    if (qt.verdict != quick.verdict)
        return ::testing::AssertionFailure() << "verdict " << qt.verdict << " vs " << quick.verdict;
    if (qt.hasCode != quick.hasCode || qt.code != quick.code)
        return ::testing::AssertionFailure() << "code " << qt.hasCode << "/" << qt.code << " vs " << quick.hasCode
                                             << "/" << quick.code;
    if (qt.message != quick.message || qt.message.isEmpty() != quick.message.isEmpty())
        return ::testing::AssertionFailure() << "message [" << hex(qt.message) << "] vs [" << hex(quick.message) << "]";
    if (qt.hasToken != quick.hasToken || qt.token != quick.token)
        return ::testing::AssertionFailure() << "token " << qt.hasToken << " [" << hex(qt.token) << "] vs "
                                             << quick.hasToken << " [" << hex(quick.token) << "]";
    return ::testing::AssertionSuccess();
}

// The body as it arrives: appended chunk by chunk to one array (reserved beforehand, or
// growing and moving), the reader told after each chunk.
stEnvelope Streamed(const QByteArray& body, int nStep, int nChunk, bool bReserve, Envelope::Path& path)
{
    Envelope::Reader reader(nStep);
    QByteArray growing;
    if (bReserve)
        growing.reserve(body.size());
    for (int at = 0; at < body.size(); at += nChunk)
    {
        growing.append(body.constData() + at, qMin(nChunk, body.size() - at));
        reader.Received(growing);
    }
    return reader.Finish(growing, 0, &path);
}

// The body judged in one go, and while it arrives in a few ways (pausing as often as it
// can, or now and then): the same verdict as Qt's, and the same path each time.
::testing::AssertionResult Agrees(const QByteArray& body, Envelope::Path* pPath = nullptr)
{
    const stEnvelope qt = Envelope::JudgeQt(body);
    Envelope::Path path;
    const stEnvelope quick = Envelope::Judge(body, &path);
    ::testing::AssertionResult r = Same(qt, quick);
    if (!r)
        return r << " for " << printable(body);
    // The answer's log line is built from the bytes as received when the judge says that
    // they decode to themselves: it must be right, and it is said of every such document
    // the quick reader decides.
    const bool bPlain = !body.contains('\0') && QString::fromUtf8(body).toUtf8() == body;
    if (quick.knownPlain != (path == Envelope::Quick && quick.verdict != stEnvelope::ParseError && bPlain))
        return ::testing::AssertionFailure() << "known plain " << quick.knownPlain << ", decodes to itself "
                                             << bPlain << " for " << printable(body);
    // Chunks of a few bytes for short bodies, about a hundred chunks for long ones.
    const int nChunk = body.size() > 4096 ? body.size() / 97 + 1 : 1;
    const struct
    {
        int nStep;
        int nChunk;
        bool bReserve;
    } kArrivals[] = {{1, nChunk, true}, {1, nChunk * 3, false}, {16, nChunk * 5, false}};
    for (const auto& arrival : kArrivals)
    {
        Envelope::Path streamedPath;
        const stEnvelope streamed =
            Streamed(body, arrival.nStep, arrival.nChunk, arrival.bReserve, streamedPath);
        r = Same(qt, streamed);
        if (r && streamed.knownPlain != quick.knownPlain)
            r = ::testing::AssertionFailure() << "known plain " << streamed.knownPlain;
        if (!r || streamedPath != path)
        {
            return ::testing::AssertionFailure() << "arriving in chunks of " << arrival.nChunk << ", pausing every "
                                                 << arrival.nStep << ": " << r.message() << " path " << streamedPath
                                                 << " vs " << path << " for " << printable(body);
        }
    }
    if (pPath)
        *pPath = path;
    return ::testing::AssertionSuccess();
}

struct Tricky
{
    const char* name;
    std::string body;
    // Whether the quick reader is meant to decide it itself; Reference for what it leaves
    // to Qt on purpose.
    Envelope::Path path;
};

void PrintTo(const Tricky& c, std::ostream* os)
{
    *os << c.name;
}

const Envelope::Path Q = Envelope::Quick;
const Envelope::Path R = Envelope::Reference;

std::string S(const char* s, size_t n)
{
    return std::string(s, n);
}

// clang-format off
const Tricky kTricky[] = {
    // Nothing, or no array or object first.
    {"Empty", "", Q},
    {"Blanks", " \t\r\n", Q},
    {"TopNumber", "0", Q},
    {"TopString", "\"code\"", Q},
    {"TopTrue", "true", Q},
    {"TopNull", "null", Q},
    {"Html", "<html><body>502</body></html>", Q},
    {"VerticalTabFirst", "\v{\"code\":1}", Q},
    {"FormFeedFirst", "\f{\"code\":1}", Q},
    {"BadByteFirst", "\xff{\"code\":1}", Q},
    {"NulFirst", S("\0{\"code\":1}", 11), Q},
    // Byte order marks: one goes with the decoding, one with the reader.
    {"Bom", "\xEF\xBB\xBF{\"code\":3}", Q},
    {"TwoBoms", "\xEF\xBB\xBF\xEF\xBB\xBF{\"code\":3}", Q},
    {"ThreeBoms", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF{\"code\":3}", Q},
    {"BlankThenBom", " \xEF\xBB\xBF{\"code\":3}", Q},
    {"BomThenBlankThenBom", "\xEF\xBB\xBF \xEF\xBB\xBF{\"code\":3}", Q},
    {"OnlyBom", "\xEF\xBB\xBF", Q},
    {"OnlyTwoBoms", "\xEF\xBB\xBF\xEF\xBB\xBF", Q},
    {"BomInside", "{\"code\":1,\"message\":\"\xEF\xBB\xBF" "x\"}", Q},
    {"BomStartsMessage", "{\"code\":1,\"message\":\"\xEF\xBB\xBF\xE4\xB8\xAD\"}", Q},
    {"TwoBomsStartMessage", "{\"code\":1,\"message\":\"\xEF\xBB\xBF\xEF\xBB\xBF" "x\"}", Q},
    {"BomStartsEscapedMessage", "{\"code\":1,\"message\":\"\xEF\xBB\xBF\xEF\xBB\xBF\\n\"}", Q},
    {"EscapedBomStartsMessage", "{\"code\":1,\"message\":\"\\ufeffx\"}", Q},
    {"OnlyBomMessage", "{\"code\":1,\"message\":\"\xEF\xBB\xBF\"}", Q},
    {"BomStartsToken", "{\"token\":\"\xEF\xBB\xBFq\"}", Q},
    {"BomStartsKey", "{\"\xEF\xBB\xBF" "code\":5}", Q},
    {"BomKeyAndCode", "{\"code\":1,\"\xEF\xBB\xBF" "code\":5}", Q},
    {"EscapedBomKey", "{\"\\ufeffcode\":5}", R},
    // Shapes.
    {"EmptyObject", "{}", Q},
    {"EmptyArray", "[]", Q},
    {"ArrayOfEnvelope", "[{\"code\":0}]", Q},
    {"Success", "{\"code\":0,\"message\":\"成功\",\"data\":[{\"id\":1,\"name\":\"张三\"}]}", Q},
    {"Failure", "{\"code\":1002,\"message\":\"用户已锁定\"}", Q},
    {"Token", "{\"token\":\"abc.def\",\"code\":0}", Q},
    {"TokenNotString", "{\"token\":42}", Q},
    {"TokenNull", "{\"token\":null,\"code\":5}", Q},
    {"TokenObject", "{\"token\":{\"a\":[1,2]},\"code\":5}", Q},
    {"MessageNotString", "{\"code\":7,\"message\":[\"x\"]}", Q},
    {"MessageWithoutCode", "{\"message\":\"x\"}", Q},
    {"NestedCodeOnly", "{\"data\":{\"code\":5}}", Q},
    {"WhiteSpaceEverywhere", " \r\n\t{ \"code\" : 5 , \"message\" : \"m\" } \r\n\t", Q},
    // Duplicate keys: which one Qt keeps depends on its sorting.
    {"DupCode", "{\"code\":1,\"code\":2}", R},
    {"DupCodeToZero", "{\"code\":1,\"message\":\"m\",\"code\":0}", R},
    {"DupCodeFromString", "{\"code\":\"1\",\"code\":3}", R},
    {"DupCodeToString", "{\"code\":3,\"code\":\"1\"}", R},
    {"DupMessage", "{\"code\":1,\"message\":\"a\",\"message\":\"b\"}", R},
    {"DupMessageToNumber", "{\"code\":1,\"message\":\"a\",\"message\":2}", R},
    {"DupToken", "{\"token\":\"a\",\"token\":\"b\"}", R},
    {"DupTokenToNumber", "{\"token\":\"a\",\"token\":1}", R},
    {"ManyDuplicates", "{\"code\":5,\"\\u00ee\":5,\"\\u000age\":\"x\",\"cod\":5,\"code\":0,\"me\":5,\"ee\":5,"
                       "\"\\u00000age\":\"x\",\"cod\":5,\"code\":0,\"me\":5,\"e\":8,\"token\":1}", R},
    {"NestedEscapedKeys", "{\"code\":4,\"data\":{\"\\u00ee\":1,\"\\u0063ode\":2,\"code\":3,\"code\":4}}", Q},
    {"OtherKeysDuplicated", "{\"a\":1,\"b\":2,\"a\":3,\"code\":6,\"b\":4,\"\xE5\xBC\xA0\":1,\"\xE5\xBC\xA0\":2,\"message\":\"m\"}", Q},
    {"EscapedKey", "{\"\\u0063ode\":7,\"m\\u0065ssage\":\"x\"}", R},
    {"EscapedKeyDup", "{\"code\":1,\"\\u0063ode\":9}", R},
    {"KeyWithNul", "{\"co\\u0000de\":7}", R},
    {"KeyCaseDiffers", "{\"Code\":7}", Q},
    // Codes.
    {"CodeZero", "{\"code\":0}", Q},
    {"CodeNegative", "{\"code\":-1}", Q},
    {"CodeMinusZero", "{\"code\":-0}", Q},
    {"CodeMinusZeroFloat", "{\"code\":-0.0}", Q},
    {"CodeOneFloat", "{\"code\":1.0,\"message\":\"m\"}", Q},
    {"CodeExponent", "{\"code\":1e3}", Q},
    {"CodeExponentUpper", "{\"code\":1E+3}", Q},
    {"CodeFraction", "{\"code\":1.5,\"message\":\"m\"}", Q},
    {"CodeIntMax", "{\"code\":2147483647}", Q},
    {"CodeIntMaxFloat", "{\"code\":2147483647.0}", Q},
    {"CodeIntMaxPlusOne", "{\"code\":2147483648}", Q},
    {"CodeIntMin", "{\"code\":-2147483648}", Q},
    {"CodeIntMinFloat", "{\"code\":-2147483648.0}", Q},
    {"CodeIntMinMinusOne", "{\"code\":-2147483649}", Q},
    {"CodeInt64Max", "{\"code\":9223372036854775807}", Q},
    {"CodeInt64MaxPlusOne", "{\"code\":9223372036854775808}", Q},
    {"CodeInt64Min", "{\"code\":-9223372036854775808}", Q},
    {"CodeUint64Max", "{\"code\":18446744073709551615}", Q},
    {"CodeHugeInteger", "{\"code\":123456789012345678901234567890}", Q},
    {"CodeInt64MinMinusOne", "{\"code\":-9223372036854775809}", Q},
    {"CodeNearlyWhole", "{\"code\":1.0000000000000000000001}", Q},
    {"CodeLongDigits", "{\"code\":3.14159265358979323846264338327950288}", Q},
    {"CodeTiny", "{\"code\":1e-310}", Q},
    {"CodeSmallestSubnormal", "{\"code\":4.9e-324}", Q},
    {"CodeUnderflow", "{\"code\":1e-400}", R},
    {"CodeUnderflowHalf", "{\"code\":2e-324}", R},
    {"ZeroWithHugeExponent", "{\"code\":0e400}", Q},
    {"ZeroWithTinyExponent", "{\"code\":0.000e-999999999999999999999}", Q},
    {"CodeOverflow", "{\"code\":1e400}", R},
    {"CodeNegativeOverflow", "{\"code\":-1e400}", R},
    {"CodeMaxDouble", "{\"code\":1.7976931348623157e308}", Q},
    {"CodeAboveMaxDouble", "{\"code\":1.8e308}", R},
    {"CodeString", "{\"code\":\"1006\"}", Q},
    {"CodeTrue", "{\"code\":true}", Q},
    {"CodeFalse", "{\"code\":false}", Q},
    {"CodeNull", "{\"code\":null}", Q},
    {"CodeArray", "{\"code\":[1]}", Q},
    {"CodeObject", "{\"code\":{\"code\":1}}", Q},
    // Numbers that Qt's reader takes and JSON does not.
    {"LeadingDot", "{\"code\":.5}", R},
    {"TrailingDot", "{\"code\":1.,\"message\":\"m\"}", R},
    {"MinusDot", "{\"code\":-.5}", R},
    {"DotExponent", "{\"code\":1.e2}", R},
    {"NestedTrailingDot", "{\"code\":0,\"x\":[1.]}", R},
    // Numbers that neither takes.
    {"LeadingZero", "{\"code\":01}", R},
    {"LonePlus", "{\"code\":+1}", R},
    {"LoneMinus", "{\"code\":-}", R},
    {"BareExponent", "{\"code\":1e}", R},
    {"Hex", "{\"code\":0x10}", R},
    {"NaN", "{\"code\":NaN}", R},
    {"Infinity", "{\"code\":Infinity}", R},
    {"SpaceInNumber", "{\"code\":- 1}", R},
    {"NestedUnderflow", "{\"code\":0,\"data\":[0.0,1e-999]}", R},
    {"NestedZeros", "{\"code\":0,\"data\":[0,0.0,-0.0,0e5,0E-5]}", Q},
    // Strings.
    {"AllEscapes", "{\"code\":1,\"message\":\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\u4E2D\"}", Q},
    {"SurrogatePair", "{\"code\":1,\"message\":\"\\ud83d\\ude00\"}", Q},
    {"RawAstral", "{\"code\":1,\"message\":\"\xF0\x9F\x98\x80\"}", Q},
    {"LoneHighSurrogate", "{\"code\":1,\"message\":\"\\ud800\"}", Q},
    {"LoneLowSurrogate", "{\"code\":1,\"message\":\"\\udc00\"}", Q},
    {"HighThenLetter", "{\"code\":1,\"message\":\"\\ud800x\"}", Q},
    {"TwoHighSurrogates", "{\"code\":1,\"message\":\"\\ud800\\ud800\"}", Q},
    {"ReversedPair", "{\"code\":1,\"message\":\"\\ude00\\ud83d\"}", Q},
    {"LoneSurrogateElsewhere", "{\"code\":1,\"x\":\"\\ud800\"}", Q},
    {"LoneSurrogateInToken", "{\"token\":\"\\udfff\"}", Q},
    {"EscapedNul", "{\"code\":1,\"message\":\"a\\u0000b\"}", Q},
    {"UnknownEscape", "{\"code\":1,\"message\":\"\\x41\"}", R},
    {"UnknownEscapeElsewhere", "{\"code\":1,\"data\":\"\\q\"}", R},
    {"UnknownEscapeInKey", "{\"c\\ode\":1}", R},
    {"ShortUnicodeEscape", "{\"code\":1,\"message\":\"\\u12\"}", R},
    {"BadHexEscape", "{\"code\":1,\"data\":\"\\u12g4\"}", R},
    {"BadHexEscapeInKey", "{\"\\u12g4\":1,\"code\":1}", R},
    {"UnicodeEscapeAtEnd", "{\"code\":1,\"data\":\"\\u", R},
    {"EscapedBackslashThenU", "{\"code\":1,\"message\":\"\\\\u12g4\"}", Q},
    {"ThreeBackslashesThenU", "{\"code\":1,\"data\":\"\\\\\\u12g4\"}", R},
    {"EscapedQuotes", "{\"code\":1,\"message\":\"say \\\"hi\\\"\"}", Q},
    {"RawTab", "{\"code\":1,\"message\":\"a\tb\"}", Q},
    {"RawNewlineElsewhere", "{\"code\":1,\"x\":\"a\nb\"}", Q},
    {"RawControl", "{\"code\":1,\"message\":\"\x01\"}", Q},
    {"RawDelete", "{\"code\":1,\"message\":\"\x7f\"}", Q},
    {"Noncharacters", "{\"code\":1,\"message\":\"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90\"}", Q},
    {"MaxCodePoint", "{\"code\":1,\"message\":\"\xF4\x8F\xBF\xBF\"}", Q},
    {"EscapedNoncharacter", "{\"code\":1,\"message\":\"\\uffff\\ufffe\"}", Q},
    {"UnterminatedString", "{\"code\":1,\"message\":\"abc}", R},
    {"SingleQuotes", "{'code':1}", R},
    {"BareKey", "{code:1}", R},
    {"NumberKey", "{1:1}", R},
    // Bytes that are not UTF-8: U+FFFD in Qt's reader.
    {"BadByteInMessage", "{\"code\":1,\"message\":\"a\xff" "b\"}", R},
    {"BadByteInToken", "{\"token\":\"\xC0\xAF\"}", R},
    {"Cesu", "{\"code\":1,\"message\":\"\xED\xA0\x80\"}", R},
    {"TruncatedSequence", "{\"code\":1,\"message\":\"\xE4\xB8\"}", R},
    {"AboveMaxCodePoint", "{\"code\":1,\"message\":\"\xF4\x90\x80\x80\"}", R},
    {"BadByteOutside", "{\"code\":1}\xff", R},
    {"BadByteAsValue", "{\"code\":\xff}", R},
    {"BadByteInKey", "{\"co\xff" "de\":1}", R},
    // Zero bytes: the decoding stops at the first.
    {"NulAfter", S("{\"code\":1}\0garbage", 18), Q},
    {"NulInside", S("{\"code\":1\0}", 11), R},
    {"NulInString", S("{\"code\":1,\"message\":\"a\0b\"}", 27), R},
    {"NulAfterBadByte", S("{\"code\":1}\0\xff", 12), Q},
    {"BadByteAfterNul", S("{\"code\":1,\"message\":\"\xff\"}\0", 25), R},
    // Structure.
    {"TrailingComma", "{\"code\":1,}", R},
    {"TrailingCommaArray", "[1,]", R},
    {"LeadingComma", "[,1]", R},
    {"MissingComma", "{\"code\":1 \"message\":\"m\"}", R},
    {"MissingColon", "{\"code\" 1}", R},
    {"DoubleColon", "{\"code\"::1}", R},
    {"Unclosed", "{\"code\":1", R},
    {"UnclosedArray", "[{\"code\":1}", R},
    {"UnclosedNested", "{\"code\":1,\"x\":[1,2}", R},
    {"ExtraClose", "{\"code\":1}}", R},
    {"ExtraCloseBracket", "{\"code\":1}]", R},
    {"TwoDocuments", "{\"code\":1}{\"code\":2}", R},
    {"TrailingGarbage", "{\"code\":1}x", R},
    {"TrailingVerticalTab", "{\"code\":1}\v", R},
    {"Mismatched", "{\"code\":1,\"x\":[}]}", R},
    // Closed by the other kind of bracket: after each kind of value, empty, and at the top.
    {"ArrayClosedByBrace", "{\"code\":0,\"a\":[1}}", R},
    {"ArrayClosedByBraceAfterString", "{\"code\":0,\"a\":[\"x\"}}", R},
    {"ArrayClosedByBraceAfterLiteral", "{\"code\":0,\"a\":[null}}", R},
    {"ArrayClosedByBraceAfterArray", "{\"code\":0,\"a\":[[1]}}", R},
    {"ArrayClosedByBraceAfterObject", "{\"code\":0,\"a\":[{}}}", R},
    {"ObjectClosedByBracket", "{\"code\":0,\"a\":{\"b\":1]}", R},
    {"EmptyArrayClosedByBrace", "{\"code\":0,\"a\":[}}", R},
    {"EmptyObjectClosedByBracket", "{\"code\":0,\"a\":{]}", R},
    {"CodeArrayClosedByBrace", "{\"code\":[0}}", R},
    {"TopArrayClosedByBrace", "[1}", R},
    {"TopObjectClosedByBracket", "{\"code\":0]", R},
    {"TopEmptyArrayClosedByBrace", "[}", R},
    {"TopEmptyObjectClosedByBracket", "{]", R},
    {"CapitalTrue", "{\"code\":TRUE}", R},
    {"ShortTrue", "{\"code\":0,\"x\":tru}", R},
    {"ShortNull", "{\"code\":0,\"x\":nul}", R},
    {"LongNull", "{\"code\":0,\"x\":nulll}", R},
    {"NullThenLetter", "{\"code\":0,\"x\":[nullx]}", R},
    {"TrueThenString", "{\"code\":0,\"x\":[true\"a\"]}", R},
    {"NumberThenString", "{\"code\":0,\"x\":[1\"a\"]}", R},
    {"BackslashOutside", "{\"code\":0,\"x\":[\\u0031]}", R},
    {"CloseFirst", "}{", Q},
    {"OpenOnly", "{", R},
    {"OpenBracketOnly", "[", R},
    {"ObjectInArrayInObject", "{\"a\":[{\"b\":[{\"c\":null}]}],\"code\":4,\"message\":\"deep\"}", Q},
};
// clang-format on

class EnvelopeDiffTricky : public ::testing::TestWithParam<Tricky>
{
};

TEST_P(EnvelopeDiffTricky, SameAsQt)
{
    const Tricky& c = GetParam();
    Envelope::Path path;
    ASSERT_TRUE(Agrees(bytes(c.body), &path));
    // The quick reader is meant to settle these itself, and to leave the others to Qt.
    EXPECT_EQ(c.path, path);
}

INSTANTIATE_TEST_SUITE_P(Table, EnvelopeDiffTricky, ::testing::ValuesIn(kTricky),
                         [](const ::testing::TestParamInfo<Tricky>& info) { return std::string(info.param.name); });

std::string nested(int depth, char open, char close, const std::string& inner)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open == '{' ? std::string("{\"a\":") : std::string(1, open);
    s += inner;
    s += std::string(static_cast<size_t>(depth), close);
    return s;
}

// Qt's reader takes 1024 levels of arrays and objects and refuses 1025.
TEST(EnvelopeDiff, NestingAroundTheLimit)
{
    for (int depth : {1, 2, 100, 1022, 1023, 1024, 1025, 1026, 3000})
    {
        SCOPED_TRACE(depth);
        EXPECT_TRUE(Agrees(bytes(nested(depth, '[', ']', ""))));
        EXPECT_TRUE(Agrees(bytes(nested(depth, '[', ']', "1"))));
        EXPECT_TRUE(Agrees(bytes(nested(depth, '{', '}', "1"))));
        EXPECT_TRUE(Agrees(bytes("{\"code\":3,\"message\":\"m\",\"x\":" + nested(depth - 1, '[', ']', "") + "}")));
        EXPECT_TRUE(Agrees(bytes("{\"x\":" + nested(depth - 1, '{', '}', "{}") + ",\"code\":3}")));
    }
    Envelope::Path path;
    ASSERT_TRUE(Agrees(bytes(nested(1024, '[', ']', "")), &path));
    EXPECT_EQ(stEnvelope::NotObject, Envelope::Judge(bytes(nested(1024, '[', ']', ""))).verdict);
    EXPECT_EQ(Envelope::Quick, path);
    EXPECT_EQ(stEnvelope::ParseError, Envelope::Judge(bytes(nested(1025, '[', ']', ""))).verdict);
}

// Every code that the service may send, and what Qt's toInt makes of the edges of int.
TEST(EnvelopeDiff, CodesAroundIntRange)
{
    const char* codes[] = {"0", "1", "-1", "1001", "1016", "2147483646", "2147483647", "2147483648",
                           "-2147483647", "-2147483648", "-2147483649", "4294967296", "4294967295",
                           "2147483647.5", "2147483646.9999999", "-2147483648.5", "2147483647.00000000001",
                           "1e9", "2.147483647e9", "2.147483648e9", "-2.147483648e9", "1e10", "123e-2", "100e-2",
                           "0.1e1", "10000000000000000000000e-22", "1E0", "-0e-0", "5e-1"};
    for (const char* code : codes)
    {
        SCOPED_TRACE(code);
        Envelope::Path path;
        EXPECT_TRUE(Agrees(bytes(std::string("{\"code\":") + code + ",\"message\":\"m\"}"), &path));
        EXPECT_EQ(Envelope::Quick, path);
    }
}

// Escapes, quotes and bad escapes at every offset of a long string, so that each lands on
// every position of the blocks the quick reader looks at at once.
TEST(EnvelopeDiff, StringsAcrossBlocks)
{
    const char* const pieces[] = {"\\\"", "\\\\", "\\u4e2d", "\\n", "\\x", "\\u12", "\\", "\xE4\xB8\xAD", "\x01"};
    for (const char* piece : pieces)
    {
        for (int offset = 0; offset < 80; ++offset)
        {
            SCOPED_TRACE(std::string(piece) + " at " + std::to_string(offset));
            const std::string text = std::string(static_cast<size_t>(offset), 'a') + piece + std::string(40, 'b');
            EXPECT_TRUE(Agrees(bytes("{\"code\":5,\"message\":\"" + text + "\"}")));
            EXPECT_TRUE(Agrees(bytes("{\"code\":5,\"message\":\"m\",\"x\":[\"" + text + "\"]}")));
            // The string ending within the last bytes of the body.
            EXPECT_TRUE(Agrees(bytes("[\"" + std::string(static_cast<size_t>(offset), 'a') + piece + "\"]")));
        }
    }
}

// Each kind of UTF-8 sequence, and of byte run that is not one, at every offset of strings
// shorter and longer than the blocks read at once, in a value and in a key: the quick reader
// settles the valid ones and leaves the others to Qt, whose U+FFFD changes the text.
TEST(EnvelopeDiff, Utf8InStrings)
{
    struct Sequence
    {
        const char* bytes;
        bool bValid;
    };
    const Sequence sequences[] = {
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"\xE1\x80\x80", true},
        {"\xEC\xBF\xBF", true},
        {"\xED\x9F\xBF", true},
        {"\xEE\x80\x80", true},
        {"\xEF\xBF\xBD", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"中文字", true},
        {"张\xC3\xBC三", true},
        {"\x80", false},
        {"\xBF", false},
        {"\xC0\x80", false},
        {"\xC1\xBF", false},
        {"\xC2", false},
        {"\xE0\x80\x80", false},
        {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        {"\xE4\xB8", false},
        {"\xE4", false},
        {"\xE4\xE4\xB8\xAD", false},
        {"\xE4\xB8\xAD\xAD", false},
        {"\xE4\x41\xAD", false},
        {"\xE4\xB8\x41", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xF0\x90\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
    };
    for (const Sequence& seq : sequences)
    {
        for (size_t before = 0; before <= 18; ++before)
        {
            for (size_t after : {size_t(0), size_t(2), size_t(20)})
            {
                SCOPED_TRACE(std::string(seq.bytes) + " after " + std::to_string(before) + ", before " +
                             std::to_string(after));
                const std::string text = std::string(before, 'a') + seq.bytes + std::string(after, 'b');
                const Envelope::Path expected = seq.bValid ? Envelope::Quick : Envelope::Reference;
                Envelope::Path path;
                EXPECT_TRUE(Agrees(bytes("{\"code\":5,\"message\":\"" + text + "\"}"), &path));
                EXPECT_EQ(expected, path);
                EXPECT_TRUE(Agrees(bytes("{\"code\":5,\"data\":[{\"" + text + "\":1},{\"" + text + "\":2}]}"),
                                   &path));
                EXPECT_EQ(expected, path);
            }
        }
    }
}

// A small random mutator over answers like the service's, with a fixed seed so that a
// failure repeats.
class Mutator
{
public:
    explicit Mutator(uint32_t seed) : m_rng(seed) {}

    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(m_rng); }

    std::string mutate(std::string s)
    {
        static const char* const kPieces[] = {
            "\"code\":",  "\"message\":", "\"token\":", "0",        "-0",      "1e-400",  "1e400",   ".5",
            "1.",         "1.0",          "2147483648", "\\u",      "\\ud800", "\\udc00", "\\u0000", "\\x",
            "\\\\",       "\\\"",         "\"",         "{",        "}",       "[",       "]",       ",",
            ":",          " ",            "\t",         "\n",       "\xEF\xBB\xBF", "\xff", "\xC3",  "\xED\xA0\x80",
            "true",       "null",         "nul",        "\x01",     "9223372036854775808", "18446744073709551616",
            "张",         "\xF0\x9F\x98\x80", "e",      "E+",       "-",       "00"};
        const size_t nOps = 1 + below(3);
        for (size_t op = 0; op < nOps; ++op)
        {
            const size_t at = below(s.size() + 1);
            switch (below(6))
            {
            case 0: // flip a byte
                if (!s.empty())
                    s[below(s.size())] = static_cast<char>(below(256));
                break;
            case 1: // insert a piece
            case 2:
                s.insert(at, kPieces[below(sizeof kPieces / sizeof kPieces[0])]);
                break;
            case 3: // delete a range
                s.erase(at, below(8));
                break;
            case 4: // repeat a range
                s.insert(at, s.substr(below(s.size() + 1), below(16)));
                break;
            case 5: // zero byte
                s.insert(at, 1, '\0');
                break;
            }
        }
        return s;
    }

    // A random valid (or nearly valid) document.
    std::string value(int depth)
    {
        switch (below(depth > 6 ? 6 : 8))
        {
        case 0:
            return number();
        case 1:
        case 2:
            return string();
        case 3:
            return below(2) ? "true" : "false";
        case 4:
            return "null";
        case 5:
            return below(3) ? number() : string();
        case 6:
        {
            std::string s = "[";
            const size_t n = below(5);
            for (size_t i = 0; i < n; ++i)
                s += (i ? "," : "") + space() + value(depth + 1) + space();
            return s + "]";
        }
        default:
            return object(depth + 1);
        }
    }

    std::string object(int depth)
    {
        static const char* const kKeys[] = {"code", "message", "token", "data", "\\u0063ode", "", "x", "张",
                                            "cod", "codes", ("\xEF\xBB\xBF" "code"), "\\u00ee", "y", "\t"};
        std::string s = "{";
        // Now and then many members, which Qt sorts to look them up.
        const size_t n = below(8) == 0 ? below(40) : below(6);
        for (size_t i = 0; i < n; ++i)
        {
            s += (i ? "," : "") + space() + "\"" + kKeys[below(sizeof kKeys / sizeof kKeys[0])] + "\"" + space() +
                 ":" + space() + value(depth);
        }
        return s + space() + "}";
    }

private:
    std::string space()
    {
        static const char* const kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n "};
        return kSpaces[below(sizeof kSpaces / sizeof kSpaces[0])];
    }

    std::string number()
    {
        static const char* const kNumbers[] = {
            "0",     "-0",         "1",          "-1",           "1006",        "1.0",      "1.5",       "-2.5e3",
            "1e3",   "1E-2",       "0.0",        "2147483647",   "2147483648",  "-2147483648", "1e-320", "1e-330",
            "1e308", "1e309",      "0e999",      "12345678901234567890", "123456789012345678901234", "3.0e0",
            "9007199254740993", "1.7976931348623157e308", "4.9e-324", "2.4703282292062327e-324"};
        if (below(4) == 0)
            return std::to_string(static_cast<int64_t>(m_rng()) - (1LL << 31));
        return kNumbers[below(sizeof kNumbers / sizeof kNumbers[0])];
    }

    std::string string()
    {
        static const char* const kParts[] = {"a",      "成功",    "\\n",     "\\\"",   "\\\\",   "\\/",
                                             "\\u4e2d", "\\u0000", "\\ud83d\\ude00", "\\ud800", "\\udfff",
                                             "\xF0\x9F\x98\x80", " ", "\\b", "\\t", "\xEF\xBF\xBF", "\x7f"};
        std::string s = "\"";
        const size_t n = below(5);
        for (size_t i = 0; i < n; ++i)
            s += kParts[below(sizeof kParts / sizeof kParts[0])];
        return s + "\"";
    }

    std::mt19937 m_rng;
};

const std::vector<std::string>& seeds()
{
    static const std::vector<std::string> s = {
        "{\"code\":0,\"message\":\"成功\",\"data\":[{\"id\":1,\"name\":\"张三\",\"price\":12.5,\"ok\":true,\"memo\":null}]}",
        "{\"code\":1002,\"message\":\"用户已锁定\"}",
        "{\"token\":\"eyJhbGciOi.J9\",\"code\":0}",
        "{\"code\":\"0\",\"message\":\"\\u6210\\u529f\",\"rows\":[[1,2,3],[4.5,-6e2,0]]}",
        "[{\"code\":0},{\"code\":1}]",
        "\xEF\xBB\xBF{\"code\":42,\"message\":\"x\\ud83d\\ude00y\"}",
    };
    return s;
}

TEST(EnvelopeDiff, MutatedAnswers)
{
    Mutator m(20240601u);
    int quick = 0;
    for (int i = 0; i < 30000; ++i)
    {
        const std::string& seed = seeds()[static_cast<size_t>(i) % seeds().size()];
        std::string body = m.mutate(seed);
        if (i % 3 == 0)
            body = m.mutate(body);
        Envelope::Path path;
        ASSERT_TRUE(Agrees(bytes(body), &path)) << "mutation " << i;
        quick += path != Envelope::Reference;
    }
    // Mutations mostly break the document; still, a good share is settled quickly.
    EXPECT_GT(quick, 3000);
}

TEST(EnvelopeDiff, GeneratedDocuments)
{
    Mutator m(77u);
    int quick = 0;
    for (int i = 0; i < 20000; ++i)
    {
        std::string body = i % 5 == 0 ? m.value(0) : m.object(0);
        if (i % 4 == 0)
            body = m.mutate(body);
        Envelope::Path path;
        ASSERT_TRUE(Agrees(bytes(body), &path)) << "document " << i;
        quick += path != Envelope::Reference;
    }
    EXPECT_GT(quick, 10000);
}

// A body over raw data has no zero byte of its own after it; the reader must not need one.
TEST(EnvelopeDiff, RawDataWithoutTerminator)
{
    for (const std::string& s : {std::string("{\"code\":7,\"message\":\"m\"}"), std::string("[1,2]"), std::string("{\"code\":1")})
    {
        std::string storage = s + "}}}}";
        const QByteArray body = QByteArray::fromRawData(storage.data(), static_cast<int>(s.size()));
        EXPECT_TRUE(Agrees(body)) << s;
    }
}

// A large answer of the usual shape is settled by the quick reader.
TEST(EnvelopeDiff, LargeAnswer)
{
    std::string s = "{\"code\":0,\"message\":\"成功\",\"data\":[";
    for (int i = 0; i < 60000; ++i)
    {
        s += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"张三丰\\\"" +
             std::to_string(i % 97) + "\",\"price\":" + std::to_string(i % 1000) + ".25,\"memo\":null}";
    }
    s += "]}";
    QByteArray body = bytes(s);
    Envelope::Path path;
    ASSERT_TRUE(Agrees(body, &path));
    EXPECT_EQ(Envelope::Quick, path);

    // One bad escape deep inside sends it to Qt, which refuses it.
    body[body.size() / 2] = '\\';
    body[body.size() / 2 + 1] = 'u';
    ASSERT_TRUE(Agrees(body, &path));
    EXPECT_EQ(Envelope::Reference, path);
    EXPECT_EQ(stEnvelope::ParseError, Envelope::Judge(body).verdict);
}
// While a body arrives, the scan pauses at a "{" right after "}," near the end of what has
// come, and takes up from there with more. Here every kind of trouble lands before, at and
// after the pauses: a pause inside a string, arrays closing, members after them, nesting up
// to Qt's limit, zero bytes, bytes that are not UTF-8, and mistakes.
TEST(EnvelopeDiff, PausesAgreeWithOneScan)
{
    const std::string row = "{\"id\":1,\"s\":\"a\"}";
    const std::function<std::string(int)> kinds[] = {
        [](int) { return std::string("{\"s\":\"x},{\\\"y\\\":1}\"}"); }, // "},{" inside strings
        [](int) { return std::string("{\"s\":\"},{\"}"); },
        [](int) { return std::string("{\"s\":\"},{ no json here [[[\"}"); },
        [](int) { return std::string("{\"sub\":[{\"x\":1},{\"x\":[2,{\"y\":[]}]},{\"x\":3}]}"); },
        [](int) { return std::string("[{\"x\":1},{\"x\":2}]"); },
        [](int d) { return nested(d, '[', ']', "{\"x\":[{},{}]}"); }, // nesting near the limit
        [](int) { return std::string("{\"s\":\"a") + std::string(1, '\0') + "b\"}"; },
        [](int) { return std::string("{\"s\":\"\xff\"}"); },
        [](int) { return std::string("{\"s\":\"\xE4\xB8\"}"); },
        [](int) { return std::string("{\"id\":1,}"); },
        [](int) { return std::string("{\"id\":.5}"); },
        [](int) { return std::string("{\"id\":1e999}"); },
        [](int) { return std::string("{\"s\":\"\\q\"}"); },
        [](int) { return std::string("{\"id\":1}]"); },
        [](int) { return std::string("{\"id\":[1}}"); }, // closed by the other kind
        [](int) { return std::string("{\"id\":{\"x\":1]}"); },
        [](int) { return std::string("{\"id\":1}],\"code\":3,\"message\":\"m\",\"more\":[{},{"); },
        [](int) { return std::string("{\"id\":1}],\"code\":3,\"code\":4,\"x\":[{},{"); },
        [](int) { return std::string("{\"id\":1}]}") + std::string(1, '\0') + "{\"a\":[{},{},{}]}"; },
    };
    const int nRows = 24;
    int nKind = 0;
    for (const std::function<std::string(int)>& kind : kinds)
    {
        for (int at = 0; at < nRows; ++at)
        {
            for (int depthAround : {1, 3})
            {
                // depthAround levels hold the rows; the nesting kind goes up to the limit.
                const std::string inner = kind(1024 - depthAround - 2 + at % 3);
                std::string rows;
                for (int i = 0; i < nRows; ++i)
                    rows += (i ? "," : "") + (i == at ? inner : row);
                std::string body = "[" + rows + "]";
                for (int level = 1; level < depthAround; ++level)
                    body = "[" + body + ",[{},{}]]";
                SCOPED_TRACE("kind " + std::to_string(nKind) + " at row " + std::to_string(at));
                EXPECT_TRUE(Agrees(bytes("{\"code\":0,\"data\":" + body + ",\"message\":\"m\"}")));
                EXPECT_TRUE(Agrees(bytes("{\"data\":" + body + ",\"code\":5,\"message\":\"m\",\"token\":\"t\"}")));
                EXPECT_TRUE(Agrees(bytes(body)));
            }
        }
        ++nKind;
    }
    // Pauses among shallow rows and deep inside a later row.
    for (int shallow = 0; shallow <= 40; ++shallow)
    {
        std::string body = "[";
        for (int i = 0; i < shallow; ++i)
            body += "{\"a\":1},";
        body += "{\"s\":[{\"t\":[[";
        for (int i = 0; i < 30; ++i)
            body += (i ? "," : "") + row;
        body += "]]}]}]";
        SCOPED_TRACE(shallow);
        Envelope::Path path;
        EXPECT_TRUE(Agrees(bytes("{\"data\":" + body + ",\"code\":2,\"message\":\"m\"}"), &path));
        EXPECT_EQ(Envelope::Quick, path);
    }
}
// Objects in an array mostly repeat the keys of the one before, which the reader tries
// first. Here each row's keys are near misses of the row before's: prefixes, longer keys,
// escapes, keys around the 16 bytes compared at once, keys ending the body.
TEST(EnvelopeDiff, KeysLikeTheRowBefore)
{
    const std::vector<std::string> keys = {"code", "cod", "codes", "\\u0063ode", "c\\\"de", "", "张三", "张三丰",
                                           "abcdefghijklmn", "abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopq",
                                           "a\\\\",
                                           "message", "token"};
    for (const std::string& a : keys)
    {
        for (const std::string& b : keys)
        {
            const std::string ka = "\"" + a + "\"", kb = "\"" + b + "\"";
            const std::string rows = "[{" + ka + ":1," + kb + ":2},{" + kb + ":1," + ka + ":2},{" + ka + ":{" + ka +
                                     ":1}},{" + kb + ":[{" + ka + ":1},{" + kb + ":2}]},{ " + ka + " : 5 ,\n" + kb +
                                     "\t:\r6 },{" + ka + ":7," + kb + ":8},{" + ka + ":3," + kb + " 4}]";
            SCOPED_TRACE(a + " / " + b);
            // The last row is broken; without it, each is settled by the quick reader.
            EXPECT_TRUE(Agrees(bytes("{\"code\":0,\"data\":" + rows + ",\"message\":\"m\"}")));
            const std::string good = rows.substr(0, rows.rfind(",{")) + "]";
            // The last key ends within the last bytes of the body.
            const std::string late = "[{" + ka + ":1},{" + ka + ":1},{" + kb + ":1}]";
            for (const std::string& body : {"{\"code\":0,\"data\":" + good + "}", good, late})
            {
                Envelope::Path path;
                EXPECT_TRUE(Agrees(bytes(body), &path));
                EXPECT_EQ(Envelope::Quick, path) << body;
            }
        }
    }
}

// A guessed key is taken only where a key may stand: after a comma in an object, with its
// opening quote. Rows that taught the guesses, then a row with the guessed bytes where no
// key may stand (in an array, without the quote, in the top-level object) or with blanks
// around them.
TEST(EnvelopeDiff, GuessedKeysOnlyWhereAKeyMayStand)
{
    const std::string learnt = "{\"name\":1,\"dept\":\"内科\",\"paid\":true}";
    const char* const rows[] = {
        "{\"name\":1,dept\":\"内科\",\"paid\":true}",           // no opening quote
        "{\"name\":1,'dept\":\"内科\",\"paid\":true}",          // another in its place
        "{\"name\":[1,'dept\":\"内科\"],\"paid\":true}",        // and in an array
        "{\"name\":1,\"dept\":\"内科\",paid\":true}",           // at the last place
        "{\"name\":[1,\"dept\":\"内科\"],\"paid\":true}",       // in an array
        "{\"name\":[[1],\"dept\":\"内科\"],\"paid\":true}",     // in an array, after an array
        "{\"name\":{\"a\":1},\"dept\":\"内科\",\"paid\":true}", // after an object: still a key
        "{\"name\":1, \"dept\":\"内科\",\"paid\":true}",        // a blank before the key
        "{\"name\":1,\"dept\" :\"内科\",\"paid\":true}",        // a blank before the colon
        "{\"name\":1,\"dept\"\"内科\",\"paid\":true}",          // no colon
        "{\"name\":1,\"dep\":\"内科\",\"paid\":true}",          // a shorter key
        "{\"name\":1,\"deptx\":\"内科\",\"paid\":true}",        // a longer one
        "{\"name\":1,,\"dept\":\"内科\",\"paid\":true}",        // two commas
    };
    for (const char* row : rows)
    {
        SCOPED_TRACE(row);
        const std::string data = "[" + learnt + "," + learnt + "," + row + "," + learnt + "]";
        EXPECT_TRUE(Agrees(bytes("{\"code\":0,\"data\":" + data + "}")));
        EXPECT_TRUE(Agrees(bytes(data)));
    }
    // The top-level object's keys are never guessed, not even those its rows taught.
    EXPECT_TRUE(
        Agrees(bytes("{\"code\":0,\"data\":[{\"code\":1,\"message\":2}],\"message\":\"m\",message\":3}")));
    EXPECT_TRUE(
        Agrees(bytes("{\"data\":[{\"code\":1,\"code\":2},{\"data\":1,\"code\":2}],\"code\":0,\"code\":1}")));
}

// A number that may overflow or round to zero is put to Qt's own conversion. Plain digits
// are that only when many: around the length where that begins, and where a double
// overflows (an integer of 309 digits is finite, one of 310 is not, and Qt's reader then
// refuses the whole answer).
TEST(EnvelopeDiff, LongNumbersAreLeftToQtsConversion)
{
    const auto digits = [](size_t n, char first, char rest) { return first + std::string(n - 1, rest); };
    std::vector<std::string> numbers;
    for (size_t n : {299, 300, 301, 302, 308, 309, 310, 311, 400, 2000})
    {
        numbers.push_back(digits(n, '1', '0'));
        numbers.push_back(digits(n, '9', '9'));
        numbers.push_back("-" + digits(n, '1', '0'));
        numbers.push_back(digits(n, '1', '0') + ".5");
        numbers.push_back("0." + std::string(n, '0') + "1");
        numbers.push_back("1." + std::string(n, '5'));
    }
    const std::string rows = "{\"a\":1},{\"a\":2},{\"a\":3},";
    for (const std::string& number : numbers)
    {
        SCOPED_TRACE(number.substr(0, 12) + "... (" + std::to_string(number.size()) + " bytes)");
        EXPECT_TRUE(Agrees(bytes("{\"code\":" + number + ",\"message\":\"m\"}")));
        EXPECT_TRUE(Agrees(bytes("{\"code\":0,\"data\":[" + number + "]}")));
        EXPECT_TRUE(Agrees(bytes("{\"code\":0,\"data\":[" + rows + "{\"a\":" + number + "}]}")));
    }
    const std::string overflowing = digits(400, '1', '0');
    EXPECT_EQ(stEnvelope::ParseError, Envelope::Judge(bytes("{\"code\":0,\"data\":[" + overflowing + "]}")).verdict);
    EXPECT_EQ(stEnvelope::ParseError, Envelope::Judge(bytes("{\"code\":" + overflowing + "}")).verdict);
}

// A key guess holds 16 bytes: the key, its closing quote and the colon, so only keys of up
// to 14 bytes are learnt. Keys of 14, 15 and 16 bytes (and their neighbours, in ASCII and
// in Chinese) in rows after rows, so that each place learns and tries them: at the first
// and the last places that keep a guess and the one after, and at the depths around the
// deepest that keeps one. A guess stored past its 16 bytes shows under AddressSanitizer.
TEST(EnvelopeDiff, KeysAroundTheGuessLength)
{
    std::vector<std::string> keys;
    for (size_t n = 12; n <= 18; ++n)
        keys.push_back(std::string("abcdefghijklmnopqr").substr(0, n));
    // 张三丰 is 9 bytes.
    for (const char* tail : {"abcd", "abcde", "abcdef", "abcdefg", "abcdefgh"})
        keys.push_back(std::string("张三丰") + tail);
    for (const std::string& key : keys)
    {
        for (int place : {0, 1, 31, 32, 33})
        {
            std::string filler;
            for (int i = 0; i < place; ++i)
                filler += "\"f" + std::to_string(i) + "\":" + std::to_string(i) + ",";
            std::string rows;
            for (int i = 0; i < 5; ++i)
            {
                // The row before's key once more, then a key one byte shorter where it ends.
                const std::string other = i % 2 ? key.substr(0, key.size() - 1) : key + "z";
                rows += (i ? "," : "") + std::string("{") + filler + "\"" + key + "\":" + std::to_string(i) + ",\"" +
                        other + "\":{\"" + key + "\":[]}}";
            }
            for (int arrays : {1, 6, 7, 8})
            {
                SCOPED_TRACE(key + " at place " + std::to_string(place) + " in " + std::to_string(arrays) +
                             " arrays");
                const std::string body =
                    std::string(static_cast<size_t>(arrays), '[') + rows + std::string(static_cast<size_t>(arrays), ']');
                for (const std::string& answer : {"{\"code\":0,\"data\":" + body + "}", body})
                {
                    Envelope::Path path;
                    EXPECT_TRUE(Agrees(bytes(answer), &path));
                    EXPECT_EQ(Envelope::Quick, path);
                }
            }
        }
    }
}
} // namespace
