/*
 * Runs NetAccess::Access against local servers and checks its result, the stNAMReply record, the
 * log and the last-error store. True means that the exchange came to an end, even with a 404 or a
 * refused connection. False means that nothing was sent or the time-out fired, and the record's
 * status is then -1. Most answers come from the fixture's FakeService. Where a reply and its
 * time-out meet, a HeldAnswer keeps the answer back while event filters or timers on the
 * application force the order. The progress tests share global counters, which must be reset
 * before they are compared.
 */
#include "fakeservice.h"
#include "internal.h"
#include "logcapture.h"
#include "netaccess.h"
#include "rawserver.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
class NetAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log has to be loaded before it can be cleared; clearing last makes each test count
        // only its own lines.
        loadTestLog();
        log.clear();
    }
    // The service's address already ends in a slash, so paths are given here without one: url("p")
    // reaches the route "/p".
    QString url(const std::string& path) const { return QString::fromStdString(service.url() + path); }

    FakeService service;
    LogCapture log;
};

TEST_F(NetAccessTest, EmptyJsonObjectSendsNoBodyAndNoParameterLine)
{
    service.route("POST", "/p", 200, "{}");
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, Post, url("p"), QJsonObject(), NetAccess::Options(QString(), 5000)));
    EXPECT_TRUE(reply.IsOK());
    // An empty object means no parameters: the body is empty and not "{}", and the line that would
    // show the parameters is left out.
    EXPECT_EQ("", service.last("/p").body);
    for (const std::string& line : log.at(ELT_Log_Debug))
        EXPECT_EQ(std::string::npos, line.find("BlockAccess参数")) << line;
}

TEST_F(NetAccessTest, JsonObjectIsSentCompactAndLoggedOnce)
{
    service.route("POST", "/p", 200, "{}");
    QJsonObject params{{"clientIp", "127.0.0.1"}, {"名", "值"}};
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, Post, url("p"), params, NetAccess::Options(QString(), 5000)));
    const std::string body = service.last("/p").body;
    // Compact form has no blanks or line breaks between its parts, and the values used here
    // contain none either.
    EXPECT_EQ(std::string::npos, body.find(' '));
    EXPECT_EQ(std::string::npos, body.find('\n'));
    // Compares the log with the body as received, so the test does not depend on the order of the
    // keys.
    EXPECT_EQ(1u, log.count(ELT_Log_Debug, "BlockAccess参数: " + body)) << log.dump();
    EXPECT_NE(std::string::npos, body.find("\"clientIp\":\"127.0.0.1\""));
}

TEST_F(NetAccessTest, HeadersByMethodAndToken)
{
    struct Case
    {
        NetAccessMode mode;
        const char* method;
        const char* token;
    };
    const Case cases[] = {{Get, "GET", ""}, {Head, "HEAD", "abc"}, {Post, "POST", "tok 1"}, {Put, "PUT", ""}};
    // HEAD has no route of its own because the service answers it from the GET one. The redirect
    // test depends on that as well.
    service.route("GET", "/m", 200, "x");
    service.route("POST", "/m", 200, "x");
    service.route("PUT", "/m", 200, "x");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method);
        stNAMReply reply;
        // Every mode is handed the same body, to show that Get and Head drop it while Post and Put
        // send it.
        ASSERT_TRUE(NetAccess::Access(reply, c.mode, url("m"), QByteArray("body"),
                                      NetAccess::Options(QString::fromUtf8(c.token), 5000)));
        const FakeService::Request req = service.last("/m");
        EXPECT_EQ(c.method, req.method);
        EXPECT_EQ("application/json;charset=utf-8", req.header("Content-Type"));
        // An empty token leaves the header out altogether; it is not sent with an empty value.
        EXPECT_EQ(*c.token != 0, req.hasHeader("Token"));
        if (*c.token)
        {
            EXPECT_EQ(c.token, req.header("Token"));
        }
        const bool hasBody = c.mode == Post || c.mode == Put;
        EXPECT_EQ(hasBody ? "body" : "", req.body);
        EXPECT_TRUE(log.has(ELT_Log_Debug, "服务地址：" + service.url() + "m"));
    }
}

