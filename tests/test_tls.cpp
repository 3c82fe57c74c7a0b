// The library over HTTPS, through the exports, against a TLS fake service on loopback with
// certificates made for the run: it trusts what the host's default SSL configuration
// trusts and nothing else, and a refused certificate ends a call before anything is sent.
#include "exportfixture.h"
#include "networklines.h"
#include "secrets.h"
#include "testcerts.h"

#include <QList>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
FakeService::TlsFiles identity(const std::string& name)
{
    return {testcerts::path(name + ".pem"), testcerts::path(name + ".key")};
}

// What a host does to trust a private CA: add it to Qt's default SSL configuration.
void trustTestCa()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                             QSslCertificate::fromPath(QString::fromStdString(testcerts::path("ca.pem"))));
    QSslConfiguration::setDefaultConfiguration(config);
}

const std::string kLogin = R"({"code":0,"message":"","token":"tk-tls-4f81c2d9e7"})";
const std::string kRows = R"({"code":0,"message":"","data":[{"名":"值"}]})";
const std::string kFile = "file content over TLS";

class TlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt has no TLS backend";
        ASSERT_FALSE(testcerts::folder().empty()) << "no test certificates";
        original = QSslConfiguration::defaultConfiguration();
        trustTestCa();
        service.reset(new FakeService(identity("good")));
        service->route("GET", "/getserverlist", 200, R"([{"serid":"svc"}])");
        service->route("POST", "/svc/desktop/login", 200, kLogin);
        service->route("POST", "/svc/desktop/Select", 200, kRows);
        service->route("GET", "/svc/info", 200, R"({"code":0,"what":"server"})");
        service->route("GET", "/svc/getchannels", 200, R"({"code":0,"channels":["desktop"]})");
        service->route("GET", "/svc/info/", 200, R"({"code":0,"what":"db"})");
        service->route("GET", "/files/a.txt", 200, kFile);
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(original); }

    std::string url(const std::string& path) const { return service->url() + path; }

    std::unique_ptr<FakeService> service;
    LogCapture log;
    QSslConfiguration original; // the system's trust only
};

TEST_F(TlsTest, EveryHttpCallWorksOverHttpsWithATrustedCa)
{
    ASSERT_EQ(0u, service->url().rfind("https://127.0.0.1:", 0));
    ASSERT_EQ(0, DBInit(service->url().c_str())) << lastError().second;

    Buffer token(64);
    ASSERT_EQ(0, DBLogin("127.0.0.1", "svc", "desktop", token.data(), token.size())) << lastError().second;
    EXPECT_EQ("tk-tls-4f81c2d9e7", token.text());
    EXPECT_NE(std::string::npos, service->last("/svc/desktop/login").body.find("\"clientIp\""));

    const std::string request = R"({"sql":"SELECT 1","params":[]})";
    Buffer rows(256);
    ASSERT_EQ(0, DBDoInterface("svc", "desktop", token.text().c_str(), 1, request.c_str(), rows.data(),
                               rows.size()))
        << lastError().second;
    EXPECT_EQ(kRows, rows.text());
    const FakeService::Request select = service->last("/svc/desktop/Select");
    EXPECT_EQ(request, select.body);
    EXPECT_EQ(token.text(), select.header("Token"));

    const struct
    {
        const char* name;
        std::function<int(char*, int)> call;
        std::string answer;
    } queries[] = {
        {"DBGetServerList", [](char* b, int n) { return DBGetServerList(b, n); }, R"([{"serid":"svc"}])"},
        {"DBGetServerInfo",
         [&](char* b, int n) { return DBGetServerInfo("svc", token.text().c_str(), b, n); },
         R"({"code":0,"what":"server"})"},
        {"DBGetChannelList", [](char* b, int n) { return DBGetChannelList("svc", b, n); },
         R"({"code":0,"channels":["desktop"]})"},
        {"DoGetDBInfo", [&](char* b, int n) { return DoGetDBInfo("svc", token.text().c_str(), b, n); },
         R"({"code":0,"what":"db"})"},
    };
    for (const auto& q : queries)
    {
        SCOPED_TRACE(q.name);
        Buffer buf(256);
        EXPECT_EQ(0, q.call(buf.data(), buf.size())) << lastError().second;
        EXPECT_EQ(q.answer, buf.text());
    }

    EXPECT_EQ(static_cast<int64_t>(kFile.size()), DoGetHttpFileSize(url("files/a.txt").c_str()));
    EXPECT_EQ("HEAD", service->last("/files/a.txt").method);
    Buffer content(256);
    EXPECT_EQ(static_cast<int64_t>(kFile.size()),
              DoGetHttpFileContent(url("files/a.txt").c_str(), content.data(), content.size()));
    EXPECT_EQ(kFile, content.text());
    EXPECT_TRUE(log.at(2).empty()) << log.dump();
    // HTTP/1.1 only: no handshake offered another protocol (Qt 6 would offer HTTP/2).
    EXPECT_EQ(std::vector<std::string>{}, service->offeredProtocols());
}

