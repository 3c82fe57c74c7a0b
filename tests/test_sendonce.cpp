// A request with a body (every database operation, the progress form, the login) reaches the
// service at most once per call, whatever the service does once it has read the request:
// the call then fails as a connection closed before the answer. Requests without a body may
// be sent again by Qt; they change nothing on the service.
#include "exportfixture.h"
#include "quillon.h"
#include "rawserver.h"
#include "secrets.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

namespace
{
// Generous: no call here may end by its time-out, however loaded the machine.
const int kTimeoutMs = 60000;
#if defined(_WIN32)
// The library's default: what a host waits for when a reset goes unseen.
const int kWineResetTimeoutMs = 10000;
#endif
const std::string kGood = "{\"code\":0,\"token\":\"tk-once-good-5820\",\"rows\":[]}";
const size_t kWholeBody = std::string::npos;

// One export that posts a body, given the body's text (for the login, its client address).
struct PostCall
{
    const char* name;
    std::function<int(const std::string& body, char* buf, int size)> call;
    const char* failText;
};

int dbDo(int operation, const std::string& body, char* buf, int size)
{
    return DBDoInterface("bad", "c", "tk-once-0001", operation, body.c_str(), buf, size);
}

const PostCall kPostCalls[] = {
    {"Insert", [](const std::string& p, char* b, int n) { return dbDo(4, p, b, n); }, "服务调用失败"},
    {"Update", [](const std::string& p, char* b, int n) { return dbDo(2, p, b, n); }, "服务调用失败"},
    {"BatchTransaction", [](const std::string& p, char* b, int n) { return dbDo(7, p, b, n); },
     "服务调用失败"},
    {"DBDoInterfaceEx",
     [](const std::string& p, char* b, int n)
     { return DBDoInterfaceEx("bad", "c", "tk-once-0001", 4, p.c_str(), b, n, false); },
     "服务调用失败"},
    {"DBDoProgressInterface",
     [](const std::string& p, char* b, int n)
     { return DBDoProgressInterface("bad", "c", "tk-once-0001", 4, p.c_str(), b, n, nullptr, nullptr); },
     "服务调用失败"},
    {"DBLogin", [](const std::string& p, char* b, int n) { return DBLogin(p.c_str(), "bad", "c", b, n); },
     "登录失败"},
};

// How the service ends a request once it has read the head and `bodyBytes` of the body.
struct Fault
{
    const char* name;
    size_t bodyBytes;
    std::function<void(RawServer::Connection&)> misbehave;
};

const Fault kFaults[] = {
    {"ClosesAfterTheRequest", kWholeBody, [](RawServer::Connection&) {}},
    {"ResetsAfterTheRequest", kWholeBody, [](RawServer::Connection& c) { c.resetOnClose(); }},
    // What is left unread makes the close a reset on most systems.
    {"ClosesAfterPartOfTheRequest", 3, [](RawServer::Connection&) {}},
    {"Answers100ContinueThenCloses", kWholeBody,
     [](RawServer::Connection& c) { c.send("HTTP/1.1 100 Continue\r\n\r\n"); }},
    {"ClosesInTheStatusLine", kWholeBody, [](RawServer::Connection& c) { c.send("HTTP/1.1 2"); }},
    {"ClosesInTheHeaders", kWholeBody,
     [](RawServer::Connection& c) { c.send("HTTP/1.1 200 OK\r\nContent-Type: applic"); }},
};

void PrintTo(const Fault& fault, std::ostream* os)
{
    *os << fault.name;
}

bool isProbe(const std::string& requestLine)
{
    return requestLine.find("/getserverlist") != std::string::npos;
}

// Answers the address probe and misbehaves on every other request; counts the requests.
class ServiceThatFails
{
public:
    explicit ServiceThatFails(const Fault& fault)
        : server{[fault](RawServer::Connection& c)
                 {
                     if (c.readRequest(fault.bodyBytes).empty())
                         return;
                     if (isProbe(c.requestLine()))
                         c.send(RawServer::answer(200, "[]"));
                     else
                         fault.misbehave(c);
                 }}
    {
    }
    RawServer server;
};

class SendOnceTest : public ::testing::TestWithParam<Fault>
{
protected:
    ServiceThatFails service{GetParam()};
    LogCapture log;

