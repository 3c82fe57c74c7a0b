// The quillon client end to end: the real program, through the real library, against a
// scripted service (fakeservice.h) and against the reference service on loopback.
#include "devservice.h"
#include "fakeservice.h"
#include "ftpserver.h"
#include "rawserver.h"
#include "testcerts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// What one run of the client left behind. The status stays -1 if the program did not start, hung
// until it was killed or crashed, so none of these can pass for one of the exit codes 0, 1 and 2
// that the tests expect.
struct CliResult
{
    int status = -1;
    std::string out;
    std::string err;
};

// Lets a failed check print the whole run with "<< r", both output streams included.
std::ostream& operator<<(std::ostream& os, const CliResult& r)
{
    return os << "status " << r.status << "\n--- stdout\n" << r.out << "\n--- stderr\n" << r.err;
}

// fromStdString reads the text as UTF-8, so the Chinese arguments below survive the conversion.
QStringList Args(const std::vector<std::string>& args)
{
    QStringList list;
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    return list;
}

// Runs the client with no QUILLON_ settings inherited, plus the given ones.
CliResult Cli(const std::vector<std::string>& args, const QByteArray& input = QByteArray(),
              const std::vector<std::pair<QString, QString>>& env = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries from e inside the loop does not
    // disturb the iteration.
    for (const QString& key : e.keys())
        if (key.startsWith(QLatin1String("QUILLON_")))
            e.remove(key);
    // Added after the removal above, otherwise the QUILLON_ settings a test passes in would be
    // dropped with the inherited ones.
    for (const auto& kv : env)
        e.insert(kv.first, kv.second);
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(QUILLON_CLI), Args(args));
    CliResult r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    // Gives the client end of file on standard input. Without it, a run that reads its request
    // from "-" would wait for more input until the guard below ends it.
    p.closeWriteChannel();
    // Only a guard against a hang: an HTTPS call under the address sanitizer takes most of a
    // minute on two busy cores, so the test's own time limit is the one that counts.
    if (!p.waitForFinished(300000))
    {
        // The second wait lets the kill take effect before p is destroyed; the result keeps status
        // -1.
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// An empty part is found in any text, so a case whose expected hint is "" checks nothing here.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------
// Against a scripted service: what the client sends and how it shows what came back.

class CliFakeTest : public ::testing::Test
{
protected:
    // The client binds to the address before it runs a command, and that probe needs a 200 answer.
    // Tests that send something else only add their own routes.
    void SetUp() override { service.route("GET", "/getserverlist", 200, "[]"); }
    // Puts the options that the database commands share right after the command. The extra
    // arguments come last, so a test can pass further options followed by the REQUEST text.
    std::vector<std::string> request(const std::string& command, std::vector<std::string> more) const
    {
        std::vector<std::string> args{command, "--url", service.url(), "--serid", "demo", "--type", "desktop",
                                      "--token", "tok"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // Counts the operations that reached the service. The getserverlist probe is a GET and stays
    // out of the count, so one command that is sent once adds exactly 1.
    size_t posts() const
    {
        size_t n = 0;
        for (const FakeService::Request& r : service.requests())
            n += r.method == "POST";
        return n;
    }

    FakeService service;
};

// A usage error has to be found before the client binds: requestCount() includes the probe, so
// even a bind followed by a refusal would fail the last check.
TEST_F(CliFakeTest, UsageErrorsExitTwoAndSendNothing)
{
    const std::string url = service.url();
    const std::vector<std::string> base{"--url", url, "--serid", "demo", "--type", "desktop", "--token", "t"};
    // Places the shared options between the two lists: head {"select"} and tail {"{}", "{}"} give
    // a complete command line with REQUEST twice. The copies of head and tail are taken by value,
    // so base stays unchanged for the next case.
    const auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), base.begin(), base.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The cases without with() leave out one required option each or concern commands with other
    // needs. Among the buffer sizes, 12X has an unknown suffix, while 4096M has the same form as
    // the 4K accepted further down and is refused for its value. The repeated --token clashes with
    // the one already in base.
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"select", "--serid", "demo", "--type", "desktop", "--token", "t", "{}"}, "no service address"},
        {{"select", "--url", url, "--type", "desktop", "--token", "t", "{}"}, "--serid is required"},
        {{"login", "--url", url, "--serid", "demo"}, "--type is required"},
        {{"select", "--url", url, "--serid", "demo", "--type", "desktop", "{}"}, "no token"},
        {with({"select"}, {}), "missing REQUEST"},
        {with({"select"}, {"{}", "{}"}), "give REQUEST once"},
        {with({"insert"}, {"{}", "--file", "/dev/null"}), "give REQUEST once"},
        {with({"select"}, {"--buffer-size", "0", "{}"}), "--buffer-size wants"},
        {with({"select"}, {"--buffer-size", "12X", "{}"}), "--buffer-size wants"},
        {with({"select"}, {"--buffer-size", "4096M", "{}"}), "--buffer-size wants"},
        {with({"select"}, {"--timeout", "-5", "{}"}), "--timeout wants"},
        {with({"select"}, {"--token", "again", "{}"}), "--token given more than once"},
        {with({"select"}, {"--bogus", "{}"}), "Unknown option 'bogus'"},
        {{"serverlist", "--url", url, "extra"}, "unexpected argument \"extra\""},
        {{"fetch"}, "missing ADDRESS"},
        {{"ftp-put-file", "/tmp/x"}, "missing ADDRESS"},
        {{"curl-delete", "ftp://127.0.0.1/x"}, "--user is required"},
        {{"pinyin"}, "missing TEXT"},
    };
    for (const auto& c : cases)
    {
        const CliResult r = Cli(c.args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(2, r.status) << r;
        EXPECT_TRUE(Contains(r.err, c.message)) << r;
        EXPECT_TRUE(Contains(r.err, "--help")) << r;
        EXPECT_EQ("", r.out);
    }
    // Checked once after the loop, since the count covers all cases together.
    EXPECT_EQ(0u, service.requestCount());
}

