// The FTP server going away in the middle of an upload, for both upload families:
// the upload fails with 1 and a level-2 line, and the next upload to a live server works.
#include "ftpaccess.h"
#include "ftpserver.h"
#include "internal.h"
#include "logcapture.h"
#include "secrets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
// Lowered from the 30 s default: Qt does not notice a server that died during a
// transfer, so only the no-progress bound ends such an upload.
const int kStallMs = 2000;

// Kills the FTP server as soon as the upload has put bytes on its disk.
class Assassin
{
public:
    Assassin(const FtpServer& server, const std::string& file)
        : m_server(server), m_path(server.home() + "/" + file), m_thread([this]() { run(); })
    {
    }
    ~Assassin()
    {
        m_done = true;
        m_thread.join();
    }
    bool struck() const { return m_struck; }

private:
    void run()
    {
        while (!m_done)
        {
            std::error_code ec;
            if (std::filesystem::file_size(m_path, ec) > 0 && !ec)
            {
                m_server.kill();
                m_struck = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const FtpServer& m_server;
    std::string m_path;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_struck{false};
    std::thread m_thread;
};

struct Uploader
{
    const char* name;
    int (*upload)(const std::string& block, const FtpServer& server, const std::string& file);
    const char* failurePrefix; // of the level-2 line
};

int qtUpload(const std::string& block, const FtpServer& server, const std::string& file)
{
    return FtpAccess::UploadFtpFileContent(block.data(), static_cast<int>(block.size()),
                                           server.addressWithLogin(file).c_str(), kStallMs);
}

int curlUpload(const std::string& block, const FtpServer& server, const std::string& file)
{
    return FtpAccess::CurlUploadFtpFileContent(FtpServer::kUser, FtpServer::kPassword, block.data(),
                                               static_cast<int>(block.size()), server.address(file).c_str());
}

const Uploader kUploaders[] = {
    {"Qt", qtUpload, "文件上传Ftp失败"},
    {"Curl", curlUpload, "上传内存失败 ftp返回码"},
};

void PrintTo(const Uploader& uploader, std::ostream* os)
{
    *os << uploader.name;
}

class FtpFaultTest : public ::testing::TestWithParam<Uploader>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ("", server.problem());
        secrets::declare(FtpServer::kPassword);
        loadTestLog();
        log.clear();
    }

    FtpServer server;
    LogCapture log;
};

TEST_P(FtpFaultTest, ServerGoneInTheMiddleOfAnUploadFailsItAndTheNextUploadWorks)
{
    // Large enough that the server is still receiving when it dies.
    const std::string block(256u << 20, 'q');
    int result = -1;
    {
        Assassin assassin(server, "big.bin");
        result = GetParam().upload(block, server, "big.bin");
        ASSERT_TRUE(assassin.struck()) << "the upload ended before the server could be stopped";
    }
    EXPECT_EQ(1, result);
    EXPECT_TRUE(log.hasPrefix(2, GetParam().failurePrefix)) << log.dump();

    FtpServer again;
    ASSERT_EQ("", again.problem());
    const std::string small = "after the fault";
    EXPECT_EQ(0, GetParam().upload(small, again, "next.bin"));
    EXPECT_EQ(small, again.read("next.bin"));
}

INSTANTIATE_TEST_SUITE_P(Uploads, FtpFaultTest, ::testing::ValuesIn(kUploaders),
                         [](const ::testing::TestParamInfo<Uploader>& info)
                         { return std::string(info.param.name); });
} // namespace
