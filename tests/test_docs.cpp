// The reference pages in docs/ against the library itself: every export has its page with
// the header's prototype, every failure table row is what the library records or logs (each
// driven through the exports against loopback fixtures), and every example runs.
#include "docpages.h"
#include "exportfixture.h"
#include "ftpserver.h"
#include "rawserver.h"
#include "secrets.h"
#include "testcerts.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

// C linkage carries no parameter types, so a declaration here that disagrees with its definition
// still links and then misbehaves at run time. Keep the signatures in step with the examples by
// hand.
extern "C"
{
    int connect_service(const char* url);
    int connect_with_timeout(const char* url);
    int report_last_error(const char* what);
    int login_refused(void);
    int print_services(const char* url);
    int print_service_info(const char* url);
    int print_channels(const char* url);
    int print_database(const char* token);
    int login_demo(const char* url, char* token, int size);
    int select_customers(const char* token);
    int add_customer(const char* token);
    int run_transaction(const char* token);
    int print_file_size(const char* address);
    int print_file(const char* address);
    int upload_report(const char* local_file, const char* address_with_login);
    int upload_note(const char* address_with_login);
    int upload_archive(const char* user, const char* password, const char* local_file, const char* address);
    int upload_generated(const char* user, const char* password, const char* address);
    int remove_remote(const char* user, const char* password, const char* address);
    int print_initials(const char* text);
}

namespace
{
// QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so both need
// static storage. The array ends with a null pointer as in a normal main().
int g_argc = 1;
char g_arg0[] = "test_docs";
char* g_argv[] = {g_arg0, nullptr};

// The overview's first failure needs a process without an application object, so each test
// creates it when it needs it (every test runs in its own process).
void ensureApp()
{
    // Kept to the end of the process, as a host keeps its own.
    if (!QCoreApplication::instance())
        new QCoreApplication(g_argc, g_argv);
}

// Returns the file names without their ".md", the overview page included. They serve as test
// parameters and as keys of the drivers() table.
QStringList pageNames()
{
    QStringList names;
    for (const QString& f :
         QDir(QStringLiteral(QUILLON_DOCS_DIR)).entryList({"*.md"}, QDir::Files, QDir::Name))
        names << f.chopped(3);
    return names;
}

// The exports as the module-definition file lists them.
QStringList exportNames()
{
    QStringList names;
    // Expects an indented name followed by @ and its ordinal: a line "    DBInit @1" gives DBInit.
    // Lines without an ordinal do not match and are left out.
    const QRegularExpression line(QStringLiteral("^\\s+(\\w+) @\\d+"), QRegularExpression::MultilineOption);
    auto it = line.globalMatch(readFile(QStringLiteral(QUILLON_DEF)));
    while (it.hasNext())
        names << it.next().captured(1);
    // Sorted so that it can be compared with the page names as a whole list.
    names.sort();
    return names;
}

// Lets a prototype broken over several lines equal the same one written on a single line. Runs of
// white space become one space, and the space left behind an opening parenthesis by a line break
// goes away.
QString simplified(QString s)
{
    return s.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "))
        .replace(QStringLiteral("( "), QStringLiteral("("))
        .trimmed();
}

// "## NAME" -> its text, up to the next section.
std::map<QString, QString> sections(const QString& page)
{
    std::map<QString, QString> out;
    // The pattern asks for a space after two hash signs, so "### " headings do not split and stay
    // in the text of their section.
    const QStringList parts =
        page.split(QRegularExpression(QStringLiteral("^## "), QRegularExpression::MultilineOption));
    // Part 0 is the text in front of the first section, which is the page title, and is passed
    // over.
    for (int i = 1; i < parts.size(); ++i)
    {
        const int eol = parts[i].indexOf(QLatin1Char('\n'));
        // The text starts behind the heading's line break. Should a heading occur twice, the later
        // text replaces the earlier one.
        out[parts[i].left(eol).trimmed()] = parts[i].mid(eol + 1);
    }
    return out;
}

// The quoted lines of a page's logging table with their levels; descriptive rows are skipped.
std::vector<std::pair<int, QString>> loggedLines(const QString& name)
{
    std::vector<std::pair<int, QString>> out;
    const QStringList lines = readFile(pagePath(name)).split(QLatin1Char('\n'));
    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        // The logging table is recognised by its header cells, not by its position on the page.
        if (cellsOf(lines[i]) != QStringList{"Level", "Line", "When"})
            continue;
        // Steps over the header and the separator row, then reads rows until a line no longer
        // starts with a bar. The outer loop goes on from there with the same index.
        for (i += 2; i < lines.size() && lines[i].startsWith(QLatin1Char('|')); ++i)
        {
            const QStringList c = cellsOf(lines[i]);
            // value() gives an empty string for a row with too few cells, which the quote check
            // then skips.
            const QString cell = c.value(1);
            if (!cell.startsWith(QLatin1Char('"')) || !cell.endsWith(QLatin1Char('"')))
                continue;
            // One cell may list several lines as "a", "b". The outer quotes are cut off, the rest
            // is split where one quoted text ends and the next begins, and each piece gets its
            // quotes back, because textMatches() compares quoted cells alone.
            for (const QString& text :
                 cell.mid(1, cell.size() - 2).split(QRegularExpression(QStringLiteral("\",\\s*\""))))
                out.emplace_back(c.value(0).toInt(), QLatin1Char('"') + text + QLatin1Char('"'));
        }
    }
    return out;
}

// A number cell: exact, a range "1001–1016", or "*placeholder*" for any value.
bool numberMatches(const QString& cell, long long value)
{
    if (cell.startsWith(QLatin1Char('*')))
        return true;
    // Splits at the en dash, not at a hyphen, so a negative code such as -5 stays in one piece.
    // "1001–1016" gives two parts and matches 1003, both ends included.
    const QStringList range = cell.split(QChar(0x2013));
    if (range.size() == 2)
        return value >= range[0].toLongLong() && value <= range[1].toLongLong();
    // An empty cell or one holding words fails the conversion and matches no value.
    bool ok = false;
    const long long n = cell.toLongLong(&ok);
    return ok && n == value;
}

