// FTP servers that lie or flood, against both upload families: the passive address is
// never followed to another host, a flood ends the upload within seconds and in little
// memory, and a server that trickles ends at the upload's own bound.
#include "ftpaccess.h"
#include "hostileftp.h"
#include "internal.h"
#include "logcapture.h"
#include "quillon.h"
#include "secrets.h"
#include "testutil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

namespace
{
const std::string kPassword = secret("pw-hostile-4c19e");
const std::string kBlock = "data that must land on the server it was sent to";

struct Family
{
    const char* name;
    // Uploads kBlock; boundMs is the Qt family's no-progress bound or libcurl's time-out.
    int (*upload)(const HostileFtpServer& server, int boundMs);
    const char* failurePrefix;
    // The level-2 line of an upload that ended at a bound of 2 s.
    const char* boundLine;
};

int qtUpload(const HostileFtpServer& server, int boundMs)
{
    return FtpAccess::UploadFtpFileContent(kBlock.data(), static_cast<int>(kBlock.size()),
                                           server.address("x.txt", "u:" + kPassword + "@").c_str(), boundMs);
}

int curlUpload(const HostileFtpServer& server, int boundMs)
{
    return FtpAccess::CurlUploadFtpFileContent("u", kPassword.c_str(), kBlock.data(),
                                               static_cast<int>(kBlock.size()),
                                               server.address("x.txt").c_str(), boundMs / 1000);
}

const Family kFamilies[] = {
    {"Qt", qtUpload, "文件上传Ftp失败(", "文件上传Ftp失败：2秒内没有数据传输，已中止"},
    {"Curl", curlUpload, "上传内存失败 ftp返回码", "上传内存失败 ftp返回码0 curl返回码28"},
};

void PrintTo(const Family& family, std::ostream* os)
{
    *os << family.name;
}

// The highest resident size of the process while it lives, sampled from a thread of its own
// (the libcurl family blocks the caller's thread).
class PeakMemory
{
public:
    PeakMemory() : m_start(platform::residentKiB()), m_peak(m_start), m_thread([this]() { run(); }) {}
    ~PeakMemory()
    {
        m_done = true;
        m_thread.join();
    }
    long growthKiB() const { return m_peak - m_start; }

private:
    void run()
    {
        while (!m_done)
        {
            const long now = platform::residentKiB();
            if (now > m_peak)
                m_peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const long m_start;
    std::atomic<long> m_peak;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Waits for the server's thread to read the goodbye; true once QUIT is the last command.
bool saidGoodbye(const HostileFtpServer& server)
{
    for (int waited = 0; waited < 5000; waited += 10)
    {
        const std::vector<std::string> commands = server.commands();
        if (!commands.empty() && commands.back() == "QUIT")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class HostileFtpTest : public ::testing::TestWithParam<Family>
{
protected:
    void SetUp() override
    {
        loadTestLog();
        log.clear();
    }
    LogCapture log;
};

TEST_P(HostileFtpTest, PassiveAddressOfAnotherHostIsNotFollowed)
{
    HostileFtpServer server(HostileFtpServer::PassiveElsewhere);
    ASSERT_EQ("", server.problem());
    EXPECT_EQ(0, GetParam().upload(server, 30000)) << log.dump();
    EXPECT_EQ(kBlock, server.stored());
    EXPECT_EQ(0u, server.elsewhereConnections());
}

TEST_P(HostileFtpTest, FloodEndsTheUploadSoonInLittleMemory)
{
    for (HostileFtpServer::Behaviour flood :
         {HostileFtpServer::EndlessGreetingLine, HostileFtpServer::EndlessMultiLineGreeting,
          HostileFtpServer::EndlessReplyToPass})
    {
        SCOPED_TRACE(flood);
        HostileFtpServer server(flood);
        ASSERT_EQ("", server.problem());
        log.clear();
        int result = -1;
        long growth = 0;
        Stopwatch watch;
        {
            PeakMemory memory;
            result = GetParam().upload(server, 30000);
            growth = memory.growthKiB();
        }
        EXPECT_EQ(1, result);
        // Far below the 30 s bound: the flood itself ended it.
        EXPECT_LT(watch.ms(), 10000);
        EXPECT_LT(growth, 64 * 1024) << server.bytesSent() << " bytes sent";
        EXPECT_TRUE(log.hasPrefix(ELT_Log_Error, GetParam().failurePrefix)) << log.dump();
    }
}

TEST_P(HostileFtpTest, ReplyAtOneByteASecondEndsAtTheBound)
{
    HostileFtpServer server(HostileFtpServer::GreetingByteBySecond);
    ASSERT_EQ("", server.problem());
    Stopwatch watch;
    EXPECT_EQ(1, GetParam().upload(server, 2000));
    // Qt's coarse timers may fire up to 5% early.
    EXPECT_GE(watch.ms(), 1800);
    EXPECT_LT(watch.ms(), 10000);
    EXPECT_TRUE(log.has(ELT_Log_Error, GetParam().boundLine)) << log.dump();
}

// libcurl waits for the answer to QUIT on the caller's thread when it closes a connection,
// for up to two minutes: the Qt family's upload leaves without that wait.
TEST_F(HostileFtpTest, UnansweredQuitDoesNotHoldTheQtUpload)
{
    HostileFtpServer server(HostileFtpServer::QuitUnanswered);
    ASSERT_EQ("", server.problem());
    Stopwatch watch;
    EXPECT_EQ(0, qtUpload(server, 30000)) << log.dump();
    EXPECT_LT(watch.ms(), 10000);
    EXPECT_EQ(kBlock, server.stored());
    // It was still said goodbye to.
    EXPECT_TRUE(saidGoodbye(server));
}

// The libcurl transfers promise an end within their 30 s time-out, the goodbye included:
// each gives its usual result and lines, and says QUIT, without waiting for the answer.
TEST_F(HostileFtpTest, UnansweredQuitDoesNotHoldTheCurlTransfers)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const std::string localPath = local.filePath(QStringLiteral("local.txt")).toStdString();
    std::ofstream(localPath, std::ios::binary) << kBlock;
    const char* const pwd = kPassword.c_str();

    struct Case
    {
        const char* name;
        std::function<int(const char* address)> run;
        const char* remote;
        int result;
        const char* commonLine; // level 6, the address follows
        const char* errorLine;  // level 2; none when empty
        const char* command;    // one the server must have received
        bool bStores;
    };
    const Case cases[] = {
        {"memory upload",
         [&](const char* a)
         { return DoCurlUploadFtpFileContent("u", pwd, kBlock.data(), static_cast<int>(kBlock.size()), a); },
         "x.txt", 0, "上传内存成功: ", "", "STOR x.txt", true},
        {"file upload", [&](const char* a) { return DoCurlUploadFtpFile("u", pwd, localPath.c_str(), a); },
         "x.txt", 0, "上传成功: ", "", "STOR x.txt", true},
        {"delete", [&](const char* a) { return DoCurlDeleteFtpFile("u", pwd, a); }, "x.txt", 0,
         "删除成功: ", "", "DELE x.txt", false},
        {"refused delete", [&](const char* a) { return DoCurlDeleteFtpFile("u", pwd, a); }, "missing.txt", 1,
         "删除失败: ", "删除失败 ftp返回码550 curl返回码21", "DELE missing.txt", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostileFtpServer server(HostileFtpServer::QuitUnanswered);
        ASSERT_EQ("", server.problem());
        log.clear();
        const std::string address = server.address(c.remote);
        Stopwatch watch;
        EXPECT_EQ(c.result, c.run(address.c_str())) << log.dump();
        // Well inside the time-out; libcurl's own wait for the answer lasts two minutes.
        EXPECT_LT(watch.ms(), 25000);
        EXPECT_TRUE(log.has(ELT_Log_Common, c.commonLine + address)) << log.dump();
        if (*c.errorLine)
        {
            EXPECT_TRUE(log.has(ELT_Log_Error, c.errorLine)) << log.dump();
        }
        else
        {
            EXPECT_TRUE(log.at(ELT_Log_Error).empty()) << log.dump();
        }
        if (c.bStores)
        {
            EXPECT_EQ(kBlock, server.stored());
        }
        EXPECT_TRUE(saidGoodbye(server));
        const std::vector<std::string> commands = server.commands();
        EXPECT_NE(commands.end(), std::find(commands.begin(), commands.end(), c.command));
        EXPECT_EQ(1, std::count(commands.begin(), commands.end(), "QUIT"));
    }
}

// Names an HTTP proxy for ftp:// addresses while it lives, as a host's environment may.
class FtpProxyInEnvironment
{
public:
    explicit FtpProxyInEnvironment(int port)
    {
        for (const char* variable : kNoProxy)
            m_saved.push_back(qgetenv(variable));
        qputenv("ftp_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
        for (const char* variable : kNoProxy)
            qunsetenv(variable);
    }
    ~FtpProxyInEnvironment()
    {
        qunsetenv("ftp_proxy");
        for (size_t i = 0; i < std::size(kNoProxy); ++i)
            if (!m_saved[i].isNull())
                qputenv(kNoProxy[i], m_saved[i]);
    }
    FtpProxyInEnvironment(const FtpProxyInEnvironment&) = delete;
    FtpProxyInEnvironment& operator=(const FtpProxyInEnvironment&) = delete;

private:
    static constexpr const char* kNoProxy[] = {"no_proxy", "NO_PROXY"};
    std::vector<QByteArray> m_saved;
};

// Through an HTTP proxy libcurl speaks HTTP and says no QUIT when it closes: none is said
// there for it either.
TEST_F(HostileFtpTest, NoQuitIsSaidToAnHttpProxy)
{
    std::mutex mutex;
    std::string seen;
    RawServer proxy{[&](RawServer::Connection& c)
                    {
                        std::string bytes = c.readRequest();
                        // Kept open, as a proxy keeps its clients' connections.
                        if (!bytes.empty() && c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"))
                            bytes += c.readToEnd();
                        std::lock_guard<std::mutex> lock(mutex);
                        seen += bytes;
                    }};
    HostileFtpServer server(HostileFtpServer::QuitUnanswered);
    ASSERT_EQ("", server.problem());
    const std::string address = server.address("x.txt");
    {
        FtpProxyInEnvironment environment(proxy.port());
        EXPECT_EQ(0, DoCurlUploadFtpFileContent("u", kPassword.c_str(), "", 0, address.c_str())) << log.dump();
    }
    proxy.stop();
    EXPECT_EQ(1u, proxy.connections());
    EXPECT_EQ(0u, seen.find("PUT " + address.substr(0, 6))) << seen;
    EXPECT_EQ(std::string::npos, seen.find("QUIT")) << seen;
    EXPECT_TRUE(server.commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, HostileFtpTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });
} // namespace
