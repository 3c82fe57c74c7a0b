// Pinyin initials through the export, as a host calls it.
#include "fakeservice.h"
#include "logcapture.h"
#include "quillon.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Despite its wording, this line goes with a null text or a null buffer. An empty text is accepted
// once the size is above 8 and gives an empty result.
const char* const kEmptyLine = "汉字拼音简称：文本内容为空!";
const char* const kSmallLine = "汉字拼音简称：内存地址太小!";
// Logged only after the conversion, when the size passed the first check but the result does not
// fit in it.
const char* const kCacheLine = "汉字拼音简称：缓存太小!";

struct Conversion
{
    // The name goes into SCOPED_TRACE, so a failure inside the loop says which row it came from.
    const char* name;
    std::string word;
    std::string expected;
};

// Each ideograph in the table gives one fixed letter, whatever its neighbours: 行 is H and 朝 is C
// wherever they stand. Text outside the table comes back byte for byte, except that input which is
// not valid UTF-8 turns into U+FFFD, three bytes for the one bad byte.
TEST(Word2PyjcTest, ConvertsIdeographsAndPassesEverythingElseThrough)
{
    // clang-format off
    const std::vector<Conversion> cases = {
        {"phrase", "汉字拼音简称", "HZPYJC"},
        {"latin keeps its case", "中文abc", "ZWabc"},
        {"telling rows", "一丁丂七万中文长行朝曾龥", "YDYQWZWZHCCY"},
        {"ideographic zero", "〇", "〇"},
        {"full-width comma", "中，文", "Z，W"},
        {"extension A U+3400", "\xE3\x90\x80", "\xE3\x90\x80"},
        {"just below the table U+4DFF", "\xE4\xB7\xBF", "\xE4\xB7\xBF"},
        {"just above the table U+9FA6", "\xE9\xBE\xA6", "\xE9\xBE\xA6"},
        {"beyond U+FFFF kept whole", "\xF0\xA0\x80\x80中", "\xF0\xA0\x80\x80Z"},
        {"two-byte letter", "é", "é"},
        {"invalid byte becomes U+FFFD", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"digits and ascii punctuation", "1+1=2,中!", "1+1=2,Z!"},
        {"placeholders are text", "%1%2中", "%1%2Z"},
    };
    // clang-format on
    for (const Conversion& c : cases)
    {
        SCOPED_TRACE(c.name);
        Buffer buf(64);
        ASSERT_EQ(0, DoWord2Pyjc(c.word.c_str(), buf.data(), buf.size()));
        EXPECT_EQ(c.expected, buf.bytes.substr(0, c.expected.size()));
        // No terminating zero: the rest of the buffer is as the caller left it.
        EXPECT_EQ(std::string(64 - c.expected.size(), '#'), buf.bytes.substr(c.expected.size()));
    }
}

struct SizeCase
{
    const char* name;
    std::string word;
    // Handed to the export as it stands, so it may be zero or negative.
    int nsize;
    int result;
    std::string copied; // when the result is 0
};