// A quoted text is exact apart from its *placeholders*; anything else describes the text.
bool textMatches(const QString& cell, const QString& text)
{
    if (!cell.startsWith(QLatin1Char('"')) || !cell.endsWith(QLatin1Char('"')))
        return true;
    // Splitting at the asterisks puts literal text at even positions and placeholder names at odd
    // ones. The cell "size *n* bytes" gives three parts and becomes the pattern size .* bytes.
    const QStringList parts = cell.mid(1, cell.size() - 2).split(QLatin1Char('*'));
    QString pattern;
    // Literal parts are escaped because the messages contain characters such as parentheses and
    // dots, which a regular expression would interpret.
    for (int i = 0; i < parts.size(); ++i)
        pattern += i % 2 ? QStringLiteral(".*") : QRegularExpression::escape(parts[i]);
    // Anchored at both ends, so a cell that quotes just a part of the message does not match.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// What one call did: its result, the failure it recorded, the other level-2 lines it logged.
struct Observation
{
    // Appears in the failure output, to find the call among the many that one driver makes.
    std::string label;
    long long result = 0;
    // Kept apart from the result, because a call can fail without touching the last-error store;
    // such failures are matched by the lines in logged instead.
    bool recorded = false;
    // Code and message stay at their defaults unless recorded is true.
    int code = 0;
    QString message;
    // Leaves out the two lines that accompany a recorded failure, since those are covered by code
    // and message.
    QStringList logged;
    std::string describe() const
    {
        return label + " -> " + std::to_string(result) +
               (recorded ? " recorded " + std::to_string(code) + " \"" + u8(message) + "\"" : std::string()) +
               " logged [" + u8(logged.join(QStringLiteral(" / "))) + "]";
    }
};

// Decides whether a table row describes an observation. Rows for recorded failures are compared
// with the store, the other rows with the result and the logged lines; a row of one kind does not
// match an observation of the other.
bool matches(const Row& row, const Observation& o)
{
    if (row.recorded != o.recorded)
        return false;
    // An empty result cell means that the export returns the very code it recorded. A row with a
    // result of its own covers calls that return something else, for example 0 while the store
    // holds another number.
    if (row.recorded)
        return numberMatches(row.code, o.code) && textMatches(row.text, o.message) &&
               (row.result.isEmpty() ? o.result == o.code : numberMatches(row.result, o.result));
    if (!numberMatches(row.result, o.result))
        return false;
    // One fitting line is enough. A call that neither recorded nor logged anything therefore
    // matches no row, not even one whose text is a mere description.
    for (const QString& line : o.logged)
        if (textMatches(row.text, line))
            return true;
    return false;
}

// Certificate and key share a base name in the test certificate folder.
FakeService::TlsFiles identity(const std::string& name)
{
    return {testcerts::path(name + ".pem"), testcerts::path(name + ".key")};
}

// Holds the servers, the log and the list of observations for one page. A driver function from the
// table calls observe() for each situation, and the test then compares seen with the page. Servers
// that few pages need are started on first use.
class Driver
{
public:
    ~Driver()
    {
        // The default TLS configuration belongs to the whole process, so a changed one is put
        // back.
        if (m_trusting)
            QSslConfiguration::setDefaultConfiguration(m_original);
    }

    // Observes one call; the log library must be loaded (a DBInit ran) to see what it logged.
    void observe(const std::string& label, const std::function<long long()>& call)
    {
        // Taken before the call, because the store keeps its last failure and does not show by
        // itself whether this call wrote it.
        const std::pair<int, std::string> before = lastError();
        // The log is kept whole: the page's logging table is checked against all of it.
        const size_t first = log.records().size();
        Observation o;
        o.label = label;
        o.result = call();
        const std::vector<VesperRecord> records(log.records().begin() + static_cast<long>(first),
                                                log.records().end());
        // Sorts the level-2 lines into three kinds: the line with the error code proves that a
        // failure was recorded, the line with the converted text belongs to it and is dropped, and
        // the rest are logged failures of their own.
        for (const VesperRecord& r : records)
        {
            const QString text = QString::fromStdString(r.text);
            if (r.level != 2)
                continue;
            if (text.startsWith(QStringLiteral("错误码：")))
                o.recorded = true;
            else if (!text.startsWith(QStringLiteral("错误信息转换为：")))
                o.logged << text;
        }
        // When the call produced no record at all, a changed store is the sole sign. Two equal
        // failures in a row would not be told apart this way.
        const std::pair<int, std::string> after = lastError();
        // Before the log library is loaded (no application object) only the store tells.
        if (records.empty())
            o.recorded = after != before;
        // Otherwise the store may still hold an earlier failure, which must not be credited to
        // this call.
        if (o.recorded)
        {
            o.code = after.first;
            o.message = QString::fromStdString(after.second);
        }
        seen.push_back(o);
    }

    // DBInit probes /getserverlist at the address it is given and returns 0 once that answers
    // properly, so the route has to exist first. Drivers also use this to return from another
    // server to the fake service.
    void bind()
    {
        service.route("GET", "/getserverlist", 200, "{\"code\":0,\"data\":[]}");
        ASSERT_EQ(0, DBInit(service.url().c_str()));
    }
    // Initialises against a path that has no route here. The expected result is 1 and the module
    // stays without an address, yet the log is ready, which observe() needs.
    void startUnbound() { ASSERT_EQ(1, DBInit((service.url() + "unbound/").c_str())); }
    void timeout(int ms) { SetHttpTimeOut(ms); }

    // The path goes in without a leading slash, as the service's address already ends in one.
    std::string url(const std::string& path) const { return service.url() + path; }
    // Started on first use; pages without FTP calls never open its port.
    FtpServer& ftp()
    {
        if (!m_ftp)
            m_ftp.reset(new FtpServer);
        return *m_ftp;
    }

    // Cuts short the body of every answer but the one bindShortBody() asks for.
    RawServer& shortBody()
    {
        // The script captures this, so a Driver must stay at its address while the server runs.
        if (!m_shortBody)
            m_shortBody.reset(new RawServer(
                [this](RawServer::Connection& c)
                {
                    // A connection closed before it sent a request gets no answer and does not use
                    // up the whole one.
                    if (c.readRequest().empty())
                        return;
                    // Reads and clears the flag in one step, so exactly one request after
                    // bindShortBody() is answered in full and the following ones are cut. The
                    // truncated answer sends 10 of the 40 bytes it announces.
                    if (m_answerWhole.exchange(false))
                        c.send(RawServer::answer(200, "{\"code\":0,\"data\":[]}"));
                    else
                        // Announces less than the callers' 64-byte buffers, which a longer
                        // announcement would refuse at once.
                        c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=utf-8\r\n"
                               "Content-Length: 40\r\n\r\n{\"code\":0,");
                }));
        return *m_shortBody;
    }
    // Binds the module to shortBody(), whose answer to the probe alone is whole.
    void bindShortBody()
    {
        // Set before DBInit, whose probe is the request that consumes it. The next call then meets
        // the truncated body.
        m_answerWhole = true;
        ASSERT_EQ(0, DBInit(shortBody().url().c_str()));
    }

    // An HTTPS service with a certificate of the test CA, which trustTestCa() adds as a host would.
    FakeService& tls()
    {
        // Presents the certificate named good at first. Tests swap it later with
        // presentCertificate() while the server keeps running under the same address.
        if (!m_tls)
        {
            // Without the generated certificates the HTTPS cases could fail for the wrong reason,
            // so their absence is reported by name.
            EXPECT_FALSE(testcerts::folder().empty()) << "no test certificates";
            m_tls.reset(new FakeService(identity("good")));
            m_tls->route("GET", "/getserverlist", 200, "{\"code\":0,\"data\":[]}");
        }
        return *m_tls;
    }
    void trustTestCa()
    {
        // A second run would store the already extended configuration as the original, and the
        // destructor would then restore the wrong one.
        if (m_trusting)
            return;
        m_original = QSslConfiguration::defaultConfiguration();
        QSslConfiguration config = m_original;
        // setCaCertificates() replaces the list, so the system's own authorities have to be passed
        // along with the test CA.
        config.setCaCertificates(
            QSslConfiguration::systemCaCertificates() +
            QSslCertificate::fromPath(QString::fromStdString(testcerts::path("ca.pem"))));
        QSslConfiguration::setDefaultConfiguration(config);
        m_trusting = true;
    }

    // Public, since the driver functions set routes on it directly; most tests of a page share
    // this one server.
    FakeService service;
    // Keeps the records of the whole run. It must not be cleared between observations, or lines
    // listed on the page would seem never to have been logged.
    LogCapture log;
    // In the order of the calls; filled by observe() and read by the test afterwards.
    std::vector<Observation> seen;

private:
    std::unique_ptr<FtpServer> m_ftp;
    // Before the server whose script reads it, so it outlives that server.
    std::atomic<bool> m_answerWhole{false};
    std::unique_ptr<RawServer> m_shortBody;
    std::unique_ptr<FakeService> m_tls;
    // Meaningful once m_trusting is true.
    QSslConfiguration m_original;
    bool m_trusting = false;
};

