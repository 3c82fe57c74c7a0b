// Servers that fail or misbehave, through the exports as a host calls them: each fault ends
// with its specified result, the caller's buffer untouched, and the library still usable.
#include "fakeservice.h"
#include "logcapture.h"
#include "exportfixture.h"
#include "quillon.h"
#include "rawserver.h"
#include "secrets.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace
{
const int kTimeoutMs = 300;
// A generous bound for calls that end by their time-out.
const long long kBoundMs = 10000;
const std::string kGood = "{\"code\":0,\"token\":\"tk-fault-good-7731\",\"rows\":[]}";

// A failure recorded before each call, so a call that records nothing is seen to leave it.
void mark()
{
    DBGetServerList(nullptr, 0);
}
const std::pair<int, std::string> kMark{-3, "获取服务失败，内存地址小于16!"};

// One service export as the faults meet it: its call and the texts it records.
struct ServiceCall
{
    const char* name;
    std::function<int(const char* serid, char* buf, int size)> call;
    const char* failText;
    const char* timeoutText;
    // A request with a body goes once; one without may be sent again by Qt, at most three
    // more times, when the connection ends before the answer.
    bool body;
};

const ServiceCall kServiceCalls[] = {
    {"DBDoInterface",
     [](const char* s, char* b, int n)
     { return DBDoInterface(s, "c", "tk-fault-0001", 1, "{\"q\":1}", b, n); },
     "服务调用失败", "服务调用失败，连接超时!", true},
    {"DBDoInterfaceEx",
     [](const char* s, char* b, int n)
     { return DBDoInterfaceEx(s, "c", "tk-fault-0001", 4, "{\"q\":1}", b, n, false); },
     "服务调用失败", "服务调用失败，连接超时!", true},
    {"DBDoProgressInterface",
     [](const char* s, char* b, int n)
     { return DBDoProgressInterface(s, "c", "tk-fault-0001", 7, "[]", b, n, nullptr, nullptr); },
     "服务调用失败", "服务调用失败，连接超时!", true},
    {"DBLogin", [](const char* s, char* b, int n) { return DBLogin(nullptr, s, "c", b, n); }, "登录失败",
     "登录失败，连接超时!", true},
    {"DBGetServerInfo",
     [](const char* s, char* b, int n) { return DBGetServerInfo(s, "tk-fault-0001", b, n); },
     "获取服务信息失败", "获取服务信息失败，连接超时!", false},
    {"DBGetChannelList", [](const char* s, char* b, int n) { return DBGetChannelList(s, b, n); },
     "获取频道失败", "获取频道失败，连接超时!", false},
    {"DoGetDBInfo", [](const char* s, char* b, int n) { return DoGetDBInfo(s, "tk-fault-0001", b, n); },
     "获取数据库信息失败", "获取数据库信息失败，连接超时!", false},
};

// Every service call fails with ERV_FAIL and its own text, the caller's buffer untouched.
void expectEveryServiceCallFailsWithOne()
{
    for (const ServiceCall& call : kServiceCalls)
    {
        SCOPED_TRACE(call.name);
        Buffer buf(256);
        EXPECT_EQ(1, call.call("bad", buf.data(), buf.size()));
        EXPECT_EQ(std::make_pair(1, std::string(call.failText)), lastError());
        EXPECT_TRUE(buf.untouched());
    }
}

// The library is usable after a fault: the next call to a sound endpoint succeeds. It has
// a generous time-out, so that a slow machine cannot end it early.
void expectNextCallWorks()
{
    ASSERT_EQ(1, SetHttpTimeOut(static_cast<int>(kBoundMs)));
    Buffer buf(256);
    EXPECT_EQ(0, DBDoInterface("good", "c", "tk-fault-0001", 1, "{}", buf.data(), buf.size()));
    EXPECT_EQ(kGood, buf.text());
}

// How a peer misbehaves once it has read a request for a "bad" path.
struct Fault
{
    const char* name;
    std::function<void(RawServer::Connection&)> misbehave;
    int code; // the network error recorded; 0 when the call ends by its time-out
};

// Only the calls that meet a stalling fault have the short time-out: it is what ends them.
int faultTimeOut(const Fault& fault)
{
    return fault.code == 0 ? kTimeoutMs : static_cast<int>(kBoundMs);
}

void closeMidBody(RawServer::Connection& c)
{
    c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"code\":0,");
}
// Chunked bodies cut short: Qt now and then takes them for complete ones, so they have a
// test of their own (TruncatedChunkNeverPassesAsAnAnswer).
void closeAfterAChunk(RawServer::Connection& c)
{
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n{\"code\":0\r\n");
}
void closeInsideAChunk(RawServer::Connection& c)
{
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n{\"code\":0,");
}
void shortBodyThenSilence(RawServer::Connection& c)
{
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"code\":0,");
    c.hold();
}
void neverAnswer(RawServer::Connection& c)
{
    c.hold();
}
void headersNeverEnd(RawServer::Connection& c)
{
    c.send("HTTP/1.1 200 OK\r\nContent-Type: appl");
    c.hold();
}
void garbage(RawServer::Connection& c)
{
    static const char bytes[] = "\x16\x03\x01\x00\xff\xfe garbage \x00\x01\r\n\r\n\x80\x81";
    c.send(std::string(bytes, sizeof bytes - 1));
}
void badStatusLine(RawServer::Connection& c)
{
    c.send("HTTP/1.1 two hundred\r\nContent-Length: 2\r\n\r\n{}");
}
void closeWithoutAnswer(RawServer::Connection&) {}

