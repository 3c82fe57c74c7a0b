// A host whose environment names a proxy: every exchange of the library still goes straight
// to the service, and the proxy sees nothing.
#include "exportfixture.h"
#include "quillon.h"
#include "rawserver.h"
#include "secrets.h"
#include "testutil.h"

#include <QHostAddress>
#include <QHostInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace
{
// Points the proxy variables at a RawServer that counts connections, then runs DBInit and every
// entry of kExchanges against a FakeService addressed by the machine's own name. The proxy must
// end with no connection and the service with exactly one request per exchange, so a detour or a
// repeated request shows up in the counts. DBInit comes first because most entries name only a
// path below the address it was given.
const std::string kToken = secret("tk-proxy-3b7e55");

// Qt never asks a proxy for "localhost", "localhost.*" or a loopback address written as such,
// so the service is reached through this machine's own name, where it resolves to 127.0.0.1
// only (as in the usual /etc/hosts of a container).
std::string loopbackName()
{
    const QString name = QHostInfo::localHostName();
    // An empty result makes the test skip itself: under such a name Qt would bypass the proxy
    // anyway and the test would prove nothing.
    if (name.isEmpty() || name.startsWith(QLatin1String("localhost"), Qt::CaseInsensitive))
        return std::string();
    const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
    // A failed lookup gives an empty list, which must not count as a match.
    bool onlyOurs = !addresses.isEmpty();
    for (const QHostAddress& a : addresses)
        onlyOurs = onlyOurs && a == QHostAddress(QHostAddress::LocalHost);
    return onlyOurs ? name.toStdString() : std::string();
}

struct Exchange
{
    const char* name;
    // One signature fits every export; only the two file helpers use the base address, because
    // they take a full URL.
    std::function<int64_t(const std::string& base, char* buf, int size)> call;
    // Zero for success, or for the file helpers the 4 bytes of the body "file".
    int64_t expected;
};

// An entry must cause exactly one request and needs a route in the test below, because the final
// count is derived from the size of this table.
const Exchange kExchanges[] = {
    {"DBGetServerList", [](const std::string&, char* b, int n) { return DBGetServerList(b, n); }, 0},
    {"DBGetServerInfo",
     [](const std::string&, char* b, int n) { return DBGetServerInfo("s", kToken.c_str(), b, n); }, 0},
    {"DBGetChannelList", [](const std::string&, char* b, int n) { return DBGetChannelList("s", b, n); }, 0},
    {"DoGetDBInfo", [](const std::string&, char* b, int n) { return DoGetDBInfo("s", kToken.c_str(), b, n); },
     0},
    {"DBLogin", [](const std::string&, char* b, int n) { return DBLogin(nullptr, "s", "c", b, n); }, 0},
    {"DBDoInterface",
     [](const std::string&, char* b, int n)
     { return DBDoInterface("s", "c", kToken.c_str(), 1, "{}", b, n); },
     0},
    {"DBDoInterfaceEx",
     [](const std::string&, char* b, int n)
     { return DBDoInterfaceEx("s", "c", kToken.c_str(), 1, "{}", b, n, false); },
     0},
    {"DBDoProgressInterface",
     [](const std::string&, char* b, int n)
     { return DBDoProgressInterface("s", "c", kToken.c_str(), 1, "{}", b, n, nullptr, nullptr); },
     0},
    {"DoGetHttpFileSize",
     [](const std::string& u, char*, int) { return DoGetHttpFileSize((u + "file").c_str()); }, 4},
    {"DoGetHttpFileContent",
     [](const std::string& u, char* b, int n) { return DoGetHttpFileContent((u + "file").c_str(), b, n); },
     4},
};

TEST(ProxyTest, EveryExchangeGoesDirectWhateverTheEnvironmentNames)
{
    const std::string name = loopbackName();
    if (name.empty())
        GTEST_SKIP() << "no name of this machine resolves to 127.0.0.1 only";

    // Records every connection and answers none of them usefully.
    RawServer proxy{[](RawServer::Connection& c)
                    {
                        if (!c.readRequest().empty())
                            c.send(RawServer::answer(502, "proxy"));
                    }};
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qputenv(variable, QByteArray(proxyUrl.c_str()));
    // An inherited exemption could cover this machine's name and let the test pass without a proxy
    // being in force.
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");

    FakeService service;
    service.route("GET", "/getserverlist", 200, "[\"direct\"]");
    service.route("GET", "/s/info", 200, "{\"info\":1}");
    service.route("GET", "/s/getchannels", 200, "[\"ch\"]");
    service.route("GET", "/s/info/", 200, "{\"db\":1}");
    service.route("POST", "/s/c/login", 200, "{\"token\":\"tk-proxy-issued-1\"}");
    service.route("POST", "/s/c/Select", 200, "{\"code\":0}");
    service.route("GET", "/file", 200, "file");
    // Built from the name and not from service.url(), so that Qt's exemption for loopback
    // addresses does not apply.
    const std::string base = "http://" + name + ":" + std::to_string(service.port()) + "/";

    ASSERT_EQ(0, DBInit(base.c_str()));
    for (const Exchange& e : kExchanges)
    {
        SCOPED_TRACE(e.name);
        Buffer buf(256);
        EXPECT_EQ(e.expected, e.call(base, buf.data(), buf.size())) << lastError().second;
    }
    EXPECT_EQ(0u, proxy.connections());
    // One request for DBInit's probe and one for each of the ten entries, 11 in all.
    EXPECT_EQ(1u + std::size(kExchanges), service.requestCount());
}
} // namespace