// The certificates a service may present that no call accepts.
const char* const kRefusedCertificates[] = {"selfsigned", "wronghost", "expired"};

using Drive = std::function<void(Driver&)>;

// Used where the token itself is not under test. Blank, missing or malformed tokens are written
// out at their calls.
const char* const kToken = "tk-docs-5e1f09";
// A peer that answers nothing in time: the time-out rows.
const int kSlowMs = 3000;
// Well below the 3000 ms delay of the slow peer, so the time-out comes first with a wide margin
// and each such row costs about a fifth of a second.
const int kShortTimeoutMs = 200;

// The exchange failures every service call shares, on a route of the fake service.
void exchangeFailures(Driver& d, const std::string& method, const std::string& path,
                      const std::function<long long()>& call)
{
    // Setting the same route again replaces its answer, so one path serves the three situations in
    // turn.
    d.service.route(method, path, 404, "missing");
    d.observe("404 answer", call);
    d.service.route(method, path, 204, "");
    d.observe("204 answer", call);
    // The slow answer comes last and remains on the route. Callers that go on to another case set
    // the route again first.
    d.service.route(method, path, 200, "{\"code\":0}", kSlowMs);
    d.timeout(kShortTimeoutMs);
    d.observe("slow answer", call);
    // The time-out is a setting of the module, not of the call. Left at 200 ms, it could make
    // later observations time out on a busy machine.
    d.timeout(10000);
}

// Faults of the peer itself, for a call that goes to the bound address: the module is bound to
// the faulty peer for the call, then back to the fake service.
void peerFailures(Driver& d, const std::function<long long()>& call)
{
    // Binding has to succeed here, otherwise the call would report a missing address instead of
    // the truncated body.
    d.bindShortBody();
    d.observe("body cut short", call);
    // Must come before DBInit, whose probe over HTTPS needs the good certificate to be accepted.
    d.trustTestCa();
    ASSERT_EQ(0, DBInit(d.tls().url().c_str()));
    for (const char* certificate : kRefusedCertificates)
    {
        // The certificate is changed after binding, so it is the observed call that meets it and
        // not the probe.
        ASSERT_TRUE(d.tls().presentCertificate(identity(certificate)));
        const size_t before = d.tls().requestCount();
        d.observe(certificate, call);
        // The refusal has to happen in the handshake. An unchanged request count proves that no
        // token or body was sent to the peer.
        EXPECT_EQ(before, d.tls().requestCount()) << certificate << ": a request reached the service";
    }
    // The server gets its good certificate back and the module its usual address, so the driver
    // can go on as if nothing had happened.
    ASSERT_TRUE(d.tls().presentCertificate(identity("good")));
    d.bind();
}

// Refusals of the service and faults in its answer, for login and the database operations.
void answerFaults(Driver& d, const std::string& path, const std::function<long long()>& call)
{
    // The last two answers carry the same message from the service, so the recorded text shows
    // which one counts: 1007 is in the documented range with a fixed text, 4242 is outside it.
    const std::pair<const char*, const char*> answers[] = {
        {"not JSON", "{\"code\":0,"},
        {"not an object", "[1,2]"},
        {"no code", "{\"message\":\"x\"}"},
        {"fixed text", "{\"code\":1007,\"message\":\"服务自己的话\"}"},
        {"other code", "{\"code\":4242,\"message\":\"服务自己的话\"}"},
    };
    for (const auto& a : answers)
    {
        d.service.route("POST", path, 200, a.second);
        d.observe(a.first, call);
    }
}

// The database operations share their checks; only the call differs.
using DbCall = std::function<int(const char* serid, const char* type, const char* token, const char* params,
                                 char* buf, int size)>;
// The three database exports differ in their last parameters. Each is wrapped into the common
// shape and then runs through the same situations, so their pages are held to the same behaviour.
Drive dbOperation(const DbCall& op)
{
    // Captures op by value: the returned function is stored in a static table and runs long after
    // the argument is gone.
    return [op](Driver& d)
    {
        // The missing address has to be observed before bind() sets one.
        d.startUnbound();
        // 64 bytes pass the minimum size and hold the short answers, while answers of 80
        // characters do not fit.
        Buffer b(64);
        d.observe("unbound", [&] { return op("demo", "desktop", kToken, "{}", b.data(), b.size()); });
        d.bind();
        d.observe("blank serid", [&] { return op(" ", "desktop", kToken, "{}", b.data(), b.size()); });
        d.observe("blank type", [&] { return op("demo", "", kToken, "{}", b.data(), b.size()); });
        d.observe("no token", [&] { return op("demo", "desktop", nullptr, "{}", b.data(), b.size()); });
        d.observe("small buffer", [&] { return op("demo", "desktop", kToken, "{}", b.data(), 15); });
        d.observe("token with CR LF",
                  [&] { return op("demo", "desktop", "tk\r\nX: 1", "{}", b.data(), b.size()); });
        // A segment of one or two dots is removed when an address is resolved, and
        // percent-encoding does not protect it because dots are ordinary characters. Such names
        // must be refused, or the request would go to another path.
        d.observe("dot serid", [&] { return op("..", "desktop", kToken, "{}", b.data(), b.size()); });
        d.observe("dot type", [&] { return op("demo", ".", kToken, "{}", b.data(), b.size()); });
        // Valid in every argument, so whatever it reports comes from the exchange and not from a
        // check in front of it.
        const auto call = [&] { return op("demo", "desktop", kToken, "{}", b.data(), b.size()); };
        // The wrappers pass operation 1, which goes to the Select path.
        exchangeFailures(d, "POST", "/demo/desktop/Select", call);
        peerFailures(d, call);
        answerFaults(d, "/demo/desktop/Select", call);
        // The answer itself is in order with code 0; its 80 characters of data make it too large
        // for the 64-byte buffer.
        d.service.route("POST", "/demo/desktop/Select", 200,
                        "{\"code\":0,\"data\":\"" + std::string(80, 'x') + "\"}");
        d.observe("answer too large", call);
        d.service.route("POST", "/demo/desktop/Select", 200, "{\"code\":0}");
        // A success must also be described by the page if it records or logs a failure; the silent
        // case needs no row.
        d.observe("success", call);
    };
}

// A directory query: its binding check, buffer checks, exchange failures and a short buffer.
Drive directoryQuery(const std::string& path,
                     const std::function<int(const char* serid, const char* token, char*, int)>& q,
                     const std::function<void(Driver&, Buffer&)>& argumentChecks)
{
    // Copies its arguments into the returned function for the same reason as dbOperation(). What
    // differs between the queries beyond the path is left to argumentChecks.
    return [=](Driver& d)
    {
        d.startUnbound();
        Buffer b(64);
        d.observe("unbound", [&] { return q("demo", kToken, b.data(), b.size()); });
        d.bind();
        // Runs after binding, because several queries check the address first and would hide the
        // argument errors.
        argumentChecks(d, b);
        const auto call = [&] { return q("demo", kToken, b.data(), b.size()); };
        exchangeFailures(d, "GET", path, call);
        peerFailures(d, call);
        // 100 bytes against a buffer of 64. The content does not matter, as these queries hand
        // over the body without reading it as JSON.
        d.service.route("GET", path, 200, std::string(100, 'x'));
        d.observe("answer too large", call);
        d.service.route("GET", path, 200, "{\"code\":0}");
        // Routed anew just before, since the oversized answer would otherwise still be in place.
        d.observe("success", call);
    };
}

