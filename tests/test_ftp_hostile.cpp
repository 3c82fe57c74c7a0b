// FTP servers that lie or flood, against both upload families: the passive address is
// never followed to another host, a flood ends the upload within seconds and in little
// memory, and a server that trickles ends at the upload's own bound.
#include "fileaccess.h"
#include "hostileftp.h"
#include "internal.h"
#include "logcapture.h"
#include "secrets.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <atomic>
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
    return FileAccess::UploadFtpFileContent(kBlock.data(), static_cast<int>(kBlock.size()),
                                            server.address("x.txt", "u:" + kPassword + "@").c_str(), boundMs);
}

int curlUpload(const HostileFtpServer& server, int boundMs)
{
    return FileAccess::CurlUploadFtpFileContent("u", kPassword.c_str(), kBlock.data(),
                                                static_cast<int>(kBlock.size()), server.address("x.txt").c_str(),
                                                boundMs / 1000);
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
    // It was still said goodbye to; its thread may not have read it yet.
    for (int waited = 0; waited < 5000 && server.commands().back() != "QUIT"; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ("QUIT", server.commands().back());
}

INSTANTIATE_TEST_SUITE_P(Families, HostileFtpTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });
} // namespace