    void SetUp() override
    {
        ASSERT_EQ(0, DBInit(service.server.url().c_str()));
        ASSERT_EQ(1, SetHttpTimeOut(kTimeoutMs));
    }
};

// One call that the service failed once it had the request: one request, and the result
// of a connection closed before the answer (or, where `mayTimeOut`, of the time-out).
void expectSentOnceAndClosed(RawServer& server, LogCapture& log, const PostCall& call,
                             const std::string& body, bool mayTimeOut = false)
{
    log.clear();
    const size_t before = server.requests();
    Buffer buf(256);
    const int result = call.call(body, buf.data(), buf.size());
    EXPECT_EQ(1u, server.requests() - before);
    EXPECT_TRUE(buf.untouched());
    if (mayTimeOut && result == -5)
        return;
    EXPECT_EQ(2, result);
    EXPECT_EQ(std::make_pair(2, std::string(call.failText)), lastError());
    EXPECT_TRUE(log.has(2, errorLine(2, 0, "Connection closed"))) << log.dump();
}

TEST_P(SendOnceTest, EveryPostReachesTheServiceOnceAndFailsAsAConnectionClosed)
{
    for (const PostCall& call : kPostCalls)
    {
        SCOPED_TRACE(call.name);
        expectSentOnceAndClosed(service.server, log, call, "{\"sql\":\"INSERT INTO t VALUES (1)\"}");
    }
    // An empty request text is a request too.
    SCOPED_TRACE("empty body");
#if defined(_WIN32)
    // Under wine, Qt now and then misses a reset that follows an empty request (with Qt's own
    // body as with ours) and waits for the time-out: still one request, and the default wait.
    const bool mayTimeOut = std::string(GetParam().name) == "ResetsAfterTheRequest";
    ASSERT_EQ(1, SetHttpTimeOut(mayTimeOut ? kWineResetTimeoutMs : kTimeoutMs));
#else
    const bool mayTimeOut = false;
#endif
    expectSentOnceAndClosed(service.server, log, kPostCalls[0], "", mayTimeOut);
}

std::string faultName(const ::testing::TestParamInfo<Fault>& info)
{
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Faults, SendOnceTest, ::testing::ValuesIn(kFaults), faultName);

// A reset while a large body is still on its way. Qt ends the exchange either as the
// connection closed (2) or, when its own write fails, as an unknown network error (99);
// either way the request went once.
TEST(SendOnceLarge, ResetWhileTheBodyIsSentEndsTheCallAfterOneRequest)
{
    const Fault reset{"ResetsWhileTheBodyIsSent", 64 * 1024,
                      [](RawServer::Connection& c) { c.resetOnClose(); }};
    ServiceThatFails service(reset);
    ASSERT_EQ(0, DBInit(service.server.url().c_str()));
    ASSERT_EQ(1, SetHttpTimeOut(kTimeoutMs));
    LogCapture log;
    const std::string body = "{\"sql\":\"" + std::string(20 << 20, 'x') + "\"}";
    const std::map<int, std::string> qtTexts{{2, "Connection closed"}, {99, "Unknown error"}};
    for (const PostCall& call : kPostCalls)
    {
        SCOPED_TRACE(call.name);
        log.clear();
        const size_t before = service.server.requests();
        Buffer buf(256);
        const int result = call.call(body, buf.data(), buf.size());
        EXPECT_EQ(1u, service.server.requests() - before);
        ASSERT_EQ(1u, qtTexts.count(result)) << result;
        EXPECT_EQ(std::make_pair(result, std::string(call.failText)), lastError());
        EXPECT_TRUE(log.has(2, errorLine(result, 0, qtTexts.at(result)))) << log.dump();
        EXPECT_TRUE(buf.untouched());
    }
}

// The address probe and the HTTP file helpers send no body: Qt may send them again when the
// connection ends before the answer, at most three more times, and the call fails as before.
TEST(SendOnceBodiless, RequestsWithoutABodyAreSentAtMostFourTimes)
{
    RawServer server{[](RawServer::Connection& c) { c.readRequest(); }};
    const std::string url = server.url();
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"DBInit", [&] { EXPECT_EQ(1, DBInit(url.c_str())); }},
        {"DoGetHttpFileSize", [&] { EXPECT_EQ(0, DoGetHttpFileSize((url + "file").c_str())); }},
        {"DoGetHttpFileContent",
         [&]
         {
             Buffer buf(64);
             EXPECT_EQ(0, DoGetHttpFileContent((url + "file").c_str(), buf.data(), buf.size()));
             EXPECT_TRUE(buf.untouched());
         }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        const size_t before = server.requests();
        call.second();
        const size_t sent = server.requests() - before;
        EXPECT_GE(sent, 1u);
        EXPECT_LE(sent, 4u);
    }
}