TEST_F(NetAccessTest, FillsTheRecordFromTheReply)
{
    FakeService::Response r;
    r.body = "hello";
    service.route("GET", "/ok", r);
    service.route("GET", "/created", 201, "made");
    service.route("GET", "/err", 500, "broken");

    stNAMReply ok;
    ASSERT_TRUE(NetAccess::Access(ok, Get, url("ok"), QByteArray(), NetAccess::Options(QString(), 5000)));
    EXPECT_EQ(QNetworkReply::NoError, ok.err);
    EXPECT_EQ(200, ok.statusCode);
    EXPECT_EQ("hello", ok.bytes.toStdString());
    // The header field carries the length of the body, 5 for "hello".
    EXPECT_EQ(5, ok.header.toLongLong());
    EXPECT_TRUE(ok.IsOK());

    stNAMReply created;
    ASSERT_TRUE(
        NetAccess::Access(created, Get, url("created"), QByteArray(), NetAccess::Options(QString(), 5000)));
    EXPECT_EQ(QNetworkReply::NoError, created.err);
    EXPECT_EQ(201, created.statusCode);
    // A 201 is no network error, yet IsOK() is false. Callers that want to accept other 2xx
    // replies must look at err and statusCode themselves.
    EXPECT_FALSE(created.IsOK());

    stNAMReply missing;
    // No route is set for this path, so the service itself answers 404. The call still returns
    // true, because an answer did arrive.
    ASSERT_TRUE(
        NetAccess::Access(missing, Get, url("nothing"), QByteArray(), NetAccess::Options(QString(), 5000)));
    EXPECT_EQ(QNetworkReply::ContentNotFoundError, missing.err);
    EXPECT_EQ(404, missing.statusCode);
    EXPECT_FALSE(missing.IsOK());

    stNAMReply failed;
    ASSERT_TRUE(
        NetAccess::Access(failed, Get, url("err"), QByteArray(), NetAccess::Options(QString(), 5000)));
    EXPECT_EQ(500, failed.statusCode);
    // The body of an error reply is kept in the record, so a caller can read it if it wants to.
    EXPECT_EQ("broken", failed.bytes.toStdString());
    EXPECT_FALSE(failed.IsOK());

    // None of these is recorded by the transport.
    EXPECT_EQ("", storedError().second);
}

// A redirect is the answer itself: the server it names is never asked (Qt 6 would follow
// it unless told not to).
TEST_F(NetAccessTest, RedirectIsTheAnswerAndIsNotFollowed)
{
    FakeService elsewhere;
    // The target would answer 200 "followed" to each of these methods. If a redirect were
    // followed, both the record and the request count below would show it.
    for (const char* method : {"GET", "POST", "PUT"})
        elsewhere.route(method, "/target", 200, "followed");
    struct Case
    {
        NetAccessMode mode;
        const char* method;
        int status;
    };
    // 301, 302 and 303 may turn a request into a GET, while 307 and 308 keep its method. Both
    // kinds are tried, so neither is followed by way of its own rule.
    const Case cases[] = {{Get, "GET", 301}, {Get, "GET", 302},   {Post, "POST", 303}, {Post, "POST", 307},
                          {Put, "PUT", 308}, {Head, "HEAD", 301}, {Get, "GET", 308}};
    for (const Case& c : cases)
    {
        // Each pair of method and status gets its own path, such as "/moved/POST303", so no case
        // can meet the route of another.
        const std::string path = "/moved/" + std::string(c.method) + std::to_string(c.status);
        SCOPED_TRACE(path);
        FakeService::Response moved;
        moved.status = c.status;
        moved.body = "moved";
        moved.headers["Location"] = elsewhere.url() + "target";
        service.route(c.mode == Head ? "GET" : c.method, path, moved);
        stNAMReply reply;
        // substr(1) drops the leading slash, which url() supplies already.
        ASSERT_TRUE(NetAccess::Access(reply, c.mode, url(path.substr(1)), QByteArray("{}"),
                                      NetAccess::Options(QString(), 5000)));
        EXPECT_EQ(QNetworkReply::NoError, reply.err);
        EXPECT_EQ(c.status, reply.statusCode);
        // A reply to HEAD has no body, even though the route it is served from holds one.
        EXPECT_EQ(c.mode == Head ? "" : "moved", reply.bytes.toStdString());
        EXPECT_FALSE(reply.IsOK());
        EXPECT_EQ(c.method, service.last(path).method);
    }
    EXPECT_EQ(0u, elsewhere.requestCount());
}

