// Database operations with the progress display, through the export.
#include "exportfixture.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <iterator>
#include <ostream>
#include <vector>

namespace
{
// Drives DBDoProgressInterface against a scripted local service and checks when the host's
// function runs, what the call returns and leaves in the buffer, and what reaches the log and Qt's
// messages. Tests script the reply with answer() and call run(), which restarts the fixture's
// stopwatch so that recordCall can time the callback. The callback and the Qt message handler are
// plain function pointers, so what they see passes through the g_ globals. SetUp resets those and
// installs the handler; TearDown restores the previous handler and drops the pointer to the
// stopwatch.
const char* const kToken = "tk-p41d";

// What the host function saw.
int g_calls = 0;
// The reset value is also what the NullWidget case expects, so there only the count and the time
// prove that the call happened.
QWidget* g_widget = nullptr;
// Stays -1 until a call is timed, which fails the lower bound of 1900 in the slow tests.
long long g_callMs = -1;
// Points into the running fixture and owns nothing, so it must be cleared before that fixture is
// destroyed.
const Stopwatch* g_watch = nullptr;

void recordCall(QWidget* widget)
{
    ++g_calls;
    g_widget = widget;
    g_callMs = g_watch ? g_watch->ms() : -1;
}

// A host that shows a modal dialog: it runs a loop of its own for a while.
void modalProgress(QWidget* widget)
{
    // Recorded before the loop starts, so that the dialog's 1200 ms do not count in g_callMs.
    recordCall(widget);
    QEventLoop dialog;
    // Called after about 2000 ms, the dialog closes at about 3200 ms. The answer due at 3000 ms
    // therefore arrives while this inner loop is still running, and the export must still deliver
    // it.
    QTimer::singleShot(1200, &dialog, &QEventLoop::quit);
    dialog.exec();
}

// Holds its own strings, because a message is examined long after the handler has returned.
struct QtMessage
{
    QtMsgType type;
    std::string text;
    std::string file;
    int line;
    std::string function;
    std::string category;
};
std::vector<QtMessage> g_messages;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Qt may leave the context's pointers null, for instance when built without message context,
    // and a std::string cannot be made from null.
    g_messages.push_back({type, text.toStdString(), context.file ? context.file : "", context.line,
                          context.function ? context.function : "",
                          context.category ? context.category : ""});
}

class ProgressTest : public ExportTest
{
protected:
    void SetUp() override
    {
        g_calls = 0;
        g_widget = nullptr;
        g_callMs = -1;
        g_watch = &watch;
        g_messages.clear();
        // While this handler is installed it replaces Qt's own, so messages are collected instead
        // of printed.
        previous = qInstallMessageHandler(captureMessage);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
        g_watch = nullptr;
    }
    int run(Buffer& buf, QWidget* widget, FunShowProgress fn, const char* params = "{}", int type = 1)
    {
        // Assigns in place: g_watch keeps pointing at the same object, and times count from just
        // before the export is entered.
        watch = Stopwatch();
        return DBDoProgressInterface("svc", "desk", kToken, type, params, buf.data(), buf.size(), widget, fn);
    }
    void answer(const std::string& body, int status = 200, int delayMs = 0)
    {
        // Types 0 and 1 both go to Select, so this one route serves the default type of run().
        service.route("POST", "/svc/desk/Select", status, body, delayMs);
    }
    std::string address() const { return service.url() + "svc/desk/Select"; }
    std::vector<std::string> debugMessages() const
    {
        std::vector<std::string> texts;
        for (const QtMessage& m : g_messages)
        {
            // Filters by type alone, not by category, so a stray debug message from elsewhere also
            // breaks an exact comparison.
            if (m.type == QtDebugMsg)
                texts.push_back(m.text);
        }
        return texts;
    }

    Stopwatch watch;
    QtMessageHandler previous = nullptr;
};

QWidget* fakeWidget()
{
    // The library only hands the pointer on; it never looks behind it.
    static int host;
    // The static gives the same address on every call and for the whole run, so the pointer can be
    // compared after the callback.
    return reinterpret_cast<QWidget*>(&host);
}

TEST_F(ProgressTest, QuickAnswerNeverCallsTheHost)
{
    bind();
    // The non-ASCII character checks that the answer's UTF-8 bytes reach the buffer unchanged.
    const std::string body = "{\"code\":0,\"data\":\"快\"}";
    answer(body);
    Buffer buf(64);
    ASSERT_EQ(0, run(buf, fakeWidget(), recordCall)) << lastError().second;
    EXPECT_EQ(body, buf.text());
    EXPECT_EQ(0, g_calls);

    const FakeService::Request req = service.last("/svc/desk/Select");
    EXPECT_EQ("POST", req.method);
    EXPECT_EQ("{}", req.body);
    EXPECT_EQ(kToken, req.header("Token"));
    // Compares the whole list at level 1: an extra line, a missing one or another order fails.
    EXPECT_EQ((std::vector<std::string>{"DBDoProgressInterface地址: " + address(), "服务地址：" + address(),
                                        "DBDoProgressInterface成功"}),
              log.at(1));
    EXPECT_TRUE(log.at(6).empty()) << log.dump();
    EXPECT_FALSE(log.anyContains(kToken)) << log.dump();
}

