// Judging a service answer on its own: body in, verdict out.
#include "envelope.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{
// One row of the table for Envelope::Judge: a body and each field of the verdict it must yield.
// Fields after the body are given in full even where nothing was found, so a row also pins the
// defaults: 0 for the code and "" for the token.
struct Case
{
    // Serves twice, as the printed value and as the suffix of the generated test name, so it has
    // to be unique within the table and hold only letters, digits or underscores.
    const char* name;
    std::string body;
    stEnvelope::Verdict verdict;
    // Tells a missing "code" from one that reads as 0: {} expects false with 0, while
    // {"code":null} expects true with 0.
    bool hasCode;
    int code;
    // Compared only when code is not 0; in the other rows it is a filler.
    const char* message;
    bool hasToken;
    // Compared in every row, so it must not be null. With hasToken true, "" stands for a "token"
    // that is present but not a string.
    const char* token;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would dump the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const stEnvelope::Verdict kParse = stEnvelope::ParseError;
const stEnvelope::Verdict kArray = stEnvelope::NotObject;
const stEnvelope::Verdict kObject = stEnvelope::Object;

class EnvelopeTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(EnvelopeTest, Judge)
{
    const Case& c = GetParam();
    // The size is passed explicitly so that the body's length, not a terminating zero, decides
    // where the array ends.
    const stEnvelope e = Envelope::Judge(QByteArray(c.body.data(), static_cast<int>(c.body.size())));
    EXPECT_EQ(c.verdict, e.verdict);
    EXPECT_EQ(c.hasCode, e.hasCode);
    EXPECT_EQ(c.code, e.code);
    // With code 0 the message goes unchecked, so {"message":"m"} passes here whatever Judge leaves
    // in e.message.
    if (c.code != 0)
    {
        EXPECT_EQ(c.message, e.message.toStdString());
    }
    EXPECT_EQ(c.hasToken, e.hasToken);
    EXPECT_EQ(c.token, e.token.toStdString());
}

// clang-format off
const Case kCases[] = {
    // Not one JSON document: -101.
    {"Empty", "", kParse, false, 0, "", false, ""},
    {"Blanks", " \r\n ", kParse, false, 0, "", false, ""},
    {"Html", "<html>ok</html>", kParse, false, 0, "", false, ""},
    {"Truncated", "{\"code\":0", kParse, false, 0, "", false, ""},
    {"GarbageAfter", "{\"code\":0}x", kParse, false, 0, "", false, ""},
    {"TwoDocuments", "{}{}", kParse, false, 0, "", false, ""},
    {"TopLevelNumber", "42", kParse, false, 0, "", false, ""},
    {"TopLevelString", "\"code\"", kParse, false, 0, "", false, ""},
    // JSON, not an object: -103.
    {"Array", "[{\"code\":0}]", kArray, false, 0, "", false, ""},
    {"EmptyArray", "[]", kArray, false, 0, "", false, ""},
    // Objects.
    {"EmptyObject", "{}", kObject, false, 0, "", false, ""},
    {"MessageOnly", "{\"message\":\"m\"}", kObject, false, 0, "", false, ""},
    {"NestedCodeDoesNotCount", "{\"data\":{\"code\":5}}", kObject, false, 0, "", false, ""},
    {"CodeZero", "{\"code\":0,\"rows\":[]}", kObject, true, 0, "", false, ""},
    {"CodeWithMessage", "{\"code\":1006,\"message\":\"无票据\"}", kObject, true, 1006, "无票据", false, ""},
    {"BlanksAround", " \n{ \"code\" : 42 }\n ", kObject, true, 42, "", false, ""},
    {"NegativeCode", "{\"code\":-7,\"message\":\"m\"}", kObject, true, -7, "m", false, ""},
    {"WholeFraction", "{\"code\":2.0,\"message\":\"m\"}", kObject, true, 2, "m", false, ""},
    {"MessageMissing", "{\"code\":1002}", kObject, true, 1002, "", false, ""},
    {"MessageNotString", "{\"code\":1002,\"message\":12}", kObject, true, 1002, "", false, ""},
    // "code" that is not a whole number within int reads as 0.
    {"CodeString", "{\"code\":\"1006\"}", kObject, true, 0, "", false, ""},
    {"CodeFraction", "{\"code\":1.5}", kObject, true, 0, "", false, ""},
    {"CodeTrue", "{\"code\":true}", kObject, true, 0, "", false, ""},
    {"CodeNull", "{\"code\":null}", kObject, true, 0, "", false, ""},
    {"CodeObject", "{\"code\":{\"v\":1}}", kObject, true, 0, "", false, ""},
    {"CodeBeyondInt", "{\"code\":3000000000}", kObject, true, 0, "", false, ""},
    // The login payload.
    {"Token", "{\"code\":0,\"token\":\"abc\"}", kObject, true, 0, "", true, "abc"},
    {"TokenWithoutCode", "{\"token\":\"abc\"}", kObject, false, 0, "", true, "abc"},
    {"TokenEscaped", "{\"token\":\"a\\\"b\\u00e9\"}", kObject, false, 0, "", true, "a\"b\xC3\xA9"},
    {"TokenNotString", "{\"token\":12345}", kObject, false, 0, "", true, ""},
    {"TokenNull", "{\"token\":null,\"code\":3,\"message\":\"m\"}", kObject, true, 3, "m", true, ""},
    // Bytes that are not UTF-8 become U+FFFD before parsing.
    {"InvalidUtf8", "{\"code\":4,\"message\":\"\xFF\"}", kObject, true, 4, "\xEF\xBF\xBD", false, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Bodies, EnvelopeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
// The first bytes of an answer longer than its caller can take: what they settle whatever
// follows, checked against Qt's reader on whole answers that begin with them.
enum Settles
{
    Open,    // nothing: some whole answer that begins so is taken (its completion below)
    Refused, // no whole answer that begins so parses
    Code     // the top-level "code" (and "message"): a whole answer with them (below)
};

// One row for Envelope::JudgePrefix. Which of the later fields count depends on settles: code and
// message are read for Code only, completion for Open and Code.
struct PrefixCase
{
    const char* name;
    // A std::string because some rows hold a zero byte inside; those must be built with an
    // explicit length, or the literal would stop at the zero.
    std::string prefix;
    Settles settles;
    int code;
    const char* message;
    std::string completion; // Open and Code: a rest that makes a whole answer Qt takes
};

void PrintTo(const PrefixCase& c, std::ostream* os)
{
    *os << c.name;
}

// Keeps embedded zero bytes. Cut at its zero, the ZeroByteEndsIt row would shrink to {"code":0,
// which is merely unfinished, and the refusal it expects could not be tested.
QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

class PrefixTest : public ::testing::TestWithParam<PrefixCase>
{
};

// Checks JudgePrefix from two sides: its return value and result against the row, then
// Envelope::JudgeQt on the prefix with a rest appended. A change to a row therefore has to agree
// with both.
TEST_P(PrefixTest, SettlesOnlyWhatEveryWholeAnswerShares)
{
    const PrefixCase& c = GetParam();
    stEnvelope e;
    const bool bSettled = Envelope::JudgePrefix(bytes(c.prefix), e);
    // True is expected for Refused as well as Code. For Open it must be false, and e is then not
    // looked at.
    EXPECT_EQ(c.settles != Open, bSettled);
    if (c.settles == Refused)
    {
        EXPECT_EQ(stEnvelope::ParseError, e.verdict);
        // A sample of endings that close strings, arrays, objects and numbers in various ways;
        // each one joined to the prefix must still fail to parse. The streamed rest shows which
        // ending broke the expectation.
        for (const char* rest : {"", " ", "}", "]", "\"}", "0}", "]}", "}]}", "\"]}\"}", "1,2]}", "null]}", "e5]}"})
            EXPECT_EQ(stEnvelope::ParseError, Envelope::JudgeQt(bytes(c.prefix + rest)).verdict) << rest;
        // Refused rows have no completion, so the whole-answer check below would fail for them.
        return;
    }
    const stEnvelope whole = Envelope::JudgeQt(bytes(c.prefix + c.completion));
    // Compared with ParseError rather than Object because some completions make an array, such as
    // [{"code":7}, followed by 1].
    EXPECT_NE(stEnvelope::ParseError, whole.verdict) << "the completion does not make a whole answer";
    if (c.settles == Code)
    {
        EXPECT_EQ(stEnvelope::Object, e.verdict);
        EXPECT_TRUE(e.hasCode);
        EXPECT_EQ(c.code, e.code);
        // Checked against the row and not against whole.message, since the completion may finish a
        // message the prefix cut short: after {"code":1002,"message":"cut the prefix gives "",
        // while the whole answer has the closed string.
        EXPECT_EQ(c.message, e.message.toStdString());
        EXPECT_EQ(c.code, whole.code);
    }
}

// Builds n open arrays to probe the nesting limit: 1024 can still be closed into a whole answer,
// 1025 is refused. n must not be negative, as the cast would turn it into a huge length.
std::string deep(int n)
{
    return std::string(static_cast<size_t>(n), '[');
}

// clang-format off
const PrefixCase kPrefixes[] = {
    // Nothing yet that tells.
    {"Nothing", "", Open, 0, "", "{}"},
    {"Blanks", " \r\n\t", Open, 0, "", "{}"},
    {"MarkCutShort", "\xEF\xBB", Open, 0, "", "\xBF{}"},
    {"SecondMarkCutShort", "\xEF\xBB\xBF\xEF", Open, 0, "", "\xBB\xBF{}"},
    {"RowsSoFar", "{\"code\":0,\"data\":[{\"a\":1},{\"b\":", Open, 0, "", "2}]}"},
    {"CodeCutShort", "{\"code\":100", Open, 0, "", "6}"},
    {"CodeZero", "{\"code\":0,\"data\":[", Open, 0, "", "]}"},
    {"CodeAsText", "{\"code\":\"1006\",", Open, 0, "", "\"x\":1}"},
    {"CodeLaterZero", "{\"code\":1006,\"code\":0,", Open, 0, "", "\"x\":1}"},
    {"EscapedKey", "{\"co\\u0064e\":1,\"code\":5,", Open, 0, "", "\"x\":1}"},
    {"ArrayTop", "[{\"code\":7},", Open, 0, "", "1]"},
    {"LiteralCutShort", "{\"a\":tr", Open, 0, "", "ue}"},
    {"StringCutShort", "{\"a\":\"abc", Open, 0, "", "\"}"},
    {"EscapeCutShort", "{\"a\":\"\\u00", Open, 0, "", "e9\"}"},
    {"QtNumber", "{\"a\":.5,", Open, 0, "", "\"b\":1}"},
    {"QtEscape", "{\"a\":\"\\q\",", Open, 0, "", "\"b\":1}"},
    {"DocumentDoneThenBlanks", "{\"a\":1}  ", Open, 0, "", "\n"},
    {"DeepestNesting", deep(1024), Open, 0, "", std::string(1024, ']')},
    // Refused whatever follows.
    {"Html", "<!DOCTYPE html><html>", Refused, 0, "", ""},
    {"ThirdMark", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF{", Refused, 0, "", ""},
    {"TopLevelNumber", "42", Refused, 0, "", ""},
    {"MissingComma", "{\"a\":1 \"b\"", Refused, 0, "", ""},
    {"MissingColon", "{\"a\" 1", Refused, 0, "", ""},
    {"TrailingComma", "[1,2,]", Refused, 0, "", ""},
    {"CommaBeforeEnd", "{\"a\":1,}", Refused, 0, "", ""},
    {"BadLiteral", "{\"a\":trux", Refused, 0, "", ""},
    {"BadNumber", "{\"a\":-,", Refused, 0, "", ""},
    {"BadUnicodeEscape", "{\"a\":\"\\u12G4\"", Refused, 0, "", ""},
    {"EscapedNonAscii", "{\"a\":\"\\\xC3\xA9\"", Refused, 0, "", ""},
    {"GarbageAfterDocument", "{\"a\":1}x", Refused, 0, "", ""},
    {"NotUtf8OutsideStrings", "{\"a\":1,\xFF", Refused, 0, "", ""},
    {"TooDeep", deep(1025), Refused, 0, "", ""},
    {"ZeroByteEndsIt", std::string("{\"code\":0,\0\"a\":1}", 18), Refused, 0, "", ""},
    // The service's code.
    {"CodeFirst", "{\"code\":1006,\"message\":\"无票据\",\"data\":[1,2", Code, 1006, "无票据", "]}"},
    {"CodeWithoutMessageYet", "{\"code\":1002,\"message\":\"cut", Code, 1002, "", "\"}"},
    {"MessageFirst", "{\"message\":\"m\",\"code\":42,\"d\":\"abc", Code, 42, "m", "\"}"},
    {"EscapedMessage", "{\"code\":1002,\"message\":\"a\\nb\\u00e9\",\"x\":[", Code, 1002, "a\nb\xC3\xA9", "]}"},
    {"MessageNotUtf8", "{\"code\":1008,\"message\":\"bad \xFF\",\"x\":[", Code, 1008, "bad \xEF\xBF\xBD", "]}"},
    {"LastOfRepeatedCodes", "{\"code\":0,\"code\":7,\"x\":[", Code, 7, "", "]}"},
    {"WholeWithZeroByte", std::string("{\"code\":7}\0{", 12), Code, 7, "", "}"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Prefixes, PrefixTest, ::testing::ValuesIn(kPrefixes),
                         [](const ::testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });
} // namespace
