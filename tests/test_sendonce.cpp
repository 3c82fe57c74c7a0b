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
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// An answer cut off in its body, call after call: each call one request, failed as a
// connection closed. Now and then Qt clears such a reply after its head has reached the
// caller's thread and sends the request again; that send is refused like any other (it was
// let through once a head of any status had come). A 307 or 308 head lets Qt rewind the body
// once, for the redirect it hands over; a send after that is refused too (it was let through).
class SendOnceCutAnswer : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SendOnceCutAnswer, EveryCallIsOneRequest)
{
    const std::string statusLine = GetParam();
    const Fault cut{"ClosesInTheAnswersBody", kWholeBody,
                    [statusLine](RawServer::Connection& c)
                    {
                        c.send(statusLine +
                               "\r\nLocation: /elsewhere/c/Insert\r\nContent-Type: application/json\r\n"
                               "Content-Length: 100\r\n\r\n{\"code\":0,");
                    }};
    ServiceThatFails service(cut);
    ASSERT_EQ(0, DBInit(service.server.url().c_str()));
    ASSERT_EQ(1, SetHttpTimeOut(kTimeoutMs));
    for (int i = 0; i < 300 && !::testing::Test::HasFailure(); ++i)
    {
        SCOPED_TRACE(i);
        const size_t before = service.server.requests();
        Buffer buf(256);
        EXPECT_EQ(2, kPostCalls[0].call("{\"sql\":\"INSERT INTO t VALUES (1)\"}", buf.data(), buf.size()));
        EXPECT_EQ(1u, service.server.requests() - before);
        EXPECT_TRUE(buf.untouched());
    }
}

std::string statusName(const ::testing::TestParamInfo<const char*>& info)
{
    return std::string("Status") + std::string(info.param).substr(9, 3);
}
INSTANTIATE_TEST_SUITE_P(Heads, SendOnceCutAnswer,
                         ::testing::Values("HTTP/1.1 200 OK", "HTTP/1.1 307 Temporary Redirect",
                                           "HTTP/1.1 308 Permanent Redirect"),
                         statusName);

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
    // How the service asks for a login.
    enum Scheme
    {
        Basic,   // takes the expected Authorization value, the address probe's too
        Refuses, // asks for Basic and takes no login; the probe needs none
        Digest   // asks for Digest alone; the probe needs none
    };
    explicit AnsweringService(Scheme scheme, const std::string& expected = std::string())
        : m_scheme(scheme), m_expected(expected)
    {
    }
    std::atomic<size_t> posts{0};
    // The Authorization values of the last request with a body, as many as it had.
    std::vector<std::string> lastPostAuthorizations() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastPost;
    }
    std::string url(const std::string& login) const
    {
        return "http://" + login + "127.0.0.1:" + std::to_string(server.port()) + "/";
    }

private:
    static std::vector<std::string> Authorizations(const std::string& request)
    {
        std::vector<std::string> values;
        const std::string name = "\r\nAuthorization: ";
        for (size_t at = request.find(name); at != std::string::npos; at = request.find(name, at + 1))
        {
            const size_t begin = at + name.size();
            values.push_back(request.substr(begin, request.find("\r\n", begin) - begin));
        }
        return values;
    }
    void Answer(RawServer::Connection& c)
    {
        const std::string request = c.readRequest();
        if (request.empty())
            return;
        const std::vector<std::string> authorizations = Authorizations(request);
        if (c.requestLine().compare(0, 5, "POST ") == 0)
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_lastPost = authorizations;
            ++posts;
        }
        const bool bAuthorized = m_scheme == Basic ? authorizations == std::vector<std::string>{m_expected}
                                                   : isProbe(c.requestLine());
        if (c.requestLine().find("/missing/") != std::string::npos)
            c.send(RawServer::answer(404, "{}"));
        else if (c.requestLine().find("/moved/") != std::string::npos)
            c.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: /elsewhere/c/Insert\r\n"
                   "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
        else if (!bAuthorized)
            c.send(std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") +
                   (m_scheme == Digest ? "Digest realm=\"q\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=\"auth\""
                                       : "Basic realm=\"q\"") +
                   "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        else if (isProbe(c.requestLine()))
            c.send(RawServer::answer(200, "[]"));
        else
            c.send(RawServer::answer(200, kGood));
    }

    const Scheme m_scheme;
    const std::string m_expected;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lastPost;

public:
    RawServer server{[this](RawServer::Connection& c) { Answer(c); }};
};