// One export that makes an exchange once the module is bound, and what it records when
// the exchange fails at the network level.
struct Call
{
    const char* name;
    std::function<int64_t(const std::string& base, char* buf, int size)> call;
    const char* failText; // recorded with the network error; nullptr: recorded nowhere, logged only
    const char* logLine;  // the file helpers' level-2 line
};

const std::string& declaredToken()
{
    static const std::string token = secret("tk-tls-never-sent-93b1e0");
    return token;
}

std::vector<Call> exchangingCalls()
{
    const char* token = declaredToken().c_str();
    return {
        {"DBLogin",
         [](const std::string&, char* b, int n) { return DBLogin("127.0.0.1", "svc", "desktop", b, n); },
         "登录失败", nullptr},
        {"DBDoInterface",
         [token](const std::string&, char* b, int n)
         { return DBDoInterface("svc", "desktop", token, 1, R"({"sql":"SELECT 1","params":[]})", b, n); },
         "服务调用失败", nullptr},
        {"DBDoProgressInterface",
         [token](const std::string&, char* b, int n)
         {
             return DBDoProgressInterface("svc", "desktop", token, 4, R"({"sql":"INSERT","params":[]})", b, n,
                                          nullptr, nullptr);
         },
         "服务调用失败", nullptr},
        {"DBGetServerList", [](const std::string&, char* b, int n) { return DBGetServerList(b, n); },
         "获取服务失败", nullptr},
        {"DBGetServerInfo",
         [token](const std::string&, char* b, int n) { return DBGetServerInfo("svc", token, b, n); },
         "获取服务信息失败", nullptr},
        {"DBGetChannelList", [](const std::string&, char* b, int n) { return DBGetChannelList("svc", b, n); },
         "获取频道失败", nullptr},
        {"DoGetDBInfo",
         [token](const std::string&, char* b, int n) { return DoGetDBInfo("svc", token, b, n); },
         "获取数据库信息失败", nullptr},
        {"DoGetHttpFileSize",
         [](const std::string& base, char*, int)
         { return DoGetHttpFileSize((base + "files/a.txt").c_str()); },
         nullptr, "获取网络文件大小失败，错误码：6，StatusCode: 0"},
        {"DoGetHttpFileContent",
         [](const std::string& base, char* b, int n)
         { return DoGetHttpFileContent((base + "files/a.txt").c_str(), b, n); },
         nullptr, "获取网络文件失败，错误码：6，StatusCode: 0"},
    };
}

// Bound while the certificate is good, then the service presents a bad one (or the host
// stops trusting the CA): every exchange fails in its handshake, nothing reaches the
// service, and the bind itself fails the same way.
TEST_F(TlsTest, ARefusedCertificateFailsEveryCallBeforeAnythingIsSent)
{
    const struct
    {
        const char* what;
        const char* presented; // nullptr: the good certificate, but its CA no longer trusted
    } cases[] = {
        {"untrusted self-signed", "selfsigned"},
        {"wrong host name", "wronghost"},
        {"expired", "expired"},
        {"CA not trusted by the host", nullptr},
    };
    const int kHandshake = static_cast<int>(QNetworkReply::SslHandshakeFailedError);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        trustTestCa();
        ASSERT_TRUE(service->presentCertificate(identity("good")));
        ASSERT_EQ(0, DBInit(service->url().c_str())) << lastError().second;
        if (c.presented)
            ASSERT_TRUE(service->presentCertificate(identity(c.presented)));
        else
            QSslConfiguration::setDefaultConfiguration(original);
        const size_t before = service->requestCount();

        for (const Call& call : exchangingCalls())
        {
            SCOPED_TRACE(call.name);
            DBGetServerList(nullptr, 0); // a record the file helpers must leave alone
            log.clear();
            Buffer buf(256);
            const int64_t result = call.call(service->url(), buf.data(), buf.size());
            EXPECT_TRUE(buf.untouched());
            if (call.failText)
            {
                EXPECT_EQ(kHandshake, result);
                EXPECT_EQ(std::make_pair(kHandshake, std::string(call.failText)), lastError());
                EXPECT_TRUE(log.hasPrefix(2, "错误码：6，StatusCode: 0，")) << log.dump();
            }
            else
            {
                EXPECT_EQ(0, result);
                EXPECT_EQ(std::make_pair(-3, std::string("获取服务失败，内存地址小于16!")), lastError());
                EXPECT_TRUE(log.has(2, call.logLine)) << log.dump();
            }
            EXPECT_FALSE(log.anyContains(declaredToken())) << log.dump();
        }

        log.clear();
        EXPECT_EQ(1, DBInit(service->url().c_str()));
        EXPECT_EQ(std::make_pair(kHandshake, std::string("初始化失败")), lastError());
        EXPECT_TRUE(log.hasPrefix(2, "错误码：6，StatusCode: 0，")) << log.dump();

        // No request line, body or token header reached the service.
        EXPECT_EQ(before, service->requestCount());
    }
}

