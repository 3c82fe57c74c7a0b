// The body of a reply as NetAccess collects it while the exchange runs: whole and in order
// however it arrives, held once however fast it comes, and never handed out from an
// exchange that did not complete.
#include "internal.h"
#include "netaccess.h"
#include "receivedbody.h"
#include "resultcodes.h"
#include "rawserver.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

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

// Room kept in front of the body for a log line: none, or a line's prefix.
const int kRooms[] = {0, 11};

// The body after the room, which the body reader has seen alone as it arrived.
class BodyAfterRoom
{
public:
    BodyAfterRoom(const std::string& body, int nRoom)
        : m_body(body), m_nRoom(nRoom), m_reader([this](const QByteArray& b) { Read(b); })
    {
    }
    const NetAccess::BodyReader* reader() const { return &m_reader; }
    void Check(const stNAMReply& reply, int nKept) const
    {
        ASSERT_EQ(m_nRoom + nKept, reply.bytes.size());
        EXPECT_EQ(0, std::memcmp(m_body.data(), reply.bytes.constData() + m_nRoom, static_cast<size_t>(nKept)));
        EXPECT_TRUE(m_bReaderRight);
        EXPECT_LE(m_nSeen, nKept);
    }

private:
    void Read(const QByteArray& b)
    {
        m_bReaderRight = m_bReaderRight && b.size() >= m_nSeen && static_cast<size_t>(b.size()) <= m_body.size() &&
                         std::memcmp(m_body.data(), b.constData(), static_cast<size_t>(b.size())) == 0;
        m_nSeen = b.size();
    }
    const std::string& m_body;
    const int m_nRoom;
    const NetAccess::BodyReader m_reader;
    bool m_bReaderRight = true;
    int m_nSeen = 0;
};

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
    ASSERT_TRUE(
        NetAccess::Access(reply, Post, url(server), QByteArray("{}"), NetAccess::Options(QString(), 20000)));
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
    ASSERT_TRUE(
        NetAccess::Access(reply, Get, url(server), QByteArray(), NetAccess::Options(QString(), 20000)));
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
        ASSERT_TRUE(NetAccess::Access(reply, Post, url(server), QByteArray("{}"),
                                      NetAccess::Options(QString(), 60000)));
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
        // The room does not make up for what is missing.
        for (const int nRoom : kRooms)
        {
            stNAMReply reply;
            ASSERT_TRUE(NetAccess::Access(
                reply, Get, url(server), QByteArray(),
                NetAccess::Options(QString(), 20000).AtMost(NetAccess::kWholeBody).WithRoom(nRoom)));
            EXPECT_FALSE(reply.IsOK());
            EXPECT_NE(QNetworkReply::NoError, reply.err);
        }
    }
}

// ---- What a caller can take ---------------------------------------------------------------