TEST_F(CliFakeTest, HelpForEachCommandAndTheOverview)
{
    const CliResult all = Cli({"--help"});
    EXPECT_EQ(0, all.status) << all;
    const char* const commands[] = {"serverlist", "serverinfo", "channels", "dbinfo", "login", "select",
                                    "update", "delete", "insert", "procedure", "batch", "transaction",
                                    "filesize", "fetch", "ftp-put", "ftp-put-file", "curl-put",
                                    "curl-put-file", "curl-delete", "pinyin"};
    for (const char* c : commands)
    {
        SCOPED_TRACE(c);
        // The line break and two blanks pin the name to the start of an entry, and the blank after
        // it keeps "ftp-put" from being found in the entry of "ftp-put-file".
        EXPECT_TRUE(Contains(all.out, std::string("\n  ") + c + " ")) << all;
        const CliResult one = Cli({c, "--help"});
        EXPECT_EQ(0, one.status) << one;
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with". The error checks below use the same form.
        EXPECT_EQ(0u, one.out.rfind(std::string("Usage: quillon ") + c + " [options]", 0)) << one;
        // "help NAME" and "NAME --help" must print the same text.
        EXPECT_EQ(one.out, Cli({"help", c}).out);
    }
    EXPECT_TRUE(Contains(Cli({"select", "--help"}).out, "--buffer-size"));
    EXPECT_TRUE(Contains(Cli({"select", "--help"}).out, "--progress"));
    // Options are listed only where they apply: pinyin contacts no service and so offers no --url.
    EXPECT_FALSE(Contains(Cli({"pinyin", "--help"}).out, "--url"));
    EXPECT_TRUE(Contains(Cli({"login", "--help"}).out, "--cacert FILE"));
    EXPECT_TRUE(Contains(Cli({"fetch", "--help"}).out, "--cacert FILE"));
    EXPECT_FALSE(Contains(Cli({"curl-put", "--help"}).out, "--cacert"));
}

// The request reaches the service byte for byte, whichever way it is given.
TEST_F(CliFakeTest, RequestFromArgumentFileOrStandardInput)
{
    // The answer is fixed, so what differs between the cases is only the body that the service
    // records.
    service.route("POST", "/demo/desktop/Update", 200, R"({"code":0,"affected":1})");
    const std::string text = "{\"sql\":\"UPDATE customers SET city = ? WHERE name = ?\",\"params\":[\"上海\",\"张三\"]}";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("request.json"));
    {
        // The block closes the file at its end, which flushes the text to disk before the client
        // opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(text + "\n"));
    }
    // The expected body keeps the final line break wherever the source had one. A client that
    // trimmed its input, or parsed the JSON and wrote it anew, would fail here.
    const struct
    {
        const char* how;
        std::vector<std::string> args;
        QByteArray input;
        std::string body;
    } cases[] = {
        {"argument", {text}, QByteArray(), text},
        {"file", {"--file", path.toStdString()}, QByteArray(), text + "\n"},
        {"standard input", {"-"}, QByteArray::fromStdString(text + "\n"), text + "\n"},
        {"file -", {"--file", "-"}, QByteArray::fromStdString(text), text},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        const CliResult r = Cli(request("update", c.args), c.input);
        EXPECT_EQ(0, r.status) << r;
        // The client ends the answer with one line break of its own.
        EXPECT_EQ("{\"code\":0,\"affected\":1}\n", r.out);
        EXPECT_EQ("", r.err);
        const FakeService::Request sent = service.last("/demo/desktop/Update");
        EXPECT_EQ(c.body, sent.body);
        EXPECT_EQ("tok", sent.header("Token"));
    }

    // The command line itself is correct here, so an unreadable file ends with status 1 and not
    // with the 2 of a usage error.
    const CliResult missing = Cli(request("update", {"--file", dir.filePath(QStringLiteral("none")).toStdString()}));
    EXPECT_EQ(1, missing.status) << missing;
    EXPECT_TRUE(Contains(missing.err, "error: cannot read ")) << missing;
}

TEST_F(CliFakeTest, EachOperationGoesToItsEndpoint)
{
    // Pairs each command with the last part of its path. For most of them that is the command with
    // a capital letter, but "transaction" goes to BatchTransaction.
    const struct
    {
        const char* command;
        const char* path;
    } cases[] = {
        {"select", "Select"}, {"update", "Update"},       {"delete", "Delete"},          {"insert", "Insert"},
        {"procedure", "Procedure"}, {"batch", "Batch"}, {"transaction", "BatchTransaction"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        // The answer names its endpoint, so a request sent to another path could not produce the
        // expected output.
        const std::string answer = std::string(R"({"code":0,"op":")") + c.path + "\"}";
        service.route("POST", std::string("/demo/desktop/") + c.path, 200, answer);
        const CliResult r = Cli(request(c.command, {"{}"}));
        EXPECT_EQ(0, r.status) << r;
        EXPECT_EQ(answer + "\n", r.out);
    }
    // One POST for each of the seven commands, so none was repeated.
    EXPECT_EQ(7u, posts());
}

// --pretty indents the answer as it came: key order, numbers and escapes unchanged.
TEST_F(CliFakeTest, PrettyKeepsTheAnswersOwnText)
{
    // Chosen to break a formatter that parses and writes anew: 2.50 would become 2.5, and zeta
    // would move behind alpha if the keys were sorted. The string s holds commas, braces, brackets
    // and escaped quotes, which must not be taken for structure. The blank inside "[ ]" is the one
    // thing that may go.
    const std::string answer =
        R"({"code":0,"zeta":[1,2.50,{},[ ]],"alpha":{"名":"张三","s":"a,b:{c} \"q\" [x]"},"n":null})";
    service.route("POST", "/demo/desktop/Select", 200, answer);
    // Without --pretty the same answer comes out unchanged, with only the final line break added.
    const CliResult plain = Cli(request("select", {"{}"}));
    EXPECT_EQ(answer + "\n", plain.out);
    const CliResult pretty = Cli(request("select", {"--pretty", "{}"}));
    EXPECT_EQ(0, pretty.status) << pretty;
    EXPECT_EQ("{\n"
              "  \"code\": 0,\n"
              "  \"zeta\": [\n"
              "    1,\n"
              "    2.50,\n"
              "    {},\n"
              "    []\n"
              "  ],\n"
              "  \"alpha\": {\n"
              "    \"名\": \"张三\",\n"
              "    \"s\": \"a,b:{c} \\\"q\\\" [x]\"\n"
              "  },\n"
              "  \"n\": null\n"
              "}\n",
              pretty.out);
}