// Faults that end the exchange at once, with Qt's RemoteHostClosedError (2).
const Fault kClosingFaults[] = {
    {"ClosedInTheMiddleOfTheBody", closeMidBody, 2},
    {"GarbageBytes", garbage, 2},
    {"BadStatusLine", badStatusLine, 2},
    {"ClosedWithoutAnswer", closeWithoutAnswer, 2},
};
// Faults that only the time-out ends.
const Fault kStallingFaults[] = {
    {"ContentLengthLargerThanSent", shortBodyThenSilence, 0},
    {"AcceptsAndNeverAnswers", neverAnswer, 0},
    {"HeadersNeverEnd", headersNeverEnd, 0},
};

void PrintTo(const Fault& fault, std::ostream* os)
{
    *os << fault.name;
}

class FaultTest : public ::testing::TestWithParam<Fault>
{
protected:
    // Answers the probe and "good" paths soundly and misbehaves on every other request.
    std::atomic<bool> bound{false};
    RawServer server{[this](RawServer::Connection& c)
                     {
                         const std::string request = c.readRequest();
                         const std::string line = c.requestLine();
                         if (request.empty())
                             return;
                         if (line.find("/good/") != std::string::npos ||
                             (!bound && line.find("/getserverlist") != std::string::npos))
                             c.send(RawServer::answer(200, kGood));
                         else
                             GetParam().misbehave(c);
                     }};
    LogCapture log;

    void SetUp() override
    {
        ASSERT_EQ(0, DBInit(server.url().c_str()));
        bound = true;
    }
};

TEST_P(FaultTest, EveryServiceCallEndsWithItsResultAndTheLibraryStaysUsable)
{
    const Fault& fault = GetParam();
    for (const ServiceCall& call : kServiceCalls)
    {
        SCOPED_TRACE(call.name);
        ASSERT_EQ(1, SetHttpTimeOut(faultTimeOut(fault)));
        mark();
        Buffer buf(256);
        const size_t before = server.requests();
        Stopwatch watch;
        const int result = call.call("bad", buf.data(), buf.size());
        const long long ms = watch.ms();
        const size_t sent = server.requests() - before;
        if (call.body)
            EXPECT_EQ(1u, sent);
        else
            EXPECT_TRUE(sent >= 1 && sent <= 4) << sent;
        if (fault.code == 0)
        {
            EXPECT_EQ(-5, result);
            EXPECT_EQ(std::make_pair(-5, std::string(call.timeoutText)), lastError());
            // Qt's coarse timers may fire 5% early, and its clock and ours round apart.
            EXPECT_GE(ms, kTimeoutMs * 90 / 100);
            EXPECT_LT(ms, kBoundMs);
        }
        else
        {
            EXPECT_EQ(fault.code, result);
            EXPECT_EQ(std::make_pair(fault.code, std::string(call.failText)), lastError());
        }
        EXPECT_TRUE(buf.untouched());
        expectNextCallWorks();
    }
    // The list query shares its path with the address probe, so it meets the fault too.
    ASSERT_EQ(1, SetHttpTimeOut(faultTimeOut(fault)));
    mark();
    Buffer buf(256);
    const int result = DBGetServerList(buf.data(), buf.size());
    EXPECT_EQ(fault.code == 0 ? -5 : fault.code, result);
    EXPECT_TRUE(buf.untouched());
    expectNextCallWorks();
}

// The file helpers' fixed 10 s time-out has a test of its own.
using ClosingFaultTest = FaultTest;

