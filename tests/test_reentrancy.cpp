// A host timer (or the host's progress function) that fires while a call waits and calls
// another export: both calls return their own results, and nothing crashes.
#include "fakeservice.h"
#include "ftpserver.h"
#include "logcapture.h"
#include "exportfixture.h"
#include "quillon.h"
#include "secrets.h"
#include "testutil.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
// Nests one export inside the wait of another and checks that each call returns its own result and
// fills its own buffer. expectNested queues a zero timer, starts the outer call, and the event
// loop inside that call's wait fires the timer, which runs the inner call on the same thread. The
// fixture scripts late answers under "slow" for outer calls and immediate ones under "fast" for
// inner calls, with texts that tell them apart. The FTP tests use the same helper with an upload
// on either side.
const std::string kToken = secret("tk-reentry-5e0a3c");
// Keeps the outer call waiting long enough for the zero timer and a fast inner call to run.
const int kSlowMs = 300;

// One call into the library: the export, what it must return, and what its buffer must hold.
struct Call
{
    const char* name;
    std::function<int(char* buf, int size)> run;
    int expected;
    // Compared with the buffer's text, so a call that writes nothing must leave it reading as
    // empty.
    std::string text; // the buffer's content afterwards; empty: untouched
};

class ReentrancyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be scripted before DBInit, which requests this list to probe the address.
        service.route("GET", "/getserverlist", 200, "[\"list\"]");
        ASSERT_EQ(0, DBInit(service.url().c_str()));
        service.route("POST", "/slow/c/Select", 200, "{\"code\":0,\"who\":\"outer\"}", kSlowMs);
        service.route("POST", "/slow/c/login", 200, "{\"token\":\"tk-outer-login-77\"}", kSlowMs);
        service.route("GET", "/slow/getchannels", 200, "[\"outer channel\"]", kSlowMs);
        service.route("POST", "/fast/c/Update", 200, "{\"code\":0,\"who\":\"inner\"}");
        service.route("POST", "/fast/c/Delete", 200, "{\"code\":1010,\"message\":\"no\"}");
        service.route("GET", "/fast/info/", 200, "{\"db\":\"inner\"}");
    }

    // Runs `outer`; a timer that fires inside its wait runs `inner`. Both must give their own
    // results, and the inner call must really have run while the outer one was waiting.
    void expectNested(const Call& outer, const Call& inner)
    {
        SCOPED_TRACE(std::string(outer.name) + " around " + inner.name);
        // True only while the outer call is running; the timer copies it into ranInside, which
        // proves that the inner call was nested and did not run before or after.
        bool waiting = false;
        bool ranInside = false;
        Buffer innerBuf(256);
        // A value that none of the calls is expected to return, so an inner call that never ran
        // fails the comparison.
        int innerResult = 12345;
        // Only queued here; nothing processes events until the outer call enters its own wait.
        QTimer::singleShot(0,
                           [&]()
                           {
                               ranInside = waiting;
                               innerResult = inner.run(innerBuf.data(), innerBuf.size());
                           });
        Buffer outerBuf(256);
        waiting = true;
        const int outerResult = outer.run(outerBuf.data(), outerBuf.size());
        waiting = false;

        EXPECT_TRUE(ranInside);
        EXPECT_EQ(outer.expected, outerResult);
        EXPECT_EQ(inner.expected, innerResult);
        EXPECT_EQ(outer.text, outerBuf.text());
        EXPECT_EQ(inner.text, innerBuf.text());
    }

    FakeService service;
};

// The login entry expects the bare token, because DBLogin takes it out of the JSON answer instead
// of copying the whole body.
const Call kOuterCalls[] = {
    {"DBDoInterface",
     [](char* b, int n) { return DBDoInterface("slow", "c", kToken.c_str(), 1, "{}", b, n); }, 0,
     "{\"code\":0,\"who\":\"outer\"}"},
    {"DBDoInterfaceEx without holding input",
     [](char* b, int n) { return DBDoInterfaceEx("slow", "c", kToken.c_str(), 0, "{}", b, n, false); }, 0,
     "{\"code\":0,\"who\":\"outer\"}"},
    {"DBLogin", [](char* b, int n) { return DBLogin(nullptr, "slow", "c", b, n); }, 0, "tk-outer-login-77"},
    {"DBGetChannelList", [](char* b, int n) { return DBGetChannelList("slow", b, n); }, 0,
     "[\"outer channel\"]"},
};

// Types 2 and 3 go to Update and Delete; the Delete route answers with code 1010, which becomes
// the result and leaves the buffer untouched. DoWord2Pyjc turns the Chinese characters into
// initials and keeps the ASCII letters.
const Call kInnerCalls[] = {
    {"DBDoInterface",
     [](char* b, int n) { return DBDoInterface("fast", "c", kToken.c_str(), 2, "{}", b, n); }, 0,
     "{\"code\":0,\"who\":\"inner\"}"},
    {"a refused DBDoInterface",
     [](char* b, int n) { return DBDoInterface("fast", "c", kToken.c_str(), 3, "{}", b, n); }, 1010, ""},
    {"DoGetDBInfo", [](char* b, int n) { return DoGetDBInfo("fast", kToken.c_str(), b, n); }, 0,
     "{\"db\":\"inner\"}"},
    {"DBGetServerList", [](char* b, int n) { return DBGetServerList(b, n); }, 0, "[\"list\"]"},
    {"DoWord2Pyjc", [](char* b, int n) { return DoWord2Pyjc("中文abc", b, n); }, 0, "ZWabc"},
};

