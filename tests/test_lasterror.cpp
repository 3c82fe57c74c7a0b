/*
 * Checks how a failure is recorded and read back, and how log lines reach the log library.
 * SetErrorInfo chooses a text from the code, the service's words and a fallback, logs it and
 * stores it with the code; GetLastError copies that record out. The store and the loaded library
 * sit behind static functions and outlast a fixture, so the tests that expect an empty store or no
 * library need a process where no other test has filled or loaded it.
 */
#include "internal.h"
#include "logcapture.h"
#include "testutil.h"

#include <gtest/gtest.h>

namespace
{
class LastErrorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loadTestLog();
        log.clear();
    }
    LogCapture log;
};

struct MessageCase
{
    int code;
    const char* service;
    const char* fallback;
    const char* stored;
};

// With a fallback given, 1001, 1003 and 1004 become the one password text, 1002 and 1008 keep the
// service's own text, and the other codes from 1005 to 1016 have a fixed one. Codes outside that
// range (42, 203, 1017) store the fallback itself.
const MessageCase kMessages[] = {
    {1001, "x", "登录失败", "用户或密码有误，登录失败!"},
    {1002, "账户已锁定", "登录失败", "账户已锁定"},
    {1003, "whatever", "登录失败", "用户或密码有误，登录失败!"},
    {1004, "", "登录失败", "用户或密码有误，登录失败!"},
    {1005, "", "f", "数据库不存在"},
    {1006, "", "f", "票据不能为空"},
    {1007, "", "f", "票据非法"},
    {1008, "SQL错误", "f", "SQL错误"},
    {1009, "", "f", "业务名称不能为空"},
    {1010, "", "f", "业务名称非法"},
    {1011, "", "f", "参数格式错误"},
    {1012, "", "f", "客户端类型错误"},
    {1013, "", "f", "票据和客户端类型不匹配"},
    {1014, "", "f", "客户端类型不匹配"},
    {1015, "", "f", "票据过期"},
    {1016, "", "f", "仅仅管理员可以登录"},
    {42, "service text", "服务调用失败", "服务调用失败"},
    {203, "Host refused", "初始化失败", "初始化失败"},
    {1017, "x", "登录失败", "登录失败"},
    // Without a fallback nothing is translated, whatever the code.
    {1003, "service text", "", "service text"},
    {-5, "连接超时!", "", "连接超时!"},
};

TEST_F(LastErrorTest, StoresTheMessageChosenByCodeAndFallback)
{
    for (const MessageCase& c : kMessages)
    {
        SCOPED_TRACE(c.code);
        // The code comes back unchanged, so a caller can record a failure and return it in one
        // step.
        EXPECT_EQ(c.code, LastError::SetErrorInfo(QString::fromUtf8(c.service), c.code, QString::fromUtf8(c.fallback),
                                                  200));
        const auto stored = storedError();
        EXPECT_EQ(c.code, stored.first);
        EXPECT_EQ(c.stored, stored.second);
    }
}

// Called directly, the lookup still translates a known code when the fallback is null, whereas
// SetErrorInfo then keeps the service's text.
TEST_F(LastErrorTest, GetErrorMsgWithoutFallbackUsesGenericText)
{
    EXPECT_EQ("服务访问失败", u8(LastError::GetErrorMsg("x", 42, QString())));
    EXPECT_EQ("票据非法", u8(LastError::GetErrorMsg("x", 1007, QString())));
}

TEST_F(LastErrorTest, LogsCodeStatusAndTranslation)
{
    LastError::SetErrorInfo(QString::fromUtf8("连接超时!"), -5, QString(), 200);
    ASSERT_EQ(1u, log.at(ELT_Log_Error).size()) << log.dump();
    EXPECT_EQ("错误码：-5，StatusCode: 200，连接超时!", log.at(ELT_Log_Error)[0]);

    log.clear();
    LastError::SetErrorInfo(QString::fromUtf8("bad password"), 1003, QString::fromUtf8("登录失败"), 404);
    const auto lines = log.at(ELT_Log_Error);
    // A fallback adds a second line for the translation; the service's own text appears only in
    // the first.
    ASSERT_EQ(2u, lines.size()) << log.dump();
    EXPECT_EQ("错误码：1003，StatusCode: 404，bad password", lines[0]);
    EXPECT_EQ("错误信息转换为：用户或密码有误，登录失败!", lines[1]);
    for (const VesperRecord& r : log.records())
        EXPECT_EQ("Quillon", r.name);
}

TEST_F(LastErrorTest, NothingStoredYet)
{
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    int code = 777;
    EXPECT_EQ(1, LastError::GetLastError(buf, sizeof buf, &code));
    EXPECT_EQ(777, code);
    EXPECT_EQ('#', buf[0]);
    EXPECT_TRUE(log.has(ELT_Log_Error, "GetLastError：没有错误信息"));
    // The empty-store check wins over the null code pointer.
    EXPECT_EQ(1, LastError::GetLastError(buf, sizeof buf, nullptr));
    EXPECT_EQ(2u, log.count(ELT_Log_Error, "GetLastError：没有错误信息"));
}