TEST_P(ClosingFaultTest, HttpFileContentFailsWithoutRecordingANetworkError)
{
    const Fault& fault = GetParam();
    mark();
    log.clear();
    Buffer buf(256);
    EXPECT_EQ(0, DoGetHttpFileContent((server.url() + "bad/file").c_str(), buf.data(), buf.size()));
    EXPECT_TRUE(buf.untouched());
    EXPECT_EQ(kMark, lastError());
    EXPECT_TRUE(
        log.hasPrefix(2, "获取网络文件失败，错误码：" + std::to_string(fault.code) + "，StatusCode: "))
        << log.dump();
    Buffer good(256);
    EXPECT_EQ(static_cast<int64_t>(kGood.size()),
              DoGetHttpFileContent((server.url() + "good/file").c_str(), good.data(), good.size()));
    EXPECT_EQ(kGood, good.text());
}

std::string faultName(const ::testing::TestParamInfo<Fault>& info)
{
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Closing, FaultTest, ::testing::ValuesIn(kClosingFaults), faultName);
INSTANTIATE_TEST_SUITE_P(Stalling, FaultTest, ::testing::ValuesIn(kStallingFaults), faultName);
INSTANTIATE_TEST_SUITE_P(Closing, ClosingFaultTest, ::testing::ValuesIn(kClosingFaults), faultName);

// Qt sometimes takes a chunked body cut short by the server for a complete one (error 0,
// status 200). The judging of the answer still refuses what it got: never a success,
// never a byte in the caller's buffer. (The directory queries pass their answers through
// unjudged, so for them such a cut can go unnoticed; see the README.)
TEST(FaultChunk, TruncatedChunkedAnswerNeverPassesAsAnAnswer)
{
    for (auto cut : {closeAfterAChunk, closeInsideAChunk})
    {
        std::atomic<bool> bound{false};
        RawServer server{[&bound, cut](RawServer::Connection& c)
                         {
                             if (c.readRequest().empty())
                                 return;
                             if (!bound)
                                 c.send(RawServer::answer(200, "[]"));
                             else
                                 cut(c);
                         }};
        ASSERT_EQ(0, DBInit(server.url().c_str()));
        bound = true;
        for (int i = 0; i < 20; ++i)
        {
            for (const ServiceCall& call : {kServiceCalls[0], kServiceCalls[2], kServiceCalls[3]})
            {
                SCOPED_TRACE(call.name);
                Buffer buf(256);
                const int result = call.call("bad", buf.data(), buf.size());
                EXPECT_TRUE(result == 2 || result == -101) << result;
                EXPECT_TRUE(buf.untouched());
            }
        }
    }
}

TEST(FaultTimeOut, HttpFileHelpersEndByTheirFixedTimeOut)
{
    RawServer silent{[](RawServer::Connection& c)
                     {
                         c.readRequest();
                         c.hold();
                     }};
    Buffer buf(256);
    Stopwatch watch;
    EXPECT_EQ(0, DoGetHttpFileContent((silent.url() + "file").c_str(), buf.data(), buf.size()));
    const long long ms = watch.ms();
    EXPECT_GE(ms, 9000); // Qt's coarse timers may fire 5% early, and the clocks round apart
    EXPECT_LT(ms, 10000 + kBoundMs);
    EXPECT_TRUE(buf.untouched());
    EXPECT_EQ(std::make_pair(-5, std::string("获取网络文件失败，连接超时!")), lastError());
}

TEST(FaultRefused, ServiceCallsRecordTheRefusalAndARebindWorks)
{
    FakeService good;
    good.route("GET", "/getserverlist", 200, "[]");
    good.route("POST", "/good/c/Select", 200, kGood);
    {
        RawServer gone{[](RawServer::Connection& c)
                       {
                           c.readRequest();
                           c.send(RawServer::answer(200, "[]"));
                       }};
        ASSERT_EQ(0, DBInit(gone.url().c_str()));
    }
    // The bound server has gone: its port refuses every connection now.
    expectEveryServiceCallFailsWithOne();
    const std::string refused = "http://127.0.0.1:" + std::to_string(RawServer::refusedPort()) + "/";
    EXPECT_EQ(1, DBInit(refused.c_str()));
    EXPECT_EQ(std::make_pair(1, std::string("初始化失败")), lastError());
    mark();
    Buffer buf(256);
    EXPECT_EQ(0, DoGetHttpFileContent((refused + "file").c_str(), buf.data(), buf.size()));
    EXPECT_EQ(kMark, lastError());
    EXPECT_TRUE(buf.untouched());

    ASSERT_EQ(0, DBInit(good.url().c_str()));
    expectNextCallWorks();
}