// Failures print the last-error store's code and message, with a hint where one helps,
// and a request is sent once, whatever came back.
TEST_F(CliFakeTest, FailuresShowTheRecordedErrorAndAreNotResent)
{
    // The text comes to 122 bytes: 19 before the run of x, 100 for the run and 3 after it. That is
    // well above the 64 bytes offered in the "too large" case.
    const std::string big = R"({"code":0,"data":[")" + std::string(100, 'x') + "\"]}";
    const struct
    {
        const char* what;
        std::string answer;
        int delayMs;
        std::vector<std::string> more;
        // The exact start of standard error, including the line break, so nothing may be printed
        // ahead of the recorded error.
        std::string error;
        std::string hint;
    } cases[] = {
        {"refused token", R"({"code":1007,"message":"unknown"})", 0, {}, "error 1007: 票据非法\n", "quillon login"},
        {"service message", R"({"code":1008,"message":"no such table: nowhere"})", 0, {},
         "error 1008: no such table: nowhere\n", ""},
        {"not JSON", "<html>", 0, {}, "error -101: 解析json文件错误！\n", ""},
        {"too large", big, 0, {"--buffer-size", "64"}, "error -3: 服务调用失败，缓存太小!\n",
         "larger --buffer-size"},
        {"buffer under 16", big, 0, {"--buffer-size", "15"}, "error -3: 内存地址小于16!\n", "at least 16"},
        {"time-out", R"({"code":0})", 3000, {"--timeout", "300"}, "error -5: 服务调用失败，连接超时!\n",
         "--timeout"},
    };
    // The number of POSTs expected so far. It is compared after every case, so a repeated request
    // shows up in the case that caused it.
    size_t sent = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Setting the route again for each case replaces the answer and the delay. The time-out
        // case waits 3000 ms against a limit of 300.
        service.route("POST", "/demo/desktop/Insert", {200, c.answer, {}, c.delayMs});
        std::vector<std::string> more = c.more;
        // REQUEST goes behind the options of the case.
        more.push_back("{}");
        const CliResult r = Cli(request("insert", more));
        EXPECT_EQ(1, r.status) << r;
        EXPECT_EQ("", r.out);
        EXPECT_EQ(0u, r.err.rfind(c.error, 0)) << r;
        EXPECT_TRUE(Contains(r.err, c.hint)) << r;
        // A buffer under 16 bytes is refused before anything is sent, so that case adds 0 and the
        // others add 1. The count is 4 after the fourth case, still 4 after the fifth and 5 after
        // the time-out, whose request did reach the service.
        sent += c.error != "error -3: 内存地址小于16!\n";
        EXPECT_EQ(sent, posts());
    }
}

// "--timeout 0" means no time-out: accepted, and an answer later than a short time-out
// would allow still arrives.
TEST_F(CliFakeTest, TimeoutZeroWaitsForTheAnswer)
{
    // The 1200 ms delay is four times the limit that makes the time-out case above fail.
    service.route("POST", "/demo/desktop/Select", {200, R"({"code":0,"data":[1]})", {}, 1200});
    const CliResult r = Cli(request("select", {"--timeout", "0", "{}"}));
    EXPECT_EQ(0, r.status) << r;
    EXPECT_EQ("{\"code\":0,\"data\":[1]}\n", r.out);
    // The time-out hint names --timeout, so its absence shows that no time-out was reported.
    EXPECT_FALSE(Contains(r.err, "--timeout")) << r;
    EXPECT_EQ(1u, posts());
}

TEST_F(CliFakeTest, TheAnswerTooLargeSaysTheRequestHasRun)
{
    // This answer is 36 bytes long and cannot fit in 20. The buffer is still above the minimum of
    // 16, so the request is sent and only its answer is lost.
    service.route("POST", "/demo/desktop/Delete", 200, R"({"code":0,"affected":12345678901234})");
    const CliResult r = Cli(request("delete", {"--buffer-size", "20", "{}"}));
    EXPECT_EQ(1, r.status) << r;
    EXPECT_TRUE(Contains(r.err, "did not fit in 20 bytes")) << r;
    EXPECT_TRUE(Contains(r.err, "not re-sent")) << r;
    // The deletion has already run by the time the answer proves too long, so a second attempt
    // with a larger buffer would run it twice.
    EXPECT_EQ(1u, posts());
}

TEST_F(CliFakeTest, ProgressIsShownOnlyForASlowRequest)
{
    // Two points on either side of the moment at which the notice appears: an immediate answer
    // must show none, one after 2600 ms must. The exact moment is left open.
    const struct
    {
        int delayMs;
        bool shown;
    } cases[] = {{0, false}, {2600, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.delayMs);
        service.route("POST", "/demo/desktop/Select", {200, R"({"code":0,"data":[]})", {}, c.delayMs});
        const CliResult r = Cli(request("select", {"--progress", "{}"}));
        EXPECT_EQ(0, r.status) << r;
        // The notice goes to standard error, so the answer on standard output can still be piped
        // to another program.
        EXPECT_EQ("{\"code\":0,\"data\":[]}\n", r.out);
        EXPECT_EQ(c.shown, Contains(r.err, "still under way")) << r;
        // The library's debug echo of the answer stays out of the way.
        EXPECT_FALSE(Contains(r.err, "data")) << r;
    }
}

// Covers the commands that ask about the service instead of running a statement. They bind first
// as well, then send one request of their own.
TEST_F(CliFakeTest, DirectoryQueriesPassTheAnswerThrough)
{
    service.route("GET", "/getserverlist", 200, R"([{"serid":"demo"}])");
    // This path and "/demo/info/" differ only in the final slash, but serverinfo uses the first
    // and dbinfo the second. The two answers differ so that a mix-up would be seen.
    service.route("GET", "/demo/info", 200, R"({"code":0,"name":"演示"})");
    service.route("GET", "/demo/getchannels", 200, R"({"code":0,"channels":["desktop","web"]})");
    service.route("GET", "/demo/info/", 200, R"({"code":0,"db":"sqlite"})");
    service.route("POST", "/demo/desktop/login", 200, R"({"code":0,"token":"abc123"})");
    const std::string url = service.url();
    // All commands but login print the answer as it came. From login's {"code":0,"token":"abc123"}
    // only abc123 is printed, which lets a script use the output directly as a token.
    const struct
    {
        std::vector<std::string> args;
        std::string out;
        std::string token; // sent in the "Token" header of the last request
    } cases[] = {
        {{"serverlist", "--url", url}, "[{\"serid\":\"demo\"}]\n", ""},
        {{"serverinfo", "--url", url, "--serid", "demo"}, "{\"code\":0,\"name\":\"演示\"}\n", ""},
        {{"serverinfo", "--url", url, "--serid", "demo", "--token", "t1"}, "{\"code\":0,\"name\":\"演示\"}\n", "t1"},
        {{"channels", "--url", url, "--serid", "demo"}, "{\"code\":0,\"channels\":[\"desktop\",\"web\"]}\n", ""},
        {{"dbinfo", "--url", url, "--serid", "demo", "--token", "t2"}, "{\"code\":0,\"db\":\"sqlite\"}\n", "t2"},
        {{"login", "--url", url, "--serid", "demo", "--type", "desktop"}, "abc123\n", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args[0]);
        const CliResult r = Cli(c.args);
        EXPECT_EQ(0, r.status) << r;
        EXPECT_EQ(c.out, r.out);
        // The probe comes before the command's own request, so the last entry is the one to
        // examine. A command run without --token must leave the header empty.
        const std::vector<FakeService::Request> all = service.requests();
        EXPECT_EQ(c.token, all.back().header("Token"));
    }
    // Address and token from the environment.
    const CliResult env = Cli({"dbinfo", "--serid", "demo"}, QByteArray(),
                              {{"QUILLON_URL", QString::fromStdString(url)}, {"QUILLON_TOKEN", "t3"}});
    // Neither --url nor --token was given, so success here means that both values came from the
    // environment.
    EXPECT_EQ(0, env.status) << env;
    EXPECT_EQ("t3", service.last("/demo/info/").header("Token"));
    // The login reports the client address given.
    Cli({"login", "--url", url, "--serid", "demo", "--type", "desktop", "--ip", "127.0.0.9"});
    EXPECT_TRUE(Contains(service.last("/demo/desktop/login").body, "127.0.0.9"));
}