// The host that turns the "quillon.network" category on learns why each handshake failed:
// a line per certificate error with Qt's enumerator, the certificate shown, and the
// exchange's own error. Results, records and log lines are the same with it on or off,
// and off (the default) it says nothing.
TEST_F(TlsTest, TheNetworkCategoryNamesWhyTheCertificateWasRefused)
{
    const struct
    {
        const char* what;
        const char* presented; // nullptr: the good certificate, its CA no longer trusted
        const char* key;
        const char* shown;
    } cases[] = {
        // The last one leaves the CA untrusted; the others change only what the service shows.
        {"self-signed", "selfsigned", "[SelfSignedCertificate]", "the certificate \"127.0.0.1\" for "},
        {"wrong host name", "wronghost", "[HostNameMismatch]",
         "the certificate \"wronghost\" for DNS:wrong-host.invalid, issued by \"Quillon Test CA\""},
        {"expired", "expired", "[CertificateExpired]", "valid from 2020-01-01T00:00:00Z until 2020-02-01T00:00:00Z"},
        {"not valid yet", "notyet", "[CertificateNotYetValid]", "valid from 2090-01-01T00:00:00Z"},
        {"CA not trusted by the host", nullptr, "[UnableToGetLocalIssuerCertificate]",
         "the certificate \"good\" for DNS:localhost IP:127.0.0.1, issued by \"Quillon Test CA\""},
    };
    // Started before, so that the module's start-up lines fall in neither pass.
    ASSERT_EQ(0, DBInit(service->url().c_str())) << lastError().second;
    const size_t before = service->requestCount();
    const std::string peer = "TLS 127.0.0.1:" + std::to_string(QUrl(QString::fromStdString(service->url())).port());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(service->presentCertificate(identity(c.presented ? c.presented : "good")));
        if (!c.presented)
            QSslConfiguration::setDefaultConfiguration(original);
        std::vector<std::pair<int, std::string>> logged[2];
        for (const bool on : {false, true})
        {
            SCOPED_TRACE(on ? "category on" : "category off");
            NetworkLines lines(on);
            log.clear();
            EXPECT_EQ(1, DBInit(service->url().c_str()));
            EXPECT_EQ(std::make_pair(6, std::string("初始化失败")), lastError());
            for (const VesperRecord& r : log.records())
                logged[on].emplace_back(r.level, r.text);
            if (!on)
            {
                EXPECT_EQ("", lines.all());
                continue;
            }
            EXPECT_TRUE(lines.has(peer)) << lines.all();
            EXPECT_TRUE(lines.has(c.key)) << lines.all();
            EXPECT_TRUE(lines.has(c.shown)) << lines.all();
            // The exchange's own line; Qt 6 adds the first certificate error to its text.
            const std::string all = lines.all();
            const size_t at = all.find("GET " + url("getserverlist") + ": SSL handshake failed");
            const std::string line = at == std::string::npos ? "" : all.substr(at, all.find('\n', at) - at);
            const std::string key = " [SslHandshakeFailedError]";
            EXPECT_TRUE(line.size() > key.size() && line.compare(line.size() - key.size(), key.size(), key) == 0)
                << all;
        }
        EXPECT_EQ(logged[0], logged[1]);
    }
    EXPECT_EQ(before, service->requestCount());
}
} // namespace