// A redirect is an answer that is not OK, like any other status: the server it names is
// never asked, by the address probe, the service calls or the file helpers.
TEST(FaultRedirect, RedirectsFailTheCallAndAreNotFollowed)
{
    RawServer elsewhere{[](RawServer::Connection& c)
                        {
                            if (!c.readRequest().empty())
                                c.send(RawServer::answer(200, kGood));
                        }};
    std::atomic<bool> probeMoves{true};
    RawServer moving{[&](RawServer::Connection& c)
                     {
                         if (c.readRequest().empty())
                             return;
                         if (!probeMoves && c.requestLine().find("/getserverlist") != std::string::npos)
                         {
                             c.send(RawServer::answer(200, "[]"));
                             return;
                         }
                         const int status = c.requestLine().rfind("POST", 0) == 0 ? 307 : 301;
                         c.send("HTTP/1.1 " + std::to_string(status) +
                                " Moved\r\nLocation: " + elsewhere.url() +
                                "good/c/Select\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(kGood.size()) + "\r\n\r\n" + kGood);
                     }};
    LogCapture log;
    EXPECT_EQ(1, DBInit(moving.url().c_str()));
    EXPECT_EQ(std::make_pair(1, std::string("初始化失败")), lastError());
    EXPECT_TRUE(log.has(2, errorLine(1, 301, "Unknown error"))) << log.dump();

    probeMoves = false;
    ASSERT_EQ(0, DBInit(moving.url().c_str()));
    expectEveryServiceCallFailsWithOne();
    probeMoves = true;
    Buffer buf(256);
    EXPECT_EQ(1, DBGetServerList(buf.data(), buf.size()));
    mark();
    log.clear();
    EXPECT_EQ(0, DoGetHttpFileContent((moving.url() + "file").c_str(), buf.data(), buf.size()));
    EXPECT_EQ(0, DoGetHttpFileSize((moving.url() + "file").c_str()));
    EXPECT_TRUE(buf.untouched());
    EXPECT_EQ(kMark, lastError());
    EXPECT_TRUE(log.has(2, "获取网络文件失败，错误码：0，StatusCode: 301")) << log.dump();
    EXPECT_TRUE(log.has(2, "获取网络文件大小失败，错误码：0，StatusCode: 301")) << log.dump();
    EXPECT_EQ(0u, elsewhere.connections());
}

TEST(FaultLarge, AnswerFarLargerThanTheBufferIsRefusedWithTheSizeCode)
{
    const std::string huge(4 << 20, 'x');
    const std::string body = "{\"code\":0,\"token\":\"" + huge + "\"}";
    const std::string n = std::to_string(body.size());
    FakeService service;
    service.route("GET", "/getserverlist", 200, "[]");
    ASSERT_EQ(0, DBInit(service.url().c_str()));
    service.route("GET", "/getserverlist", 200, body);
    for (const char* op : {"Select", "Insert", "BatchTransaction"})
        service.route("POST", std::string("/big/c/") + op, 200, body);
    // A token of its own: only login answers carry the secret.
    service.route("POST", "/big/c/login", 200,
                  "{\"code\":0,\"token\":\"" + std::string(huge.size(), 'y') + "\"}");
    service.route("GET", "/big/info", 200, body);
    service.route("GET", "/big/getchannels", 200, body);
    service.route("GET", "/big/info/", 200, body);
    service.route("GET", "/big/file", 200, body);
    service.route("POST", "/good/c/Select", 200, kGood);

    const std::string sizeText = "(4096<=" + n + ")!";
    const std::pair<const ServiceCall*, std::string> expected[] = {
        {&kServiceCalls[0], "服务调用失败，缓存太小!"},
        {&kServiceCalls[1], "服务调用失败，缓存太小!"},
        {&kServiceCalls[2], "服务调用失败，缓存太小!"},
        // Far beyond what a login takes: the answer's length, as its token never came whole.
        {&kServiceCalls[3], "登陆失败，内存地址太小(4096<=" + std::to_string(huge.size() + 21) + ")!"},
        {&kServiceCalls[4], "获取频道失败，内存地址太小" + sizeText},
        {&kServiceCalls[5], "获取频道失败，内存地址太小" + sizeText},
        {&kServiceCalls[6], "获取数据库信息失败，内存地址太小" + sizeText},
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.first->name);
        Buffer buf(4096);
        EXPECT_EQ(-3, e.first->call("big", buf.data(), buf.size()));
        EXPECT_EQ(std::make_pair(-3, e.second), lastError());
        EXPECT_TRUE(buf.untouched());
        expectNextCallWorks();
    }
    Buffer buf(4096);
    EXPECT_EQ(-3, DBGetServerList(buf.data(), buf.size()));
    EXPECT_EQ(std::make_pair(-3, "获取服务失败，内存地址太小" + sizeText), lastError());
    EXPECT_EQ(0, DoGetHttpFileContent((service.url() + "big/file").c_str(), buf.data(), buf.size()));
    EXPECT_EQ(std::make_pair(-3, std::string("获取网络文件失败，缓存太小!")), lastError());
    EXPECT_TRUE(buf.untouched());
    expectNextCallWorks();
}

} // namespace