// Failures shared by the two uploads that take the login inside the address. The caller supplies
// the upload, so a file and a memory buffer are treated alike.
void ftpQtFailures(Driver& d, const std::function<int(const std::string& address)>& upload)
{
    FtpServer& ftp = d.ftp();
    // The line break is percent-encoded, as it would be in an address. Decoded, it would put a
    // second FTP command behind the file name, so the upload has to refuse it.
    d.observe("control character", [&] { return upload(ftp.addressWithLogin("a%0D%0ADELE b")); });
    d.observe("wrong password",
              [&] { return upload(ftp.addressWithLogin("f.txt", FtpServer::kUser, "wrong")); });
    // Accepts the connection but never speaks, which leads to the time-out of the transfer.
    SilentServer silent;
    d.observe("silent server", [&] { return upload(silent.address("f.txt")); });
}

// Failures shared by the three calls that take user and password as separate arguments.
void curlFailures(Driver& d,
                  const std::function<int(const char* user, const char* pwd, const std::string& address)>& op)
{
    FtpServer& ftp = d.ftp();
    // Here the line break stands unencoded in the address.
    d.observe("control character",
              [&] { return op(FtpServer::kUser, FtpServer::kPassword, ftp.address("a\r\nb")); });
    d.observe("CR LF in the user", [&] { return op("u\r\nDELE x", FtpServer::kPassword, ftp.address("f")); });
    // Beyond Latin-1 such a character would go out as "?"; the server gets no connection at all.
    const size_t before = ftp.connections();
    d.observe("user beyond Latin-1", [&] { return op("用户", FtpServer::kPassword, ftp.address("f")); });
    // The umlauts are part of Latin-1 and the euro sign is not, so that one character decides.
    d.observe("password beyond Latin-1", [&] { return op(FtpServer::kUser, "pässwörd€", ftp.address("f")); });
    // Compares with the count taken before both calls: they have to be refused before the library
    // connects.
    EXPECT_EQ(before, ftp.connections());
    d.observe("refused connection",
              [&]
              {
                  // The port object is a temporary that lives until the return expression is
                  // finished, so the port stays reserved and closed during the whole call.
                  return op(FtpServer::kUser, FtpServer::kPassword,
                            "ftp://127.0.0.1:" + ClosedLoopbackPort().text() + "/missing/f.txt");
              });
}

