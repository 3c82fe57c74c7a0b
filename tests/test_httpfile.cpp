// Size and content of a file on a web server, against the fake service on loopback.
#include "fakeservice.h"
#include "fileaccess.h"
#include "internal.h"
#include "logcapture.h"
#include "quillon.h"
#include "testutil.h"

#include <QNetworkReply>

#include <gtest/gtest.h>

namespace
{
const int kTimeoutMs = 5000;

// The service and the log capture are new for each test, so routes and request counts start empty.
// The error store sits behind static functions and outlives the fixture, which is why markStore
// puts a known record there before a call.
class HttpFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared after the library is loaded, so that the first record a test sees comes from its
        // own call.
        loadTestLog();
        log.clear();
    }
    // Paths come without the leading slash that the routes carry: url("f") reaches the route "/f".
    std::string url(const std::string& path) const { return service.url() + path; }
    QString qurl(const std::string& path) const { return QString::fromStdString(url(path)); }
    // A record that only a later failure may replace.
    static void markStore() { LastError::SetErrorInfo(QStringLiteral("earlier"), 77, QString(), 200); }

    FakeService service;
    LogCapture log;
};

std::string entryLine(const std::string& address)
{
    return "获取网络文件大小: 地址为" + address;
}

// Each address goes through the size call and then the content call. The scheme must start at the
// very first character, so a leading space is refused, but upper and lower case count the same. A
// refused address leaves the request count as it was.
TEST_F(HttpFileTest, SchemeTestDecidesBeforeAnythingIsSent)
{
    service.route("GET", "/f", 200, "0123456789");
    const std::string hostPath = "127.0.0.1:" + std::to_string(service.port()) + "/f";
    struct Case
    {
        std::string address;
        bool passes;
    };
    const Case cases[] = {
        {"http://" + hostPath, true}, {"HTTP://" + hostPath, true},   {"hTtP://" + hostPath, true},
        {"ftp://" + hostPath, false}, {" http://" + hostPath, false}, {"", false},
        {"htt://" + hostPath, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        for (bool content : {false, true})
        {
            SCOPED_TRACE(content ? "content" : "size");
            markStore();
            log.clear();
            // The count grows over the whole loop, so each call is judged by the difference: one
            // request if the address passes, none if not.
            const size_t before = service.requestCount();
            Buffer buf(64);
            const int64_t got =
                content ? FileAccess::GetHttpFileContent(QString::fromStdString(c.address), buf.data(),
                                                         buf.size(), kTimeoutMs)
                        : FileAccess::GetHttpFileSize(QString::fromStdString(c.address), kTimeoutMs);
            // The assertion guards the index into the records below. The entry line comes before
            // the scheme test, so a refused address is logged as well.
            ASSERT_FALSE(log.records().empty());
            EXPECT_EQ(entryLine(c.address), log.records()[0].text);
            EXPECT_EQ(ELT_Log_Common, log.records()[0].level);
            if (c.passes)
            {
                EXPECT_EQ(10, got);
                EXPECT_EQ(before + 1, service.requestCount());
                EXPECT_EQ(content ? "GET" : "HEAD", service.last("/f").method);
                EXPECT_EQ(std::make_pair(77, std::string("earlier")), storedError());
            }
            else
            {
                EXPECT_EQ(0, got);
                EXPECT_EQ(before, service.requestCount());
                EXPECT_EQ(std::make_pair(-2, std::string("获取网络文件大小，http地址非法!")), storedError());
                EXPECT_TRUE(buf.untouched());
            }
        }
    }
    // A null address is refused the same way.
    EXPECT_EQ(0, FileAccess::GetHttpFileSize(QString(), kTimeoutMs));
    EXPECT_EQ(-2, storedError().first);
}

// An https address gets past the scheme test, but the TLS handshake cannot succeed with a server
// that speaks plain HTTP, so the failure arises in the transport.
TEST_F(HttpFileTest, SecureSchemePassesTheTestAndFailsOnThePlainServer)
{
    service.route("GET", "/f", 200, "abc");
    const QString address =
        QString::fromStdString("https://127.0.0.1:" + std::to_string(service.port()) + "/f");
    for (bool content : {false, true})
    {
        log.clear();
        markStore();
        Buffer buf(64);
        const int64_t got = content
                                ? FileAccess::GetHttpFileContent(address, buf.data(), buf.size(), kTimeoutMs)
                                : FileAccess::GetHttpFileSize(address, kTimeoutMs);
        EXPECT_EQ(0, got);
        // A transport failure, not a refused address: only logged.
        EXPECT_EQ(std::make_pair(77, std::string("earlier")), storedError());
        const std::string prefix = content ? "获取网络文件失败，错误码：" : "获取网络文件大小失败，错误码：";
        EXPECT_TRUE(log.hasPrefix(ELT_Log_Error, prefix)) << log.dump();
        EXPECT_TRUE(buf.untouched());
    }
}

TEST_F(HttpFileTest, SizeComesFromContentLength)
{
    service.route("GET", "/sized", 200, std::string(1234, 'x'));
    // A compressed answer reaches the caller without its Content-Length.
    FakeService::Response compressed;
    compressed.body = std::string(4000, 'a');
    compressed.contentType = "text/plain";
    service.route("GET", "/unsized", compressed);

    EXPECT_EQ(1234, FileAccess::GetHttpFileSize(qurl("sized"), kTimeoutMs));
    EXPECT_EQ("HEAD", service.last("/sized").method);
    EXPECT_FALSE(service.last("/sized").hasHeader("Token"));
    EXPECT_TRUE(log.has(ELT_Log_Common, "获取网络文件大小成功，1234")) << log.dump();

    log.clear();
    // A size of 0 also stands for a length that is not known, and still counts as success. As
    // failures return 0 too, the log line is what tells them apart.
    EXPECT_EQ(0, FileAccess::GetHttpFileSize(qurl("unsized"), kTimeoutMs));
    EXPECT_TRUE(log.has(ELT_Log_Common, "获取网络文件大小成功，0")) << log.dump();
}

TEST_F(HttpFileTest, ErrorStatusIsLoggedButNotRecorded)
{
    service.route("GET", "/created", 201, "made");
    struct Case
    {
        const char* path;
        int status;
        int err;
    };
    // No route exists for "missing", hence 404. Status 201 fails although Qt reports no error: for
    // "created" the content call must log error number 0 with StatusCode 201, and the body "made"
    // is not copied.
    const Case cases[] = {{"missing", 404, int(QNetworkReply::ContentNotFoundError)},
                          {"created", 201, int(QNetworkReply::NoError)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        for (bool content : {false, true})
        {
            log.clear();
            markStore();
            Buffer buf(64);
            const int64_t got =
                content ? FileAccess::GetHttpFileContent(qurl(c.path), buf.data(), buf.size(), kTimeoutMs)
                        : FileAccess::GetHttpFileSize(qurl(c.path), kTimeoutMs);
            EXPECT_EQ(0, got);
            const std::string line = std::string(content ? "获取网络文件失败" : "获取网络文件大小失败") +
                                     "，错误码：" + std::to_string(c.err) +
                                     "，StatusCode: " + std::to_string(c.status);
            EXPECT_TRUE(log.has(ELT_Log_Error, line)) << log.dump();
            EXPECT_EQ(std::make_pair(77, std::string("earlier")), storedError());
            EXPECT_TRUE(buf.untouched());
        }
    }
}

TEST_F(HttpFileTest, ContentMustBeShorterThanTheBuffer)
{
    struct Case
    {
        int bufferSize;
        size_t bodySize;
        int64_t result;
        int code;
        const char* message;
    };
    // A body must leave at least one byte of the buffer free, although no terminator is written
    // there: with 16 bytes a body of 15 fits and one of 16 does not. With a stated size of 15 even
    // a single byte is refused, by the minimum of 16 and not by the fit.
    const Case cases[] = {
        {16, 15, 15, 0, nullptr},
        {16, 16, 0, -3, "获取网络文件失败，缓存太小!"},
        {16, 17, 0, -3, "获取网络文件失败，缓存太小!"},
        {4096, 4000, 4000, 0, nullptr},
        {15, 1, 0, -3, "获取网络文件，内存地址小于16!"},
        {0, 1, 0, -3, "获取网络文件，内存地址小于16!"},
        {-5, 1, 0, -3, "获取网络文件，内存地址小于16!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bufferSize) + "/" + std::to_string(c.bodySize));
        std::string body;
        for (size_t i = 0; i < c.bodySize; ++i)
            body += static_cast<char>('a' + i % 26);
        service.route("GET", "/body", 200, body);
        log.clear();
        markStore();
        const size_t before = service.requestCount();
        // For 0 and -5 one real byte is set aside, so that a stray write would show; the call is
        // still given the stated size.
        Buffer buf(c.bufferSize > 0 ? c.bufferSize : 1);
        const int64_t got =
            FileAccess::GetHttpFileContent(qurl("body"), buf.data(), c.bufferSize, kTimeoutMs);
        EXPECT_EQ(c.result, got);
        if (c.message)
        {
            EXPECT_EQ(std::make_pair(c.code, std::string(c.message)), storedError());
            EXPECT_TRUE(buf.untouched());
            // Too small a buffer is refused before anything is sent.
            const bool sent = c.bufferSize >= 16;
            // A body of 16 or 17 bytes is found too long only after the request, so the count
            // rises by one even though the call fails.
            EXPECT_EQ(before + (sent ? 1 : 0), service.requestCount());
        }
        else
        {
            // For 4096 and 4000 the first 4000 bytes are the body and the other 96 still hold the
            // '#' filler.
            EXPECT_EQ(body, buf.bytes.substr(0, c.bodySize));
            // No terminating zero and nothing else written.
            EXPECT_EQ(std::string(buf.bytes.size() - c.bodySize, '#'), buf.bytes.substr(c.bodySize));
            EXPECT_TRUE(log.has(ELT_Log_Common, "获取网络文件成功"));
            EXPECT_EQ(std::make_pair(77, std::string("earlier")), storedError());
        }
    }
    // A null buffer, whatever its stated size.
    markStore();
    EXPECT_EQ(0, FileAccess::GetHttpFileContent(qurl("body"), nullptr, 64, kTimeoutMs));
    EXPECT_EQ(std::make_pair(-3, std::string("获取网络文件，内存地址小于16!")), storedError());
}

TEST_F(HttpFileTest, BinaryAndEmptyBodies)
{
    // The length is given because the bytes include zeros: without it the string would end at the
    // first one and be empty.
    const std::string binary("\0\x01\xff\0zero\0", 9);
    FakeService::Response r;
    r.body = binary;
    r.contentType = "application/octet-stream";
    service.route("GET", "/bin", r);
    service.route("GET", "/empty", 200, "");

    Buffer buf(32);
    EXPECT_EQ(9, FileAccess::GetHttpFileContent(qurl("bin"), buf.data(), buf.size(), kTimeoutMs));
    EXPECT_EQ(binary, buf.bytes.substr(0, 9));

    log.clear();
    Buffer empty(32);
    // An empty body returns 0 just as a failure does; the success line in the log shows the
    // difference.
    EXPECT_EQ(0, FileAccess::GetHttpFileContent(qurl("empty"), empty.data(), empty.size(), kTimeoutMs));
    EXPECT_TRUE(empty.untouched());
    EXPECT_TRUE(log.has(ELT_Log_Common, "获取网络文件成功")) << log.dump();
}

TEST_F(HttpFileTest, TimeOutReplacesTheTransportRecord)
{
    // The answer is held back for 3000 ms against a time-out of 200 ms, so it cannot arrive in
    // time. Unlike the transport failures above, a time-out is recorded, as -5 with a separate
    // text for each call.
    service.route("GET", "/slow", 200, "late", 3000);
    struct Case
    {
        bool content;
        const char* message;
    };
    for (const Case& c :
         {Case{false, "获取网络文件大小失败，连接超时!"}, Case{true, "获取网络文件失败，连接超时!"}})
    {
        Buffer buf(64);
        Stopwatch watch;
        const int64_t got = c.content
                                ? FileAccess::GetHttpFileContent(qurl("slow"), buf.data(), buf.size(), 200)
                                : FileAccess::GetHttpFileSize(qurl("slow"), 200);
        EXPECT_EQ(0, got);
        // Qt's coarse timers may fire up to 5% early.
        EXPECT_GE(watch.ms(), 180);
        // The bound lies below the 3000 ms delay, so a call that waited for the answer would fail
        // here.
        EXPECT_LT(watch.ms(), 2500);
        EXPECT_EQ(std::make_pair(-5, std::string(c.message)), storedError());
        EXPECT_TRUE(buf.untouched());
    }
}

// The exported file functions work before any DBInit, as they are given the full address.
TEST_F(HttpFileTest, ExportsForwardWithoutInit)
{
    service.route("GET", "/f", 200, "hello");
    EXPECT_EQ(5, DoGetHttpFileSize(url("f").c_str()));
    Buffer buf(16);
    EXPECT_EQ(5, DoGetHttpFileContent(url("f").c_str(), buf.data(), buf.size()));
    EXPECT_EQ("hello", buf.text());
    EXPECT_EQ(0, DoGetHttpFileSize(nullptr));
    EXPECT_EQ(-2, storedError().first);
}
} // namespace
