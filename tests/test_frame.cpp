// The exports of the frame, through the shared library as a host calls them.
#include "fakeservice.h"
#include "logcapture.h"
#include "quillon.h"
#include "secrets.h"
#include "testutil.h"

#include <gtest/gtest.h>

namespace
{
std::pair<int, std::string> lastError()
{
    Buffer buf(1024, '\0');
    int code = 0;
    if (DBGetLastError(buf.data(), buf.size() - 1, &code) != 0)
        return {0, std::string()};
    return {code, buf.text()};
}

TEST(FrameTest, GuardedExportsRefuseBeforeStartAndDoNotStart)
{
    LogCapture log;
    Buffer buf(64);
    EXPECT_EQ(-1, SetHttpTimeOut(5000));
    EXPECT_EQ(-1, DBGetServerList(buf.data(), buf.size()));
    EXPECT_EQ(-1, DBGetServerInfo("s", "t", buf.data(), buf.size()));
    EXPECT_EQ(-1, DBGetChannelList("s", buf.data(), buf.size()));
    EXPECT_EQ(-1, DoGetDBInfo("s", "t", buf.data(), buf.size()));
    EXPECT_EQ(-1, DBLogin(nullptr, "s", "t", buf.data(), buf.size()));
    EXPECT_EQ(-1, DBDoInterface("s", "c", "t", 1, "{}", buf.data(), buf.size()));
    EXPECT_EQ(-1, DBDoInterfaceEx("s", "c", "t", 1, "{}", buf.data(), buf.size(), false));
    EXPECT_EQ(-1, DBDoProgressInterface("s", "c", "t", 1, "{}", buf.data(), buf.size(), nullptr, nullptr));
    EXPECT_TRUE(buf.untouched());
    // Nothing recorded, and the log library was never loaded.
    EXPECT_EQ(1, DBGetLastError(buf.data(), buf.size(), nullptr));
    EXPECT_EQ(0, DBGetLastErrorEx(buf.data(), buf.size()));
    EXPECT_TRUE(log.initials().empty());
    EXPECT_TRUE(log.records().empty());
}

TEST(FrameTest, FirstInitStartsTheModuleAndLogsTheClientFirst)
{
    FakeService service;
    service.route("GET", "/getserverlist", 200, "[]");
    LogCapture log;
    EXPECT_EQ(0, DBInit(service.url().c_str()));
    EXPECT_EQ(std::vector<std::string>{"Quillon"}, log.initials());
    ASSERT_FALSE(log.records().empty());
    EXPECT_EQ("启动：超时时间默认10秒", log.records()[0].text);
    EXPECT_EQ(1, log.records()[0].level);
    for (const VesperRecord& r : log.records())
        EXPECT_EQ("Quillon", r.name);
}

TEST(FrameTest, InitTwiceKeepsOneClientAndRebinds)
{
    FakeService first;
    FakeService second;
    first.route("GET", "/getserverlist", 200, "[]");
    second.route("GET", "/getserverlist", 200, "[]");
    LogCapture log;
    EXPECT_EQ(0, DBInit(first.url().c_str()));
    EXPECT_EQ(0, DBInit(second.url().c_str()));
    EXPECT_EQ(1u, log.count(1, "启动：超时时间默认10秒"));
    EXPECT_EQ(1u, log.initials().size());
    EXPECT_EQ(1u, second.requestCount());
}

TEST(FrameTest, InitFailuresCollapseToOne)
{
    FakeService service;
    service.route("GET", "/getserverlist", 204, "");
    EXPECT_EQ(1, DBInit(""));
    EXPECT_EQ(std::make_pair(-4, std::string("初始化失败，传入服务地址为空!")), lastError());
    EXPECT_EQ(1, DBInit(nullptr));
    EXPECT_EQ(1, DBInit(service.url().c_str()));
    EXPECT_EQ(std::make_pair(1, std::string("初始化失败")), lastError());
    EXPECT_EQ(1, DBInit((service.url() + "missing").c_str()));
    EXPECT_EQ(203, lastError().first);
}

TEST(FrameTest, SetHttpTimeOutMapsTheStoredValue)
{
    FakeService service;
    service.route("GET", "/getserverlist", 200, "[]");
    // The module starts even when the probe fails.
    DBInit("");
    EXPECT_EQ(0, SetHttpTimeOut(0));
    EXPECT_EQ(1, SetHttpTimeOut(5000));
    EXPECT_EQ(1, SetHttpTimeOut(-1));
}

TEST(FrameTest, LastErrorExports)
{
    Buffer buf(64);
    int code = 5;
    EXPECT_EQ(1, DBGetLastError(buf.data(), buf.size(), &code));
    EXPECT_EQ(5, code);
    EXPECT_EQ(0, DBGetLastErrorEx(buf.data(), buf.size()));

    DBInit("  ");
    Buffer exact(static_cast<int>(std::string("初始化失败，传入服务地址为空!").size()));
    EXPECT_EQ(0, DBGetLastError(exact.data(), exact.size(), &code));
    EXPECT_EQ(-4, code);
    EXPECT_EQ("初始化失败，传入服务地址为空!", exact.bytes);
    Buffer ex(64);
    EXPECT_EQ(-4, DBGetLastErrorEx(ex.data(), ex.size()));
    EXPECT_EQ("初始化失败，传入服务地址为空!", ex.text());
    Buffer tooSmall(exact.size() - 1);
    EXPECT_EQ(0, DBGetLastErrorEx(tooSmall.data(), tooSmall.size()));
    EXPECT_TRUE(tooSmall.untouched());
    EXPECT_EQ(1, DBGetLastError(nullptr, 64, &code));
    EXPECT_EQ(0, DBGetLastErrorEx(nullptr, 64));
}

TEST(FrameTest, ExportsSurviveNullArguments)
{
    FakeService service;
    service.route("GET", "/getserverlist", 200, "[]");
    ASSERT_EQ(0, DBInit(service.url().c_str()));
    EXPECT_EQ(-3, DBGetServerList(nullptr, 100));
    EXPECT_EQ(-2, DBGetServerInfo(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(-2, DBGetChannelList(nullptr, nullptr, 0));
    EXPECT_EQ(-2, DoGetDBInfo(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(-2, DBLogin(nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(-2, DBDoInterface(nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0));
    EXPECT_EQ(-2, DBDoProgressInterface(nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr));
}

// An address may carry a login ("http://user:password@host/"): its password reaches no log
// line, on success, on failure or on a time-out, and the address is logged without it.
TEST(FrameTest, PasswordsOfHttpAddressesNeverReachTheLog)
{
    const std::string password = secret("pw-http-4d1f9b");
    const std::string token = secret("tk-frame-pw-6a02");
    FakeService service;
    service.route("GET", "/getserverlist", 200, "[]");
    service.route("POST", "/s/c/Select", 200, "{\"code\":0}");
    service.route("POST", "/s/c/Update", 200, "{\"code\":1010,\"message\":\"m\"}");
    service.route("POST", "/slow/c/Select", 200, "{\"code\":0}", 2000);
    service.route("GET", "/file", 200, "abc");
    const std::string hostPort = "127.0.0.1:" + std::to_string(service.port());
    const std::string withLogin = "http://quser:" + password + "@" + hostPort + "/";
    const std::string shown = "http://quser@" + hostPort + "/";
    LogCapture log;

    ASSERT_EQ(0, DBInit(withLogin.c_str()));
    EXPECT_TRUE(log.has(6, "初始化服务地址：" + shown)) << log.dump();
    EXPECT_TRUE(log.has(6, "初始化成功：" + shown)) << log.dump();
    Buffer buf(64);
    EXPECT_EQ(0, DBDoInterface("s", "c", token.c_str(), 1, "{}", buf.data(), buf.size()));
    // A service failure logs the address again; a 404 puts it into Qt's error text.
    EXPECT_EQ(1010, DBDoInterface("s", "c", token.c_str(), 2, "{}", buf.data(), buf.size()));
    EXPECT_TRUE(log.has(6, "DBDoInterface地址: " + shown + "s/c/Update")) << log.dump();
    EXPECT_EQ(203, DBDoInterface("missing", "c", token.c_str(), 1, "{}", buf.data(), buf.size()));
    Buffer list(64);
    EXPECT_EQ(0, DBGetServerList(list.data(), list.size()));
    ASSERT_EQ(1, SetHttpTimeOut(300));
    EXPECT_EQ(-5, DBDoInterface("slow", "c", token.c_str(), 1, "{}", buf.data(), buf.size()));
    EXPECT_EQ(1, DBInit((withLogin + "gone/").c_str()));

    Buffer file(64);
    EXPECT_EQ(3, DoGetHttpFileSize((withLogin + "file").c_str()));
    EXPECT_EQ(3, DoGetHttpFileContent((withLogin + "file").c_str(), file.data(), file.size()));
    EXPECT_EQ(0, DoGetHttpFileContent((withLogin + "nofile").c_str(), file.data(), file.size()));
    EXPECT_TRUE(log.has(6, "获取网络文件大小: 地址为" + shown + "file")) << log.dump();

    EXPECT_FALSE(log.anyContains(password)) << log.dump();
}
} // namespace