// Maps a page name to the calls that produce its documented failures. A page without an entry
// makes at() throw in the test, so a new export needs both a page and a driver.
const std::map<QString, Drive>& drivers()
{
    static const std::map<QString, Drive> table = {
        {"quillon",
         [](Driver& d)
         {
             // First, while the store is empty: the FTP calls fail without recording.
             const ClosedLoopbackPort closed;
             // The port is held until the end of this driver. The address is refused at once
             // should a call get as far as connecting.
             const std::string ftp = "ftp://127.0.0.1:" + closed.text() + "/f";
             d.observe("FTP without application object",
                       [&] { return DoUploadFtpFileContent("abc", 3, ftp.c_str()); });
             // An empty store after the failed call confirms that FTP calls do not record. It has
             // to be checked now, before DBInit leaves its own failure there.
             EXPECT_EQ(std::make_pair(0, std::string()), lastError()) << "an FTP call recorded";
             d.observe("no application object", [&] { return DBInit(d.service.url().c_str()); });
             // A stand-in of the other Qt major's Core library, holding its application object.
             QLibrary otherQt(QStringLiteral(QUILLON_OTHER_QT_CORE));
             // Resolved at run time, because linking against the other library would bring its
             // symbols into this process from the start.
             const auto setApplication = reinterpret_cast<void (*)(bool)>(otherQt.resolve("SetApplication"));
             ASSERT_TRUE(setApplication) << otherQt.errorString().toStdString();
             setApplication(true);
             d.observe("application object of the other Qt major",
                       [&] { return DBInit(d.service.url().c_str()); });
             // Has to be withdrawn before the next step, otherwise bind() would fail on the same
             // check that was just observed.
             setApplication(false);
             // From here on the process has its own application object, and DBInit can succeed.
             ensureApp();
             d.bind();
             // The overview documents these codes as one range, so both ends and all values
             // between them are produced.
             for (int code = 1001; code <= 1016; ++code)
             {
                 d.service.route("POST", "/demo/desktop/Select", 200,
                                 "{\"code\":" + std::to_string(code) + ",\"message\":\"服务自己的话\"}");
                 Buffer b(64);
                 d.observe(std::to_string(code), [&]
                           { return DBDoInterface("demo", "desktop", kToken, 1, "{}", b.data(), b.size()); });
             }
         }},
        {"DBInit",
         [](Driver& d)
         {
             // A first successful start makes the log available for the observations that follow.
             d.bind();
             // The program's secret watcher fails it should the password reach the log.
             const std::string withLogin = "http://docs:" + secret("pw-docs-3c9a") +
                                           "@127.0.0.1:" + std::to_string(d.service.port()) + "/";
             d.observe("address with a login", [&] { return DBInit(withLogin.c_str()); });
             // White space alone counts as no address.
             d.observe("blank address", [] { return DBInit("  "); });
             d.observe("refused probe",
                       [&] {
                           return DBInit(
                               ("http://127.0.0.1:" + ClosedLoopbackPort().text() + "/").c_str());
                       });
             // The address is given without a trailing slash while the route lies below /other/,
             // so DBInit has to insert one when it builds the probe.
             exchangeFailures(d, "GET", "/other/getserverlist",
                              [&] { return DBInit(d.url("other").c_str()); });
             // The flag for a whole answer is not set here, so the probe itself is the request
             // that gets cut.
             d.observe("probe cut short", [&] { return DBInit((d.shortBody().url() + "cut/").c_str()); });
             // With the test CA trusted, wronghost and expired have to fail for their own defect
             // and not for an unknown issuer.
             d.trustTestCa();
             for (const char* certificate : kRefusedCertificates)
             {
                 ASSERT_TRUE(d.tls().presentCertificate(identity(certificate)));
                 d.observe(certificate, [&] { return DBInit(d.tls().url().c_str()); });
             }
             // This driver never presents the good certificate to a call, so the total has to be
             // zero and not merely unchanged.
             EXPECT_EQ(0u, d.tls().requestCount()) << "a request reached the service";
         }},
        {"SetHttpTimeOut",
         [](Driver& d)
         {
             d.bind();
             // Observed next to an ordinary value, so the page has to tell what zero does.
             d.observe("zero", [] { return SetHttpTimeOut(0); });
             d.observe("five seconds", [] { return SetHttpTimeOut(5000); });
         }},
        {"DBGetLastError",
         [](Driver& d)
         {
             d.bind();
             char buf[64];
             int code = 0;
             // Has to come first, while the store is still empty.
             d.observe("nothing recorded", [&] { return DBGetLastError(buf, sizeof buf, &code); });
             // Records a failure on purpose, giving the next three calls something to fetch. Its
             // own result is not observed.
             DBGetServerList(nullptr, 0);
             d.observe("null code", [&] { return DBGetLastError(buf, sizeof buf, nullptr); });
             d.observe("null buffer", [&] { return DBGetLastError(nullptr, sizeof buf, &code); });
             // Four bytes are stated although the array has 64, so even a wrong copy would stay
             // inside the array.
             d.observe("short buffer", [&] { return DBGetLastError(buf, 4, &code); });
         }},
        {"DBGetLastErrorEx",
         [](Driver& d)
         {
             d.bind();
             char buf[64];
             // Same sequence as for DBGetLastError, without the case of the null code pointer,
             // which this export does not have.
             d.observe("nothing recorded", [&] { return DBGetLastErrorEx(buf, sizeof buf); });
             DBGetServerList(nullptr, 0);
             d.observe("null buffer", [&] { return DBGetLastErrorEx(nullptr, sizeof buf); });
             d.observe("short buffer", [&] { return DBGetLastErrorEx(buf, 4); });
         }},
        {"DBGetServerList",
         directoryQuery(
             "/getserverlist", [](const char*, const char*, char* b, int n) { return DBGetServerList(b, n); },
             [](Driver& d, Buffer& b)
             { d.observe("small buffer", [&] { return DBGetServerList(b.data(), 15); }); })},
        {"DBGetServerInfo",
         directoryQuery(
             "/demo/info",
             [](const char* s, const char* t, char* b, int n) { return DBGetServerInfo(s, t, b, n); },
             [](Driver& d, Buffer& b)
             {
                 d.observe("null token",
                           [&] { return DBGetServerInfo("demo", nullptr, b.data(), b.size()); });
                 // The token is empty, not null: for this export an empty token is valid, so the
                 // zero size alone is at fault.
                 d.observe("zero size", [&] { return DBGetServerInfo("demo", "", b.data(), 0); });
                 d.observe("dot serid", [&] { return DBGetServerInfo("..", "", b.data(), b.size()); });
                 d.observe("token with LF",
                           [&] { return DBGetServerInfo("demo", "a\nb", b.data(), b.size()); });
             })},
        {"DBGetChannelList",
         directoryQuery(
             "/demo/getchannels",
             [](const char* s, const char*, char* b, int n) { return DBGetChannelList(s, b, n); },
             [](Driver& d, Buffer& b)
             {
                 d.observe("blank serid", [&] { return DBGetChannelList(" ", b.data(), b.size()); });
                 // 8 stands for any size below the minimum of 16.
                 d.observe("small buffer", [&] { return DBGetChannelList("demo", b.data(), 8); });
                 d.observe("dot serid", [&] { return DBGetChannelList(".", b.data(), b.size()); });
             })},
        {"DoGetDBInfo",
         directoryQuery(
             "/demo/info/",
             [](const char* s, const char* t, char* b, int n) { return DoGetDBInfo(s, t, b, n); },
             [](Driver& d, Buffer& b)
             {
                 d.observe("blank serid", [&] { return DoGetDBInfo("", kToken, b.data(), b.size()); });
                 d.observe("blank token", [&] { return DoGetDBInfo("demo", " ", b.data(), b.size()); });
                 // A null buffer with a sufficient size ends in the same refusal as one that is
                 // too small.
                 d.observe("small buffer", [&] { return DoGetDBInfo("demo", kToken, nullptr, 64); });
                 d.observe("dot serid", [&] { return DoGetDBInfo("..", kToken, b.data(), b.size()); });
                 d.observe("token with CR", [&] { return DoGetDBInfo("demo", "a\rb", b.data(), b.size()); });
             })},
        {"DBLogin",
         [](Driver& d)
         {
             // Login follows the pattern of the database operations but takes no token, so it has
             // a driver of its own. The first argument is null throughout.
             d.startUnbound();
             Buffer b(64);
             d.observe("unbound", [&] { return DBLogin(nullptr, "demo", "desktop", b.data(), b.size()); });
             d.bind();
             d.observe("blank serid", [&] { return DBLogin(nullptr, " ", "desktop", b.data(), b.size()); });
             d.observe("blank type", [&] { return DBLogin(nullptr, "demo", nullptr, b.data(), b.size()); });
             d.observe("small buffer", [&] { return DBLogin(nullptr, "demo", "desktop", b.data(), 15); });
             d.observe("dot serid", [&] { return DBLogin(nullptr, "..", "desktop", b.data(), b.size()); });
             d.observe("dot type", [&] { return DBLogin(nullptr, "demo", ".", b.data(), b.size()); });
             const auto call = [&] { return DBLogin(nullptr, "demo", "desktop", b.data(), b.size()); };
             exchangeFailures(d, "POST", "/demo/desktop/login", call);
             peerFailures(d, call);
             answerFaults(d, "/demo/desktop/login", call);
             // secret() registers the token, so the run fails if it reaches the log. This one has
             // 80 characters and does not fit into the 64-byte buffer.
             d.service.route("POST", "/demo/desktop/login", 200,
                             "{\"code\":0,\"token\":\"" + secret(std::string(80, 't')) + "\"}");
             d.observe("token too large", call);
             // Code 0 claims success, yet the field the caller wants is absent; the call must
             // report that and not return an empty token.
             d.service.route("POST", "/demo/desktop/login", 200, "{\"code\":0}");
             d.observe("no token", call);
             d.service.route("POST", "/demo/desktop/login", 200,
                             "{\"code\":0,\"token\":\"" + secret("tk-docs-login-77a1") + "\"}");
             d.observe("success", call);
         }},
        {"DBDoInterface", dbOperation([](const char* s, const char* t, const char* k, const char* p, char* b,
                                         int n) { return DBDoInterface(s, t, k, 1, p, b, n); })},
        {"DBDoInterfaceEx",
         dbOperation([](const char* s, const char* t, const char* k, const char* p, char* b, int n)
                     { return DBDoInterfaceEx(s, t, k, 1, p, b, n, false); })},
        {"DBDoProgressInterface",
         dbOperation([](const char* s, const char* t, const char* k, const char* p, char* b, int n)
                     { return DBDoProgressInterface(s, t, k, 1, p, b, n, nullptr, nullptr); })},
        {"DoGetHttpFileSize",
         [](Driver& d)
         {
             d.bind();
             // A complete address with another scheme, refused by its prefix and not for want of a
             // peer.
             d.observe("not http", [] { return DoGetHttpFileSize("ftp://127.0.0.1/f"); });
             d.service.route("GET", "/files/gone", 404, "");
             d.observe("404 answer", [&] { return DoGetHttpFileSize(d.url("files/gone").c_str()); });
             d.service.route("GET", "/files/f", 200, "abc");
             d.observe("success", [&] { return DoGetHttpFileSize(d.url("files/f").c_str()); });
             // The test CA is not trusted in this driver. A self-signed certificate has to be
             // refused under the ordinary configuration.
             ASSERT_TRUE(d.tls().presentCertificate(identity("selfsigned")));
             d.observe("untrusted certificate",
                       [&] { return DoGetHttpFileSize((d.tls().url() + "files/f").c_str()); });
             // The fixed 10 s time-out, against a peer that never answers.
             SilentServer silent;
             // The time-out set through SetHttpTimeOut does not apply to this call, so the
             // observation takes the full ten seconds.
             d.observe("silent server",
                       [&] {
                           return DoGetHttpFileSize(
                               ("http://127.0.0.1:" + std::to_string(silent.port()) + "/f").c_str());
                       });
         }},
        {"DoGetHttpFileContent",
         [](Driver& d)
         {
             d.bind();
             Buffer b(64);
             // A null address falls under the same check as one with the wrong scheme.
             d.observe("not http", [&] { return DoGetHttpFileContent(nullptr, b.data(), b.size()); });
             d.observe("small buffer",
                       [&] { return DoGetHttpFileContent(d.url("f").c_str(), b.data(), 15); });
             d.service.route("GET", "/files/gone", 404, "");
             d.observe("404 answer",
                       [&] { return DoGetHttpFileContent(d.url("files/gone").c_str(), b.data(), b.size()); });
             // 64 bytes for a buffer of 64: the content must be smaller than the buffer, as with
             // the directory queries.
             d.service.route("GET", "/files/big", 200, std::string(64, 'x'));
             d.observe("body too large",
                       [&] { return DoGetHttpFileContent(d.url("files/big").c_str(), b.data(), b.size()); });
             d.service.route("GET", "/files/f", 200, "abc");
             d.observe("success",
                       [&] { return DoGetHttpFileContent(d.url("files/f").c_str(), b.data(), b.size()); });
             // Points to the path that answers 404, so the call fails and its failure lines are
             // written for an address with a password in it.
             const std::string withLogin = "http://docs:" + secret("pw-docs-81e0") +
                                           "@127.0.0.1:" + std::to_string(d.service.port()) + "/files/gone";
             d.observe("address with a login",
                       [&] { return DoGetHttpFileContent(withLogin.c_str(), b.data(), b.size()); });
             // No DBInit is involved because the call takes a full address, so the very first
             // request to this server is cut.
             d.observe("body cut short",
                       [&] {
                           return DoGetHttpFileContent((d.shortBody().url() + "files/f").c_str(), b.data(),
                                                       b.size());
                       });
             ASSERT_TRUE(d.tls().presentCertificate(identity("selfsigned")));
             d.observe(
                 "untrusted certificate", [&]
                 { return DoGetHttpFileContent((d.tls().url() + "files/f").c_str(), b.data(), b.size()); });
             SilentServer silent;
             d.observe("silent server",
                       [&]
                       {
                           return DoGetHttpFileContent(
                               ("http://127.0.0.1:" + std::to_string(silent.port()) + "/f").c_str(), b.data(),
                               b.size());
                       });
         }},
        {"DoUploadFtpFile",
         [](Driver& d)
         {
             d.bind();
             // The folder is removed with its content when the driver ends.
             QTemporaryDir local;
             const std::string file = local.filePath(QStringLiteral("report.txt")).toStdString();
             // Creates an empty file; the temporary QFile closes it at the end of the statement.
             QFile(QString::fromStdString(file)).open(QIODevice::WriteOnly);
             ftpQtFailures(d, [&](const std::string& a) { return DoUploadFtpFile(file.c_str(), a.c_str()); });
             const std::string address = d.ftp().addressWithLogin("f.txt");
             // The server and the login are valid here, so the local path is the one thing that
             // can fail.
             d.observe("missing local file",
                       [&] { return DoUploadFtpFile((file + ".gone").c_str(), address.c_str()); });
             // The path exists but cannot be read as a file, which is a different case from a
             // missing one.
             d.observe("directory",
                       [&] { return DoUploadFtpFile(local.path().toUtf8().constData(), address.c_str()); });
         }},
        {"DoUploadFtpFileContent",
         [](Driver& d)
         {
             d.bind();
             // No local file is involved, so the shared failures are the whole list for this
             // export.
             ftpQtFailures(d,
                           [](const std::string& a) { return DoUploadFtpFileContent("abc", 3, a.c_str()); });
         }},
        {"DoCurlUploadFtpFile",
         [](Driver& d)
         {
             d.bind();
             QTemporaryDir local;
             const std::string file = local.filePath(QStringLiteral("a.bin")).toStdString();
             QFile f(QString::fromStdString(file));
             f.open(QIODevice::WriteOnly);
             f.write("abc");
             // Closing writes out what QFile still buffers. Without it the upload could find an
             // empty file.
             f.close();
             curlFailures(d, [&](const char* u, const char* p, const std::string& a)
                          { return DoCurlUploadFtpFile(u, p, file.c_str(), a.c_str()); });
             d.observe("missing local file",
                       [&]
                       {
                           return DoCurlUploadFtpFile(FtpServer::kUser, FtpServer::kPassword,
                                                      (file + ".gone").c_str(), d.ftp().address("f").c_str());
                       });
             // The folder d was not made beforehand, so success here includes creating the missing
             // folder on the server.
             d.observe("success",
                       [&]
                       {
                           return DoCurlUploadFtpFile(FtpServer::kUser, FtpServer::kPassword, file.c_str(),
                                                      d.ftp().address("d/f").c_str());
                       });
         }},
        {"DoCurlUploadFtpFileContent",
         [](Driver& d)
         {
             d.bind();
             curlFailures(d, [](const char* u, const char* p, const std::string& a)
                          { return DoCurlUploadFtpFileContent(u, p, "abc", 3, a.c_str()); });
             // Three bytes from memory, again into a folder that does not exist yet.
             d.observe("success",
                       [&]
                       {
                           return DoCurlUploadFtpFileContent(FtpServer::kUser, FtpServer::kPassword, "abc", 3,
                                                             d.ftp().address("d/f").c_str());
                       });
         }},
        {"DoCurlDeleteFtpFile",
         [](Driver& d)
         {
             d.bind();
             curlFailures(d, [](const char* u, const char* p, const std::string& a)
                          { return DoCurlDeleteFtpFile(u, p, a.c_str()); });
             // Unlike the uploads, a delete needs its target to be there.
             d.ftp().makeDir("d");
             d.ftp().write("d/f", "abc");
             d.observe("success",
                       [&] {
                           return DoCurlDeleteFtpFile(FtpServer::kUser, FtpServer::kPassword,
                                                      d.ftp().address("d/f").c_str());
                       });
         }},
        {"DoWord2Pyjc",
         [](Driver& d)
         {
             d.bind();
             // Its 16 bytes lie above the minimum of 9 and below the length of the result that is
             // meant not to fit.
             char buf[16];
             d.observe("null text", [&] { return DoWord2Pyjc(nullptr, buf, sizeof buf); });
             // The array is larger than the stated size, so the refusal has to come from the
             // number 8 alone.
             d.observe("under 9 bytes", [&] { return DoWord2Pyjc("汉字", buf, 8); });
             // 26 letters give a result longer than 16 bytes, while the size passes the first
             // check.
             d.observe("result too large",
                       [&] { return DoWord2Pyjc("abcdefghijklmnopqrstuvwxyz", buf, sizeof buf); });
             d.observe("success", [&] { return DoWord2Pyjc("汉字", buf, sizeof buf); });
         }},
    };
    return table;
}

