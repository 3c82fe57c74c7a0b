// Judging a service answer on its own: body in, verdict out.
#include "envelope.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{
struct Case
{
    const char* name;
    std::string body;
    stEnvelope::Verdict verdict;
    bool hasCode;
    int code;
    const char* message;
    bool hasToken;
    const char* token;
};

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
    const stEnvelope e = Envelope::Judge(QByteArray(c.body.data(), static_cast<int>(c.body.size())));
    EXPECT_EQ(c.verdict, e.verdict);
    EXPECT_EQ(c.hasCode, e.hasCode);
    EXPECT_EQ(c.code, e.code);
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
} // namespace