TEST_F(NetAccessTest, RefusedConnectionCompletesWithNetworkError)
{
    // Taken while the service still runs. After stop() nothing listens on that port, which is what
    // makes the connection refused.
    const std::string address = service.url() + "x";
    service.stop();
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, Get, QString::fromStdString(address), QByteArray(),
                                  NetAccess::Options(QString(), 5000)));
    EXPECT_EQ(QNetworkReply::ConnectionRefusedError, reply.err);
    // No HTTP status came in, so it is 0. The value -1 is seen only when Access returns false.
    EXPECT_EQ(0, reply.statusCode);
    EXPECT_FALSE(reply.IsOK());
}

TEST_F(NetAccessTest, BlankAddressSendsNothing)
{
    // An address of blanks only is treated like an empty one.
    for (const char* address : {"", "   "})
    {
        stNAMReply reply;
        EXPECT_FALSE(NetAccess::Access(reply, Get, QString::fromUtf8(address), QByteArray(),
                                       NetAccess::Options(QString(), 5000)));
        EXPECT_EQ(QNetworkReply::UnknownServerError, reply.err);
        EXPECT_EQ(-1, reply.statusCode);
        const auto stored = storedError();
        EXPECT_EQ(-4, stored.first);
        EXPECT_EQ("传入服务地址为空!", stored.second);
    }
    EXPECT_EQ(0u, service.requestCount());
    // The address line is not written either, so the check comes before any logging of the
    // request.
    EXPECT_TRUE(log.at(ELT_Log_Debug).empty()) << log.dump();
}

TEST_F(NetAccessTest, UnknownModeIsRefused)
{
    stNAMReply reply;
    // 9 is outside the modes the tests use and stands for a bad value cast by a caller. The
    // refusal leaves -2 in the store and must come before anything is sent.
    EXPECT_FALSE(NetAccess::Access(reply, static_cast<NetAccessMode>(9), url("x"), QByteArray(),
                                   NetAccess::Options(QString(), 0)));
    EXPECT_EQ(-1, reply.statusCode);
    EXPECT_EQ(-2, storedError().first);
    EXPECT_EQ(0u, service.requestCount());
}

TEST_F(NetAccessTest, TimeOutIsRecordedTwiceAndLeavesTheRecord)
{
    service.route("POST", "/slow", 200, "{\"code\":0}", 3000);
    stNAMReply reply;
    Stopwatch watch;
    EXPECT_FALSE(
        NetAccess::Access(reply, Post, url("slow"), QByteArray("abc"), NetAccess::Options(QString(), 300)));
    EXPECT_GE(watch.ms(), 270); // coarse Qt timers may fire up to 5% early
    // The answer takes 3000 ms, so staying below 2500 proves that the wait was cut short.
    EXPECT_LT(watch.ms(), 2500);
    EXPECT_EQ(-1, reply.statusCode);
    EXPECT_TRUE(reply.bytes.isEmpty());

    const auto stored = storedError();
    EXPECT_EQ(-5, stored.first);
    EXPECT_EQ("连接超时!", stored.second);
    // The 200 in this text does not come from the service, which has not answered yet. The
    // record's own status stays at -1.
    const std::string recorded = "错误码：-5，StatusCode: 200，连接超时!";
    EXPECT_EQ(2u, log.count(ELT_Log_Error, recorded)) << log.dump();
    // Order: handler's record, the two trace lines, the second record.
    std::vector<std::string> sequence;
    for (const VesperRecord& r : log.records())
    {
        // Other levels are left out, so the order is checked without depending on the debug lines
        // in between.
        if (r.level == ELT_Log_Error || r.level == ELT_Log_Common)
            sequence.push_back(r.text);
    }
    // The same error line comes first and last, with the address and the parameters in between.
    // Log readers therefore see one time-out as two equal error lines.
    const std::vector<std::string> expected = {recorded, "BlockAccess地址: " + service.url() + "slow",
                                               "BlockAccess参数: abc", recorded};
    EXPECT_EQ(expected, sequence);
}

// Remembers the network reply that events are delivered to, so a test can ask it whether it
// has finished.
class ReplySpy : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent*) override
    {
        // Events for other objects leave the last reply in place. The pointer is a QPointer, so it
        // becomes null once the reply is destroyed and must be tested before use.
        if (QNetworkReply* r = qobject_cast<QNetworkReply*>(watched))
            reply = r;
        // False lets the event go on to its receiver; true would swallow it and stall the exchange
        // being watched.
        return false;
    }
    QPointer<QNetworkReply> reply;
};