TEST(ReferencePages, TheOverviewTellsWhatEveryCallShares)
{
    // Section names are matched exactly, so renaming a heading on the page fails here.
    const std::map<QString, QString> s = sections(readFile(pagePath(QStringLiteral("quillon"))));
    for (const char* want : {"NAME", "SYNOPSIS", "DESCRIPTION", "ERRORS", "SEE ALSO"})
        EXPECT_EQ(1u, s.count(QString::fromLatin1(want))) << "no section " << want;
    // at() throws for a missing key; the empty text lets the test go on and name the missing
    // subsections as well.
    const QString description =
        s.count(QStringLiteral("DESCRIPTION")) ? s.at(QStringLiteral("DESCRIPTION")) : QString();
    // Line breaks on both sides make this match a complete heading and not the same words in
    // running text. A blank line between "## DESCRIPTION" and the first subsection supplies the
    // leading one.
    for (const char* want : {"Start-up", "The application object", "Buffers and their size rules",
                             "The last-error store", "Logging", "Threads", "Windows"})
        EXPECT_TRUE(
            description.contains(QStringLiteral("\n### ") + QString::fromLatin1(want) + QLatin1Char('\n')))
            << "no subsection " << want;
}

TEST(ReferencePages, EveryExportHasItsPageWithTheHeadersPrototype)
{
    QStringList pages = pageNames();
    // The overview is no export and is taken out before the two lists are compared.
    ASSERT_TRUE(pages.removeOne(QStringLiteral("quillon"))) << "no overview page";
    // Sorted again with the same rule as exportNames(), since the order of a folder listing can
    // differ from it.
    pages.sort();
    const QStringList exports = exportNames();
    // Guards the comparison below against a pattern that suddenly finds nothing. An added or
    // removed export has to change this number.
    ASSERT_EQ(20, exports.size());
    EXPECT_EQ(exports, pages);

    const QString header = readFile(QStringLiteral(QUILLON_HEADER));
    const QString overview = readFile(pagePath(QStringLiteral("quillon")));
    for (const QString& name : exports)
    {
        SCOPED_TRACE(u8(name));
        const QString page = readFile(pagePath(name));
        // Not const, because the lookups below use operator[], which yields empty text for a
        // missing section instead of throwing.
        std::map<QString, QString> s = sections(page);
        EXPECT_TRUE(page.startsWith(QStringLiteral("# ") + name + QStringLiteral("(3)\n")));
        for (const char* want :
             {"NAME", "SYNOPSIS", "DESCRIPTION", "RETURN VALUE", "ERRORS", "LOGGING", "EXAMPLE", "SEE ALSO"})
            EXPECT_EQ(1u, s.count(QString::fromLatin1(want))) << "no section " << want;
        EXPECT_TRUE(s.count(QStringLiteral("NAME")) &&
                    s.at(QStringLiteral("NAME")).trimmed().startsWith(name + QStringLiteral(" - ")));

        // The text may run over several lines but not over a semicolon, which keeps the match
        // inside one declaration. The word boundary and the parenthesis pin the name, so
        // DBGetLastError does not find DBGetLastErrorEx.
        const QRegularExpression declaration(QStringLiteral("QUILLON_API ([^;]*\\b") + name +
                                             QStringLiteral("\\([^;]*\\));"));
        const QString expected = simplified(declaration.match(header).captured(1));
        // Two empty strings would compare equal, so an unmatched header declaration has to stop
        // the test here.
        ASSERT_FALSE(expected.isEmpty());
        const QRegularExpression inPage(QStringLiteral("^[\\w ]+\\b") + name + QStringLiteral("\\([^;]*\\);"),
                                        QRegularExpression::MultilineOption);
        // The page's prototype is captured with its semicolon and the header's without, hence
        // chopped(1).
        EXPECT_EQ(u8(expected),
                  u8(simplified(inPage.match(s[QStringLiteral("SYNOPSIS")]).captured(0)).chopped(1)));

        // Links go to pages that exist; the overview links to every page.
        auto links = QRegularExpression(QStringLiteral("\\]\\((\\w+)\\.md\\)")).globalMatch(page);
        while (links.hasNext())
        {
            const QString target = links.next().captured(1);
            EXPECT_TRUE(QFile::exists(pagePath(target))) << u8(target);
        }
        // The links have to work in both directions: from the page to the overview, and from the
        // overview to the page.
        EXPECT_TRUE(s[QStringLiteral("SEE ALSO")].contains(QStringLiteral("[quillon(3)](quillon.md)")));
        EXPECT_TRUE(sections(overview)[QStringLiteral("SEE ALSO")].contains(QStringLiteral("(") + name +
                                                                            QStringLiteral(".md)")));
    }
}

