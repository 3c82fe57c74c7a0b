// The body of a reply as NetAccess collects it while the exchange runs: whole and in order
// however it arrives, held once however fast it comes, and never handed out from an
// exchange that did not complete.
#include "internal.h"
#include "netaccess.h"
#include "rawserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLON_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLON_TEST_SANITIZED 1
#endif
#endif
// The resident set comes from /proc; AddressSanitizer keeps freed memory in quarantine and
// ThreadSanitizer holds its own shadow of every allocation, which would hide what an exchange
// itself holds.
#if defined(__linux__) && !defined(QUILLON_TEST_SANITIZED)
#define QUILLON_TEST_RESIDENT 1
#include <sys/resource.h>
#endif

namespace
{
// A body that shows any lost, doubled or reordered piece.
std::string pattern(size_t n)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; s.size() < n; ++i)
        s += std::to_string(i) + ",";
    s.resize(n);
    return s;
}

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=utf-8\r\n";

// Sends `body` in pieces of `piece` bytes with a pause now and then, so that the client
// sees it arrive over many reads.
void sendInPieces(RawServer::Connection& c, const std::string& body, size_t piece, bool bChunked)
{
    for (size_t at = 0; at < body.size(); at += piece)
    {
        const std::string part = body.substr(at, piece);
        if (bChunked)
        {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            c.send(size + part + "\r\n");
        }
        else
        {
            c.send(part);
        }
        if ((at / piece) % 16 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (bChunked)
        c.send("0\r\n\r\n");
}

QString url(const RawServer& server)
{
    return QString::fromStdString(server.url() + "p");
}

#ifdef QUILLON_TEST_RESIDENT
long residentKb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
    {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    }
    if (f)
        std::fclose(f);
    return kb;
}

long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
#endif

TEST(NetAccessBody, ArrivesWholeWithItsLength)
{
    const std::string body = pattern(6 * 1024 * 1024 + 17);
    RawServer server([&](RawServer::Connection& c) {
        c.readRequest();
        c.send(kHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        sendInPieces(c, body, 65536 + 3, false);
    });
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, Post, url(server), QByteArray("{}"), QString(), 20000, true));
    EXPECT_TRUE(reply.IsOK());
    ASSERT_EQ(static_cast<int>(body.size()), reply.bytes.size());
    EXPECT_TRUE(reply.bytes == QByteArray(body.data(), static_cast<int>(body.size())));
    EXPECT_EQ(static_cast<qlonglong>(body.size()), reply.header.toLongLong());
}

TEST(NetAccessBody, ArrivesWholeInChunksWithoutALength)
{
    const std::string body = pattern(3 * 1024 * 1024 + 5);
    RawServer server([&](RawServer::Connection& c) {
        c.readRequest();
        c.send(kHead + "Transfer-Encoding: chunked\r\n\r\n");
        sendInPieces(c, body, 10000, true);
    });
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, Get, url(server), QByteArray(), QString(), 20000, true));
    EXPECT_TRUE(reply.IsOK());
    EXPECT_TRUE(reply.bytes == QByteArray(body.data(), static_cast<int>(body.size())));
    EXPECT_FALSE(reply.header.isValid());
}

// A server that writes faster than the caller's thread reads: Qt's network thread must not
// run ahead and hold a second copy of the body, with or without an announced length. Each
// case in a process of its own (as CTest runs them), so that the peak is its own.
class FastServer : public ::testing::TestWithParam<bool>
{
};

TEST_P(FastServer, LeavesOneCopy)
{
#ifndef QUILLON_TEST_RESIDENT
    GTEST_SKIP() << "needs the resident set from /proc, without a sanitizer";
#else
    const size_t kBody = 32 * 1024 * 1024;
    const size_t kPiece = 16 * 1024;
    const std::string body = pattern(kBody);
    const bool bChunked = GetParam();
    {
        RawServer server([&](RawServer::Connection& c) {
            c.readRequest();
            c.send(kHead + (bChunked ? "Transfer-Encoding: chunked\r\n\r\n"
                                     : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
            for (size_t at = 0; at < body.size(); at += kPiece)
            {
                const std::string part = body.substr(at, kPiece);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                c.send(bChunked ? size + part + "\r\n" : part);
            }
            if (bChunked)
                c.send("0\r\n\r\n");
        });
        const long before = residentKb();
        stNAMReply reply;
        ASSERT_TRUE(NetAccess::Access(reply, Post, url(server), QByteArray("{}"), QString(), 60000, true));
        ASSERT_EQ(static_cast<int>(body.size()), reply.bytes.size());
        EXPECT_EQ(0, std::memcmp(body.data(), reply.bytes.constData(), body.size()));
        // The body itself, Qt's bounded read-ahead and the allocator's slack; a second
        // copy would be twice the body.
        EXPECT_LT(peakKb() - before, static_cast<long>(kBody / 1024) * 3 / 2);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Body, FastServer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Chunked" : "WithLength";
                         });

// A server that announces more than it sends, even far more than could be held, ends the
// exchange as a network failure, and nothing breaks on the way.
TEST(NetAccessBody, AnnouncedLengthNotKept)
{
    for (const char* length : {"300000", "2000000000", "9000000000000"})
    {
        SCOPED_TRACE(length);
        RawServer server([&](RawServer::Connection& c) {
            c.readRequest();
            c.send(kHead + "Content-Length: " + length + "\r\n\r\n");
            sendInPieces(c, pattern(200000), 4096, false);
        });
        stNAMReply reply;
        ASSERT_TRUE(NetAccess::Access(reply, Get, url(server), QByteArray(), QString(), 20000, true));
        EXPECT_FALSE(reply.IsOK());
        EXPECT_NE(QNetworkReply::NoError, reply.err);
    }
}

// Bytes collected before a time-out are dropped with the exchange: the reply stays as it was.
TEST(NetAccessBody, TimeOutInTheMiddleLeavesTheReplyUntouched)
{
    const std::string body = pattern(1024 * 1024);
    RawServer server([&](RawServer::Connection& c) {
        c.readRequest();
        c.send(kHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        c.send(body.substr(0, body.size() / 2));
        c.hold();
    });
    stNAMReply reply;
    EXPECT_FALSE(NetAccess::Access(reply, Get, url(server), QByteArray(), QString(), 500, true));
    EXPECT_TRUE(reply.bytes.isEmpty());
    EXPECT_EQ(QNetworkReply::UnknownServerError, reply.err);
    EXPECT_EQ(-1, reply.statusCode);
    EXPECT_EQ(ERV_TIMEOUT_ERROR, storedError().first);
    server.stop();
}
} // namespace