// A service that reads the request and holds its answer until the test lets it go.
class HeldAnswer
{
public:
    explicit HeldAnswer(const std::string& answer)
        : m_server([this, answer](RawServer::Connection& c)
                   {
                       // An empty request means that there is nothing to answer, so the script
                       // ends without waiting.
                       if (c.readRequest().empty())
                           return;
                       std::unique_lock<std::mutex> lock(m_mutex);
                       // The condition is tested before sleeping, so a release() that came earlier
                       // is not missed. After 30 seconds without one the script ends and sends
                       // nothing.
                       if (m_released.wait_for(lock, std::chrono::seconds(30), [this]() { return m_go; }))
                           c.send(answer);
                   })
    {
    }
    // Runs before the members are destroyed, so a script still waiting is woken and can end while
    // the mutex and the condition are alive. Without it, a test that leaves early could sit out
    // the 30 seconds.
    ~HeldAnswer() { release(); }
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;

    void release()
    {
        {
            // The flag changes under the mutex, so the change cannot fall between the script's
            // test of the flag and its going to sleep, where the wake-up would be lost. Calling
            // this twice does no harm.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_go = true;
        }
        m_released.notify_all();
    }
    QString url(const std::string& path) const { return QString::fromStdString(m_server.url() + path); }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_go = false;
    RawServer m_server; // last: its scripts use the members above
};

// The reply finishes and its time-out fires in the same pass of the wait: the service has
// done the work (an insert, say), so the exchange counts as completed and not as -5, which
// would make the host repeat it. Set up without relying on timing: a posted event holds the
// wait until the time-out is due; the first timer of the next pass (a host timer, due first)
// lets the answer go and delivers it without running timers, so the time-out is handled
// right after it, in the same pass, with the reply finished.
TEST_F(NetAccessTest, ReplyFinishedWhenItsTimeOutIsHandledCountsAsCompleted)
{
#if defined(Q_OS_WIN)
    // The scenario needs processEvents() to hold the time-out back, which Qt does only on Unix.
    GTEST_SKIP() << "QEventLoop::X11ExcludeTimers has no effect on Windows";
#endif
    const int kTimeoutMs = 300;
    HeldAnswer server(RawServer::answer(200, "{\"code\":0}"));
    // A known entry, 77 with "before", shows at the end whether the call touched the store. An
    // empty store could not tell "left alone" from "cleared".
    LastError::SetErrorInfo(QStringLiteral("before"), 77, QString(), 200);
    ReplySpy spy;
    // A filter on the application object sees the events of all objects in the main thread. That
    // is needed because the reply is created inside Access and cannot be reached from here.
    QCoreApplication::instance()->installEventFilter(&spy);

    bool finishedBeforeTimeOut = false;
    // Due at 10 ms, well before the 300 ms time-out, so it is handled first when both are overdue.
    // A precise timer keeps that order free of coarse rounding.
    QTimer::singleShot(10, Qt::PreciseTimer,
                       [&]()
                       {
                           server.release();
                           Stopwatch wait;
                           // Network events are processed here while timers are held back, so the
                           // reply can finish but its time-out cannot run yet. The 30-second limit
                           // turns a lost answer into a failed assertion and not a hang.
                           while (!(spy.reply && spy.reply->isFinished()) && wait.ms() < 30000)
                               QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers, 10);
                           finishedBeforeTimeOut = spy.reply && spy.reply->isFinished();
                       });
    // Queued, so it runs only when Access starts its wait. It then sleeps 300 + 200 = 500 ms,
    // after which both the 10 ms timer and the 300 ms time-out are overdue.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&]() { std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs + 200)); },
        Qt::QueuedConnection);

    stNAMReply reply;
    const bool completed = NetAccess::Access(reply, Post, server.url("insert"), QByteArray("{}"),
                                             NetAccess::Options(QString(), kTimeoutMs));
    QCoreApplication::instance()->removeEventFilter(&spy);
    // Checks the set-up and not the code under test: if the reply had not finished first, the
    // results below would say nothing about this case.
    ASSERT_TRUE(finishedBeforeTimeOut);
    EXPECT_TRUE(completed);
    EXPECT_EQ(200, reply.statusCode);
    EXPECT_EQ("{\"code\":0}", reply.bytes.toStdString());
    EXPECT_EQ(std::make_pair(77, std::string("before")), storedError());
    EXPECT_EQ(0u, log.count(ELT_Log_Error, "错误码：-5，StatusCode: 200，连接超时!")) << log.dump();
}