// The parameter is a page name, so each page shows up as a test of its own.
class FailureTable : public ::testing::TestWithParam<const char*>
{
};

TEST_P(FailureTable, IsWhatTheLibraryRecordsOrLogs)
{
    // Checks in both directions: what the calls did must be on the page, and what the page lists
    // must have been done by a call.
    const QString name = QString::fromLatin1(GetParam());
    const std::vector<Row> rows = failureRows(name);
    // Only the overview begins without the application object.
    if (name != QLatin1String("quillon"))
        ensureApp();
    Driver d;
    // at() throws for a page that has no driver, which fails the test for that page.
    drivers().at(name)(d);
    ASSERT_FALSE(d.seen.empty());
    // Row numbers that some observation matched.
    std::set<size_t> used;
    for (const Observation& o : d.seen)
    {
        bool found = false;
        // Goes through all rows without stopping at the first hit, because an observation may fit
        // a specific row and a general one, and both then count as produced.
        for (size_t i = 0; i < rows.size(); ++i)
        {
            if (matches(rows[i], o))
            {
                used.insert(i);
                found = true;
            }
        }
        // A failure the page does not list, or one listed with another code or text.
        EXPECT_TRUE(found || (!o.recorded && o.logged.isEmpty())) << "not on the page: " << o.describe();
    }
    // A row left over describes a failure that no call brought about: either the page is out of
    // date or the driver lacks a situation.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(used.count(i)) << "no call produced: " << u8(rows[i].describe());

    // Each line of the logging table was written at its level by one of the calls.
    for (const auto& line : loggedLines(name))
    {
        bool found = false;
        // Searches the log of the whole run and not a single call, since the logging table also
        // lists lines of successful calls, which observe() does not collect.
        for (const VesperRecord& r : d.log.records())
            found =
                found || (r.level == line.first && textMatches(line.second, QString::fromStdString(r.text)));
        EXPECT_TRUE(found) << "never logged at level " << line.first << ": " << u8(line.second);
    }
}

std::vector<const char*> pageParams()
{
    // The parameters are bare pointers into these strings, so the strings need static life.
    static std::vector<std::string> names;
    std::vector<const char*> out;
    for (const QString& n : pageNames())
        names.push_back(n.toStdString());
    // A separate loop on purpose: growing the vector moves its strings, and pointers taken while
    // it was still being filled could dangle.
    for (const std::string& n : names)
        out.push_back(n.c_str());
    return out;
}

// The page name doubles as the test name, which works because the names consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Pages, FailureTable, ::testing::ValuesIn(pageParams()),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param); });

// The examples, run as a host would: application object first, fixtures on loopback.
class Example : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // DBInit refuses to run without an application object, and the examples call it
        // themselves.
        ensureApp();
        // Answers the probe of every example that connects, and is the listing that print_services
        // has to print.
        service.route("GET", "/getserverlist", 200,
                      "{\"code\":0,\"data\":[{\"serid\":\"demo\",\"name\":\"演示\"}]}");
    }
    void bind() { ASSERT_EQ(0, DBInit(service.url().c_str())); }
    // Runs one example, returns what it printed and checks its result. On a mismatch both the
    // output and the last error are shown, as the examples print their failures themselves.
    std::string run(const std::function<int()>& example, int expected = 0)
    {
        ::testing::internal::CaptureStdout();
        const int rc = example();
        // The examples write through C streams, whose buffer has to be emptied before the captured
        // text is read.
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(expected, rc) << out << lastError().second;
        return out;
    }

    FakeService service;
    // Registered as a secret, so the log must not show it even though the examples pass it around.
    const std::string token = secret("tk-example-6a02d1");
};