// A code recorded without a text reads as no error at all: the result is 1 and the caller's code
// stays 0, not 1002.
TEST_F(LastErrorTest, EmptyMessageCountsAsNoError)
{
    LastError::SetErrorInfo(QString(), 1002, QString(), 200);
    int code = 0;
    char buf[32];
    EXPECT_EQ(1, LastError::GetLastError(buf, sizeof buf, &code));
    EXPECT_EQ(0, code);
}

TEST_F(LastErrorTest, CopiesExactlyTheUtf8BytesWithoutTerminator)
{
    LastError::SetErrorInfo(QString::fromUtf8("票据过期"), 1015, QString(), 200); // 12 bytes
    // Four characters of 3 bytes each fill the 12 bytes exactly, with no room asked for a
    // terminator; the buffer of 20 below keeps 8 filler bytes.
    Buffer exact(12);
    int code = 0;
    EXPECT_EQ(0, LastError::GetLastError(exact.data(), exact.size(), &code));
    EXPECT_EQ("票据过期", exact.bytes);
    EXPECT_EQ(1015, code);

    Buffer larger(20);
    EXPECT_EQ(0, LastError::GetLastError(larger.data(), larger.size(), &code));
    EXPECT_EQ("票据过期", larger.text());
    EXPECT_EQ(std::string(8, '#'), larger.bytes.substr(12));

    // Reading does not clear the record.
    Buffer again(12);
    EXPECT_EQ(0, LastError::GetLastError(again.data(), again.size(), &code));
    EXPECT_EQ("票据过期", again.bytes);
}

TEST_F(LastErrorTest, RefusesShortBuffersAndNullPointers)
{
    LastError::SetErrorInfo(QString::fromUtf8("票据过期"), 1015, QString(), 200);
    log.clear();
    int code = 99;
    // One byte short of the 12 needed: the text is not cut to fit, and the caller's code is left
    // alone too.
    Buffer small(11);
    EXPECT_EQ(1, LastError::GetLastError(small.data(), small.size(), &code));
    EXPECT_TRUE(small.untouched());
    EXPECT_EQ(99, code);
    EXPECT_TRUE(log.has(ELT_Log_Error, "GetLastError：参数缓存太小"));

    EXPECT_EQ(1, LastError::GetLastError(small.data(), -1, &code));
    EXPECT_EQ(1, LastError::GetLastError(small.data(), small.size(), nullptr));
    EXPECT_EQ(1, LastError::GetLastError(nullptr, 100, &code));
    EXPECT_EQ(99, code);
    // Two, not three: the size of -1 is not counted as a null pointer. The call with 11 bytes and
    // a null code is, so the pointers are checked before the size.
    EXPECT_EQ(2u, log.count(ELT_Log_Error, "GetLastError：指针参数为NULL"));
}

TEST(VesperApiTest, WritesNothingWhenNotLoaded)
{
    EXPECT_EQ(-1, CVesperApi::DoWriteLog(ELT_Log_Error, "x"));
    EXPECT_EQ(-1, CVesperApi::DoInitial("Quillon"));
    EXPECT_EQ(-1, CVesperApi::DoWriteFileLog("a", "b"));
    EXPECT_FALSE(CVesperApi::UnLoad());
}

TEST(VesperApiTest, LoadsOnceAndForwardsUtf8)
{
    LogCapture log;
    const QString path = QCoreApplication::applicationDirPath() + "/" + platform::logLibraryFile();
    EXPECT_TRUE(CVesperApi::Load(path));
    EXPECT_TRUE(CVesperApi::Load("/nonexistent/other.so")); // already loaded
    // The name given here is put on the lines of DoWriteLog; DoWriteLogEx brings its own.
    EXPECT_EQ(0, CVesperApi::DoInitial("Quillon"));
    EXPECT_EQ(std::vector<std::string>{"Quillon"}, log.initials());
    EXPECT_EQ(0, CVesperApi::DoWriteLog(ELT_Log_Common, QString::fromUtf8("中文行")));
    EXPECT_EQ(0, CVesperApi::DoWriteLogEx("Other", ELT_Log_Debug, "x"));
    ASSERT_EQ(2u, log.records().size());
    EXPECT_EQ("Quillon", log.records()[0].name);
    EXPECT_EQ("中文行", log.records()[0].text);
    EXPECT_EQ(ELT_Log_Common, log.records()[0].level);
    EXPECT_EQ("Other", log.records()[1].name);

    EXPECT_TRUE(CVesperApi::UnLoad());
    EXPECT_EQ(-1, CVesperApi::DoWriteLog(ELT_Log_Common, "after"));
}

// True from Load means only that a library object exists; after a failed load, writes go on
// returning -1.
TEST(VesperApiTest, FailedLoadKeepsNameAndStaysSilent)
{
    EXPECT_FALSE(CVesperApi::Load("/nonexistent/libVesperd.so"));
    EXPECT_EQ(-1, CVesperApi::DoInitial("Quillon"));
    EXPECT_EQ(-1, CVesperApi::DoWriteLog(ELT_Log_Error, "x"));
    // A library object exists now, so a second load is not attempted.
    EXPECT_TRUE(CVesperApi::Load(QCoreApplication::applicationDirPath() + "/" + platform::logLibraryFile()));
    EXPECT_EQ(-1, CVesperApi::DoWriteLog(ELT_Log_Error, "x"));
}
} // namespace