// The other order within one pass: the reply's end is already queued when its time-out
// fires, so it is handled before the decision that the time-out queues. The exchange has
// completed: success, the record filled, and the last-error store as it was before the call
// (a time-out left there would be read by a host that checks the store after each call).
// Set up without relying on timing: the answer is held until the time-out has fired, and
// the decision's event, when delivered, first lets the answer go and hands over every event
// queued for the reply until it has finished, as when both had come in the same pass.
class EndQueuedBeforeDecision : public ReplySpy
{
public:
    EndQueuedBeforeDecision(int timeoutMs, HeldAnswer& server) : m_timeoutMs(timeoutMs), m_server(server) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The base class goes first, so that reply is up to date when the code below asks whether
        // it has finished.
        ReplySpy::eventFilter(watched, event);
        const QTimer* timer = qobject_cast<QTimer*>(watched);
        // The time-out inside Access is recognised only by being single-shot and having this
        // interval. The value passed in must therefore differ from that of any other single-shot
        // timer running meanwhile. A filter runs before delivery, so the flag is up before the
        // time-out is handled.
        if (event->type() == QEvent::Timer && timer && timer->isSingleShot() && timer->interval() == m_timeoutMs)
            m_timeoutFired = true;
        else if (m_timeoutFired && !m_handled && event->type() == QEvent::MetaCall &&
                 qobject_cast<QEventLoop*>(watched))
        {
            // Set before the loop below, because sendPostedEvents() comes back into this filter
            // and would otherwise start a second wait inside the first.
            m_handled = true;
            m_server.release();
            Stopwatch wait;
            while (!(reply && reply->isFinished()) && wait.ms() < 30000)
            {
                // Hands over queued events without running timers. Qt does its HTTP work in
                // another thread and posts the results here, so the reply can finish inside this
                // loop; the short sleep gives that thread time.
                QCoreApplication::sendPostedEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            finishedFirst = reply && reply->isFinished();
        }
        // The event held up here is the decision itself. It is delivered now, after the reply has
        // finished, and has to find the exchange completed.
        return false;
    }

    bool finishedFirst = false;

private:
    const int m_timeoutMs;
    // Only a reference is kept, so the server must be declared before this object and outlive it.
    HeldAnswer& m_server;
    bool m_timeoutFired = false;
    bool m_handled = false;
};

TEST_F(NetAccessTest, ReplyEndQueuedWhenItsTimeOutFiresCountsAsCompleted)
{
    const int kTimeoutMs = 150;
    // Both forms of the call must settle the race the same way, so the whole scenario runs once
    // for each.
    for (const bool withProgress : {false, true})
    {
        SCOPED_TRACE(withProgress ? "progress form" : "plain form");
        HeldAnswer server(RawServer::answer(200, "{\"code\":0}"));
        // Made anew in each round because its flags work only once; the server before it is new as
        // well, since a released one would answer at once.
        EndQueuedBeforeDecision order(kTimeoutMs, server);
        LastError::SetErrorInfo(QStringLiteral("before"), 77, QString(), 200);
        log.clear();
        QCoreApplication::instance()->installEventFilter(&order);
        stNAMReply reply;
        const QString address = server.url("insert");
        const bool completed =
            withProgress
                ? NetAccess::Access(reply, Post, address, QByteArray("{}"),
                                    NetAccess::Options(QString(), kTimeoutMs).WithProgress(nullptr, nullptr))
                : NetAccess::Access(reply, Post, address, QByteArray("{}"),
                                    NetAccess::Options(QString(), kTimeoutMs));
        // Taken off before the assertions, so a failing one cannot leave the test with the filter
        // still in place.
        QCoreApplication::instance()->removeEventFilter(&order);
        ASSERT_TRUE(order.finishedFirst);
        EXPECT_TRUE(completed);
        EXPECT_EQ(200, reply.statusCode);
        EXPECT_EQ("{\"code\":0}", reply.bytes.toStdString());
        EXPECT_EQ(std::make_pair(77, std::string("before")), storedError());
        EXPECT_EQ(0u, log.count(ELT_Log_Error, "错误码：-5，StatusCode: 200，连接超时!")) << log.dump();
    }
}

TEST_F(NetAccessTest, NoTimeOutWaitsForTheAnswer)
{
    service.route("GET", "/slowish", 200, "late", 700);
    // Zero and negative values both mean no limit, so an answer after 700 ms is still received.
    for (int timeout : {0, -1})
    {
        stNAMReply reply;
        EXPECT_TRUE(NetAccess::Access(reply, Get, url("slowish"), QByteArray(),
                                      NetAccess::Options(QString(), timeout)));
        EXPECT_EQ("late", reply.bytes.toStdString());
    }
}

