// quillon-devservice run as the real program on a loopback port, spoken to over HTTP.
#include "testcerts.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The tests start the service program as a child process, read its address from the first line it
// prints and talk to it over HTTP or HTTPS. Child owns the process and its pipes, with a
// PipeReader draining standard error, and Service turns the listening line into a port, a scheme
// and clients. Post and Get pass replies through ParseBody, and the tests judge the code field
// with CodeOf. DevServiceTest gives each test a fresh service with newly seeded data and a desktop
// token, so row counts start from known numbers. Stop() must come before ErrorText() wherever the
// complete log matters.
extern char** environ;

namespace
{
using Json = nlohmann::json;
using namespace nlohmann::literals;

const char* const kProgram = QUILLON_DEVSERVICE_PROGRAM;
// Sent with the posts, and also the exact Content-Type that the service's own answers are compared
// with.
const char* const kJsonType = "application/json;charset=utf-8";

// An empty text gives false, so a port that passes the digit check has at least one digit for
// std::stoi.
bool AllOf(const std::string& text, const char* allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// Reads a file descriptor to its end on a thread of its own, so the child never blocks on a full pipe.
class PipeReader
{
public:
    explicit PipeReader(int fd) : m_fd(fd), m_thread([this]() { Pump(); }) {}
    // Joins before closing: a descriptor closed under a running read could be reused by another
    // open file. The join returns once the writing side has ended, so the child has to be gone by
    // then.
    ~PipeReader()
    {
        Finish();
        ::close(m_fd);
    }
    // Everything read so far; complete once the writer has exited.
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    // Waits until the writer has closed its end.
    void Finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Pump()
    {
        char buf[4096];
        while (true)
        {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            // A signal that interrupts the read is no end of data, so the read is repeated. A
            // result of 0 means the writer is gone and, like a real error, ends the thread.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            // Locked just for the append and not during the read, which may block for as long as
            // the child is quiet. Text() can therefore be called while the service runs.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(buf, static_cast<size_t>(n));
        }
    }

    int m_fd;
    std::mutex m_mutex;
    std::string m_text;
    // Declared last because members are built in this order: Pump() starts at once and uses the
    // descriptor, the mutex and the text.
    std::thread m_thread;
};

// The program as a child process with its standard output and error on pipes.
class Child
{
public:
    explicit Child(const std::vector<std::string>& args)
    {
        int out[2];
        int err[2];
        // O_CLOEXEC keeps these descriptors out of other children. A second service that inherited
        // a writing end would hold the pipe open, and the reader would not see its end when the
        // first one exits.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made as descriptors 1 and 2 do not carry the close-on-exec flag, so they are
        // what the child keeps as its output and error.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> ptrs;
        // posix_spawn wants writable char pointers. They point into the strings of argv, so argv
        // must not be changed after this loop.
        for (std::string& a : argv)
            ptrs.push_back(&a[0]);
        ptrs.push_back(nullptr);
        // Passes on the environment as it is now, including a TMPDIR set by ScopedTempFolder. On
        // failure the pid may hold anything, so it is set to -1, which Stop() and the destructor
        // take as no child.
        if (posix_spawn(&m_pid, kProgram, &actions, nullptr, ptrs.data(), environ) != 0)
            m_pid = -1;
        // The two closes after this are needed for reading to end: as long as the parent held a
        // writing end itself, RestOfOutput() and PipeReader would wait forever.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_outFd = out[0];
        // Standard error is drained all the time because the service logs there while tests run.
        // Standard output has no thread and is read by FirstLine() and RestOfOutput() when a test
        // asks.
        m_err.reset(new PipeReader(err[0]));
    }

    ~Child()
    {
        // Reached with a live child when a test ends early, for example after a failed ASSERT.
        // Killing it here leaves no process behind and lets the reader thread end.
        if (m_pid > 0)
            Stop(SIGKILL);
        if (m_outFd >= 0)
            ::close(m_outFd);
    }

    // The first line of standard output, waiting at most timeoutMs; empty if none came.
    std::string FirstLine(int timeoutMs = 10000)
    {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            pollfd p{m_outFd, POLLIN, 0};
            // Waits in slices of 100 ms so that the deadline is looked at again even when the
            // child prints nothing.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            // One byte at a time, so nothing after the newline is taken away from a later
            // RestOfOutput().
            char c;
            if (::read(m_outFd, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        // Text without a newline is dropped, both when time runs out and when the output ends, so
        // callers get a complete line or nothing.
        return std::string();
    }

    // Everything left on standard output, up to its end.
    std::string RestOfOutput()
    {
        std::string text;
        char buf[4096];
        ssize_t n;
        // Blocks until the child closes its output, so it suits a program that ends by itself or
        // has been told to stop.
        while ((n = ::read(m_outFd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }

    // Sends the signal (none: just waits) and returns the exit status, or -1 when killed by a signal.
    int Stop(int signal = 0)
    {
        // A child that was already waited for keeps its recorded status, so Stop() can be called
        // again, also by the destructor.
        if (m_pid <= 0)
            return m_status;
        if (signal)
            ::kill(m_pid, signal);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        // The system may give the number of a finished process to a new one, so it is forgotten
        // before a later call could send it a signal.
        m_pid = -1;
        // A service that handles SIGTERM and returns gives its own exit status here. One that
        // simply dies of the signal gives -1, which is how the tests tell an orderly stop from a
        // kill.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Waits for the reader thread, so that ErrorText() is complete as soon as Stop() has
        // returned.
        m_err->Finish();
        return m_status;
    }

    std::string ErrorText() { return m_err->Text(); }
    // Also false after Stop(), because the pid is cleared there.
    bool Spawned() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_status = -1;
    std::unique_ptr<PipeReader> m_err;
};

// A running service on 127.0.0.1 with a port the system chose.
class Service
{
public:
    explicit Service(std::vector<std::string> extra = {})
    {
        // Port 0 lets the system pick a free one, so several services can run side by side. The
        // real port is known from the listening line alone.
        extra.insert(extra.begin(), {"--listen", "127.0.0.1:0"});
        m_child.reset(new Child(extra));
        m_line = m_child->FirstLine();
        for (const std::string scheme : {"http", "https"})
        {
            const std::string prefix = "listening on " + scheme + "://127.0.0.1:";
            if (m_line.compare(0, prefix.size(), prefix) == 0 && m_line.size() > prefix.size() + 1 &&
                m_line.back() == '/')
            {
                const std::string port = m_line.substr(prefix.size(), m_line.size() - prefix.size() - 1);
                // At most five digits keeps std::stoi within range. If the line does not fit, the
                // port stays 0 and Up() is false.
                if (AllOf(port, "0123456789") && port.size() <= 5)
                    m_port = std::stoi(port);
                m_scheme = scheme;
            }
        }
    }

    // To be asserted before Client() is used: without a port the client would be built for port 0.
    bool Up() const { return m_port > 0; }
    int Port() const { return m_port; }
    // "http" or "https", as the listening line says.
    const std::string& Scheme() const { return m_scheme; }
    const std::string& Line() const { return m_line; }
    Child& Process() { return *m_child; }
    // A client of the announced scheme; over HTTPS it verifies the certificate against caFile.
    std::unique_ptr<httplib::Client> Client(const std::string& caFile = std::string()) const
    {
        // The scheme in the address decides whether the client speaks plain HTTP or TLS.
        std::unique_ptr<httplib::Client> client(
            new httplib::Client(m_scheme + "://127.0.0.1:" + std::to_string(m_port)));
        // Longer than the longest pause sleep_ms allows, 10 seconds, so a slow statement does not
        // look like a missing answer.
        client->set_read_timeout(std::chrono::seconds(20));
        if (m_scheme == "https")
        {
            client->set_ca_cert_path(caFile.c_str());
            client->enable_server_certificate_verification(true);
        }
        return client;
    }

private:
    std::unique_ptr<Child> m_child;
    std::string m_line;
    std::string m_scheme;
    int m_port = 0;
};

// Expects status 200 even for refused requests, since the service reports those in the code field
// of the body. The third argument of parse turns exceptions off: bad JSON becomes a value that is
// no object and is reported as a test failure. Without any answer it returns null, which CodeOf()
// copes with.
Json ParseBody(const httplib::Result& res)
{
    if (!res)
    {
        ADD_FAILURE() << "no answer: " << httplib::to_string(res.error());
        return Json();
    }
    EXPECT_EQ(200, res->status) << res->body;
    Json body = Json::parse(res->body, nullptr, false);
    EXPECT_TRUE(body.is_object()) << res->body;
    return body;
}

Json Post(httplib::Client& client, const std::string& path, const std::string& body, const std::string& token = "")
{
    httplib::Headers headers;
    // An empty token means no Token header at all, which is how the tests provoke the code for a
    // missing token.
    if (!token.empty())
        headers.emplace("Token", token);
    return ParseBody(client.Post(path.c_str(), headers, body, kJsonType));
}

// Serializes the body and goes on to the text overload. Malformed bodies have to be passed to that
// one directly.
Json Post(httplib::Client& client, const std::string& path, const Json& body, const std::string& token = "")
{
    return Post(client, path, body.dump(), token);
}

Json Get(httplib::Client& client, const std::string& path, const std::string& token = "")
{
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Token", token);
    return ParseBody(client.Get(path.c_str(), headers));
}

// Returns -12345 when the code is absent or no whole number, a value that no test expects, so a
// broken reply cannot be taken for success or for a certain refusal.
int CodeOf(const Json& reply)
{
    return reply.is_object() && reply.contains("code") && reply["code"].is_number_integer() ? reply["code"].get<int>()
                                                                                              : -12345;
}

// The client type goes into the path as given, so a caller can pass it percent-encoded. The result
// is empty when the reply has no token, and a caller that needs one has to check.
std::string Login(httplib::Client& client, const std::string& type = "desktop")
{
    const Json reply = Post(client, "/demo/" + type + "/login", Json{{"clientIp", "127.0.0.1"}});
    EXPECT_EQ(0, CodeOf(reply)) << reply.dump();
    return reply.value("token", std::string());
}

// Always an array, even for two texts (which a braced list would turn into an object).
template <class... T>
Json Args(T&&... values)
{
    return Json::array({Json(std::forward<T>(values))...});
}

// Without params the list is an empty array, which fits a statement that has no placeholders.
Json Statement(const std::string& sql, const Json& params = Json::array())
{
    return Json{{"sql", sql}, {"params", params}};
}

class DevServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // No --db is given, so the service works on a temporary database seeded with 5 customers
        // and 4 orders. What one test changes cannot reach the next.
        m_service.reset(new Service());
        ASSERT_TRUE(m_service->Up()) << "first line: " << m_service->Line() << "\n" << m_service->Process().ErrorText();
        m_client = m_service->Client();
        m_token = Login(*m_client);
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests can count on
        // a client and a token.
        ASSERT_FALSE(m_token.empty());
    }

    // The token belongs to the client type desktop and the path has to name the same type:
    // TokensAreCheckedForPresenceOriginAndClientType shows that another one is refused.
    Json Run(const std::string& operation, const Json& body)
    {
        return Post(*m_client, "/demo/desktop/" + operation, body, m_token);
    }

    Json RunText(const std::string& operation, const std::string& body)
    {
        return Post(*m_client, "/demo/desktop/" + operation, body, m_token);
    }

    // The table name becomes part of the SQL text, since a placeholder can stand for a value but
    // not for a name. Callers pass fixed names.
    long long Count(const std::string& table)
    {
        const Json reply = Run("Select", Statement("SELECT count(*) AS n FROM " + table));
        EXPECT_EQ(0, CodeOf(reply)) << reply.dump();
        // The pointer reaches data[0].n in one step and yields the default when a part of the way
        // is missing. The result is then -1, which no expected count equals.
        const Json n = reply.value("/data/0/n"_json_pointer, Json());
        return n.is_number_integer() ? n.get<long long>() : -1;
    }

    std::unique_ptr<Service> m_service;
    std::unique_ptr<httplib::Client> m_client;
    std::string m_token;
};

// For command lines that make the program end by itself; a service that went on running would
// block it. Output is read to its end before the wait, so a child with much to print cannot get
// stuck on a full pipe, and the error text is fetched after Stop() has completed it.
int RunToEnd(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    Child child(args);
    EXPECT_TRUE(child.Spawned());
    out = child.RestOfOutput();
    const int status = child.Stop();
    err = child.ErrorText();
    return status;
}

TEST(DevServiceCommandLine, HelpAndUsageErrors)
{
    std::string out;
    std::string err;
    EXPECT_EQ(0, RunToEnd({"--help"}, out, err));
    EXPECT_EQ(0u, out.find("Usage: quillon-devservice [--listen HOST:PORT] [--db FILE] [--token-ttl SECONDS]\n"
                           "                          [--tls-cert FILE --tls-key FILE] [--help] [--version]\n"))
        << out;

    // Each line is a usage error with exit status 2, the usage on standard error and nothing on
    // standard output. Among them are a port above 65535, an empty host, a lifetime of 0 or with
    // trailing letters, an option without its value, and a certificate or key without the other.
    // An empty file name counts as not given.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--listen", "nocolon"},
        {"--listen", "127.0.0.1:70000"},
        {"--listen", ":80"},
        {"--token-ttl", "0"},
        {"--token-ttl", "1x"},
        {"--db"},
        {"extra"},
        {"--tls-cert", "server.pem"},
        {"--tls-key", "server.key"},
        {"--tls-cert", "", "--tls-key", "server.key"},
    };
    for (const auto& args : bad)
    {
        EXPECT_EQ(2, RunToEnd(args, out, err)) << args[0];
        EXPECT_TRUE(out.empty()) << args[0];
        EXPECT_NE(std::string::npos, err.find("Usage:")) << args[0];
    }
}

TEST(DevServiceLifecycle, AnnouncesItsPortAndStopsCleanlyOnSignal)
{
    for (int signal : {SIGTERM, SIGINT})
    {
        Service service;
        ASSERT_TRUE(service.Up()) << service.Line();
        EXPECT_NE(0, service.Port());
        auto client = service.Client();
        EXPECT_EQ(0, CodeOf(Get(*client, "/getserverlist")));
        // 0 means the service caught the signal and returned by itself. Dying of the signal would
        // give -1.
        EXPECT_EQ(0, service.Process().Stop(signal)) << signal;
        EXPECT_NE(std::string::npos, service.Process().ErrorText().find("temporary database (seeded"));
    }
}

// The temporary folder for the programs started in its lifetime; removed with its contents.
class ScopedTempFolder
{
public:
    ScopedTempFolder()
    {
        const char* dir = std::getenv("TMPDIR");
        // Copied at once because the setenv below may invalidate the pointer that getenv returned.
        m_saved = dir ? dir : "";
        // Tells an unset variable from an empty one, so the destructor can restore either state
        // exactly.
        m_hadOne = dir != nullptr;
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/devservice-tmp-XXXXXX";
        // mkdtemp replaces the X characters in place, which is why it gets a pointer into the
        // string. On failure the path stays empty, and the tests assert that it is not.
        if (::mkdtemp(&pattern[0]))
            m_path = pattern;
        ::setenv("TMPDIR", m_path.c_str(), 1);
    }
    ~ScopedTempFolder()
    {
        if (m_hadOne)
            ::setenv("TMPDIR", m_saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        // The files go first, as rmdir removes just an empty folder. Subfolders are not handled.
        for (const std::string& name : Names())
            ::unlink((m_path + "/" + name).c_str());
        ::rmdir(m_path.c_str());
    }
    const std::string& Path() const { return m_path; }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        // Hidden files are listed too. Just the two entries that each folder has for itself and
        // its parent are left out.
        if (DIR* dir = ::opendir(m_path.c_str()))
        {
            while (const dirent* entry = ::readdir(dir))
            {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    }

private:
    std::string m_path;
    std::string m_saved;
    bool m_hadOne = false;
};

// Without --db the database is a temporary one that never shows in the temporary folder:
// neither while the service writes to it nor after it stopped, even when it was killed.
TEST(DevServiceLifecycle, TemporaryDatabaseLeavesNothingInTheTemporaryFolder)
{
    for (int signal : {SIGTERM, SIGINT, SIGKILL})
    {
        SCOPED_TRACE(signal);
        // Declared before the service, so TMPDIR points here when the child inherits its
        // environment, and the folder is removed after the child has ended.
        ScopedTempFolder tmp;
        ASSERT_FALSE(tmp.Path().empty());
        Service service;
        ASSERT_TRUE(service.Up()) << service.Line();
        auto client = service.Client();
        const std::string token = Login(*client);
        // A write makes the database engine touch its files, so the folder is looked at when
        // something could be visible in it.
        const Json reply =
            Post(*client, "/demo/desktop/Insert",
                 Statement("INSERT INTO customers (name, city) VALUES (?1, ?2)", Args("周九", "西安")), token);
        EXPECT_EQ(0, CodeOf(reply)) << reply.dump();
        EXPECT_EQ(std::vector<std::string>(), tmp.Names()) << "while serving";
        // SIGKILL cannot be caught, so the service gets no chance to tidy up and the status is -1.
        // The folder must be empty even then.
        EXPECT_EQ(signal == SIGKILL ? -1 : 0, service.Process().Stop(signal));
        EXPECT_EQ(std::vector<std::string>(), tmp.Names()) << "after the stop";
    }
}

TEST(DevServiceLifecycle, APortInUseIsAFailureNotASilentStart)
{
    Service first;
    ASSERT_TRUE(first.Up());
    Child second({"--listen", "127.0.0.1:" + std::to_string(first.Port())});
    const std::string line = second.FirstLine(5000);
    EXPECT_TRUE(line.empty()) << line;
    // Normally the second service has given up by itself and is just waited for. Should it have
    // started after all, SIGTERM ends it so that the test fails instead of hanging.
    EXPECT_EQ(1, second.Stop(line.empty() ? 0 : SIGTERM));
    const std::string err = second.ErrorText();
    EXPECT_NE(std::string::npos, err.find("cannot listen on 127.0.0.1:" + std::to_string(first.Port()))) << err;
    EXPECT_EQ(0, first.Process().Stop(SIGTERM));
}

TEST(DevServiceTls, ServesHttpsWithTheGivenCertificate)
{
    ASSERT_FALSE(testcerts::folder().empty());
    Service service({"--tls-cert", testcerts::path("good.pem"), "--tls-key", testcerts::path("good.key")});
    ASSERT_TRUE(service.Up()) << service.Line() << "\n" << service.Process().ErrorText();
    EXPECT_EQ("https", service.Scheme()) << service.Line();
    auto client = service.Client(testcerts::path("ca.pem"));
    EXPECT_EQ(0, CodeOf(Get(*client, "/getserverlist")));
    const std::string token = Login(*client);
    EXPECT_FALSE(token.empty());
    const Json reply = Post(*client, "/demo/desktop/Select", Statement("SELECT count(*) AS n FROM customers"), token);
    EXPECT_EQ(0, CodeOf(reply)) << reply.dump();

    // Plain HTTP to the same port gets no answer.
    httplib::Client plain("127.0.0.1", service.Port());
    plain.set_read_timeout(std::chrono::seconds(20));
    const httplib::Result res = plain.Get("/getserverlist");
    EXPECT_FALSE(res && res->status == 200);
    // A client that does not trust the CA refuses the certificate.
    auto untrusting = service.Client("/nonexistent-ca.pem");
    EXPECT_FALSE(untrusting->Get("/getserverlist"));
    EXPECT_EQ(0, service.Process().Stop(SIGTERM));
}

// At start the service warns about a certificate its clients will refuse, and starts all
// the same: a person may mean to try exactly that.
TEST(DevServiceTls, WarnsAtStartAboutACertificateClientsWillRefuse)
{
    ASSERT_FALSE(testcerts::folder().empty());
    const std::string which = "warning: the certificate in ";
    const struct
    {
        const char* cert;
        const char* host;
        std::string warning; // "" for none
    } cases[] = {
        {"good", "127.0.0.1", ""},
        {"good", "localhost", ""},
        {"expired", "127.0.0.1",
         which + testcerts::path("expired.pem") + " expired on 2020-02-01 00:00:00 UTC; clients will refuse it"},
        {"notyet", "127.0.0.1",
         which + testcerts::path("notyet.pem") +
             " is not valid before 2090-01-01 00:00:00 UTC; clients will refuse it until then"},
        {"wronghost", "127.0.0.1",
         which + testcerts::path("wronghost.pem") +
             " does not name 127.0.0.1 (it names DNS:wrong-host.invalid); clients that connect to 127.0.0.1 will "
             "refuse it"},
        {"good", "127.0.0.2",
         which + testcerts::path("good.pem") + " does not name 127.0.0.2 (it names IP:127.0.0.1 DNS:localhost)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.cert) + " on " + c.host);
        Child child({"--listen", std::string(c.host) + ":0", "--tls-cert", testcerts::path(std::string(c.cert) + ".pem"),
                     "--tls-key", testcerts::path(std::string(c.cert) + ".key")});
        // Waiting for the line makes sure that the start is over, so the SIGTERM that follows
        // meets a running service.
        const std::string line = child.FirstLine();
        EXPECT_EQ(0u, line.find("listening on https://")) << line;
        EXPECT_EQ(0, child.Stop(SIGTERM));
        const std::string err = child.ErrorText();
        if (c.warning.empty())
            EXPECT_EQ(std::string::npos, err.find(which)) << err;
        else
            EXPECT_NE(std::string::npos, err.find(c.warning)) << err;
    }
}

// An OpenSSL client that trusts no CA: its handshake fails with the alert it sends.
void HandshakeTrustingNothing(int nPort)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Asks for verification without loading any CA, so no certificate can pass and OpenSSL sends
    // the alert that the log test looks for.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    EXPECT_NE(1, SSL_connect(ssl));
    // SSL_free does not close a socket given by SSL_set_fd, which is why the descriptor is closed
    // separately afterwards.
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
}

// A TLS connection that ends without a request leaves a line with the reason; a served one
// leaves its request line only.
TEST(DevServiceTls, LogsTheReasonOfEachFailedHandshake)
{
    ASSERT_FALSE(testcerts::folder().empty());
    Service service({"--tls-cert", testcerts::path("good.pem"), "--tls-key", testcerts::path("good.key")});
    ASSERT_TRUE(service.Up()) << service.Line();
    // This request succeeds and must add no TLS line. The three failing connections after it must
    // add exactly one each.
    EXPECT_EQ(0, CodeOf(Get(*service.Client(testcerts::path("ca.pem")), "/getserverlist")));
    httplib::Client plain("127.0.0.1", service.Port());
    EXPECT_FALSE(plain.Get("/getserverlist"));
    // cpp-httplib's client checks the certificate once the handshake is done, then hangs up.
    EXPECT_FALSE(service.Client(testcerts::path("selfsigned.pem"))->Get("/getserverlist"));
    HandshakeTrustingNothing(service.Port());
    // The log is read after the stop, when the connections have been dealt with and the reader has
    // taken in everything.
    ASSERT_EQ(0, service.Process().Stop(SIGTERM));

    std::vector<std::string> tls;
    std::istringstream stream(service.Process().ErrorText());
    for (std::string line; std::getline(stream, line);)
    {
        // Cuts off the date and time, which differ from run to run. The search text begins with
        // the blank before the address, so the kept part starts one character later.
        const size_t at = line.find(" 127.0.0.1 TLS ");
        if (at != std::string::npos)
            tls.push_back(line.substr(at + 1));
    }
    // The connections may be logged in any order, so the lines are sorted. The expected list below
    // is written in sorted order and has to stay so when a line is added.
    std::sort(tls.begin(), tls.end());
    EXPECT_EQ((std::vector<std::string>{
                  "127.0.0.1 TLS connection closed before any request (a client that refuses this service's "
                  "certificate leaves this way; it says why on its side)",
                  "127.0.0.1 TLS handshake failed: http request (plain HTTP sent to this HTTPS service; use an "
                  "https:// address)",
                  "127.0.0.1 TLS handshake failed: the client sent the alert \"unknown CA\""}),
              tls)
        << service.Process().ErrorText();
}

TEST(DevServiceTls, UnusableCertificateOrKeyIsAFailureNotAPlainStart)
{
    ASSERT_FALSE(testcerts::folder().empty());
    const std::string missing = testcerts::path("missing.pem");
    const struct
    {
        const char* what;
        std::string cert;
        std::string key;
    } cases[] = {
        {"missing certificate", missing, testcerts::path("good.key")},
        {"missing key", testcerts::path("good.pem"), missing},
        {"key of another certificate", testcerts::path("good.pem"), testcerts::path("wronghost.key")},
        {"key given as certificate", testcerts::path("good.key"), testcerts::path("good.key")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string out;
        std::string err;
        // The status is 1 and not 2: the command line is well formed but the service cannot start.
        // It must not fall back to plain HTTP, and the empty output checked next proves that it
        // announced no address.
        EXPECT_EQ(1, RunToEnd({"--listen", "127.0.0.1:0", "--tls-cert", c.cert, "--tls-key", c.key}, out, err));
        EXPECT_EQ("", out);
        EXPECT_NE(std::string::npos, err.find("cannot serve HTTPS with certificate " + c.cert)) << err;
    }
}

TEST(DevServiceLifecycle, DatabaseFileKeepsItsRowsAcrossRuns)
{
    ScopedTempFolder tmp;
    ASSERT_FALSE(tmp.Path().empty());
    // Lies in the scoped folder, whose destructor deletes the database together with anything left
    // beside it.
    const std::string path = tmp.Path() + "/kept.sqlite";
    {
        Service service({"--db", path});
        ASSERT_TRUE(service.Up());
        auto client = service.Client();
        const std::string token = Login(*client);
        const Json reply = Post(*client, "/demo/desktop/Insert",
                                Statement("INSERT INTO customers (name, city) VALUES (?1, ?2)", Args("孙八", "成都")), token);
        EXPECT_EQ(0, CodeOf(reply)) << reply.dump();
        EXPECT_EQ(0, service.Process().Stop(SIGTERM));
        EXPECT_NE(std::string::npos, service.Process().ErrorText().find("seeded"));
    }
    {
        Service service({"--db", path});
        ASSERT_TRUE(service.Up());
        auto client = service.Client();
        const std::string token = Login(*client);
        // In SQLite a comparison yields 1 or 0, so the sum counts the rows with that name.
        const Json reply = Post(*client, "/demo/desktop/Select",
                                Statement("SELECT count(*) AS n, sum(name = '孙八') AS kept FROM customers"), token);
        // Five seeded customers plus the one added in the first run. Seeding the file again would
        // change this number, and the log must not mention seeding this time.
        EXPECT_EQ(6, reply["data"][0]["n"]) << reply.dump();
        EXPECT_EQ(1, reply["data"][0]["kept"]);
        EXPECT_EQ(0, service.Process().Stop(SIGTERM));
        EXPECT_EQ(std::string::npos, service.Process().ErrorText().find("seeded"));
    }
}

TEST_F(DevServiceTest, DirectoryEndpointsDescribeTheDemoService)
{
    // Fetched without the Get() helper because the Content-Type header is wanted as well as the
    // body.
    auto res = m_client->Get("/getserverlist");
    ASSERT_TRUE(res);
    EXPECT_EQ(kJsonType, res->get_header_value("Content-Type"));
    const Json list = ParseBody(res);
    EXPECT_EQ(0, CodeOf(list));
    EXPECT_EQ("demo", list["data"][0]["serid"]);

    // The service description is public: no token needed.
    const Json info = Get(*m_client, "/demo/info");
    EXPECT_EQ(0, CodeOf(info));
    EXPECT_EQ(Args("desktop", "web"), info["data"]["clientTypes"]);

    const Json channels = Get(*m_client, "/demo/getchannels");
    EXPECT_EQ(0, CodeOf(channels));
    EXPECT_EQ("desktop", channels["data"][0]["id"]);
    EXPECT_EQ("web", channels["data"][1]["id"]);

    // The closing slash makes this a different endpoint from /demo/info: it describes the database
    // and needs a token.
    const Json dbinfo = Get(*m_client, "/demo/info/", m_token);
    ASSERT_EQ(0, CodeOf(dbinfo)) << dbinfo.dump();
    bool found = false;
    for (const Json& table : dbinfo["data"]["tables"])
    {
        if (table["name"] == "customers")
        {
            found = true;
            EXPECT_EQ(5, table["rows"]);
            EXPECT_EQ("id", table["columns"][0]["name"]);
        }
    }
    EXPECT_TRUE(found) << dbinfo.dump();
    EXPECT_FALSE(dbinfo["data"]["procedures"].empty());
}

TEST_F(DevServiceTest, UnknownServiceIsRefusedEverywhere)
{
    // The service id is checked on each kind of endpoint, and a token that is valid for demo does
    // not help.
    EXPECT_EQ(1005, CodeOf(Get(*m_client, "/nosuch/info")));
    EXPECT_EQ(1005, CodeOf(Get(*m_client, "/nosuch/getchannels")));
    EXPECT_EQ(1005, CodeOf(Get(*m_client, "/nosuch/info/", m_token)));
    EXPECT_EQ(1005, CodeOf(Post(*m_client, "/nosuch/desktop/login", Json{{"clientIp", "127.0.0.1"}})));
    EXPECT_EQ(1005, CodeOf(Post(*m_client, "/nosuch/desktop/Select", Statement("SELECT 1"), m_token)));
}

TEST_F(DevServiceTest, DatabaseInfoNeedsAValidToken)
{
    const std::string webToken = Login(*m_client, "web");
    const struct
    {
        // The path names no client type, so tokens of both types are accepted here. A missing
        // token gives 1006 and one that was not issued 1007.
        std::string token;
        int code;
    } cases[] = {{"", 1006}, {"0123456789abcdef", 1007}, {m_token, 0}, {webToken, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.code, CodeOf(Get(*m_client, "/demo/info/", c.token))) << "token " << c.token;
}

TEST_F(DevServiceTest, OnlyEndpointsAnswerAndEachWithItsMethod)
{
    // A known path with the wrong method gives 405 and a path that is none gives 404. Matching is
    // exact: letter case, an empty segment and a closing slash all count. An encoded slash, %2F,
    // does not separate segments, so "/demo%2Fdesktop/Select" is unknown.
    const struct
    {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"GET", "/", 404},
        {"GET", "/demo", 404},
        {"POST", "/demo/desktop/Frobnicate", 404},
        {"POST", "/demo/desktop/select", 404},
        {"GET", "/getserverlist/", 404},
        {"POST", "/demo//Select", 404},
        {"GET", "/demo/info/extra", 404},
        {"POST", "/demo/desktop/Select/", 404},
        {"POST", "/demo%2Fdesktop/Select", 404},
        {"GET", "/demo/desktop/Select", 405},
        {"POST", "/getserverlist", 405},
        {"POST", "/demo/info", 405},
        {"GET", "/demo/desktop/login", 405},
    };
    for (const auto& c : cases)
    {
        httplib::Headers headers{{"Token", m_token}};
        auto res = std::string(c.method) == "GET" ? m_client->Get(c.path, headers)
                                                  : m_client->Post(c.path, headers, "{}", kJsonType);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(c.status, res->status) << c.method << " " << c.path;
    }
}

TEST_F(DevServiceTest, PercentEncodedSegmentsAreDecodedBeforeMatching)
{
    // %64, %74 and %69 stand for d, t and i. The token is requested for "%64esktop" and used under
    // "desk%74op", so the type has to be stored and compared in its decoded form.
    const std::string token = Login(*m_client, "%64esktop");
    EXPECT_EQ(0, CodeOf(Post(*m_client, "/%64emo/desk%74op/Select", Statement("SELECT 1 AS n"), token)));
    EXPECT_EQ(0, CodeOf(Get(*m_client, "/%64emo/info")));
    EXPECT_EQ(0, CodeOf(Get(*m_client, "/demo/%69nfo/", token)));
}

TEST_F(DevServiceTest, LoginIssuesFreshRandomTokensAndRefusesBadRequests)
{
    const std::string second = Login(*m_client);
    const std::string web = Login(*m_client, "web");
    for (const std::string& token : {m_token, second, web})
        EXPECT_TRUE(token.size() == 64 && AllOf(token, "0123456789abcdef")) << token;
    // A set drops duplicates, so a size of 3 means that the three tokens differ, even the two
    // issued for the same client type.
    EXPECT_EQ(3u, (std::set<std::string>{m_token, second, web}.size()));

    const struct
    {
        const char* path;
        const char* body;
        int code;
    } cases[] = {
        {"/demo/mobile/login", R"({"clientIp":"127.0.0.1"})", 1012},
        {"/demo/desktop/login", "not json", 1011},
        {"/demo/desktop/login", "[]", 1011},
        {"/demo/desktop/login", "", 1011},
        {"/demo/desktop/login", "{}", 1011},
        {"/demo/desktop/login", R"({"clientIp":5})", 1011},
    };
    for (const auto& c : cases)
    {
        // The conversion picks the overload that sends the text unchanged. A const char* would fit
        // the Json parameter as well, and that would send the body as a quoted string.
        const Json reply = Post(*m_client, c.path, std::string(c.body));
        EXPECT_EQ(c.code, CodeOf(reply)) << c.path << " " << c.body;
        EXPECT_FALSE(reply.contains("token"));
        EXPECT_TRUE(reply["message"].is_string());
    }
}

TEST_F(DevServiceTest, TokensAreCheckedForPresenceOriginAndClientType)
{
    const std::string web = Login(*m_client, "web");
    const struct
    {
        const char* type;
        std::string token;
        int code;
    } cases[] = {
        {"desktop", "", 1006},
        {"desktop", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 1007},
        {"desktop", web, 1013},
        {"web", m_token, 1013},
        {"desktop", m_token, 0},
        {"web", web, 0},
    };
    for (const auto& c : cases)
    {
        for (const char* operation : {"Select", "Batch"})
        {
            const Json body = std::string(operation) == "Select" ? Statement("SELECT 1")
                                                                 : Json{{"statements", {Statement("SELECT 1")}}};
            const Json reply = Post(*m_client, std::string("/demo/") + c.type + "/" + operation, body, c.token);
            EXPECT_EQ(c.code, CodeOf(reply)) << c.type << " " << operation << " " << reply.dump();
        }
    }
}

TEST(DevServiceTokens, ExpireAfterTheirLifetime)
{
    Service service({"--token-ttl", "1"});
    ASSERT_TRUE(service.Up());
    auto client = service.Client();
    // Taken before the login, so the token can only be younger than the measured time. The check
    // for at least one second below therefore cannot fail because of a slow login.
    const auto loginStart = std::chrono::steady_clock::now();
    const std::string token = Login(*client);
    EXPECT_EQ(0, CodeOf(Post(*client, "/demo/desktop/Select", Statement("SELECT 1"), token)));
    int code = 0;
    // Polls until the first code other than 0 instead of sleeping for a fixed time. The limit of
    // 10 seconds ends the test if the token does not expire.
    while (code == 0 && std::chrono::steady_clock::now() - loginStart < std::chrono::seconds(10))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        code = CodeOf(Post(*client, "/demo/desktop/Select", Statement("SELECT 1"), token));
    }
    // An expired token has its own code, 1015, distinct from the 1007 of a token the service does
    // not know.
    EXPECT_EQ(1015, code);
    EXPECT_GE(std::chrono::steady_clock::now() - loginStart, std::chrono::seconds(1));
    EXPECT_EQ(1015, CodeOf(Get(*client, "/demo/info/", token)));
    // A new login gives a working token again.
    EXPECT_EQ(0, CodeOf(Post(*client, "/demo/desktop/Select", Statement("SELECT 1"), Login(*client))));
}

TEST_F(DevServiceTest, ParametersAreBoundWithTheirTypes)
{
    const struct
    {
        Json value;
        Json back;
        const char* type;
    } cases[] = {
        {nullptr, nullptr, "null"},
        {42, 42, "integer"},
        {-9007199254740993LL, -9007199254740993LL, "integer"},
        {9223372036854775807ULL, 9223372036854775807LL, "integer"},
        {1.5, 1.5, "real"},
        {true, 1, "integer"},
        {"张三' OR '1'='1", "张三' OR '1'='1", "text"},
        {"", "", "text"},
    };
    for (const auto& c : cases)
    {
        const Json reply = Run("Select", Statement("SELECT ?1 AS v, typeof(?1) AS t", Json::array({c.value})));
        ASSERT_EQ(0, CodeOf(reply)) << reply.dump();
        EXPECT_EQ(c.back, reply["data"][0]["v"]) << c.value.dump();
        EXPECT_EQ(c.type, reply["data"][0]["t"]) << c.value.dump();
    }
}

TEST_F(DevServiceTest, ParameterTextNeverBecomesSql)
{
    // Written to close the string and the statement if it were pasted into the SQL. Bound as a
    // parameter it is just an odd name.
    const std::string hostile = "x', 'y'); DROP TABLE customers; --";
    const Json inserted =
        Run("Insert", Statement("INSERT INTO customers (name, city) VALUES (?1, ?2)", Args(hostile, "北京")));
    ASSERT_EQ(0, CodeOf(inserted)) << inserted.dump();
    const Json found = Run("Select", Statement("SELECT name FROM customers WHERE name = ?1", Args(hostile)));
    ASSERT_EQ(0, CodeOf(found)) << found.dump();
    EXPECT_EQ(hostile, found["data"][0]["name"]);
    // Five seeded customers plus the new one: the table still exists and the text was stored as a
    // single row.
    EXPECT_EQ(6, Count("customers"));
    // Text that looks like a placeholder stays text.
    const Json literal = Run("Select", Statement("SELECT '?1' AS v"));
    EXPECT_EQ("?1", literal["data"][0]["v"]);
}

TEST_F(DevServiceTest, MalformedStatementRequestsAreRefused)
{
    // Refused are a missing or non-text sql, params that are no array, nested values, a number
    // above the signed 64-bit range, too few or too many values, SQL with nothing but a comment,
    // and a body that is no object. The sql with a zero byte needs its length of 32 spelled out,
    // since a plain C string would end after "SELECT 1". SQL that the database would read just up
    // to the zero must not pass.
    const Json cases[] = {
        Json{{"params", Json::array()}},
        Json{{"sql", 5}},
        Json{{"sql", "SELECT ?1"}, {"params", Json{{"a", 1}}}},
        Json{{"sql", "SELECT ?1"}, {"params", Json::array({Json::array({1})})}},
        Json{{"sql", "SELECT ?1"}, {"params", Json::array({Json{{"a", 1}}})}},
        Json{{"sql", "SELECT ?1"}, {"params", Json::array({18446744073709551615ULL})}},
        Json{{"sql", "SELECT ?1, ?2"}, {"params", Args(1)}},
        Json{{"sql", "SELECT 1"}, {"params", Args(1)}},
        Json{{"sql", "   -- nothing here\n"}},
        Json{{"sql", std::string("SELECT 1\0; DELETE FROM customers", 32)}},
        Json::array({Statement("SELECT 1")}),
    };
    for (const Json& body : cases)
        EXPECT_EQ(1011, CodeOf(Run("Select", body))) << body.dump();
    EXPECT_EQ(1011, CodeOf(RunText("Select", "{\"sql\": broken")));
    EXPECT_EQ(5, Count("customers"));
}

TEST_F(DevServiceTest, EachEndpointRunsOnlyStatementsOfItsKind)
{
    const struct
    {
        const char* operation;
        const char* sql;
        int code;
    } cases[] = {
        {"Select", "DELETE FROM customers", 1010},
        {"Select", "INSERT INTO customers (name, city) VALUES ('x', 'y')", 1010},
        {"Select", "WITH x AS (SELECT 1 AS id) DELETE FROM customers WHERE id IN (SELECT id FROM x)", 1010},
        {"Select", "PRAGMA table_info(customers)", 1010},
        {"Select", "EXPLAIN SELECT 1", 1010},
        {"Select", "SELECT 1; DELETE FROM customers", 1011},
        {"Select", "SELECT 1 /* ; */; -- trailing note", 0},
        {"Update", "DELETE FROM customers", 1010},
        {"Delete", "UPDATE customers SET city = 'x'", 1010},
        {"Insert", "SELECT * FROM customers", 1010},
        {"Insert", "CREATE TABLE t (x)", 1010},
        {"Update", "DROP TABLE orders", 1010},
        {"Insert", "ATTACH DATABASE ':memory:' AS other", 1010},
        {"Update", "BEGIN", 1010},
        {"Update", "PRAGMA foreign_keys = OFF", 1010},
        {"Delete", "DELETE FROM orders WHERE id = 4; DROP TABLE orders", 1011},
        {"Select", "WITH replace AS (SELECT 1 AS n) SELECT n FROM replace", 0},
        {"Select", "-- leading note\nSELECT 1 AS n", 0},
        {"Select", "VALUES (1)", 0},
        {"Insert", "REPLACE INTO products (id, name, price) VALUES (3, '显示器', 1399)", 0},
        {"Update", "WITH c AS (SELECT 2 AS id) UPDATE customers SET city = city WHERE id IN (SELECT id FROM c)", 0},
    };
    for (const auto& c : cases)
    {
        const Json reply = Run(c.operation, Statement(c.sql));
        EXPECT_EQ(c.code, CodeOf(reply)) << c.operation << ": " << c.sql << " -> " << reply.dump();
        if (c.code != 0)
        {
            EXPECT_TRUE(reply["message"].is_string());
        }
    }
    // The accepted cases leave these counts alone, as they replace a product or set a city to
    // itself. Any change here therefore comes from a statement that should have been refused.
    EXPECT_EQ(5, Count("customers"));
    EXPECT_EQ(4, Count("orders"));
}

TEST_F(DevServiceTest, WritesReportAffectedRowsAndTheInsertedId)
{
    const Json inserted =
        Run("Insert", Statement("INSERT INTO customers (name, city, phone) VALUES (?1, ?2, ?3)", Args("周九", "南京", "139")));
    ASSERT_EQ(0, CodeOf(inserted)) << inserted.dump();
    EXPECT_EQ(1, inserted["affected"]);
    // The five seeded customers have the ids 1 to 5. A write without RETURNING reports numbers and
    // has no data field.
    EXPECT_EQ(6, inserted["lastInsertId"]);
    EXPECT_FALSE(inserted.contains("data"));

    const Json back = Run("Select", Statement("SELECT name, city FROM customers WHERE id = ?1", Args(6)));
    EXPECT_EQ((Json::array({{{"name", "周九"}, {"city", "南京"}}})), back["data"]);

    const Json updated = Run("Update", Statement("UPDATE customers SET city = ?1 WHERE city = ?2", Args("北平", "北京")));
    EXPECT_EQ(2, updated["affected"]) << updated.dump();
    // The insert before this produced id 6, and SQLite remembers the last id per connection. An
    // update or delete has to report 0 and not that older value.
    EXPECT_EQ(0, updated["lastInsertId"]);

    const Json deleted = Run("Delete", Statement("DELETE FROM customers WHERE id = ?1", Args(6)));
    EXPECT_EQ(1, deleted["affected"]) << deleted.dump();
    EXPECT_EQ(0, deleted["lastInsertId"]);

    const Json returning =
        Run("Insert", Statement("INSERT INTO products (name, price) VALUES (?1, ?2) RETURNING id, name", Args("鼠标", 99)));
    // RETURNING makes a write yield rows as well, so this reply carries both the affected count
    // and data.
    EXPECT_EQ(1, returning["affected"]) << returning.dump();
    EXPECT_EQ((Json::array({{{"id", 4}, {"name", "鼠标"}}})), returning["data"]);

    const Json none = Run("Select", Statement("SELECT * FROM customers WHERE id < 0"));
    EXPECT_EQ(0, CodeOf(none));
    // No match gives an empty array, so a caller can loop over data without asking whether it is
    // there.
    EXPECT_EQ(Json::array(), none["data"]);
}

TEST_F(DevServiceTest, SqlErrorsCarryTheDatabaseText)
{
    const struct
    {
        const char* operation;
        Json body;
        const char* message;
    } cases[] = {
        {"Select", Statement("SELEC 1"), "near \"SELEC\": syntax error"},
        {"Select", Statement("SELECT * FROM nosuch"), "no such table: nosuch"},
        {"Insert", Statement("INSERT INTO customers (name) VALUES (?1)", Args("无城")),
         "NOT NULL constraint failed: customers.city"},
        {"Insert", Statement("INSERT INTO orders (customer_id, product_id, quantity) VALUES (99, 1, 1)"),
         "FOREIGN KEY constraint failed"},
        {"Insert", Statement("INSERT INTO customers (name, city, phone) VALUES ('x', 'y', '13800000001')"),
         "UNIQUE constraint failed: customers.phone"},
    };
    for (const auto& c : cases)
    {
        const Json reply = Run(c.operation, c.body);
        EXPECT_EQ(1008, CodeOf(reply)) << reply.dump();
        EXPECT_EQ(c.message, reply.value("message", std::string()));
    }
}

// sleep_ms(N) makes a request slow by the clock, not by work, for trying slow requests.
TEST_F(DevServiceTest, SleepMsPausesAStatementForItsMilliseconds)
{
    const auto start = std::chrono::steady_clock::now();
    // The subquery does not depend on the row, so it pauses once and not per customer. sleep_ms
    // returns its argument, so the comparison holds and all five rows come back.
    const Json rows = Run("Select", Statement("SELECT id FROM customers WHERE (SELECT sleep_ms(?1)) = ?1 ORDER BY id",
                                              Args(400)));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(0, CodeOf(rows)) << rows.dump();
    EXPECT_EQ(5u, rows["data"].size());
    EXPECT_GE(took, std::chrono::milliseconds(400));

    // One step outside either end of the range, a fraction, a number as text, and null.
    for (const Json& bad : {Json(-1), Json(10001), Json(1.5), Json("5"), Json()})
    {
        const Json reply = Run("Select", Statement("SELECT sleep_ms(?1) AS s", Json::array({bad})));
        EXPECT_EQ(1008, CodeOf(reply)) << bad.dump();
        EXPECT_EQ("sleep_ms takes a whole number of milliseconds from 0 to 10000", reply.value("message", ""));
    }
}

// Stopping does not wait for a pause: the paused request ends at once as interrupted.
TEST(DevServicePause, StoppingEndsAPauseUnderWay)
{
    // Nothing tells from outside that the pause has begun; a request that had not reached the
    // service before the stop gets no answer, and the round is tried again with more time.
    for (int headStartMs = 500; headStartMs <= 4000; headStartMs *= 2)
    {
        Service service;
        ASSERT_TRUE(service.Up()) << service.Line();
        auto client = service.Client();
        const std::string token = Login(*client);
        // Both are written by the thread and read after join(), so they need no lock.
        bool answered = false;
        Json reply;
        std::thread slow([&]() {
            const httplib::Result result = client->Post("/demo/desktop/Select", httplib::Headers{{"Token", token}},
                                                        Statement("SELECT sleep_ms(10000) AS s").dump(), kJsonType);
            answered = static_cast<bool>(result);
            if (answered)
                reply = ParseBody(result);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(headStartMs));
        EXPECT_EQ(0, service.Process().Stop(SIGTERM));
        slow.join();
        if (!answered)
            continue;
        // 1008 is the code for database errors, and "interrupted" is SQLite's text for a statement
        // that was stopped from outside.
        EXPECT_EQ(1008, CodeOf(reply)) << reply.dump();
        EXPECT_EQ("interrupted", reply.value("message", ""));
        return;
    }
    FAIL() << "the paused request never reached the service before the stop";
}

TEST_F(DevServiceTest, ProcedureRunsOnlyRegisteredStatementsOfTheirRegisteredKind)
{
    const Json rows = Run("Procedure", Json{{"name", "customers_by_city"}, {"params", Args("北京")}});
    ASSERT_EQ(0, CodeOf(rows)) << rows.dump();
    ASSERT_EQ(2u, rows["data"].size());
    EXPECT_EQ("张三", rows["data"][0]["name"]);
    EXPECT_EQ("王五", rows["data"][1]["name"]);

    // The null is the customer's phone, a column that may be empty. The registered statement is an
    // insert, so the reply has the fields of an insert.
    const Json added = Run("Procedure", Json{{"name", "add_customer"}, {"params", Args("吴十", "西安", nullptr)}});
    EXPECT_EQ(1, added["affected"]) << added.dump();
    EXPECT_EQ(6, added["lastInsertId"]);

    // A registration whose statement is not of the kind it claims is refused.
    const Json registered = Run("Insert", Statement("INSERT INTO procedures (name, kind, sql) VALUES (?1, ?2, ?3)",
                                                    Args("sneaky", "Select", "DELETE FROM customers")));
    ASSERT_EQ(0, CodeOf(registered)) << registered.dump();

    const struct
    {
        Json body;
        int code;
    } cases[] = {
        {Json{{"name", "no_such_procedure"}}, 1010},
        {Json{{"name", "sneaky"}}, 1010},
        {Json::object(), 1009},
        {Json{{"name", ""}}, 1009},
        {Json{{"name", 7}}, 1011},
        {Json{{"name", "customers_by_city"}}, 1011},
        {Json{{"name", "customers_by_city"}, {"params", "北京"}}, 1011},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, CodeOf(Run("Procedure", c.body))) << c.body.dump();
    // Five seeded customers plus the one from add_customer, so the DELETE behind sneaky did not
    // run.
    EXPECT_EQ(6, Count("customers"));
}

TEST_F(DevServiceTest, BatchRunsEachStatementOnItsOwn)
{
    // Later entries depend on the first: the procedure finds the customer that was just added for
    // its city, and the final count includes it. The second and third entries fail in between and
    // must not stop the rest.
    const Json body = {{"statements",
                        {Statement("INSERT INTO customers (name, city) VALUES (?1, ?2)", Args("郑一", "天津")),
                         Statement("INSERT INTO customers (name) VALUES (?1)", Args("无城")),
                         Statement("PRAGMA foreign_keys = OFF"),
                         Json{{"name", "customers_by_city"}, {"params", Args("天津")}},
                         Statement("SELECT count(*) AS n FROM customers")}}};
    const Json reply = Run("Batch", body);
    // The reply as a whole is a success even though entries failed. Failures stand in the code of
    // their own result, at the same position as the statement.
    ASSERT_EQ(0, CodeOf(reply)) << reply.dump();
    const Json& results = reply["results"];
    ASSERT_EQ(5u, results.size());
    EXPECT_EQ(0, CodeOf(results[0]));
    EXPECT_EQ(6, results[0]["lastInsertId"]);
    EXPECT_EQ(1008, CodeOf(results[1]));
    EXPECT_EQ("NOT NULL constraint failed: customers.city", results[1]["message"]);
    EXPECT_EQ(1010, CodeOf(results[2]));
    EXPECT_EQ("郑一", results[3]["data"][0]["name"]);
    EXPECT_EQ(6, results[4]["data"][0]["n"]);
}

TEST_F(DevServiceTest, BatchTransactionKeepsNothingAfterAFailure)
{
    const Json good = Statement("INSERT INTO customers (name, city) VALUES (?1, ?2)", Args("冯二", "重庆"));
    const struct
    {
        Json failing;
        int code;
    } cases[] = {
        {Statement("INSERT INTO customers (name) VALUES (?1)", Args("无城")), 1008},
        {Statement("PRAGMA foreign_keys = OFF"), 1010},
        {Statement("UPDATE customers SET city = ?1"), 1011},
        {Json{{"name", "no_such_procedure"}}, 1010},
        {Statement("COMMIT"), 1010},
    };
    for (const auto& c : cases)
    {
        const Json reply = Run("BatchTransaction", Json{{"statements", {good, c.failing, good}}});
        EXPECT_EQ(c.code, CodeOf(reply)) << reply.dump();
        // The index counts from 0, so 1 names the middle statement. The default of -1 stands for a
        // reply without an index.
        EXPECT_EQ(1, reply.value("index", -1)) << reply.dump();
        // The first insert had already succeeded, so a count of 5 proves that it was undone.
        EXPECT_EQ(5, Count("customers")) << c.failing.dump();
    }

    const Json committed = Run("BatchTransaction", Json{{"statements", {good, good}}});
    ASSERT_EQ(0, CodeOf(committed)) << committed.dump();
    EXPECT_EQ(2u, committed["results"].size());
    // The undone attempts used up no ids: after five customers the two inserts get 6 and 7.
    EXPECT_EQ(7, committed["results"][1]["lastInsertId"]);
    EXPECT_EQ(7, Count("customers"));
}

TEST_F(DevServiceTest, MalformedBatchesRunNothing)
{
    const Json insert = Statement("INSERT INTO customers (name, city) VALUES ('x', 'y')");
    // In the last three cases a valid insert comes before the bad entry. The whole list has to be
    // checked before the first statement runs, or the count below would have grown.
    const Json cases[] = {
        Json::object(),
        Json{{"statements", Json::object()}},
        Json{{"statements", {insert, 5}}},
        Json{{"statements", {insert, Json{{"params", Json::array()}}}}},
        Json{{"statements", {insert, Json{{"sql", "SELECT 1"}, {"params", "x"}}}}},
    };
    for (const char* operation : {"Batch", "BatchTransaction"})
    {
        for (const Json& body : cases)
            EXPECT_EQ(1011, CodeOf(Run(operation, body))) << operation << " " << body.dump();
    }
    EXPECT_EQ(5, Count("customers"));
    // An empty list is well formed and succeeds with no results, unlike a missing one.
    const Json empty = Run("BatchTransaction", Json{{"statements", Json::array()}});
    EXPECT_EQ(0, CodeOf(empty));
    EXPECT_EQ(Json::array(), empty["results"]);
}

TEST_F(DevServiceTest, ServesConcurrentClientsWithoutMixingTheirResults)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 12;
    std::mutex mutex;
    std::set<long long> ids;
    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t]() {
            // Each thread has its own connection and token, odd numbers as web and even ones as
            // desktop, so both types are at work at the same time.
            auto client = m_service->Client();
            const std::string token = Login(*client, t % 2 ? "web" : "desktop");
            const std::string path = std::string("/demo/") + (t % 2 ? "web" : "desktop") + "/";
            for (int r = 0; r < kRounds; ++r)
            {
                const std::string name = "并发" + std::to_string(t) + "-" + std::to_string(r);
                const Json inserted = Post(*client, path + "Insert",
                                           Statement("INSERT INTO customers (name, city) VALUES (?1, '上海')", Args(name)),
                                           token);
                // The name is unique to the thread and round, so the row found must carry the id
                // that the insert reported. An id taken from another client's insert would not
                // match.
                const Json found =
                    Post(*client, path + "Select", Statement("SELECT id FROM customers WHERE name = ?1", Args(name)), token);
                // The codes are tested first on purpose: a refused reply has no data, and reading
                // a missing key of a const Json is not allowed.
                if (CodeOf(inserted) != 0 || CodeOf(found) != 0 || found["data"].size() != 1 ||
                    found["data"][0]["id"] != inserted["lastInsertId"])
                {
                    ++failures;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex);
                ids.insert(inserted["lastInsertId"].get<long long>());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, failures.load());
    // 8 threads with 12 rounds make 96 inserts. An id reported twice would leave the set smaller,
    // and a lost insert would lower the count that is checked next.
    EXPECT_EQ(static_cast<size_t>(kThreads * kRounds), ids.size());
    EXPECT_EQ(5 + kThreads * kRounds, Count("customers"));
}

TEST_F(DevServiceTest, LogsOneLinePerRequestAndNeverTheToken)
{
    const std::string secretText = "不应出现在日志里";
    // The text travels as a parameter, so a log that wrote out parameters would be caught below.
    Run("Select", Statement("SELECT ?1 AS v", Args(secretText)));
    Run("Select", Statement("DELETE FROM customers"));
    Get(*m_client, "/demo/info/", m_token);
    ASSERT_TRUE(m_client->Get("/nowhere"));
    const std::string token2 = Login(*m_client, "web");
    // The stop makes the log complete before it is searched. A search that came too early could
    // miss a token written later.
    ASSERT_EQ(0, m_service->Process().Stop(SIGTERM));

    const std::string log = m_service->Process().ErrorText();
    EXPECT_EQ(std::string::npos, log.find(m_token));
    EXPECT_EQ(std::string::npos, log.find(token2));
    EXPECT_EQ(std::string::npos, log.find(secretText));
    // The fixture's login plus the five requests above.
    // A request line reads "<date> <time> 127.0.0.1 <method> <path> <status> ...".
    std::vector<std::string> lines;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);)
    {
        std::istringstream words(line);
        std::string date, time, peer, method, path, status;
        words >> date >> time >> peer >> method >> path >> status;
        // Other log lines, such as the one about the database, have a different third word and are
        // passed over.
        if (peer == "127.0.0.1")
            lines.push_back(path + " " + status);
    }
    // Each request has a connection and a server thread of its own, which writes its line after
    // the answer has gone: two lines may come out in either order, so they are compared sorted.
    std::vector<std::string> expected = {"/demo/desktop/login 200",
                                         "/demo/desktop/Select 200",
                                         "/demo/desktop/Select 200",
                                         "/demo/info/ 200",
                                         "/nowhere 404",
                                         "/demo/web/login 200"};
    std::sort(expected.begin(), expected.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(expected, lines) << log;
    // The DELETE sent to Select was answered with status 200, so the line has to show the refusal
    // through its code.
    EXPECT_NE(std::string::npos, log.find("/demo/desktop/Select 200 code=1010")) << log;
}
} // namespace