struct SlowCase
{
    const char* name;
    QWidget* widget;
    FunShowProgress fn;
    int calls;
};

// googletest finds this overload by its signature and prints the name instead of the raw bytes of
// the struct, which hold pointers.
void PrintTo(const SlowCase& c, std::ostream* os)
{
    *os << c.name;
}

// ProgressTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SlowAnswerTest : public ProgressTest, public ::testing::WithParamInterface<SlowCase>
{
};

TEST_P(SlowAnswerTest, HostIsCalledOnceWithItsWidget)
{
    const SlowCase& c = GetParam();
    bind();
    const std::string body = "{\"code\":0,\"slow\":true}";
    // Leaves about a second between the callback and the answer.
    answer(body, 200, 3000);
    Buffer buf(64);
    ASSERT_EQ(0, run(buf, c.widget, c.fn)) << lastError().second;
    EXPECT_EQ(body, buf.text());
    EXPECT_EQ(c.calls, g_calls);
    // Without a function nothing is recorded, and g_callMs would still be -1.
    if (c.calls > 0)
    {
        EXPECT_EQ(c.widget, g_widget);
        // Not before two whole seconds of waiting.
        EXPECT_GE(g_callMs, 1900);
    }
    EXPECT_TRUE(log.has(1, "DBDoProgressInterface成功")) << log.dump();
}