TEST_F(NetAccessTest, IgnoresSystemProxy)
{
    // Both spellings are set, since either may be read. Nothing is expected to listen on port 1,
    // so a request sent through this proxy would fail and not return "direct". The variables stay
    // set for the rest of the process.
    qputenv("http_proxy", "http://127.0.0.1:1");
    qputenv("HTTP_PROXY", "http://127.0.0.1:1");
    service.route("GET", "/direct", 200, "direct");
    stNAMReply reply;
    ASSERT_TRUE(
        NetAccess::Access(reply, Get, url("direct"), QByteArray(), NetAccess::Options(QString(), 5000)));
    EXPECT_EQ("direct", reply.bytes.toStdString());
}

TEST_F(NetAccessTest, UnsupportedSchemeCompletesWithError)
{
    stNAMReply reply;
    // The address is not blank, so Access takes it and Qt rejects the scheme. The call thus
    // returns true and the fault shows only in err.
    ASSERT_TRUE(NetAccess::Access(reply, Get, "gopher://127.0.0.1/x", QByteArray(),
                                  NetAccess::Options(QString(), 2000)));
    EXPECT_NE(QNetworkReply::NoError, reply.err);
    EXPECT_FALSE(reply.IsOK());
}

// Progress form.
int g_calls = 0;
QWidget* g_widget = nullptr;
void countProgress(QWidget* w)
{
    ++g_calls;
    g_widget = w;
}

TEST_F(NetAccessTest, ProgressNotCalledForQuickAnswer)
{
    g_calls = 0;
    service.route("POST", "/q", 200, "ok", 200);
    stNAMReply reply;
    // The widget is a made-up address that points to no object. It may be passed on and compared,
    // but never dereferenced.
    ASSERT_TRUE(NetAccess::Access(
        reply, Post, url("q"), QByteArray("x"),
        NetAccess::Options(QString(), 5000).WithProgress(reinterpret_cast<QWidget*>(0x1234), countProgress)));
    EXPECT_EQ("ok", reply.bytes.toStdString());
    EXPECT_EQ(0, g_calls);
}

TEST_F(NetAccessTest, ProgressCalledOnceForSlowAnswer)
{
    g_calls = 0;
    // An answer after 200 ms brings no call and one after 3500 ms brings exactly one. The delay is
    // thus part of the test, and changing it may change the count.
    service.route("POST", "/s", 200, "done", 3500);
    stNAMReply reply;
    QWidget* widget = reinterpret_cast<QWidget*>(0x5678);
    // A time-out of 0 means no limit, so nothing but the answer ends this wait.
    ASSERT_TRUE(NetAccess::Access(reply, Post, url("s"), QByteArray("x"),
                                  NetAccess::Options(QString(), 0).WithProgress(widget, countProgress)));
    EXPECT_EQ("done", reply.bytes.toStdString());
    EXPECT_EQ(1, g_calls);
    EXPECT_EQ(widget, g_widget);
}

TEST_F(NetAccessTest, ProgressNeverAfterTimeOut)
{
    g_calls = 0;
    service.route("POST", "/t", 200, "late", 4000);
    stNAMReply reply;
    EXPECT_FALSE(NetAccess::Access(reply, Post, url("t"), QByteArray("x"),
                                   NetAccess::Options(QString(), 1000).WithProgress(nullptr, countProgress)));
    // Keep the thread's loop running a while longer: no tick may survive the call.
    QEventLoop wait;
    // With the 1000 ms time-out this makes about 3500 ms since the start, the span in which the
    // slow answer above gets its one call. A tick left running would therefore show up in g_calls.
    QTimer::singleShot(2500, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_EQ(0, g_calls);
    EXPECT_EQ(-5, storedError().first);
    EXPECT_EQ(2u, log.count(ELT_Log_Error, "错误码：-5，StatusCode: 200，连接超时!"));
}

TEST_F(NetAccessTest, ProgressWithNullFunctionStillCompletes)
{
    // The answer is slow on purpose, so that the wait lasts a while with no function to call. A
    // null function must be passed over, and the call still ends with the answer.
    service.route("POST", "/n", 200, "fine", 2600);
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, Post, url("n"), QByteArray(),
                                  NetAccess::Options(QString(), 0).WithProgress(nullptr, nullptr)));
    EXPECT_EQ("fine", reply.bytes.toStdString());
}
} // namespace