// Qt answers a service's 401 with the address's login by sending the request again. The
// probe, which changes nothing, still does; a request with a body is not sent again: it
// brings the login for Basic with it, as Qt's second try would have, and goes once.
TEST(SendOnceAnswered, LoginOfTheAddressGoesWithTheOneRequestWithABody)
{
    const std::string password = secret("pw-once-7d20c4");
    const std::string authorization = secret("Basic cXVzZXI6cHctb25jZS03ZDIwYzQ=");
    AnsweringService service(AnsweringService::Basic, authorization);
    LogCapture log;
    ASSERT_EQ(0, DBInit(service.url("quser:" + password + "@").c_str()));
    ASSERT_EQ(1, SetHttpTimeOut(kTimeoutMs));
    for (const PostCall& call : kPostCalls)
    {
        SCOPED_TRACE(call.name);
        const size_t before = service.posts;
        Buffer buf(256);
        EXPECT_EQ(0, call.call("{}", buf.data(), buf.size())) << lastError().second;
        EXPECT_EQ(1u, service.posts - before);
        EXPECT_EQ(std::vector<std::string>{authorization}, service.lastPostAuthorizations());
    }
    // Qt's texts still name the address with its user, as before.
    log.clear();
    Buffer buf(256);
    EXPECT_EQ(203, DBDoInterface("missing", "c", "tk-once-0001", 4, "{}", buf.data(), buf.size()));
    EXPECT_TRUE(log.has(
        2, errorLine(203, 404,
                     "Error transferring " + service.url("quser@") + "missing/c/Insert - server replied: X")))
        << log.dump();
}

// The login as Qt's Basic authenticator sends it: user and password decoded from the address,
// in Latin-1 (what Latin-1 lacks as '?'), the password empty when the address has none. The
// probe is Qt's own second try, so that both must bring the same value.
TEST(SendOnceAnswered, LoginGoesAsQtSendsIt)
{
    const std::pair<const char*, const char*> logins[] = {
        {"q%20user:p%C3%A4ss%3A%40@", "cSB1c2VyOnDkc3M6QA=="},
        {"quser@", "cXVzZXI6"},
        {"quser:@", "cXVzZXI6"},
        {"%E7%94%A8:%E5%AF%86@", "Pzo/"},
        {"%C3%BC:%C3%A9t%C3%A9@", "/DrpdOk="},
        {"a:b:c@", "YTpiOmM="},
    };
    for (const auto& login : logins)
    {
        SCOPED_TRACE(login.first);
        const std::string authorization = std::string("Basic ") + login.second;
        AnsweringService service(AnsweringService::Basic, authorization);
        ASSERT_EQ(0, DBInit(service.url(login.first).c_str())) << lastError().second;
        ASSERT_EQ(1, SetHttpTimeOut(kTimeoutMs));
        Buffer buf(256);
        EXPECT_EQ(0, DBDoInterface("s", "c", "tk-once-0001", 4, "{}", buf.data(), buf.size())) << lastError().second;
        EXPECT_EQ(1u, service.posts.load());
        EXPECT_EQ(std::vector<std::string>{authorization}, service.lastPostAuthorizations());
    }
}

// A service that refuses the login, or asks for another scheme, has answered: its 401 is the
// answer, after one request.
TEST(SendOnceAnswered, RefusedLoginOrAnotherSchemeIsTheAnswer)
{
    const std::string password = secret("pw-once-51ac9e");
    for (const AnsweringService::Scheme scheme : {AnsweringService::Refuses, AnsweringService::Digest})
    {
        SCOPED_TRACE(scheme);
        AnsweringService service(scheme);
        LogCapture log;
        ASSERT_EQ(0, DBInit(service.url("quser:" + password + "@").c_str()));
        ASSERT_EQ(1, SetHttpTimeOut(kTimeoutMs));
        for (const PostCall& call : kPostCalls)
        {
            SCOPED_TRACE(call.name);
            log.clear();
            const size_t before = service.posts;
            Buffer buf(256);
            EXPECT_EQ(204, call.call("{}", buf.data(), buf.size()));
            EXPECT_EQ(1u, service.posts - before);
            EXPECT_EQ(1u, service.lastPostAuthorizations().size());
            EXPECT_EQ(std::make_pair(204, std::string(call.failText)), lastError());
            EXPECT_TRUE(log.has(2, errorLine(204, 401, "Host requires authentication"))) << log.dump();
            EXPECT_TRUE(buf.untouched());
        }
    }
}

// A redirect is handed over as the answer, as before, and not followed.
TEST(SendOnceAnswered, RedirectIsTheAnswerAndNotFollowed)
{
    AnsweringService service(AnsweringService::Basic, "Basic dTpw");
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