// A body as sent: with its length, or in chunks, in pieces of uneven size.
void sendBody(RawServer::Connection& c, const std::string& body, bool bChunked, const std::string& extra = "",
              size_t nPiece = 7777)
{
    c.send(kHead + extra + (bChunked ? "Transfer-Encoding: chunked\r\n\r\n"
                                     : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    sendInPieces(c, body, nPiece, bChunked);
    c.hold();
}

struct LimitCase
{
    const char* name;
    bool bChunked;
    int nBody; // beside the bound
    bool bOver;
    int nKept; // bytes in the reply
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

const int kLimit = 100000;

class Limit : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(Limit, AnAnswerIsKeptWholeOrKnownToBeLonger)
{
    const LimitCase& c = GetParam();
    const std::string body = pattern(static_cast<size_t>(c.nBody));
    RawServer server([&](RawServer::Connection& conn) {
        conn.readRequest();
        sendBody(conn, body, c.bChunked);
    });
    // The room counts neither towards the bound nor as the body's length.
    for (const int nRoom : kRooms)
    {
        SCOPED_TRACE(nRoom);
        stNAMReply reply;
        const BodyAfterRoom kept(body, nRoom);
        ASSERT_TRUE(NetAccess::Access(
            reply, Get, url(server), QByteArray(),
            NetAccess::Options(QString(), 20000).Reading(kept.reader()).AtMost(kLimit).WithRoom(nRoom)));
        EXPECT_EQ(c.bOver, reply.overLimit);
        EXPECT_EQ(!c.bOver, reply.IsOK());
        EXPECT_EQ(QNetworkReply::NoError, reply.err);
        EXPECT_EQ(200, reply.statusCode);
        // What was kept is the answer's start, in order.
        kept.Check(reply, c.nKept);
    }
    server.stop();
}

// clang-format off
const LimitCase kLimitCases[] = {
    {"LengthAtTheBound", false, kLimit, false, kLimit},
    // Known from its length alone: nothing is read.
    {"LengthOneOver", false, kLimit + 1, true, 0},
    {"LengthFarOver", false, 50 * kLimit, true, 0},
    {"ChunksAtTheBound", true, kLimit, false, kLimit},
    // Known once one byte more has come, which is kept too.
    {"ChunksOneOver", true, kLimit + 1, true, kLimit + 1},
    {"ChunksFarOver", true, 50 * kLimit, true, kLimit + 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Bodies, Limit, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// No caller reads the body of an answer that is not 200: it is dropped as it comes, and the
// exchange ends with Qt's verdict on it.
TEST(NetAccessBody, OtherAnswersAreReadAndDropped)
{
    const std::string body = pattern(4 * 1024 * 1024);
    RawServer server([&](RawServer::Connection& c) {
        c.readRequest();
        c.send("HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        sendInPieces(c, body, 65536, false);
        c.hold();
    });
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, Get, url(server), QByteArray(),
                                  NetAccess::Options(QString(), 20000).AtMost(1000)));
    EXPECT_EQ(QNetworkReply::ContentNotFoundError, reply.err);
    EXPECT_EQ(404, reply.statusCode);
    EXPECT_FALSE(reply.overLimit);
    EXPECT_TRUE(reply.bytes.isEmpty());
    server.stop();
}

// The address probe keeps no body, but a body cut short still fails the exchange.
TEST(NetAccessBody, NoBodyKeptStillSeesACut)
{
    for (const bool bCut : {false, true})
    {
        SCOPED_TRACE(bCut ? "cut" : "whole");
        RawServer server([&](RawServer::Connection& c) {
            c.readRequest();
            c.send(kHead + "Content-Length: 300000\r\nConnection: close\r\n\r\n" + pattern(bCut ? 1000 : 300000));
        });
        stNAMReply reply;
        ASSERT_TRUE(NetAccess::Access(reply, Get, url(server), QByteArray(),
                                      NetAccess::Options(QString(), 20000).AtMost(NetAccess::kNoBody)));
        EXPECT_TRUE(reply.bytes.isEmpty());
        EXPECT_EQ(!bCut, reply.IsOK());
        if (bCut)
        {
            EXPECT_EQ(QNetworkReply::RemoteHostClosedError, reply.err);
        }
    }
}

// ---- Compressed answers, decoded by the exchange ------------------------------------------

// text compressed as gzip (windowBits 31), zlib (15) or raw deflate (-15).
std::string compressed(const std::string& text, int windowBits)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
}

struct EncodedCase
{
    const char* name;
    const char* encoding;
    int windowBits;  // 0: the body as it is
    std::string tail; // after the compressed stream
    bool bChunked;
    bool bDecoded;
    QNetworkReply::NetworkError err;
};

void PrintTo(const EncodedCase& c, std::ostream* os)
{
    *os << c.name;
}

class Encoded : public ::testing::TestWithParam<EncodedCase>
{
};

TEST_P(Encoded, IsDecodedAsQtDecodesIt)
{
    const EncodedCase& c = GetParam();
    const std::string text = "{\"code\":0,\"rows\":[" + pattern(3 * 1024 * 1024) + "]}";
    const std::string body = (c.windowBits ? compressed(text, c.windowBits) : text) + c.tail;
    RawServer server([&](RawServer::Connection& conn) {
        conn.readRequest();
        // Large pieces too, so that a first read may bring more than the start of the stream.
        sendBody(conn, body, c.bChunked, std::string("Content-Encoding: ") + c.encoding + "\r\n",
                 c.bChunked ? 7777 : 1024 * 1024);
    });
    const std::string& want = c.bDecoded ? text : body;
    // The room goes in front of the decoded bytes.
    for (const int nRoom : kRooms)
    {
        SCOPED_TRACE(nRoom);
        stNAMReply reply;
        const BodyAfterRoom kept(want, nRoom);
        ASSERT_TRUE(NetAccess::Access(reply, Post, url(server), QByteArray("{}"),
                                      NetAccess::Options(QString(), 20000)
                                          .Reading(kept.reader())
                                          .AtMost(static_cast<qint64>(text.size()))
                                          .WithRoom(nRoom)));
        EXPECT_EQ(c.err, reply.err);
        if (c.err != QNetworkReply::NoError)
        {
            EXPECT_TRUE(reply.bytes.isEmpty());
            continue;
        }
        EXPECT_TRUE(reply.IsOK());
        kept.Check(reply, static_cast<int>(want.size()));
        // As with Qt's own decoding, the length of the compressed body is not the answer's.
        EXPECT_EQ(c.bDecoded || c.bChunked, !reply.header.isValid());
    }
    server.stop();
}

// clang-format off
const EncodedCase kEncodedCases[] = {
    {"Gzip", "gzip", 31, "", false, true, QNetworkReply::NoError},
    {"GzipInChunks", "gzip", 31, "", true, true, QNetworkReply::NoError},
    {"GzipInCapitals", "GZIP", 31, "", false, true, QNetworkReply::NoError},
    {"Zlib", "deflate", 15, "", false, true, QNetworkReply::NoError},
    {"RawDeflate", "deflate", -15, "", true, true, QNetworkReply::NoError},
    {"RawDeflateInLargePieces", "deflate", -15, "", false, true, QNetworkReply::NoError},
    {"BytesAfterTheStream", "gzip", 31, "trailing bytes", false, true, QNetworkReply::NoError},
    // Qt decodes none but these two names.
    {"OtherEncoding", "gzip, identity", 0, "", false, false, QNetworkReply::NoError},
    {"NotCompressedAtAll", "gzip", 0, "", true, false, QNetworkReply::ProtocolFailure},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Bodies, Encoded, ::testing::ValuesIn(kEncodedCases),
                         [](const ::testing::TestParamInfo<EncodedCase>& info) { return info.param.name; });

// Neither gzip nor zlib is tried again as raw deflate from its first byte, however much of it
// the first read brings.
TEST(NetAccessBody, RawDeflateIsFoundFromALargeFirstRead)
{
    const std::string text = pattern(3 * 1024 * 1024);
    QByteArray raw = QByteArray::fromStdString(compressed(text, -15));
    ASSERT_GT(raw.size(), 256 * 1024);
    for (const qint64 nMost : {qint64(-1), qint64(1000)})
    {
        SCOPED_TRACE(nMost);
        QBuffer device(&raw);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        ReceivedBody body(nMost);
        body.Start(true, true, -1);
        const bool bReading = body.Take(&device);
        const std::string want = nMost < 0 ? text : text.substr(0, static_cast<size_t>(nMost) + 1);
        EXPECT_EQ(nMost < 0, bReading);
        EXPECT_EQ(nMost < 0 ? ReceivedBody::Reading : ReceivedBody::Over, body.state());
        EXPECT_TRUE(body.bytes() == QByteArray::fromStdString(want));
    }
}

// Whatever a compressed body expands to, no more than one byte beyond the bound is decoded.
TEST(NetAccessBody, CompressedBeyondTheBoundStopsAtIt)
{
    const std::string text = "{\"code\":0,\"data\":\"" + std::string(64 * 1024 * 1024, 'a') + "\"}";
    const std::string body = compressed(text, 31);
    RawServer server([&](RawServer::Connection& c) {
        c.readRequest();
        sendBody(c, body, true, "Content-Encoding: gzip\r\n");
    });
    for (const int nRoom : kRooms)
    {
        SCOPED_TRACE(nRoom);
        stNAMReply reply;
        const BodyAfterRoom kept(text, nRoom);
        ASSERT_TRUE(NetAccess::Access(
            reply, Post, url(server), QByteArray("{}"),
            NetAccess::Options(QString(), 20000).Reading(kept.reader()).AtMost(1000).WithRoom(nRoom)));
        EXPECT_TRUE(reply.overLimit);
        kept.Check(reply, 1001);
    }
    server.stop();
}

// The request offers the encodings Qt offers itself, once, whoever decodes them.
TEST(NetAccessBody, OffersTheEncodingsQtOffers)
{
    for (const NetAccessMode mode : {Head, Get, Post})
    {
        SCOPED_TRACE(mode);
        std::string request;
        RawServer server([&](RawServer::Connection& c) {
            request = c.readRequest();
            c.send(RawServer::answer(200, mode == Head ? "" : "{}"));
        });
        stNAMReply reply;
        ASSERT_TRUE(NetAccess::Access(reply, mode, url(server), QByteArray(mode == Post ? "{}" : ""),
                                      NetAccess::Options(QString(), 20000)));
        server.stop();
        const size_t at = request.find("\r\nAccept-Encoding: gzip, deflate\r\n");
        EXPECT_NE(std::string::npos, at) << request;
        EXPECT_EQ(std::string::npos, request.find("Accept-Encoding", at + 3)) << request;
    }
}

// The length of a HEAD answer whose body would come encoded is not the file's: none is
// handed over, as Qt does when it decodes (both Qt majors alike).
TEST(NetAccessBody, HeadAnswerOfAnEncodedBodyHasNoLength)
{
    for (const char* encoding : {"gzip", "deflate", "identity"})
    {
        SCOPED_TRACE(encoding);
        RawServer server([&](RawServer::Connection& c) {
            c.readRequest();
            c.send(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + encoding +
                   "\r\nContent-Length: 1234\r\n\r\n");
        });
        stNAMReply reply;
        ASSERT_TRUE(
            NetAccess::Access(reply, Head, url(server), QByteArray(), NetAccess::Options(QString(), 20000)));
        server.stop();
        if (std::string(encoding) == "identity")
            EXPECT_EQ(1234, reply.header.toLongLong());
        else
            EXPECT_FALSE(reply.header.isValid());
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
    EXPECT_FALSE(
        NetAccess::Access(reply, Get, url(server), QByteArray(), NetAccess::Options(QString(), 500)));
    EXPECT_TRUE(reply.bytes.isEmpty());
    EXPECT_EQ(QNetworkReply::UnknownServerError, reply.err);
    EXPECT_EQ(-1, reply.statusCode);
    EXPECT_EQ(ERV_TIMEOUT_ERROR, storedError().first);
    server.stop();
}
} // namespace
