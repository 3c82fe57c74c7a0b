// A host that forgot its Qt application object (this program's main makes none): every
// export that would wait in an event loop fails at once with a recorded message instead of
// hanging, and the exports that need no event loop still work.
#include "fakeservice.h"
#include "lasterror.h"
#include "exportfixture.h"
#include "quillon.h"
#include "rawserver.h"
#include "secrets.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QLibrary>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace
{
const std::string kNoApp = "未创建Qt应用程序对象!";
// Far beyond any failure that needs no waiting; a call that waited would hang forever.
const long long kPromptMs = 5000;

void mark()
{
    LastError::SetErrorInfo(QStringLiteral("marker"), 77, QString(), 200);
}

struct Row
{
    const char* name;
    std::function<int64_t(const std::string& url, char* buf, int size)> call;
    int64_t expected;
    bool records = true; // false: an FTP call, which never writes the last-error store
};

// Every export that waits for Qt's network, against a peer that accepts and never answers.
const Row kWaitingExports[] = {
    {"DBGetServerList", [](const std::string&, char* b, int n) { return DBGetServerList(b, n); }, 1},
    {"DBGetServerInfo", [](const std::string&, char* b, int n) { return DBGetServerInfo("s", "tk", b, n); },
     1},
    {"DBGetChannelList", [](const std::string&, char* b, int n) { return DBGetChannelList("s", b, n); }, 1},
    {"DoGetDBInfo", [](const std::string&, char* b, int n) { return DoGetDBInfo("s", "tk", b, n); }, 1},
    {"DBLogin", [](const std::string&, char* b, int n) { return DBLogin(nullptr, "s", "c", b, n); }, 1},
    {"DBDoInterface",
     [](const std::string&, char* b, int n) { return DBDoInterface("s", "c", "tk", 1, "{}", b, n); }, 1},
    {"DBDoInterfaceEx",
     [](const std::string&, char* b, int n) { return DBDoInterfaceEx("s", "c", "tk", 1, "{}", b, n, false); },
     1},
    {"DBDoProgressInterface",
     [](const std::string&, char* b, int n)
     { return DBDoProgressInterface("s", "c", "tk", 1, "{}", b, n, nullptr, nullptr); },
     1},
    {"DoGetHttpFileSize",
     [](const std::string& u, char*, int) { return DoGetHttpFileSize((u + "f").c_str()); }, 0},
    {"DoGetHttpFileContent",
     [](const std::string& u, char* b, int n) { return DoGetHttpFileContent((u + "f").c_str(), b, n); }, 0},
    {"DoUploadFtpFileContent",
     [](const std::string& u, char*, int)
     { return DoUploadFtpFileContent("abc", 3, ("ftp" + u.substr(4) + "f").c_str()); },
     1, false},
    {"DoUploadFtpFile",
     [](const std::string& u, char*, int)
     { return DoUploadFtpFile("/etc/hostname", ("ftp" + u.substr(4) + "f").c_str()); },
     1, false},
};

class NoAppTest : public ::testing::Test
{
protected:
    RawServer silent{[](RawServer::Connection& c) { c.hold(); }};
};

TEST_F(NoAppTest, InitFailsAtOnceAndDoesNotStartTheModule)
{
    Buffer buf(64);
    Stopwatch watch;
    EXPECT_EQ(1, DBInit(silent.url().c_str()));
    EXPECT_LT(watch.ms(), kPromptMs);
    EXPECT_EQ(std::make_pair(1, kNoApp), lastError());
    EXPECT_EQ(0u, silent.connections());
    // Not started: the guarded exports still refuse as before start-up.
    EXPECT_EQ(-1, SetHttpTimeOut(100));
    EXPECT_EQ(-1, DBDoInterface("s", "c", "tk", 1, "{}", buf.data(), buf.size()));
    EXPECT_TRUE(buf.untouched());
}

TEST_F(NoAppTest, StartsOnceTheHostHasCreatedItsApplication)
{
    EXPECT_EQ(1, DBInit(silent.url().c_str()));
    int argc = 1;
    char name[] = "test_noapp";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    FakeService service;
    service.route("GET", "/getserverlist", 200, "[\"s\"]");
    ASSERT_EQ(0, DBInit(service.url().c_str()));
    Buffer buf(64);
    EXPECT_EQ(0, DBGetServerList(buf.data(), buf.size()));
    EXPECT_EQ("[\"s\"]", buf.text());
}

TEST_F(NoAppTest, EveryWaitingExportFailsAtOnceWhenTheApplicationIsGone)
{
    FakeService service;
    std::unique_ptr<LogCapture> capture;
    {
        int argc = 1;
        char name[] = "test_noapp";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        service.route("GET", "/getserverlist", 200, "[]");
        ASSERT_EQ(0, DBInit(service.url().c_str()));
        // Found in the application's directory, which needs the application.
        capture.reset(new LogCapture);
    }
    ASSERT_TRUE(capture->available());
    LogCapture& log = *capture;
    const size_t requests = service.requestCount();
    for (const Row& row : kWaitingExports)
    {
        SCOPED_TRACE(row.name);
        mark();
        log.clear();
        Buffer buf(64);
        Stopwatch watch;
        EXPECT_EQ(row.expected, row.call(silent.url(), buf.data(), buf.size()));
        EXPECT_LT(watch.ms(), kPromptMs);
        EXPECT_EQ(row.records ? std::make_pair(1, kNoApp) : std::make_pair(77, std::string("marker")),
                  lastError());
        EXPECT_TRUE(log.has(2, errorLine(1, 200, kNoApp))) << log.dump();
        EXPECT_TRUE(buf.untouched());
    }
    EXPECT_EQ(1, DBInit(service.url().c_str()));
    EXPECT_EQ(requests, service.requestCount());
    EXPECT_EQ(0u, silent.connections());
}

// A host of the other Qt major has its application object, in a Qt this build cannot see:
// the message says so.
TEST_F(NoAppTest, AHostOfTheOtherQtMajorIsToldWhy)
{
#if QT_VERSION_MAJOR == 5
    const std::string other = "6", own = "5", library = "libQuillonQt6.so";
#else
    const std::string other = "5", own = "6", library = "libQuillon.so";
#endif
    std::string expected = kNoApp + "进程中的应用程序对象属于Qt " + other + "，本库基于Qt " + own;
#if !defined(Q_OS_WIN)
    expected += "，请改用" + library;
#endif
    QLibrary core(QStringLiteral(QUILLON_OTHER_QT_CORE));
    ASSERT_TRUE(core.load()) << core.errorString().toStdString();
    const auto setApplication = reinterpret_cast<void (*)(bool)>(core.resolve("SetApplication"));
    ASSERT_TRUE(setApplication);
    // That Qt without an application object tells nothing.
    EXPECT_EQ(1, DBInit(silent.url().c_str()));
    EXPECT_EQ(std::make_pair(1, kNoApp), lastError());

    setApplication(true);
    Buffer buf(64);
    EXPECT_EQ(1, DBInit(silent.url().c_str()));
    EXPECT_EQ(std::make_pair(1, expected), lastError());
    EXPECT_EQ(0, DoGetHttpFileContent((silent.url() + "f").c_str(), buf.data(), buf.size()));
    EXPECT_EQ(std::make_pair(1, expected), lastError());
    EXPECT_TRUE(buf.untouched());
    setApplication(false);
    EXPECT_EQ(0u, silent.connections());
}

TEST_F(NoAppTest, ExportsThatNeedNoEventLoopStillWork)
{
    Buffer buf(64);
    EXPECT_EQ(0, DoWord2Pyjc("中文abc", buf.data(), buf.size()));
    EXPECT_EQ("ZWabc", buf.text());
    // libcurl needs no event loop: it runs and fails on its own merits.
    const std::string refused = "ftp://127.0.0.1:" + std::to_string(RawServer::refusedPort()) + "/f";
    EXPECT_EQ(1, DoCurlUploadFtpFileContent("u", secret("pw-noapp-91c2").c_str(), "abc", 3, refused.c_str()));
    EXPECT_EQ(1, DoCurlDeleteFtpFile("u", "pw-noapp-91c2", refused.c_str()));
    mark();
    Buffer err(64, '\0');
    int code = 0;
    EXPECT_EQ(0, DBGetLastError(err.data(), err.size(), &code));
    EXPECT_EQ(77, code);
    EXPECT_EQ(77, DBGetLastErrorEx(err.data(), err.size()));
}
} // namespace

int main(int argc, char** argv)
{
    secrets::startWatching();
    ::testing::InitGoogleTest(&argc, argv);
    return secrets::finish(RUN_ALL_TESTS());
}