// A null widget does not suppress the call, while a null function must simply be skipped and the
// answer still delivered.
INSTANTIATE_TEST_SUITE_P(Hosts, SlowAnswerTest,
                         ::testing::Values(SlowCase{"Plain", fakeWidget(), recordCall, 1},
                                           SlowCase{"NullWidget", nullptr, recordCall, 1},
                                           SlowCase{"ModalDialog", fakeWidget(), modalProgress, 1},
                                           SlowCase{"NullFunction", fakeWidget(), nullptr, 0}),
                         [](const ::testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

TEST_F(ProgressTest, TimeOutBeforeTwoSecondsNeverCallsTheHost)
{
    bind();
    ASSERT_EQ(1, SetHttpTimeOut(1000));
    answer("{\"code\":0}", 200, 4000);
    Buffer buf(64);
    EXPECT_EQ(-5, run(buf, fakeWidget(), recordCall));
    // Qt's default (coarse) timers may fire up to 5% early.
    EXPECT_GE(watch.ms(), 900);
    // Below the 4000 ms of the answer, so the call must have ended by its own time-out and not by
    // the reply.
    EXPECT_LT(watch.ms(), 3500);
    EXPECT_EQ(0, g_calls);
    EXPECT_TRUE(buf.untouched());
    EXPECT_EQ(std::make_pair(-5, std::string("服务调用失败，连接超时!")), lastError());
}

// Off by default, so that no host's output shows query results; the category brings it back.
TEST_F(ProgressTest, AnswerGoesOnlyToItsOwnDebugCategoryAndNeverToTheLog)
{
    bind();
    struct Case
    {
        const char* name;
        std::string body;
        int size;
        int result;
        std::string marker;
        // What the debug stream shows: the answer, or what arrived of one that cannot fit (here
        // nothing: its length alone stops the exchange).
        std::string shown;
    };
    // The TooLong body is exactly 25 bytes for a buffer of 25, and a body as long as the buffer is
    // already refused with -3.
    const Case cases[] = {
        {"Success", "{\"code\":0,\"m\":\"ANSWER-1\"}", 64, 0, "ANSWER-1", "{\"code\":0,\"m\":\"ANSWER-1\"}"},
        {"ServiceCode", "{\"code\":1006,\"message\":\"m\",\"x\":\"ANSWER-2\"}", 64, 1006, "ANSWER-2",
         "{\"code\":1006,\"message\":\"m\",\"x\":\"ANSWER-2\"}"},
        {"NotJson", "ANSWER-3 <html>", 64, -101, "ANSWER-3", "ANSWER-3 <html>"},
        {"NotObject", "[\"ANSWER-4\"]", 64, -103, "ANSWER-4", "[\"ANSWER-4\"]"},
        {"NoCode", "{\"ANSWER-5\":1}", 64, -102, "ANSWER-5", "{\"ANSWER-5\":1}"},
        {"TooLong", "{\"code\":0,\"m\":\"ANSWER-6\"}", 25, -3, "ANSWER-6", ""},
    };
    const std::string params = "{\"req\":\"REQ-9\"}";
    // Goes through the six cases twice: i from 0 to 5 with the category at its default, 6 to 11
    // with it on. For i = 8, 8 % 6 picks NotJson in the second pass.
    for (int i = 0; i < 2 * static_cast<int>(std::size(cases)); ++i)
    {
        const bool enabled = i >= static_cast<int>(std::size(cases));
        const Case& c = cases[i % std::size(cases)];
        SCOPED_TRACE(std::string(c.name) + (enabled ? " with quillon.reply on" : " by default"));
        QLoggingCategory::setFilterRules(enabled ? QStringLiteral("quillon.reply.debug=true") : QString());
        answer(c.body);
        log.clear();
        g_messages.clear();
        Buffer buf(c.size);
        EXPECT_EQ(c.result, run(buf, nullptr, nullptr, params.c_str()));
        // The rules hold for the whole process, so they are taken back before the checks, which
        // may leave the round early.
        QLoggingCategory::setFilterRules(QString());

        if (!enabled)
        {
            for (const QtMessage& m : g_messages)
                EXPECT_EQ(std::string::npos, m.text.find(c.marker)) << m.text;
        }
        else
        {
            // Exactly one debug message is expected, so TooLong must give one empty message, not
            // none.
            EXPECT_EQ(std::vector<std::string>{c.shown}, debugMessages());
            ASSERT_FALSE(g_messages.empty());
            const QtMessage& m = g_messages.back();
            EXPECT_EQ("quillon.reply", m.category);
            EXPECT_NE(std::string::npos, m.file.find("chttpinterface")) << m.file;
            EXPECT_GT(m.line, 0);
            EXPECT_NE(std::string::npos, m.function.find("CHttpInterface")) << m.function;
        }

        EXPECT_FALSE(log.anyContains(c.marker)) << log.dump();
        EXPECT_FALSE(log.anyContains("返回值")) << log.dump();
        if (c.result == 0)
        {
            EXPECT_TRUE(log.at(6).empty()) << log.dump();
            continue;
        }
        // The request text does reach the log, with the address, on failures after the exchange.
        EXPECT_EQ((std::vector<std::string>{"DBDoProgressInterface地址: " + address(),
                                            "DBDoProgressInterface参数: " + params}),
                  log.at(6))
            << log.dump();
    }
}

// An answer is text up to its first zero byte, as the host reads it from its buffer (Qt 6
// would decode the zero and what follows).
TEST_F(ProgressTest, AnswerIsShownUpToItsFirstZeroByte)
{
    bind();
    const std::string shown = "{\"code\":0,\"m\":\"ANSWER-7\"}";
    // The zero is added as a counted string, since a literal converted from const char* would end
    // at it.
    const std::string body = shown + std::string(1, '\0') + "TAIL-7";
    answer(body);
    g_messages.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("quillon.reply.debug=true"));
    Buffer buf(64);
    EXPECT_EQ(0, run(buf, nullptr, nullptr, "{}"));
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(std::vector<std::string>{shown}, debugMessages());
    // The buffer holds the whole answer.
    EXPECT_EQ(body, buf.bytes.substr(0, body.size()));
}

TEST_F(ProgressTest, SharesTheChecksAndRulesOfTheOperation)
{
    bind();
    const size_t before = service.requestCount();
    Buffer buf(64);

    log.clear();
    EXPECT_EQ(-3, DBDoProgressInterface("svc", "desk", kToken, 1, nullptr, buf.data(), buf.size(), nullptr, nullptr));
    expectRefusedBeforeSending(before, -3, "内存地址小于16!");

    log.clear();
    // A line break inside the token would end its header line and start another header in the
    // request.
    EXPECT_EQ(-2, DBDoProgressInterface("svc", "desk", "t\r\nX-Injected: 1", 1, "{}", buf.data(), buf.size(),
                                        fakeWidget(), recordCall));
    expectRefusedBeforeSending(before, -2, "传入token含有非法字符!");
    EXPECT_TRUE(buf.untouched());

    // Kind 0 goes to the select endpoint; an answer of exactly the buffer size is refused.
    const std::string body(16, ' ');
    // The object has 10 bytes and substr(10) adds 6 spaces, 16 in all. Trailing spaces are valid
    // JSON, so only the length can cause the refusal.
    answer("{\"code\":0}" + body.substr(10));
    Buffer exact(16);
    EXPECT_EQ(-3, run(exact, nullptr, nullptr, "{}", 0));
    EXPECT_TRUE(exact.untouched());
    EXPECT_EQ(std::make_pair(-3, std::string("服务调用失败，缓存太小!")), lastError());

    // Not OK without a network error must not pass for success.
    answer("", 204);
    EXPECT_EQ(1, run(buf, nullptr, nullptr));
    EXPECT_EQ(std::make_pair(1, std::string("服务调用失败")), lastError());
    EXPECT_TRUE(buf.untouched());
}

TEST_F(ProgressTest, SegmentsAreEncodedAsForTheOperation)
{
    bind();
    // Unencoded, the slash in a/b would add a path segment and the question mark in c?d would
    // start a query. Type 2 selects Update.
    service.route("POST", "/a%2Fb/c%3Fd/Update", 200, "{\"code\":0}");
    Buffer buf(64);
    EXPECT_EQ(0, DBDoProgressInterface("a/b", "c?d", kToken, 2, "{}", buf.data(), buf.size(), nullptr, nullptr))
        << lastError().second;
    EXPECT_EQ("/a%2Fb/c%3Fd/Update", service.requests().back().target);
}
} // namespace
