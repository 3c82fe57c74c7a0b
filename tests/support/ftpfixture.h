#ifndef QUILLON_TESTS_FTPFIXTURE_H
#define QUILLON_TESTS_FTPFIXTURE_H

// Shared base of the FTP suites: a real FTP server, a local scratch directory and the log.
#include "ftpserver.h"
#include "internal.h"
#include "logcapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

class FtpFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ("", server.problem());
        ASSERT_TRUE(local.isValid());
        loadTestLog();
        log.clear();
    }
    void TearDown() override
    {
        // No line of any operation may carry the password.
        EXPECT_FALSE(log.anyContains(FtpServer::kPassword)) << log.dump();
    }
    std::string localFile(const std::string& name, const std::string& bytes) const
    {
        const std::string path = local.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    FtpServer server;
    QTemporaryDir local;
    LogCapture log;
};

// Bytes of every value, zero included, in an order no off-by-one keeps intact.
inline std::string patternBytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

#endif