// Two limits apply. A size of 8 or less is refused even for an empty text, and the result must be
// strictly shorter than the size: 8 bytes fit in 9, while 9 bytes need 10. The length that counts
// is that of the UTF-8 output, so three bad bytes, which grow to nine, are refused at size 9.
TEST(Word2PyjcTest, SizeRule)
{
    // These are 24 bytes of UTF-8 going in and 8 letters coming out, so success at size 9 shows
    // that the input length does not matter.
    const std::string eight = "汉字拼音简称中文";
    const std::vector<SizeCase> cases = {
        {"empty text, size 8", "", 8, 1, ""},
        {"empty text, size 0", "", 0, 1, ""},
        {"empty text, negative size", "", -5, 1, ""},
        {"empty text, size 9", "", 9, 0, ""},
        {"8 ideographs, size 8", eight, 8, 1, ""},
        {"8 ideographs, size 9", eight, 9, 0, "HZPYJCZW"},
        {"9 ideographs, size 9", eight + "长", 9, 1, ""},
        {"9 ideographs, size 10", eight + "长", 10, 0, "HZPYJCZWZ"},
        {"two 4-byte characters fill 8 of 9", "\xF0\xA0\x80\x80\xF0\xA0\x80\x81", 9, 0,
         "\xF0\xA0\x80\x80\xF0\xA0\x80\x81"},
        {"U+FFFD makes 9 bytes from 3", "\xFF\xFF\xFF", 9, 1, ""},
        {"U+FFFD, 9 bytes in 10", "\xFF\xFF\xFF", 10, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Exactly as large as announced: a stray zero after 8 bytes in 9 shows in the last byte.
        Buffer buf(c.nsize > 0 ? c.nsize : 16);
        // The announced size is passed, not buf.size(): for sizes of zero and below the buffer
        // really has 16 bytes, so a stray write would land in memory the test can check.
        EXPECT_EQ(c.result, DoWord2Pyjc(c.word.c_str(), buf.data(), c.nsize));
        // An empty text that succeeds copies nothing either, so it shares the check for refusals.
        if (c.result != 0 || c.copied.empty())
        {
            EXPECT_TRUE(buf.untouched());
            continue;
        }
        EXPECT_EQ(c.copied, buf.bytes.substr(0, c.copied.size()));
        EXPECT_EQ(std::string(buf.bytes.size() - c.copied.size(), '#'), buf.bytes.substr(c.copied.size()));
    }
}

// Either null pointer is enough for a refusal, also when the size is 0, and a valid buffer next to
// a null text stays as it was.
TEST(Word2PyjcTest, NullPointersAreRefused)
{
    Buffer buf(64);
    EXPECT_EQ(1, DoWord2Pyjc(nullptr, buf.data(), buf.size()));
    EXPECT_EQ(1, DoWord2Pyjc("中文", nullptr, 64));
    EXPECT_EQ(1, DoWord2Pyjc(nullptr, nullptr, 64));
    EXPECT_EQ(1, DoWord2Pyjc(nullptr, buf.data(), 0));
    EXPECT_TRUE(buf.untouched());
}

// There is no DBInit here. The conversion and both kinds of refusal give their usual results but
// leave no record, whereas LogLinesOnceTheModuleHasStarted expects lines for the same kinds of
// call.
TEST(Word2PyjcTest, WorksBeforeStartAndLogsNothing)
{
    LogCapture log;
    Buffer buf(16);
    EXPECT_EQ(0, DoWord2Pyjc("中文", buf.data(), buf.size()));
    EXPECT_EQ("ZW", buf.text());
    EXPECT_EQ(1, DoWord2Pyjc(nullptr, buf.data(), buf.size()));
    EXPECT_EQ(1, DoWord2Pyjc("中文", buf.data(), 8));
    EXPECT_TRUE(log.records().empty()) << log.dump();
    EXPECT_TRUE(log.initials().empty());
}

// The buffer behind each case has 64 bytes, whatever nsize announces; withBuffer false passes a
// null pointer instead. The lines are pairs of level and text, in the order they must appear.
struct LogCase
{
    const char* name;
    const char* word;
    int nsize;
    bool withBuffer;
    int result;
    std::vector<std::pair<int, std::string>> lines;
};

// Level 1 carries the text as received, level 6 the text with its result, and level 2 a refusal.
// Null pointers and small sizes are refused before the conversion, so they log level 2 alone. A
// result that is too long is found afterwards, so its level 2 line follows the other two.
TEST(Word2PyjcTest, LogLinesOnceTheModuleHasStarted)
{
    FakeService service;
    // An empty server list is enough for DBInit to succeed.
    service.route("GET", "/getserverlist", 200, "[]");
    ASSERT_EQ(0, DBInit(service.url().c_str()));
    LogCapture log;
    ASSERT_TRUE(log.available());
    // A snapshot of the last error, compared at the end of the test. Both buffers start as zeros
    // and announce one byte less than they have, so their whole contents can be compared.
    Buffer before(256, '\0');
    const int beforeResult = DBGetLastError(before.data(), before.size() - 1, nullptr);

    // clang-format off
    const std::vector<LogCase> cases = {
        {"success", "汉字拼音简称", 64, true, 0,
         {{1, "汉字拼音简称"}, {6, "汉字拼音简称：汉字拼音简称，HZPYJC"}}},
        {"placeholders in the text stay text", "%2中", 64, true, 0,
         {{1, "%2中"}, {6, "汉字拼音简称：%2中，%2Z"}}},
        {"empty text", "", 9, true, 0, {{1, ""}, {6, "汉字拼音简称：，"}}},
        {"null text", nullptr, 64, true, 1, {{2, kEmptyLine}}},
        {"null buffer", "中", 64, false, 1, {{2, kEmptyLine}}},
        {"buffer of 8", "中", 8, true, 1, {{2, kSmallLine}}},
        {"result too long", "汉字拼音简称中文长", 9, true, 1,
         {{1, "汉字拼音简称中文长"}, {6, "汉字拼音简称：汉字拼音简称中文长，HZPYJCZWZ"}, {2, kCacheLine}}},
    };
    // clang-format on
    for (const LogCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        Buffer buf(64);
        EXPECT_EQ(c.result, DoWord2Pyjc(c.word, c.withBuffer ? buf.data() : nullptr, c.nsize));
        std::vector<std::pair<int, std::string>> got;
        for (const VesperRecord& r : log.records())
        {
            EXPECT_EQ("Quillon", r.name);
            got.emplace_back(r.level, r.text);
        }
        // Comparing whole vectors also catches an extra, missing or reordered line.
        EXPECT_EQ(c.lines, got) << log.dump();
        if (c.result != 0)
        {
            EXPECT_TRUE(buf.untouched());
        }
    }

    // These failures never reach the last-error store.
    Buffer after(256, '\0');
    EXPECT_EQ(beforeResult, DBGetLastError(after.data(), after.size() - 1, nullptr));
    EXPECT_EQ(before.bytes, after.bytes);
}
} // namespace
