// The four directory queries through the exports, against the fake service.
#include "exportfixture.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

namespace
{
// One query as the host calls it: (identifier, token, buffer, size).
using Query = std::function<int(const char*, const char*, char*, int)>;

// One row describes a query completely, so the tests below loop over rows instead of repeating
// themselves for four exports. A new query needs a row here and no new test code for the shared
// behaviour.
struct QueryInfo
{
    const char* name;
    // Adapters in queries() bring the different export signatures to this one shape. Arguments an
    // export does not take are dropped: the server list ignores both identifier and token, the
    // channel list ignores the token.
    Query call;
    // Starts with a slash because the fake service matches request paths. The service's own url()
    // already ends in one, so building the full address takes path.substr(1).
    std::string path;   // for the identifier "svc"
    // Decides whether the Token header must be present or must be absent; both directions are
    // checked.
    bool sendsToken;
    std::string addressLine; // with %1 for the address
    std::string timeout;
    std::string failText;
    // %1 is the size given by the caller and %2 the size of the answer. The tests compare the
    // finished text with the last-error store.
    std::string tooSmall; // with %1 and %2
    std::string success;
};

std::vector<QueryInfo> queries()
{
    // The second and fourth paths differ by the trailing slash alone. The too-small text of
    // GetServerInfo is the same as that of GetChannelList, and the rows expect exactly what the
    // library records, so do not make it uniform here.
    return {
        {"GetSerList", [](const char*, const char*, char* b, int n) { return DBGetServerList(b, n); },
         "/getserverlist", false, "获取服务参数：%1", "获取服务失败，连接超时!", "获取服务失败",
         "获取服务失败，内存地址太小(%1<=%2)!", "获取服务成功"},
        {"GetServerInfo", [](const char* s, const char* t, char* b, int n) { return DBGetServerInfo(s, t, b, n); },
         "/svc/info", true, "获取服务信息参数：%1", "获取服务信息失败，连接超时!", "获取服务信息失败",
         "获取频道失败，内存地址太小(%1<=%2)!", "获取服务信息成功"},
        {"GetChannelList", [](const char* s, const char*, char* b, int n) { return DBGetChannelList(s, b, n); },
         "/svc/getchannels", false, "获取频道参数：%1", "获取频道失败，连接超时!", "获取频道失败",
         "获取频道失败，内存地址太小(%1<=%2)!", "获取频道成功"},
        {"GetDBInfo", [](const char* s, const char* t, char* b, int n) { return DoGetDBInfo(s, t, b, n); },
         "/svc/info/", true, "获取数据库信息参数：%1", "获取数据库信息失败，连接超时!", "获取数据库信息失败",
         "获取数据库信息失败，内存地址太小(%1<=%2)!", "获取数据库信息成功"},
    };
}

// The two-argument arg() fills both markers in one pass, so a marker-like sequence inside the
// first value is not taken for the place of the second. With 29 and 29 the tail becomes (29<=29).
std::string fill(std::string format, const std::string& a1, const std::string& a2 = std::string())
{
    return QString::fromStdString(format).arg(QString::fromStdString(a1), QString::fromStdString(a2)).toStdString();
}

// For formats that hold %1 alone, such as the address lines.
std::string fill1(const std::string& format, const std::string& a1)
{
    return QString::fromStdString(format).arg(QString::fromStdString(a1)).toStdString();
}

class DirectoryTest : public ExportTest
{
};

// Covers the successful path: the request that goes out, the bytes that come back and the lines
// logged on the way.
TEST_F(DirectoryTest, EachQueryGetsItsEndpointAndCopiesTheAnswer)
{
    bind();
    const std::string token = "tk-5d2e9a";
    for (const QueryInfo& q : queries())
    {
        SCOPED_TRACE(q.name);
        // An error envelope with status 200 is handed over like any other answer.
        const std::string body = std::string("{\"code\":1006,\"for\":\"") + q.name + "\",\"名\":\"值\"}";
        service.route("GET", q.path, 200, body);
        // Drops the lines of bind() and of the previous query; the exact comparison of the level-6
        // lines further down needs a log of this call alone.
        log.clear();
        // Eight bytes more than the answer. They must still hold the '#' fill afterwards, which
        // shows that the library writes neither a terminator nor padding behind the answer.
        Buffer buf(static_cast<int>(body.size()) + 8);
        ASSERT_EQ(0, q.call("svc", token.c_str(), buf.data(), buf.size())) << lastError().second;
        EXPECT_EQ(body, buf.text());
        EXPECT_EQ(std::string(8, '#'), buf.bytes.substr(body.size()));

        const FakeService::Request req = service.last(q.path);
        EXPECT_EQ("GET", req.method);
        EXPECT_EQ("", req.body);
        EXPECT_EQ("application/json;charset=utf-8", req.header("Content-Type"));
        EXPECT_EQ(q.sendsToken, req.hasHeader("Token"));
        if (q.sendsToken)
        {
            EXPECT_EQ(token, req.header("Token"));
        }

        const std::string address = service.url() + q.path.substr(1);
        // The whole level-6 list is compared, so an additional line, a missing one or a swapped
        // order fails the test.
        const std::vector<std::string> expected = {fill1(q.addressLine, address), q.success};
        EXPECT_EQ(expected, log.at(6)) << log.dump();
        EXPECT_TRUE(log.at(2).empty()) << log.dump();
        EXPECT_FALSE(log.anyContains("BlockAccess参数")) << log.dump();
        // The token goes out in a header but must not appear in a log line of any level.
        EXPECT_FALSE(log.anyContains(token)) << log.dump();
    }
}

// Different answers on the two paths reveal a joined address that loses or gains the final slash;
// with equal answers both calls would pass either way.
TEST_F(DirectoryTest, ServerInfoAndDbInfoAreDifferentEndpoints)
{
    bind();
    service.route("GET", "/svc/info", 200, "server-info");
    service.route("GET", "/svc/info/", 200, "db-info");
    Buffer a(64);
    Buffer b(64);
    ASSERT_EQ(0, DBGetServerInfo("svc", "t", a.data(), a.size()));
    ASSERT_EQ(0, DoGetDBInfo("svc", "t", b.data(), b.size()));
    EXPECT_EQ("server-info", a.text());
    EXPECT_EQ("db-info", b.text());
}

// This query accepts sizes below 16, unlike its three siblings. An empty identifier leads to
// /info, and an empty token leaves the header out instead of sending it empty.
TEST_F(DirectoryTest, ServerInfoTakesEmptyIdentifierAndTokenAndAnyPositiveSize)
{
    bind();
    service.route("GET", "/info", 200, "");
    // An empty answer fits because 0 is less than 1, and nothing is written. The one-byte answer x
    // is then refused for the same buffer, since 1<=1, and passes with two bytes, leaving the
    // second as '#'.
    Buffer one(1);
    EXPECT_EQ(0, DBGetServerInfo("", "", one.data(), one.size()));
    EXPECT_TRUE(one.untouched());
    const FakeService::Request req = service.last("/info");
    EXPECT_FALSE(req.hasHeader("Token"));

    service.route("GET", "/svc/info", 200, "x");
    EXPECT_EQ(-3, DBGetServerInfo("svc", "t", one.data(), one.size()));
    EXPECT_EQ(std::make_pair(-3, std::string("获取频道失败，内存地址太小(1<=1)!")), lastError());
    Buffer two(2);
    EXPECT_EQ(0, DBGetServerInfo("svc", "t", two.data(), two.size()));
    EXPECT_EQ("x#", two.bytes);
}

// Several arguments are wrong at once in these cases, so the code that comes back tells which
// check runs first.
TEST_F(DirectoryTest, ChecksBeforeBindingComeInEachMembersOrder)
{
    startUnbound();
    // The first three queries look at the binding before their arguments. DoGetDBInfo checks
    // identifier, then token, then binding, and the buffer after that: its last case passes a null
    // buffer of size 0 and still gets -4.
    const std::vector<Refusal> cases = {
        {"SerListNotBoundWinsOverBuffer", [](char*) { return DBGetServerList(nullptr, 0); }, -4,
         "获取服务失败，未初始化服务地址!"},
        {"ServerInfoNotBoundWinsOverArguments", [](char*) { return DBGetServerInfo(nullptr, nullptr, nullptr, 0); }, -4,
         "获取服务端信息失败，未初始化服务地址!"},
        {"ChannelsNotBoundWinsOverIdentifier", [](char*) { return DBGetChannelList(" ", nullptr, 0); }, -4,
         "获取频道失败，未初始化服务地址!"},
        {"DbInfoIdentifierFirst", [](char* b) { return DoGetDBInfo(" \t", "t", b, 64); }, -2, "传入服务id为空!"},
        {"DbInfoTokenSecond", [](char* b) { return DoGetDBInfo("s", "  ", b, 64); }, -2, "传入token为空!"},
        {"DbInfoThenNotBound", [](char*) { return DoGetDBInfo("s", "t", nullptr, 0); }, -4,
         "获取数据库信息失败，未初始化服务地址!"},
    };
    expectRefusals(cases);
}

// With the binding in place the argument checks become visible. Invalid arguments and tokens give
// -2 and unusable buffers -3, except that DBGetServerInfo reports a bad buffer as -2 together with
// its other arguments.
TEST_F(DirectoryTest, ArgumentAndBufferChecksOfABoundClient)
{
    bind();
    const char* const serInfoInvalid = "获取服务端信息失败，参数无效!";
    const char* const badToken = "传入token含有非法字符!";
    // 15 is one below the minimum of 16 for three of the queries. In DbInfoBufferBeforeTokenChars
    // both the size and the token are wrong, and -3 shows that the buffer is checked before the
    // token's characters.
    const std::vector<Refusal> cases = {
        {"SerList15", [](char* b) { return DBGetServerList(b, 15); }, -3, "获取服务失败，内存地址小于16!"},
        {"SerListNull", [](char*) { return DBGetServerList(nullptr, 100); }, -3, "获取服务失败，内存地址小于16!"},
        {"ServerInfoNullId", [](char* b) { return DBGetServerInfo(nullptr, "t", b, 64); }, -2, serInfoInvalid},
        {"ServerInfoNullToken", [](char* b) { return DBGetServerInfo("s", nullptr, b, 64); }, -2, serInfoInvalid},
        {"ServerInfoNullBuffer", [](char*) { return DBGetServerInfo("s", "t", nullptr, 64); }, -2, serInfoInvalid},
        {"ServerInfoSize0", [](char* b) { return DBGetServerInfo("s", "t", b, 0); }, -2, serInfoInvalid},
        {"ServerInfoSizeNegative", [](char* b) { return DBGetServerInfo("s", "t", b, -1); }, -2, serInfoInvalid},
        {"ChannelsBlankId", [](char* b) { return DBGetChannelList(" \t ", b, 64); }, -2,
         "获取频道失败，传入服务id为空!"},
        {"ChannelsNullId", [](char* b) { return DBGetChannelList(nullptr, b, 64); }, -2,
         "获取频道失败，传入服务id为空!"},
        {"Channels15", [](char* b) { return DBGetChannelList("s", b, 15); }, -3, "获取频道失败，内存地址小于16!"},
        {"DbInfo15", [](char* b) { return DoGetDBInfo("s", "t", b, 15); }, -3, "获取数据库信息失败，内存地址小于16!"},
        {"DbInfoNullBuffer", [](char*) { return DoGetDBInfo("s", "t", nullptr, 64); }, -3,
         "获取数据库信息失败，内存地址小于16!"},
        {"DbInfoBufferBeforeTokenChars", [](char* b) { return DoGetDBInfo("s", "t\r\n", b, 15); }, -3,
         "获取数据库信息失败，内存地址小于16!"},
        // A token that would add request headers is refused before anything is sent.
        {"ServerInfoCrLf", [](char* b) { return DBGetServerInfo("s", "t\r\nX-Injected: 1", b, 64); }, -2, badToken},
        {"ServerInfoTab", [](char* b) { return DBGetServerInfo("s", "t\tu", b, 64); }, -2, badToken},
        {"DbInfoLf", [](char* b) { return DoGetDBInfo("s", "t\nX-Injected: 1", b, 64); }, -2, badToken},
        {"DbInfoDel", [](char* b) { return DoGetDBInfo("s", "t\x7f", b, 64); }, -2, badToken},
        {"DbInfoLeadingControl", [](char* b) { return DoGetDBInfo("s", "\x01t", b, 64); }, -2, badToken},
    };
    expectRefusals(cases);
}

TEST_F(DirectoryTest, BufferMustBeLargerThanTheAnswer)
{
    bind();
    // Counted in bytes: the Chinese characters take three each.
    const std::string body = "[\"服务一\",\"服务二\",\"x\"]";
    // 29 bytes for 17 characters. A library that compared characters would accept a buffer of 29,
    // and one of 18 as well, so this body tells the two ways of counting apart.
    const int n = static_cast<int>(body.size());
    for (const QueryInfo& q : queries())
    {
        SCOPED_TRACE(q.name);
        service.route("GET", q.path, 200, body);

        // Exactly as large as the answer is still refused, and the buffer must stay as it was: no
        // partial copy.
        Buffer exact(n);
        EXPECT_EQ(-3, q.call("svc", "t", exact.data(), exact.size()));
        EXPECT_TRUE(exact.untouched());
        const std::string sizes = std::to_string(n);
        EXPECT_EQ(std::make_pair(-3, fill(q.tooSmall, sizes, sizes)), lastError());

        // One spare byte is enough, and it keeps its '#'.
        Buffer larger(n + 1);
        EXPECT_EQ(0, q.call("svc", "t", larger.data(), larger.size()));
        EXPECT_EQ(body, larger.bytes.substr(0, body.size()));
        EXPECT_EQ('#', larger.bytes.back());
    }
}

TEST_F(DirectoryTest, ExchangeFailuresRecordTheMembersTexts)
{
    bind();
    // Pairs the HTTP status the service sends with the code the export must return. 404 and 500
    // give Qt's network error numbers 203 and 401; 201 and 204 are no network error to Qt, so 1
    // stands for them.
    struct Failure
    {
        const char* name;
        int status;
        int code;
    };
    // A status other than 200 without a network error must not pass for success.
    const Failure failures[] = {{"NotFound", 404, 203}, {"ServerError", 500, 401}, {"NoContent", 204, 1},
                                {"Created", 201, 1}};
    for (const QueryInfo& q : queries())
    {
        for (const Failure& f : failures)
        {
            SCOPED_TRACE(std::string(q.name) + " " + f.name);
            // A 204 answer carries no body by the HTTP rules, so that case gets an empty one.
            service.route("GET", q.path, f.status, f.status == 204 ? "" : "{\"code\":0}");
            // Without this the lines of an earlier status could satisfy the checks on the log
            // below.
            log.clear();
            Buffer buf(64);
            EXPECT_EQ(f.code, q.call("svc", "t", buf.data(), buf.size()));
            EXPECT_TRUE(buf.untouched());
            EXPECT_EQ(std::make_pair(f.code, q.failText), lastError());
            const std::string prefix =
                "错误码：" + std::to_string(f.code) + "，StatusCode: " + std::to_string(f.status) + "，";
            EXPECT_TRUE(log.hasPrefix(2, prefix)) << log.dump();
            EXPECT_TRUE(log.has(2, "错误信息转换为：" + q.failText)) << log.dump();
            EXPECT_FALSE(log.has(6, q.success));
        }
    }
}

// The answer comes after 2000 ms and the time-out is 300 ms. The limit of 1800 ms leaves room for
// a slow machine and still proves that the call did not wait for the answer.
TEST_F(DirectoryTest, TimeOutRecordsTheMembersMessage)
{
    bind();
    ASSERT_EQ(1, SetHttpTimeOut(300));
    for (const QueryInfo& q : queries())
    {
        SCOPED_TRACE(q.name);
        service.route("GET", q.path, 200, "late", 2000);
        Buffer buf(64);
        Stopwatch watch;
        EXPECT_EQ(-5, q.call("svc", "t", buf.data(), buf.size()));
        EXPECT_LT(watch.ms(), 1800);
        EXPECT_TRUE(buf.untouched());
        EXPECT_EQ(std::make_pair(-5, q.timeout), lastError());
    }
}

// The identifier is caller input that becomes one path segment. Characters with a meaning in an
// address must arrive encoded, or the request would go to a different endpoint.
TEST_F(DirectoryTest, IdentifierStaysInsideItsPathSegment)
{
    bind();
    struct Case
    {
        const char* name;
        const char* serid;
        const char* segment;
        bool asTolerantParsing; // the same bytes as the plain joined address would give
    };
    // In the last four cases a plain joined address would be read differently: a slash adds
    // segments, ? starts a query, # starts a fragment, and %2F would pass for an encoded slash.
    // Encoding the percent sign itself gives %252F.
    const Case cases[] = {
        {"Ordinary", "svc_01-a.b~", "svc_01-a.b~", true},
        {"LeadingBlank", " svc", "%20svc", true},
        {"Chinese", "服务 一", "%E6%9C%8D%E5%8A%A1%20%E4%B8%80", true},
        {"Slash", "a/../getserverlist", "a%2F..%2Fgetserverlist", false},
        {"Question", "a?x=", "a%3Fx%3D", false},
        {"Hash", "a#b", "a%23b", false},
        {"Percent", "a%2Fb", "a%252Fb", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string seg = std::string("/") + c.segment;
        service.route("GET", seg + "/getchannels", 200, "channels");
        service.route("GET", seg + "/info", 200, "server");
        service.route("GET", seg + "/info/", 200, "db");
        // The service keeps its requests across the loop, so the three new ones are found by their
        // offset from this count.
        const size_t before = service.requestCount();

        Buffer a(64), b(64), d(64);
        EXPECT_EQ(0, DBGetChannelList(c.serid, a.data(), a.size())) << lastError().second;
        EXPECT_EQ(0, DBGetServerInfo(c.serid, "tok", b.data(), b.size())) << lastError().second;
        EXPECT_EQ(0, DoGetDBInfo(c.serid, "tok", d.data(), d.size())) << lastError().second;
        EXPECT_EQ("channels", a.text());
        EXPECT_EQ("server", b.text());
        EXPECT_EQ("db", d.text());

        const std::vector<FakeService::Request> all = service.requests();
        // An ASSERT, because the lines below index the list and would read past its end if a
        // request were missing.
        ASSERT_EQ(before + 3, all.size());
        EXPECT_EQ(seg + "/getchannels", all[before].target);
        EXPECT_EQ(seg + "/info", all[before + 1].target);
        EXPECT_EQ(seg + "/info/", all[before + 2].target);
        // For identifiers without such characters the encoding must not change what goes over the
        // wire: the path equals the one QUrl makes from the plain joined string.
        if (c.asTolerantParsing)
        {
            const QUrl plain(QString::fromStdString(service.url()) + QString::fromUtf8(c.serid) + "/getchannels",
                             QUrl::TolerantMode);
            EXPECT_EQ(plain.path(QUrl::FullyEncoded).toStdString(), all[before].target);
        }
    }
}
} // namespace