TEST_F(Example, ModuleAndErrors)
{
    // A successful connection prints nothing.
    EXPECT_EQ("", run([&] { return connect_service(service.url().c_str()); }));
    run([&] { return connect_with_timeout(service.url().c_str()); });
    // Leaves a known failure with code -2 in the store for report_last_error() to fetch.
    DBGetServerInfo(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ("bind: error -2: 获取服务端信息失败，参数无效!\n",
              run([] { return report_last_error("bind"); }, -2));
    // The service says "wrong", but the example has to print the library's fixed text for code
    // 1003.
    service.route("POST", "/demo/desktop/login", 200, "{\"code\":1003,\"message\":\"wrong\"}");
    char buf[64] = {0};
    EXPECT_EQ(1003, DBLogin(nullptr, "demo", "desktop", buf, sizeof buf));
    EXPECT_EQ("refused: 用户或密码有误，登录失败!\n", run([] { return login_refused(); }, 1));
}

TEST_F(Example, DirectoryQueriesAndLogin)
{
    // Has to stay equal to the body routed in SetUp().
    const std::string list = "{\"code\":0,\"data\":[{\"serid\":\"demo\",\"name\":\"演示\"}]}";
    EXPECT_EQ(list + "\n", run([&] { return print_services(service.url().c_str()); }));
    service.route("GET", "/demo/info", 200, "{\"code\":0,\"data\":{\"serid\":\"demo\"}}");
    EXPECT_EQ("{\"code\":0,\"data\":{\"serid\":\"demo\"}}\n",
              run([&] { return print_service_info(service.url().c_str()); }));
    service.route("GET", "/demo/getchannels", 200, "{\"code\":0,\"data\":[{\"id\":\"desktop\"}]}");
    EXPECT_EQ("{\"code\":0,\"data\":[{\"id\":\"desktop\"}]}\n",
              run([&] { return print_channels(service.url().c_str()); }));
    service.route("POST", "/demo/desktop/login", 200, "{\"code\":0,\"token\":\"" + token + "\"}");
    char got[64] = {0};
    // The example reports the length of the token and not the token, so nothing secret reaches its
    // output.
    EXPECT_EQ("logged in, token of " + std::to_string(token.size()) + " bytes\n",
              run([&] { return login_demo(service.url().c_str(), got, sizeof got); }));
    // One side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(token, got);
    service.route("GET", "/demo/info/", 200, "{\"code\":0,\"data\":{\"tables\":[\"customers\"]}}");
    EXPECT_EQ("{\"code\":0,\"data\":{\"tables\":[\"customers\"]}}\n",
              run([&] { return print_database(token.c_str()); }));
    EXPECT_EQ(token, service.last("/demo/info/").header("Token"));
}

TEST_F(Example, DatabaseOperations)
{
    bind();
    const std::string rows = "{\"code\":0,\"data\":[{\"id\":1,\"name\":\"张三\"}]}";
    service.route("POST", "/demo/desktop/Select", 200, rows);
    EXPECT_EQ(rows + "\n", run([&] { return select_customers(token.c_str()); }));
    // The query value has to travel as plain UTF-8 in the request body; written as an escape
    // sequence it would not be found.
    EXPECT_NE(std::string::npos, service.last("/demo/desktop/Select").body.find("北京"));
    service.route("POST", "/demo/desktop/Insert", 200, "{\"code\":0,\"affected\":1,\"lastInsertId\":6}");
    EXPECT_EQ("{\"code\":0,\"affected\":1,\"lastInsertId\":6}\n",
              run([&] { return add_customer(token.c_str()); }));
    // Three operations, three last path segments: a wrong operation number in an example would
    // miss its route.
    service.route("POST", "/demo/desktop/BatchTransaction", 200, "{\"code\":0,\"results\":[]}");
    EXPECT_EQ("{\"code\":0,\"results\":[]}\n", run([&] { return run_transaction(token.c_str()); }));
    EXPECT_EQ(token, service.last("/demo/desktop/BatchTransaction").header("Token"));
}

TEST_F(Example, HttpFiles)
{
    service.route("GET", "/files/report.txt", 200, "第一行\n");
    const std::string address = service.url() + "files/report.txt";
    // Three characters of three bytes each and the line break make 10, so the size is counted in
    // bytes.
    EXPECT_EQ("10 bytes\n", run([&] { return print_file_size(address.c_str()); }));
    // The content is printed as it is, without the line break the query examples add.
    EXPECT_EQ("第一行\n", run([&] { return print_file(address.c_str()); }));
}

TEST_F(Example, FtpTransfers)
{
    FtpServer ftp;
    // Stops early with the server's own message if it could not start.
    ASSERT_EQ("", ftp.problem());
    QTemporaryDir local;
    const std::string file = local.filePath(QStringLiteral("report.txt")).toStdString();
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("report\n");
    // Closed so that the content is on disk before the examples open the file by name.
    f.close();

    run([&] { return upload_report(file.c_str(), ftp.addressWithLogin("report.txt").c_str()); });
    // Read back from the server's side, which proves the transfer and not merely the return value.
    EXPECT_EQ("report\n", ftp.read("report.txt"));
    run([&] { return upload_note(ftp.addressWithLogin("note.txt").c_str()); });
    EXPECT_EQ("盘点完成\n", ftp.read("note.txt"));
    // Neither in nor in/2026 exists on the server, so the upload has to create both levels.
    run(
        [&]
        {
            return upload_archive(FtpServer::kUser, FtpServer::kPassword, file.c_str(),
                                  ftp.address("in/2026/report.txt").c_str());
        });
    EXPECT_EQ("report\n", ftp.read("in/2026/report.txt"));
    // The file written here is also the target of the delete further down; the order of the two
    // matters.
    run(
        [&] {
            return upload_generated(FtpServer::kUser, FtpServer::kPassword,
                                    ftp.address("out/report.csv").c_str());
        });
    EXPECT_EQ("date,total\n2026-12-24,42\n", ftp.read("out/report.csv"));
    // The delete prints nothing of its own: no directory listing reaches the host's output.
    EXPECT_EQ("", run(
                      [&] {
                          return remove_remote(FtpServer::kUser, FtpServer::kPassword,
                                               ftp.address("out/report.csv").c_str());
                      }));
    // Together with the check of the content above, this shows that the file existed and is now
    // gone.
    EXPECT_FALSE(ftp.isFile("out/report.csv"));
}

TEST_F(Example, PinyinInitials)
{
    // Six characters give six capital letters, one for the initial of each reading.
    EXPECT_EQ("汉字拼音简称 -> HZPYJC\n", run([] { return print_initials("汉字拼音简称"); }));
}
} // namespace

int main(int argc, char** argv)
{
    // Watching begins before the first test so that a secret used by any of them is covered.
    secrets::startWatching();
    ::testing::InitGoogleTest(&argc, argv);
    // Takes the result of the tests and returns the exit code, so a leaked secret can fail the run
    // even if the tests passed.
    return secrets::finish(RUN_ALL_TESTS());
}
