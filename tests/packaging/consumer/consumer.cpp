// A host program built against an installed Quillon only: its application object, the
// pinyin initials, and DBInit against a service stand-in on loopback.
#include <quillon.h>

#include <QCoreApplication>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace
{
int g_nFailures = 0;

void Expect(bool bOk, const char* pszWhat)
{
    std::printf("%s: %s\n", bOk ? "ok" : "FAILED", pszWhat);
    if (!bOk)
        ++g_nFailures;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    char szInitials[64] = {};
    Expect(DoWord2Pyjc("汉字 Quillon", szInitials, sizeof szInitials) == 0, "DoWord2Pyjc returns 0");
    Expect(std::strcmp(szInitials, "HZ Quillon") == 0, "DoWord2Pyjc gives the initials");

    const char* pszList = R"({"code":0,"message":"","data":["demo"]})";
    std::atomic<int> nProbes{0};
    httplib::Server server;
    server.Get("/getserverlist",
               [&](const httplib::Request&, httplib::Response& res)
               {
                   ++nProbes;
                   res.set_content(pszList, "application/json");
               });
    // Bound and listening before the thread starts: the first request cannot miss it.
    const int nPort = server.bind_to_any_port("127.0.0.1");
    if (nPort <= 0)
    {
        std::printf("FAILED: no loopback port\n");
        return 1;
    }
    std::thread serving([&] { server.listen_after_bind(); });

    const std::string strUrl = "http://127.0.0.1:" + std::to_string(nPort);
    Expect(DBInit(strUrl.c_str()) == 0, "DBInit binds the service");
    Expect(nProbes == 1, "DBInit probed getserverlist once");
    char szList[256] = {};
    Expect(DBGetServerList(szList, sizeof szList) == 0 && std::strcmp(szList, pszList) == 0,
           "DBGetServerList copies the answer");

    server.stop();
    serving.join();
    return g_nFailures == 0 ? 0 : 1;
}