TEST_F(CliFakeTest, LoginWithoutATokenAndAnUnreachableServiceFail)
{
    // The service reports success but leaves the token out. The client must treat this as a
    // failure, or a script would go on with an empty token.
    service.route("POST", "/demo/desktop/login", 200, R"({"code":0})");
    const CliResult none = Cli({"login", "--url", service.url(), "--serid", "demo", "--type", "desktop"});
    EXPECT_EQ(1, none.status) << none;
    EXPECT_TRUE(Contains(none.err, "sent no token")) << none;

    // Started only to obtain an address that was in use a moment ago; once stopped, it no longer
    // answers there.
    FakeService gone;
    const std::string url = gone.url();
    gone.stop();
    const CliResult r = Cli({"serverlist", "--url", url});
    EXPECT_EQ(1, r.status) << r;
    // Only the start is checked, because the number depends on how the connection fails.
    EXPECT_EQ(0u, r.err.rfind("error ", 0)) << r;
    EXPECT_TRUE(Contains(r.err, "is the service running")) << r;
}
} // namespace

namespace
{
// ---------------------------------------------------------------------------------------
// Exports that need no service.

TEST(CliTextTest, PinyinInitialsFromArgumentOrStandardInput)
{
    // Each Chinese character becomes one capital letter, while ASCII text, blanks and line breaks
    // stay as they are. An argument gets a line break at its end, but input that already ends in
    // one gets no second: two lines in, two lines out.
    const struct
    {
        std::vector<std::string> args;
        QByteArray input;
        std::string out;
    } cases[] = {
        {{"pinyin", "汉字拼音简称"}, QByteArray(), "HZPYJC\n"},
        {{"pinyin", "中文 abc 123"}, QByteArray(), "ZW abc 123\n"},
        {{"pinyin", "-"}, QByteArray("张三\n李四\n"), "ZS\nLS\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.out);
        const CliResult r = Cli(c.args, c.input);
        EXPECT_EQ(0, r.status) << r;
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ("", r.err);
    }
    // The export needs 9 bytes at least; it records no reason, so the client names one.
    const CliResult small = Cli({"pinyin", "--buffer-size", "8", "汉字"});
    EXPECT_EQ(1, small.status) << small;
    EXPECT_TRUE(Contains(small.err, "error: conversion failed")) << small;
}
} // namespace

namespace
{
// ---------------------------------------------------------------------------------------
// Against the reference service, a real HTTP service backed by SQLite, on loopback.

std::string Login(const std::string& url, const std::string& type)
{
    const CliResult r = Cli({"login", "--url", url, "--serid", "demo", "--type", type});
    EXPECT_EQ(0, r.status) << r;
    // Keeps the first line without its line break. After a failed login the output is empty and so
    // is the result, which is why callers check it or see their next command refused.
    return r.out.substr(0, r.out.find('\n'));
}

// Every test gets a fixture object, and with it a service process and a desktop token of its own.
// The tests therefore need not run in a fixed order.
class CliServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a service that did not
        // start gives one clear message and no trail of later errors.
        ASSERT_FALSE(service.url().empty()) << "the reference service did not start";
        token = Login(service.url(), "desktop");
        ASSERT_FALSE(token.empty());
    }
    // Runs one database command and puts the request last, behind any further options. An empty
    // tokenToUse stands for the token from SetUp, so a test cannot pass an empty token this way; a
    // token of blanks is not empty and is passed on.
    CliResult db(const std::string& command, const std::string& request, std::vector<std::string> more = {},
                 const std::string& tokenToUse = std::string(), const std::string& type = "desktop") const
    {
        std::vector<std::string> args{command,  "--url",  service.url(), "--serid",
                                      "demo",   "--type", type,          "--token",
                                      tokenToUse.empty() ? token : tokenToUse};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(request);
        return Cli(args);
    }
    // The rows of a select, as JSON.
    QJsonArray rows(const std::string& sql, const std::string& params = "[]") const
    {
        // The SQL is pasted into the JSON without escaping, so it must contain no double quotes or
        // backslashes. The parameters have to be a complete JSON array, such as "[1]".
        const CliResult r = db("select", "{\"sql\":\"" + sql + "\",\"params\":" + params + "}");
        EXPECT_EQ(0, r.status) << r;
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object().value("data").toArray();
    }
    int count(const std::string& where, const std::string& params) const
    {
        // The condition is pasted into the statement and its values travel as parameters. If the
        // answer has no row or no number n, the result is -1, which no real count can equal.
        return rows("SELECT count(*) AS n FROM customers WHERE " + where, params).at(0).toObject().value("n").toInt(-1);
    }

    DevService service{QStringLiteral(QUILLON_DEVSERVICE)};
    std::string token;
};

TEST_F(CliServiceTest, EachOperationKindAfterLogin)
{
    // The steps build on each other and must keep their order. The first customer is inserted,
    // moved once by the update and again by the batch, whose select still sees the old city
    // because it runs before the batch's update. The transaction adds a second customer in that
    // same city and moves both, so the delete reports 2 and the last select finds nothing.
    const struct
    {
        const char* command;
        std::string request;
        std::string expected;
    } steps[] = {
        {"insert", R"j({"sql":"INSERT INTO customers (name, city) VALUES (?, ?)","params":["周杰","台北"]})j",
         R"("affected":1)"},
        {"select", R"({"sql":"SELECT name, city FROM customers WHERE name = ?","params":["周杰"]})",
         R"("data":[{"name":"周杰","city":"台北"}])"},
        {"update", R"({"sql":"UPDATE customers SET city = ? WHERE name = ?","params":["高雄","周杰"]})",
         R"("affected":1)"},
        {"procedure", R"({"name":"customers_by_city","params":["高雄"]})", R"("name":"周杰")"},
        {"batch",
         R"({"statements":[{"sql":"SELECT city FROM customers WHERE name = ?","params":["周杰"]},)"
         R"({"sql":"UPDATE customers SET city = ? WHERE name = ?","params":["台中","周杰"]}]})",
         R"("results":[{"code":0,"data":[{"city":"高雄"}]})"},
        {"transaction",
         R"j({"statements":[{"sql":"INSERT INTO customers (name, city) VALUES (?, ?)","params":["吴磊","台中"]},)j"
         R"({"sql":"UPDATE customers SET city = ? WHERE city = ?","params":["台南","台中"]}]})",
         R"("code":0)"},
        {"select", R"({"sql":"SELECT name FROM customers WHERE city = ? ORDER BY name","params":["台南"]})",
         R"("data":[{"name":"吴磊"},{"name":"周杰"}])"},
        {"delete", R"({"sql":"DELETE FROM customers WHERE city = ?","params":["台南"]})", R"("affected":2)"},
        {"select", R"({"sql":"SELECT name FROM customers WHERE city = ?","params":["台南"]})", R"("data":[])"},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.request);
        const CliResult r = db(s.command, s.request);
        EXPECT_EQ(0, r.status) << r;
        // A fragment is enough here; the rest of the answer is left open.
        EXPECT_TRUE(Contains(r.out, s.expected)) << r;
        EXPECT_EQ("", r.err);
    }
}