// Answers that ask for something again: the service has answered, so nothing is lost, and
// the body still goes once.
class AnsweringService
{
public:
    std::atomic<size_t> posts{0};
    RawServer server{[this](RawServer::Connection& c)
                     {
                         const std::string request = c.readRequest();
                         if (request.empty())
                             return;
                         const bool authorized = request.find("\r\nAuthorization: ") != std::string::npos;
                         if (c.requestLine().compare(0, 5, "POST ") == 0)
                             ++posts;
                         if (c.requestLine().find("/missing/") != std::string::npos)
                             c.send(RawServer::answer(404, "{}"));
                         else if (c.requestLine().find("/moved/") != std::string::npos)
                             c.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: /elsewhere/c/Insert\r\n"
                                    "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
                         else if (!authorized)
                             c.send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"q\"\r\n"
                                    "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
                         else if (isProbe(c.requestLine()))
                             c.send(RawServer::answer(200, "[]"));
                         else
                             c.send(RawServer::answer(200, kGood));
                     }};
    std::string url(const std::string& login) const
    {
        return "http://" + login + "127.0.0.1:" + std::to_string(server.port()) + "/";
    }
};

// Qt answers a service's 401 with the address's login by sending the request again. The
// probe, which changes nothing, still does; a request with a body is not sent again, and
// the 401 is its answer.
TEST(SendOnceAnswered, LoginOfTheAddressIsOfferedOnlyForRequestsWithoutABody)
{
    AnsweringService service;
    LogCapture log;
    const std::string login = "quser:" + secret("pw-once-7d20c4") + "@";
    ASSERT_EQ(0, DBInit(service.url(login).c_str()));
    ASSERT_EQ(1, SetHttpTimeOut(kTimeoutMs));
    for (const PostCall& call : kPostCalls)
    {
        SCOPED_TRACE(call.name);
        log.clear();
        const size_t before = service.posts;
        Buffer buf(256);
        EXPECT_EQ(204, call.call("{}", buf.data(), buf.size()));
        EXPECT_EQ(1u, service.posts - before);
        EXPECT_EQ(std::make_pair(204, std::string(call.failText)), lastError());
        EXPECT_TRUE(log.has(2, errorLine(204, 401, "Host requires authentication"))) << log.dump();
        EXPECT_TRUE(buf.untouched());
    }
    // Qt's texts still name the address with its user, as before.
    Buffer buf(256);
    EXPECT_EQ(203, DBDoInterface("missing", "c", "tk-once-0001", 4, "{}", buf.data(), buf.size()));
    EXPECT_TRUE(log.has(
        2, errorLine(203, 404,
                     "Error transferring " + service.url("quser@") + "missing/c/Insert - server replied: X")))
        << log.dump();
}

// A redirect is handed over as the answer, as before, and not followed.
TEST(SendOnceAnswered, RedirectIsTheAnswerAndNotFollowed)
{
    AnsweringService service;
    LogCapture log;
    ASSERT_EQ(0, DBInit(service.url("u:p@").c_str()));
    ASSERT_EQ(1, SetHttpTimeOut(kTimeoutMs));
    log.clear();
    Buffer buf(256);
    EXPECT_EQ(1, DBDoInterface("moved", "c", "tk-once-0001", 4, "{}", buf.data(), buf.size()));
    EXPECT_EQ(1u, service.posts);
    EXPECT_EQ(1, lastError().first);
    EXPECT_TRUE(log.hasPrefix(2, "错误码：1，StatusCode: 307，")) << log.dump();
    EXPECT_TRUE(buf.untouched());
}

// What a service that answers sees of a request with a body is as before: one request, whole.
TEST(SendOnceAnswered, AnsweredPostGoesOnceAndWhole)
{
    std::atomic<size_t> whole{0};
    const std::string body = "{\"rows\":\"" + std::string(3 << 20, 'r') + "\"}";
    RawServer server{[&](RawServer::Connection& c)
                     {
                         const std::string request = c.readRequest();
                         if (request.empty())
                             return;
                         if (request.size() >= body.size() &&
                             request.compare(request.size() - body.size(), body.size(), body) == 0)
                             ++whole;
                         c.send(RawServer::answer(200, isProbe(c.requestLine()) ? "[]" : kGood));
                     }};
    ASSERT_EQ(0, DBInit(server.url().c_str()));
    ASSERT_EQ(1, SetHttpTimeOut(kTimeoutMs));
    const size_t before = server.requests();
    Buffer buf(256);
    EXPECT_EQ(0, DBDoInterface("s", "c", "tk-once-0001", 4, body.c_str(), buf.data(), buf.size()));
    EXPECT_EQ(kGood, buf.text());
    EXPECT_EQ(1u, server.requests() - before);
    EXPECT_EQ(1u, whole.load());
}
} // namespace