TEST_F(ReentrancyTest, NestedCallInsideEveryKindOfWait)
{
    // Four outer calls around five inner ones, 20 rounds, all on the same service and library
    // state.
    for (const Call& outer : kOuterCalls)
    {
        for (const Call& inner : kInnerCalls)
            expectNested(outer, inner);
    }
    // The store holds what was recorded last: here the inner refusal of the last round.
    expectNested(kOuterCalls[0], kInnerCalls[1]);
    // The outer call ends after the inner one and succeeds, yet 1010 remains: a success does not
    // replace the recorded error.
    EXPECT_EQ(std::make_pair(1010, std::string("业务名称非法")), lastError());
}

TEST_F(ReentrancyTest, NestedCallThatTimesOutInsideAWaitThatDoesNot)
{
    ASSERT_EQ(1, SetHttpTimeOut(3000));
    service.route("POST", "/stuck/c/Select", 200, "{\"code\":0}", 5000);
    // The inner call runs out of time first; the outer answer is ready by then.
    const Call inner{"a DBDoInterface that times out",
                     [](char* b, int n)
                     {
                         // Changes the shared setting while the outer call is waiting for its
                         // answer due at 300 ms. Were the new 200 ms applied to that wait as well,
                         // the outer call would fail too.
                         SetHttpTimeOut(200);
                         const int r = DBDoInterface("stuck", "c", kToken.c_str(), 1, "{}", b, n);
                         // Put back before the outer call resumes, so that the short limit does
                         // not outlast the inner call.
                         SetHttpTimeOut(3000);
                         return r;
                     },
                     -5, ""};
    expectNested(kOuterCalls[0], inner);
    EXPECT_EQ(std::make_pair(-5, std::string("服务调用失败，连接超时!")), lastError());
}

TEST_F(ReentrancyTest, NestingTwoLevelsDeep)
{
    Buffer deepest(256);
    int deepestResult = 12345;
    const Call middle{"DBGetChannelList with a timer of its own",
                      [&](char* b, int n)
                      {
                          // Queued just before the middle call starts to wait, so it fires inside
                          // that wait and three exports are on the stack at once.
                          QTimer::singleShot(0,
                                             [&]() {
                                                 deepestResult =
                                                     DBDoInterface("fast", "c", kToken.c_str(), 2, "{}",
                                                                   deepest.data(), deepest.size());
                                             });
                          return DBGetChannelList("slow", b, n);
                      },
                      0, "[\"outer channel\"]"};
    expectNested(kOuterCalls[0], middle);
    // expectNested sees only the outer and middle calls, so the third is checked here.
    EXPECT_EQ(0, deepestResult);
    EXPECT_EQ("{\"code\":0,\"who\":\"inner\"}", deepest.text());
}

// The host's progress function is called inside the wait, and may call the library too.
Buffer* g_progressBuffer = nullptr;
// Globals, because the progress function is a plain function pointer and cannot capture the test's
// buffer or result.
int g_progressResult = 12345;
void progressCallsTheLibrary(QWidget*)
{
    g_progressResult = DBDoInterface("fast", "c", kToken.c_str(), 2, "{}", g_progressBuffer->data(),
                                     g_progressBuffer->size());
}

TEST_F(ReentrancyTest, ProgressFunctionThatCallsTheLibrary)
{
    // The function is called after about 2000 ms of waiting, which leaves some 700 ms for the
    // inner call before the outer answer arrives.
    service.route("POST", "/slower/c/Select", 200, "{\"code\":0,\"who\":\"outer\"}", 2700);
    Buffer inner(256);
    // Must be set before the export is called, because the function dereferences it without a
    // check.
    g_progressBuffer = &inner;
    Buffer outer(256);
    EXPECT_EQ(0, DBDoProgressInterface("slower", "c", kToken.c_str(), 1, "{}", outer.data(), outer.size(),
                                       nullptr, progressCallsTheLibrary));
    EXPECT_EQ("{\"code\":0,\"who\":\"outer\"}", outer.text());
    EXPECT_EQ(0, g_progressResult);
    EXPECT_EQ("{\"code\":0,\"who\":\"inner\"}", inner.text());
}

class FtpReentrancyTest : public ReentrancyTest
{
protected:
    void SetUp() override
    {
        ReentrancyTest::SetUp();
        ASSERT_EQ("", ftp.problem());
        // Makes the password known to the leak check that ends the test program.
        secrets::declare(FtpServer::kPassword);
    }
    FtpServer ftp;
};

TEST_F(FtpReentrancyTest, CallsInsideAQtUpload)
{
    // 4,194,304 bytes, so that the upload lasts long enough for its wait to run the timer.
    const std::string block(4u << 20, 'b');
    const Call upload{"DoUploadFtpFileContent",
                      [&](char*, int)
                      {
                          // The upload ignores the buffer it is given, which is why its expected
                          // text is empty.
                          return DoUploadFtpFileContent(block.data(), static_cast<int>(block.size()),
                                                        ftp.addressWithLogin("up.bin").c_str());
                      },
                      0, ""};
    for (const Call& inner : kInnerCalls)
        expectNested(upload, inner);
    // Every round writes the same file, so this shows that the last upload arrived whole despite
    // the call nested in it.
    EXPECT_EQ(block, ftp.read("up.bin"));
}

TEST_F(FtpReentrancyTest, QtUploadInsideADatabaseCall)
{
    const std::string block = "uploaded from inside a wait";
    const Call upload{"DoUploadFtpFileContent",
                      [&](char*, int)
                      {
                          return DoUploadFtpFileContent(block.data(), static_cast<int>(block.size()),
                                                        ftp.addressWithLogin("inner.bin").c_str());
                      },
                      0, ""};
    // The roles are swapped: the upload has to finish inside the 300 ms wait of the database call,
    // hence the short content.
    expectNested(kOuterCalls[0], upload);
    EXPECT_EQ(block, ftp.read("inner.bin"));
}
} // namespace