TEST_F(CliServiceTest, RefusedTokensShowTheServicesCode)
{
    // A valid token, but issued for another client type. It is then used with the default type
    // "desktop", which leads to 1013 and not to 1007.
    const std::string webToken = Login(service.url(), "web");
    const struct
    {
        std::string token;
        std::string error;
        std::string hint;
    } cases[] = {
        {"not-a-token", "error 1007: 票据非法\n", "quillon login"},
        {webToken, "error 1013: 票据和客户端类型不匹配\n", "quillon login"},
        // Refused by the library before anything is sent.
        {"   ", "error -2: 传入token为空!\n", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        const CliResult r = db("select", R"({"sql":"SELECT name FROM customers","params":[]})", {}, c.token);
        EXPECT_EQ(1, r.status) << r;
        EXPECT_EQ("", r.out);
        // The service's number reaches the user unchanged, together with the text recorded for it.
        EXPECT_EQ(0u, r.err.rfind(c.error, 0)) << r;
        EXPECT_TRUE(Contains(r.err, c.hint)) << r;
    }
    // The web token works on its own client type.
    EXPECT_EQ(0, db("select", R"({"sql":"SELECT 1 AS one","params":[]})", {}, webToken, "web").status);
}

TEST(CliServiceExpiryTest, AnExpiredTokenIsRefused)
{
    // A lifetime of 1 keeps the test short; the token is valid at login and must have run out
    // after the pause below.
    DevService service(QStringLiteral(QUILLON_DEVSERVICE), {QStringLiteral("--token-ttl"), QStringLiteral("1")});
    ASSERT_FALSE(service.url().empty());
    const std::string token = Login(service.url(), "desktop");
    // The pause is more than twice the lifetime, if that counts in seconds, so rounding to whole
    // seconds on the service's side cannot keep the token alive.
    QThread::msleep(2100);
    const CliResult r = Cli({"select", "--url", service.url(), "--serid", "demo", "--type", "desktop", "--token",
                             token, R"({"sql":"SELECT 1","params":[]})"});
    EXPECT_EQ(1, r.status) << r;
    EXPECT_EQ(0u, r.err.rfind("error 1015: 票据过期\n", 0)) << r;
    EXPECT_TRUE(Contains(r.err, "quillon login")) << r;
}

TEST_F(CliServiceTest, AStatementOfTheWrongKindIsRefusedAndChangesNothing)
{
    // "1 = ?" with the value 1 holds for every row, so this counts the whole table through the
    // same helper.
    const int before = count("1 = ?", "[1]");
    // With an empty table a DELETE would change nothing visible, and the comparison at the end
    // would prove nothing.
    ASSERT_GT(before, 0);
    // Every statement but the SELECT would alter the table if it ran. Each is sent with a command
    // meant for another kind of statement, and DROP TABLE matches none of the commands.
    const struct
    {
        const char* command;
        const char* sql;
    } cases[] = {
        {"select", "DELETE FROM customers"},
        {"update", "SELECT name FROM customers"},
        {"insert", "DELETE FROM customers"},
        {"delete", "INSERT INTO customers (name, city) VALUES ('x', 'y')"},
        {"update", "DROP TABLE customers"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sql);
        // The statements use single quotes only, so they can be placed inside the JSON string as
        // they are.
        const CliResult r = db(c.command, std::string(R"({"sql":")") + c.sql + R"(","params":[]})");
        EXPECT_EQ(1, r.status) << r;
        EXPECT_EQ(0u, r.err.rfind("error 1010: 业务名称非法\n", 0)) << r;
        EXPECT_TRUE(Contains(r.err, "subcommand that matches")) << r;
    }
    // The count also needs the table itself, so it fails as well if DROP TABLE was carried out.
    EXPECT_EQ(before, count("1 = ?", "[1]"));
}

// A transaction keeps nothing of a failed list; a plain batch keeps what succeeded.
TEST_F(CliServiceTest, AFailedTransactionRollsBackWhereABatchDoesNot)
{
    // The first insert is valid and the second breaks the NOT NULL rule on name. This order
    // matters: when the failure comes, there is already a row to take back.
    const std::string statements =
        R"j({"statements":[{"sql":"INSERT INTO customers (name, city) VALUES (?, ?)","params":["孙丽","南京"]},)j"
        R"j({"sql":"INSERT INTO customers (name, city) VALUES (?, ?)","params":[null,"南京"]}]})j";
    const CliResult tx = db("transaction", statements);
    EXPECT_EQ(1, tx.status) << tx;
    EXPECT_EQ(0u, tx.err.rfind("error 1008: NOT NULL constraint failed: customers.name\n", 0)) << tx;
    // No row is left, so the first insert was undone along with the failed one.
    EXPECT_EQ(0, count("city = ?", R"(["南京"])"));

    // Runs after the transaction on the same data. The count of 1 below is reliable because the
    // transaction was just seen to leave 0.
    const CliResult batch = db("batch", statements);
    // The batch as a whole succeeds with status 0. The failure shows only as a code inside its
    // results, so a caller who looks at the exit status alone would miss it.
    EXPECT_EQ(0, batch.status) << batch;
    EXPECT_TRUE(Contains(batch.out, R"("code":1008)")) << batch;
    EXPECT_EQ(1, count("city = ?", R"(["南京"])"));
}

// An answer larger than the buffer is an error with a hint, and the request is not sent
// again: the insert happened exactly once.
TEST_F(CliServiceTest, AResultTooLargeForTheBuffer)
{
    const std::string all = R"({"sql":"SELECT * FROM customers","params":[]})";
    const CliResult small = db("select", all, {"--buffer-size", "64"});
    EXPECT_EQ(1, small.status) << small;
    EXPECT_EQ(0u, small.err.rfind("error -3: 服务调用失败，缓存太小!\n", 0)) << small;
    EXPECT_TRUE(Contains(small.err, "did not fit in 64 bytes")) << small;
    // The same statement fits into 4K, so it was the size and not the request that failed above.
    EXPECT_EQ(0, db("select", all, {"--buffer-size", "4K"}).status);

    // A buffer of 20 bytes passes the minimum of 16, so the insert is sent and carried out, yet
    // its answer does not fit.
    const CliResult insert =
        db("insert", R"j({"sql":"INSERT INTO customers (name, city) VALUES (?, ?)","params":["郑爽","西安"]})j",
           {"--buffer-size", "20"});
    EXPECT_EQ(1, insert.status) << insert;
    EXPECT_TRUE(Contains(insert.err, "not re-sent")) << insert;
    // A count of 0 would mean that the request never ran, and 2 that it was sent again.
    EXPECT_EQ(1, count("name = ?", R"(["郑爽"])"));
}
} // namespace

namespace
{
// ---------------------------------------------------------------------------------------
// HTTP files and FTP transfers, against a scripted web server and a real FTP server.

// One run of the client and what it must give.
struct CliCase
{
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err; // start of standard error
};

// Runs each case with empty standard input. Status and standard output must match exactly, but
// standard error only has to begin with the given text, so "" accepts anything there.
void RunCases(const std::vector<CliCase>& cases)
{
    for (const CliCase& c : cases)
    {
        // The whole command line marks a failure, since the cases carry no names.
        SCOPED_TRACE(Args(c.args).join(QLatin1Char(' ')).toStdString());
        const CliResult r = Cli(c.args);
        EXPECT_EQ(c.status, r.status) << r;
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(0u, r.err.rfind(c.err, 0)) << r;
    }
}

TEST(CliFileTest, FetchAndFileSizeOverHttp)
{
    FakeService web;
    // The length is given because the text holds a zero byte, at which a plain string literal
    // would end after "ab". The 7 bytes also include 0xff, which is not valid UTF-8, so any text
    // conversion on the way would alter them.
    const std::string bytes("ab\0cd\n\xff", 7);
    web.route("GET", "/files/a.bin", 200, bytes);
    // These 20 bytes exceed a buffer of 16, the smallest one allowed. With a buffer of 8 the
    // library refuses earlier and with another message.
    web.route("GET", "/files/big.txt", 200, std::string(20, 'x'));
    // fetch writes the bytes alone, with no line break added, so its output can be redirected to a
    // file; filesize prints a line. A missing file is reported without an error number, unlike the
    // buffer and address failures.
    RunCases({
        {{"fetch", web.url() + "files/a.bin"}, 0, bytes, ""},
        {{"filesize", web.url() + "files/a.bin"}, 0, "7\n", ""},
        {{"fetch", web.url() + "files/none"}, 1, "", "error: nothing received"},
        {{"filesize", web.url() + "files/none"}, 1, "", "error: no size"},
        {{"fetch", "--buffer-size", "16", web.url() + "files/big.txt"}, 1, "",
         "error -3: 获取网络文件失败，缓存太小!\nhint: the result did not fit in 16 bytes"},
        {{"fetch", "--buffer-size", "8", web.url() + "files/big.txt"}, 1, "",
         "error -3: 获取网络文件，内存地址小于16!\nhint: --buffer-size must be at least 16"},
        {{"fetch", "ftp://127.0.0.1/a.bin"}, 1, "", "error -2: 获取网络文件大小，http地址非法!"},
    });
}

// ---------------------------------------------------------------------------------------
// HTTPS: the reference service with a certificate from a CA of the test's own, which only
// --cacert or QUILLON_CACERT makes the client trust.

std::string CertPath(const std::string& name)
{
    return testcerts::path(name);
}

QStringList TlsOptions(const std::string& name)
{
    return {QStringLiteral("--tls-cert"), QString::fromStdString(CertPath(name + ".pem")),
            QStringLiteral("--tls-key"), QString::fromStdString(CertPath(name + ".key"))};
}

TEST(CliTlsTest, CaCertTrustsThePrivateCaForTheRun)
{
    ASSERT_FALSE(testcerts::folder().empty());
    DevService service(QStringLiteral(QUILLON_DEVSERVICE), TlsOptions("good"));
    // Makes sure that the service really speaks HTTPS; over plain HTTP the checks below would say
    // nothing about certificates.
    ASSERT_EQ(0u, service.url().rfind("https://127.0.0.1:", 0)) << service.url();
    const std::string ca = CertPath("ca.pem");

    // Not trusted by the system: the bind fails in the handshake, with a hint.
    const CliResult refused = Cli({"serverlist", "--url", service.url()});
    EXPECT_EQ(1, refused.status) << refused;
    // 6 is Qt's number for SslHandshakeFailedError, which the bind passes on as its own code.
    EXPECT_EQ(0u, refused.err.rfind("error 6: 初始化失败\n", 0)) << refused;
    EXPECT_TRUE(Contains(refused.err, "--cacert")) << refused;

    const CliResult login = Cli({"login", "--url", service.url(), "--serid", "demo", "--type", "desktop",
                                 "--cacert", ca});
    ASSERT_EQ(0, login.status) << login;
    // Takes the token from the first line, as Login does; that helper cannot be used here because
    // it passes no --cacert.
    const std::string token = login.out.substr(0, login.out.find('\n'));
    // The option and the environment setting must have the same effect, so both run the same two
    // commands.
    const struct
    {
        const char* how;
        std::vector<std::string> args;
        std::vector<std::pair<QString, QString>> env;
    } ways[] = {
        {"--cacert", {"--cacert", ca}, {}},
        {"QUILLON_CACERT", {}, {{QStringLiteral("QUILLON_CACERT"), QString::fromStdString(ca)}}},
    };
    for (const auto& w : ways)
    {
        SCOPED_TRACE(w.how);
        // The list is built in parts because the CA option is present in only one of the two ways,
        // and REQUEST has to come last.
        std::vector<std::string> select{"select", "--url", service.url(), "--serid", "demo", "--type", "desktop",
                                        "--token", token};
        select.insert(select.end(), w.args.begin(), w.args.end());
        select.push_back(R"({"sql":"SELECT count(*) AS n FROM customers","params":[]})");
        const CliResult r = Cli(select, QByteArray(), w.env);
        EXPECT_EQ(0, r.status) << r;
        EXPECT_TRUE(Contains(r.out, R"("data":[{"n":)")) << r;

        // select sends a POST and channels a GET, so the CA has to hold for both kinds of request
        // and for the bind before each.
        std::vector<std::string> channels{"channels", "--url", service.url(), "--serid", "demo"};
        channels.insert(channels.end(), w.args.begin(), w.args.end());
        const CliResult c = Cli(channels, QByteArray(), w.env);
        EXPECT_EQ(0, c.status) << c;
        EXPECT_TRUE(Contains(c.out, "desktop")) << c;
    }
}

// The added CA is trusted for what it signed, and for nothing else: the other checks stay.
TEST(CliTlsTest, CaCertDoesNotTurnTheOtherChecksOff)
{
    ASSERT_FALSE(testcerts::folder().empty());
    // Each case changes one thing in the combination that works, "good" with ca.pem: the host
    // name, the validity period or the CA that is trusted.
    const struct
    {
        const char* what;
        const char* served;
        const char* trusted;
    } cases[] = {
        {"wrong host name", "wronghost", "ca.pem"},
        {"expired", "expired", "ca.pem"},
        {"another CA's certificate", "good", "selfsigned.pem"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DevService service(QStringLiteral(QUILLON_DEVSERVICE), TlsOptions(c.served));
        ASSERT_FALSE(service.url().empty());
        const CliResult r = Cli({"serverlist", "--url", service.url(), "--cacert", CertPath(c.trusted)});
        EXPECT_EQ(1, r.status) << r;
        // All three end in the same handshake error; the cause is told apart only by the hint,
        // which the next test examines.
        EXPECT_EQ(0u, r.err.rfind("error 6: 初始化失败\n", 0)) << r;
    }
}

// A refused handshake still reads "error 6: 初始化失败", and the hint names the cause that
// the library's "quillon.network" category gave: --verbose shows those lines as well, and
// the service logs the connection the client gave up.
TEST(CliTlsTest, TheHintNamesWhyTheCertificateWasRefused)
{
    ASSERT_FALSE(testcerts::folder().empty());
    const struct
    {
        const char* what;
        const char* served;
        const char* trusted; // --cacert, or nullptr
        // Text the hint must contain. It names what the user can act on, such as the issuer, the
        // host name in the certificate or the date.
        std::string hint;
        // The error's name in brackets, as it appears in the lines that --verbose adds. It
        // separates causes that share the number 6.
        const char* key;
    } cases[] = {
        {"issuer not trusted", "good", nullptr,
         "hint: the service's certificate was issued by \"Quillon Test CA\", which this machine does not trust; "
         "if that is your own CA, give its certificate with --cacert",
         "[UnableToGetLocalIssuerCertificate]"},
        {"another CA given", "good", "selfsigned.pem",
         "hint: the service's certificate (issued by \"Quillon Test CA\") was not issued by the CA in " +
             CertPath("selfsigned.pem"),
         "[UnableToGetLocalIssuerCertificate]"},
        {"self-signed", "selfsigned", nullptr, "hint: the service's certificate signs itself (\"127.0.0.1\")",
         "[SelfSignedCertificate]"},
        {"wrong host name", "wronghost", "ca.pem",
         "hint: the service's certificate is for DNS:wrong-host.invalid, not for the host in the address",
         "[HostNameMismatch]"},
        {"expired", "expired", "ca.pem", "hint: the service's certificate expired on 2020-02-01; renew it",
         "[CertificateExpired]"},
        {"not valid yet", "notyet", "ca.pem", "hint: the service's certificate is not valid yet (from 2090-01-01)",
         "[CertificateNotYetValid]"},
    };
    // c has to stay a reference: the quiet run below is picked by comparing its address with that
    // of the first case, and a copy would never match.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DevService service(QStringLiteral(QUILLON_DEVSERVICE), TlsOptions(c.served));
        ASSERT_FALSE(service.url().empty());
        std::vector<std::string> args{"serverlist", "--url", service.url()};
        if (c.trusted)
            args.insert(args.end(), {"--cacert", CertPath(c.trusted)});

        // Without --verbose, once: the recorded failure first, then the hint.
        if (&c == &cases[0])
        {
            // Must run before --verbose is appended to args, since both runs use the same list.
            const CliResult quiet = Cli(args);
            EXPECT_EQ(1, quiet.status) << quiet;
            EXPECT_EQ(0u, quiet.err.rfind("error 6: 初始化失败\nhint: ", 0)) << quiet;
            EXPECT_TRUE(Contains(quiet.err, c.hint)) << quiet;
            EXPECT_FALSE(Contains(quiet.err, "quillon: network:")) << quiet;
        }
        args.push_back("--verbose");
        const CliResult verbose = Cli(args);
        EXPECT_EQ(1, verbose.status) << verbose;
        EXPECT_TRUE(Contains(verbose.err, std::string("quillon: network: TLS 127.0.0.1:"))) << verbose;
        EXPECT_TRUE(Contains(verbose.err, c.key)) << verbose;
        // Ties the order down: the handshake line ends the library's output, and the recorded
        // error follows directly on the next line.
        EXPECT_TRUE(Contains(verbose.err, "[SslHandshakeFailedError]\nerror 6: 初始化失败\n")) << verbose;
        EXPECT_TRUE(Contains(verbose.err, c.hint)) << verbose;
#if !defined(_WIN32)
        // Looks at the same failure from the service's side, on platforms other than Windows only.
        const std::string log = service.log(true);
        EXPECT_TRUE(Contains(log, "127.0.0.1 TLS handshake failed: the client hung up once it had the certificate"))
            << log;
#endif
    }
}

// The causes short of a certificate: nothing listening, no such host, no HTTPS on the
// port, an address that is not the service's, and a file helper, which records nothing.
TEST(CliTlsTest, TheHintNamesWhyTheServiceWasNotReached)
{
    ASSERT_FALSE(testcerts::folder().empty());
    // Two services for two mistakes: the first speaks plain HTTP and is also addressed as HTTPS,
    // the second speaks HTTPS with a certificate that the client is not told to trust.
    FakeService plain;
    FakeService untrusted({CertPath("good.pem"), CertPath("good.key")});
    untrusted.route("GET", "/files/a.txt", 200, "over TLS");
    const std::string refused = "127.0.0.1:" + std::to_string(RawServer::refusedPort());
    std::string plainAsHttps = plain.url();
    // Replaces the four letters "http" and leaves the host and port as they were, so the client
    // starts a TLS handshake with a plain HTTP service.
    plainAsHttps.replace(0, 4, "https");
    // The numbers 1, 3, 6 and 203 are Qt's network error values. The name a..b has an empty label
    // between its dots, which a host name cannot have. The channels case fails at the bind
    // already, so its hint speaks of getserverlist and not of the channels path. The fetch has no
    // recorded error, so its message carries no number.
    const struct
    {
        std::vector<std::string> args;
        std::string error;
        std::string hint;
        const char* key;
    } cases[] = {
        {{"serverlist", "--url", "http://" + refused + "/"}, "error 1: 初始化失败\n",
         "hint: nothing accepts connections at " + refused + "; is the service running there?",
         "[ConnectionRefusedError]"},
        {{"serverlist", "--url", "http://a..b/"}, "error 3: 初始化失败\n", "hint: the host name in http://a..b/",
         "[HostNotFoundError]"},
        {{"serverlist", "--url", plainAsHttps}, "error 6: 初始化失败\n",
         "; does the service speak HTTPS there? A plain http:// service answers an https:// address this way",
         "[SslHandshakeFailedError]"},
        {{"channels", "--url", plain.url(), "--serid", "demo"}, "error 203: 初始化失败\n",
         "hint: the server answered \"not found\" for " + plain.url() + "getserverlist", "[ContentNotFoundError]"},
        {{"fetch", untrusted.url() + "files/a.txt"}, "error: nothing received",
         "hint: the service's certificate was issued by \"Quillon Test CA\", which this machine does not trust",
         "[UnableToGetLocalIssuerCertificate]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Args(c.args).join(QLatin1Char(' ')).toStdString());
        // -v before the command: the category's line comes first, the record and hint after.
        std::vector<std::string> args{"-v"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = Cli(args);
        EXPECT_EQ(1, r.status) << r;
        EXPECT_TRUE(Contains(r.err, c.key)) << r;
        // The closing bracket belongs to the last line of the network category, so the recorded
        // error must come right after it.
        EXPECT_TRUE(Contains(r.err, "]\n" + c.error)) << r;
        EXPECT_TRUE(Contains(r.err, c.hint)) << r;
    }
    // Without -v: the record first, the hint, and none of the category's lines.
    for (const auto& c : {cases[0], cases[4]})
    {
        // The picked entries are the refused connection and the fetch, one failure with a recorded
        // number and one without. They are chosen by position, so a new case placed before them in
        // the table would shift the choice.
        SCOPED_TRACE(Args(c.args).join(QLatin1Char(' ')).toStdString());
        const CliResult r = Cli(c.args);
        EXPECT_EQ(1, r.status) << r;
        EXPECT_EQ(0u, r.err.rfind(c.error, 0)) << r;
        EXPECT_TRUE(Contains(r.err, c.hint)) << r;
        EXPECT_FALSE(Contains(r.err, c.key)) << r;
    }
    // The handshake failed in both fetch runs, so no HTTP request was ever made to this service.
    EXPECT_EQ(0u, untrusted.requestCount());
}

TEST(CliTlsTest, FileHelpersOverHttpsAndUnusableCaFiles)
{
    ASSERT_FALSE(testcerts::folder().empty());
    FakeService web({CertPath("good.pem"), CertPath("good.key")});
    web.route("GET", "/files/a.txt", 200, "over TLS");
    const std::string ca = CertPath("ca.pem");
    const std::string file = web.url() + "files/a.txt";
    // "over TLS" is 8 bytes long, hence the size. A CA file that is missing or holds only a key is
    // an error at run time with status 1, whereas an empty file name is a mistake in the command
    // line and gives 2.
    RunCases({
        {{"fetch", "--cacert", ca, file}, 0, "over TLS", ""},
        {{"filesize", "--cacert", ca, file}, 0, "8\n", ""},
        {{"fetch", file}, 1, "", "error: nothing received"},
        {{"filesize", file}, 1, "", "error: no size"},
        {{"fetch", "--cacert", CertPath("missing.pem"), file}, 1, "", "error: cannot read "},
        {{"fetch", "--cacert", CertPath("ca.key"), file}, 1, "", "error: " + CertPath("ca.key") + " holds no PEM"},
        {{"fetch", "--cacert", "", file}, 2, "", "quillon fetch: --cacert wants a file name"},
    });
    // Only the trusted fetches reached the service; the refused ones ended in the handshake.
    EXPECT_EQ(2u, web.requestCount());
}

TEST(CliFileTest, FtpUploadsAndDeleteThroughQtAndLibcurl)
{
    FtpServer ftp;
    ASSERT_EQ("", ftp.problem());
    QTemporaryDir dir;
    // The Chinese file name checks that a local path survives the command line, not only the
    // file's content.
    const QString local = dir.filePath(QStringLiteral("本地.txt"));
    {
        // The block closes the file, so its content is on disk before the uploads read it.
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("本地文件\n");
    }
    const std::string user = FtpServer::kUser;
    // Handed to the client through its environment. The curl commands below name only the user and
    // depend on this setting for the password.
    const std::vector<std::pair<QString, QString>> password{
        {QStringLiteral("QUILLON_FTP_PASSWORD"), QString::fromUtf8(FtpServer::kPassword)}};
    // The ftp-put commands carry the login inside the address, while the curl commands take it
    // from --user and the environment. Between them the cases cover content given as an argument,
    // from standard input and from a file, and one path with folders in it.
    const struct
    {
        std::vector<std::string> args;
        QByteArray input;
        std::string path;
        std::string content;
    } cases[] = {
        {{"ftp-put", ftp.addressWithLogin("qt.txt"), "内容一"}, QByteArray(), "qt.txt", "内容一"},
        {{"ftp-put", ftp.addressWithLogin("qt-stdin.txt"), "-"}, QByteArray("来自标准输入\n"), "qt-stdin.txt",
         "来自标准输入\n"},
        {{"ftp-put-file", local.toStdString(), ftp.addressWithLogin("qt-file.txt")}, QByteArray(), "qt-file.txt",
         "本地文件\n"},
        {{"curl-put", "--user", user, ftp.address("a/b/curl.txt"), "内容二"}, QByteArray(), "a/b/curl.txt",
         "内容二"},
        {{"curl-put-file", "--user", user, local.toStdString(), ftp.address("curl-file.txt")}, QByteArray(),
         "curl-file.txt", "本地文件\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const CliResult r = Cli(c.args, c.input, password);
        EXPECT_EQ(0, r.status) << r;
        EXPECT_EQ("", r.out);
        // Reads the file back on the server's side, so a client that merely reports success would
        // not pass.
        EXPECT_EQ(c.content, ftp.read(c.path));
    }

    // Removes the file that the curl-put case uploaded, so it has to follow the loop.
    const CliResult del = Cli({"curl-delete", "--user", user, ftp.address("a/b/curl.txt")}, QByteArray(), password);
    EXPECT_EQ(0, del.status) << del;
    EXPECT_FALSE(ftp.isFile("a/b/curl.txt"));

    // Failures come back as a result only: the client says so.
    const struct
    {
        std::vector<std::string> args;
        std::string err;
    } failures[] = {
        {{"curl-put", "--user", user, "--password", "wrong", ftp.address("x.txt"), "x"}, "error: upload of 1 bytes failed"},
        {{"curl-delete", "--user", user, ftp.address("missing.txt")}, "error: delete failed"},
        {{"ftp-put-file", dir.filePath(QStringLiteral("missing")).toStdString(), ftp.addressWithLogin("y.txt")},
         "error: upload failed"},
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE(f.err);
        const CliResult r = Cli(f.args, QByteArray(), password);
        EXPECT_EQ(1, r.status) << r;
        EXPECT_EQ(0u, r.err.rfind(f.err, 0)) << r;
        EXPECT_TRUE(Contains(r.err, "reason goes to its log")) << r;
    }
    // Neither failed upload may leave a file behind, not even an empty one.
    EXPECT_FALSE(ftp.isFile("x.txt"));
    EXPECT_FALSE(ftp.isFile("y.txt"));
}
} // namespace
