// Login through the export, against the fake service.
#include "exportfixture.h"

#include <functional>
#include <vector>

namespace
{
const char* const kLoginPath = "/svc/desk/login";

class LoginTest : public ExportTest
{
protected:
    // The route is keyed by method and path alone, so table tests call this again for each case
    // and rely on the newest answer replacing the one before. It must run before login(), which
    // gets its reply within the call.
    void answer(int status, const std::string& body, int delayMs = 0)
    {
        service.route("POST", kLoginPath, status, body, delayMs);
    }
    // The id "svc" and the type "desk" become the first two segments below the service root, which
    // is what makes the request hit kLoginPath. Other values need a route of their own.
    int login(Buffer& buf, const char* ip = nullptr)
    {
        return DBLogin(ip, "svc", "desk", buf.data(), buf.size());
    }
    // Leaves a known failure in the store, to see whether a call replaces it.
    void primeStore()
    {
        // 15 is one below the smallest size accepted, so the call ends with -3 and leaves that
        // code and its text in the store. The log is cleared afterwards so that the lines of this
        // call do not count in the case that follows.
        Buffer small(15);
        ASSERT_EQ(-3, DBLogin(nullptr, "svc", "desk", small.data(), small.size()));
        log.clear();
    }
    std::vector<std::string> answerLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : log.at(1))
        {
            // Compares only as many leading bytes as the prefix has, so the rest of the line is
            // free. A shorter line simply does not match.
            if (line.compare(0, std::string("登录返回token: ").size(), "登录返回token: ") == 0)
                lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(LoginTest, PostsTheClientAddressAndCopiesTheToken)
{
    bind();
    answer(200, "{\"code\":0,\"token\":\"tk-81f0c2\"}");
    struct Case
    {
        const char* name;
        const char* ip;
        std::string body;
        std::string logged;
    };
    const Case cases[] = {
        {"NullIp", nullptr, "{\"clientIp\":\"127.0.0.1\"}", "127.0.0.1"},
        {"EmptyIp", "", "{\"clientIp\":\"127.0.0.1\"}", "127.0.0.1"},
        {"BlankIpSentAsIs", "  ", "{\"clientIp\":\"  \"}", "  "},
        {"GivenIp", "10.1.2.3", "{\"clientIp\":\"10.1.2.3\"}", "10.1.2.3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        Buffer buf(16);
        ASSERT_EQ(0, login(buf, c.ip)) << lastError().second;
        EXPECT_EQ("tk-81f0c2", buf.text());
        // The token takes 9 of the 16 bytes and the other 7 must still hold the '#' fill. So the
        // copy writes no terminating zero, and the host must not expect one.
        EXPECT_EQ(std::string(7, '#'), buf.bytes.substr(9));

        const FakeService::Request req = service.last(kLoginPath);
        EXPECT_EQ("POST", req.method);
        EXPECT_EQ(c.body, req.body);
        EXPECT_EQ("application/json;charset=utf-8", req.header("Content-Type"));
        // Login is the call that obtains a token, so it has none to send.
        EXPECT_FALSE(req.hasHeader("Token"));

        // The whole level is compared, so a further line at level 6 or a change of order fails the
        // test. The address logged is the one sent, after the default has been put in.
        EXPECT_EQ((std::vector<std::string>{"登录参数：服务ID:svc IP:" + c.logged, "登录成功"}), log.at(6))
            << log.dump();
        EXPECT_EQ(1u, answerLines().size()) << log.dump();
        EXPECT_FALSE(log.anyContains("tk-81f0c2")) << log.dump();
        EXPECT_TRUE(log.at(2).empty()) << log.dump();
    }
}

TEST_F(LoginTest, NotBoundComesBeforeEveryOtherCheck)
{
    startUnbound();
    Buffer buf(64);
    // Every argument is unusable here, yet the result is -4 and neither -2 nor -3: the binding is
    // checked before the id, the type and the buffer.
    EXPECT_EQ(-4, DBLogin(nullptr, nullptr, nullptr, nullptr, 0));
    expectRefusedBeforeSending(1, -4, "登录失败，未初始化服务地址!");
}

TEST_F(LoginTest, ArgumentChecksInOrder)
{
    bind();
    // Several cases break a later argument as well, to pin the order id, type, buffer. In the
    // first one the id, the type and the buffer are all bad, and the id's message must win. A tab
    // counts as blank, and a null buffer is refused even when the size given is 64.
    const std::vector<Refusal> cases = {
        {"BlankIdBeforeBlankType", [](char*) { return DBLogin(nullptr, " ", " ", nullptr, 0); }, -2,
         "登录失败，传入服务id为空!"},
        {"NullId", [](char* b) { return DBLogin(nullptr, nullptr, "desk", b, 64); }, -2, "登录失败，传入服务id为空!"},
        {"BlankTypeBeforeBuffer", [](char*) { return DBLogin(nullptr, "svc", "\t", nullptr, 0); }, -2,
         "登录失败，传入客户端类型为空!"},
        {"NullType", [](char* b) { return DBLogin(nullptr, "svc", nullptr, b, 64); }, -2,
         "登录失败，传入客户端类型为空!"},
        {"NullBuffer", [](char*) { return DBLogin(nullptr, "svc", "desk", nullptr, 64); }, -3,
         "登录失败，内存地址小于16!"},
        {"Size15", [](char* b) { return DBLogin(nullptr, "svc", "desk", b, 15); }, -3, "登录失败，内存地址小于16!"},
    };
    expectRefusals(cases);
}

TEST_F(LoginTest, AnswersJudgedInOrder)
{
    bind();
    struct Case
    {
        const char* name;
        std::string body;
        int result;
        std::string token;   // copied on success
        bool storeUnchanged; // the primed failure is still there
        std::string message; // stored otherwise
    };
    // A string token decides first: with it the result is 0 even beside code 1003. A numeric token
    // also gives 0 but copies nothing. Without a token, code 0 or a code that is not a number
    // gives 1, and other numeric codes are returned as they are. -101, -102 and -103 stand for
    // text that does not parse, an object without a code, and JSON that is not an object.
    const Case cases[] = {
        {"Token", "{\"code\":0,\"token\":\"abc\"}", 0, "abc", true, ""},
        {"TokenWinsOverCode", "{\"token\":\"abc\",\"code\":1003,\"message\":\"m\"}", 0, "abc", true, ""},
        {"TokenNotString", "{\"token\":12345,\"code\":0}", 0, "", true, ""},
        {"CodeZeroNoToken", "{\"code\":0}", 1, "", true, ""},
        {"CodeStringNoToken", "{\"code\":\"1003\",\"message\":\"m\"}", 1, "", true, ""},
        {"Code1003", "{\"code\":1003,\"message\":\"密码不对\"}", 1003, "", false, "用户或密码有误，登录失败!"},
        {"Code1002", "{\"code\":1002,\"message\":\"账号已锁定\"}", 1002, "", false, "账号已锁定"},
        {"Code1006", "{\"code\":1006,\"message\":\"x\"}", 1006, "", false, "票据不能为空"},
        {"Code42", "{\"code\":42,\"message\":\"x\"}", 42, "", false, "登录失败"},
        {"Array", "[{\"token\":\"abc\"}]", -103, "", false, "登录失败，解析json对象错误！"},
        {"Html", "<html>welcome</html>", -101, "", false, "登录失败，解析json文件错误！"},
        {"Empty", "", -101, "", false, "登录失败，解析json文件错误！"},
        {"EmptyObject", "{}", -102, "", false, "登录失败，解析json文件错误！返回没有code字段"},
        {"MessageOnly", "{\"message\":\"x\"}", -102, "", false, "登录失败，解析json文件错误！返回没有code字段"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        answer(200, c.body);
        // Priming comes right before the call under test. Otherwise the store would hold the
        // failure of the case before, and an unchanged store could not be told from a rewritten
        // one.
        primeStore();
        Buffer buf(64);
        EXPECT_EQ(c.result, login(buf));
        EXPECT_EQ(c.token, buf.text());
        if (c.token.empty())
        {
            // This also covers TokenNotString, where the call succeeds and the buffer still keeps
            // its fill.
            EXPECT_TRUE(buf.untouched());
        }
        if (c.storeUnchanged)
        {
            EXPECT_EQ(std::make_pair(-3, std::string("登录失败，内存地址小于16!")), lastError());
        }
        else
        {
            EXPECT_EQ(std::make_pair(c.result, c.message), lastError());
        }
        // Among these answers only result 1 logs the bare failure text, and it is also the failure
        // that leaves the store alone. A host has to go by the return value there.
        EXPECT_EQ(c.result == 1, log.has(2, "登录失败")) << log.dump();
        EXPECT_EQ(c.result == 0, log.has(6, "登录成功")) << log.dump();
        EXPECT_EQ(1u, answerLines().size()) << log.dump();
    }
}

TEST_F(LoginTest, ServiceCodeReachesTheLogWithItsMessage)
{
    bind();
    answer(200, "{\"code\":1003,\"message\":\"密码不对\"}");
    Buffer buf(64);
    EXPECT_EQ(1003, login(buf));
    // The service's own wording goes to the log first, followed by the text that replaces it. The
    // host is given only the replacement.
    EXPECT_EQ((std::vector<std::string>{errorLine(1003, 200, "密码不对"), "错误信息转换为：用户或密码有误，登录失败!"}),
              log.at(2));
}

TEST_F(LoginTest, LockedOrModelErrorWithoutMessageStoresNoText)
{
    bind();
    // For 1002 the stored text is the service's own message, so an answer without one leaves
    // nothing to store. Reading the store still returns 1 and writes no byte.
    for (int code : {1002, 1008})
    {
        SCOPED_TRACE(code);
        answer(200, "{\"code\":" + std::to_string(code) + "}");
        Buffer buf(64);
        EXPECT_EQ(code, login(buf));
        Buffer err(64);
        int stored = 0;
        EXPECT_EQ(1, DBGetLastError(err.data(), err.size(), &stored));
        EXPECT_TRUE(err.untouched());
    }
}

TEST_F(LoginTest, TokenMustBeShorterThanTheBuffer)
{
    bind();
    struct Case
    {
        const char* name;
        std::string json; // the token as written in the answer
        std::string bytes; // what the host receives
    };
    const Case cases[] = {
        {"Ascii", "\"0123456789abcdef\"", "0123456789abcdef"},
        // One byte per character up to U+00FF.
        {"Latin1", "\"caf\\u00e9-\\u00ff\"", "caf\xE9-\xFF"},
        // Beyond Latin-1 the whole token goes out as UTF-8, which the next call reads back.
        {"BeyondLatin1", "\"\xE7\xA5\xA8\xE6\x8D\xAE-\xC3\xA9\"", "\xE7\xA5\xA8\xE6\x8D\xAE-\xC3\xA9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        answer(200, "{\"code\":0,\"token\":" + c.json + "}");
        const int n = static_cast<int>(c.bytes.size());
        // The buffer check comes first, so work with at least 16 bytes.
        const int size = std::max(n, 16);
        // Only the 16-byte Ascii token gets here. The others have 6 and 9 bytes, and a buffer that
        // small would be refused by the minimum of 16 before the token is looked at.
        if (size == n)
        {
            Buffer exact(n);
            EXPECT_EQ(-3, login(exact));
            EXPECT_TRUE(exact.untouched());
            const std::string s = std::to_string(n);
            // The text gives the token's length and then the buffer's, here "16<=16": equal sizes
            // are already too small.
            EXPECT_EQ(std::make_pair(-3, "登陆失败，内存地址太小(" + s + "<=" + s + ")!"), lastError());
        }
        Buffer larger(size + 1);
        EXPECT_EQ(0, login(larger));
        EXPECT_EQ(c.bytes, larger.bytes.substr(0, c.bytes.size()));
        // The bytes after the token keep their fill. For the 6-byte Latin1 token in 17 bytes that
        // makes 17 - 6 = 11 of them.
        EXPECT_EQ(std::string(static_cast<size_t>(size + 1 - n), '#'), larger.bytes.substr(c.bytes.size()));
    }
}

TEST_F(LoginTest, TokenOfFifteenBytesFitsTheSmallestBuffer)
{
    bind();
    answer(200, "{\"code\":0,\"token\":\"0123456789abcde\"}");
    Buffer buf(16);
    EXPECT_EQ(0, login(buf));
    // The token needs one byte more than its length, but that byte is not written: the 16th is
    // still '#'.
    EXPECT_EQ("0123456789abcde#", buf.bytes);
}

TEST_F(LoginTest, ExchangeFailures)
{
    bind();
    struct Case
    {
        const char* name;
        int status;
        int code;
        std::string message;
    };
    // The body of a reply that is not OK is not read, even when it is a valid envelope.
    const Case cases[] = {{"ServerError", 500, 401, "登录失败"},
                          {"NotFound", 404, 203, "登录失败"},
                          {"NoContent", 204, 1, "登录失败"},
                          {"Accepted", 202, 1, "登录失败"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A 204 reply carries no body by definition, so none is set up for it.
        answer(c.status, c.status == 204 ? "" : "{\"code\":0,\"token\":\"tk-9\"}");
        log.clear();
        Buffer buf(64);
        EXPECT_EQ(c.code, login(buf));
        EXPECT_TRUE(buf.untouched());
        EXPECT_EQ(std::make_pair(c.code, c.message), lastError());
        EXPECT_TRUE(log.hasPrefix(2, "错误码：" + std::to_string(c.code) + "，StatusCode: " + std::to_string(c.status)))
            << log.dump();
        EXPECT_TRUE(answerLines().empty()) << log.dump();
    }

    ASSERT_EQ(1, SetHttpTimeOut(300));
    answer(200, "{\"code\":0,\"token\":\"tk-9\"}", 2000);
    Buffer buf(64);
    Stopwatch watch;
    EXPECT_EQ(-5, login(buf));
    // The answer would take 2000 ms, so returning in under 1800 shows that the 300 ms limit ended
    // the wait.
    EXPECT_LT(watch.ms(), 1800);
    EXPECT_TRUE(buf.untouched());
    EXPECT_EQ(std::make_pair(-5, std::string("登录失败，连接超时!")), lastError());
}

TEST_F(LoginTest, TokenNeverReachesTheLog)
{
    bind();
    struct Case
    {
        const char* name;
        std::string body;
        int size;
        int result;
        std::vector<std::string> secrets;
    };
    const std::string longToken(40, 'Q');
    // EscapedKey spells the t of token as an escape, so a search of the raw text for the key would
    // miss it. EscapedQuote looks only for the part after the quote, which reads the same escaped
    // or not. TooLong has 40 bytes for a 40-byte buffer, so it fails with -3 and must stay out of
    // the error lines too.
    const Case cases[] = {
        {"Plain", "{\"code\":0,\"token\":\"s3cr3t-A\"}", 64, 0, {"s3cr3t-A"}},
        {"Spaced", "{ \"token\" :\n \"s3cr3t-B\" , \"code\":0}", 64, 0, {"s3cr3t-B"}},
        {"EscapedQuote", "{\"token\":\"s3\\\"cr3t-C\"}", 64, 0, {"cr3t-C"}},
        {"NestedToo", "{\"data\":{\"token\":\"s3cr3t-D\"},\"token\":\"s3cr3t-D\"}", 64, 0, {"s3cr3t-D"}},
        {"EchoedElsewhere", "{\"token\":\"s3cr3t-E\",\"echo\":\"s3cr3t-E\"}", 64, 0, {"s3cr3t-E"}},
        {"EscapedKey", "{\"\\u0074oken\":\"s3cr3t-F\"}", 64, 0, {"s3cr3t-F"}},
        {"NotString", "{\"token\":918273645}", 64, 0, {"918273645"}},
        {"TooLong", "{\"token\":\"" + longToken + "\"}", 40, -3, {longToken}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        answer(200, c.body);
        log.clear();
        Buffer buf(c.size);
        EXPECT_EQ(c.result, login(buf));
        // Has to stop the case on failure, because the next check takes element 0.
        ASSERT_EQ(1u, answerLines().size()) << log.dump();
        EXPECT_NE(std::string::npos, answerLines()[0].find("******")) << log.dump();
        for (const std::string& secret : c.secrets)
            EXPECT_FALSE(log.anyContains(secret)) << log.dump();
    }
}

TEST_F(LoginTest, MaskKeepsTheRestOfTheAnswer)
{
    bind();
    answer(200, "{\"code\":0,\"token\":\"s3cr3t\",\"user\":\"张三\"}");
    Buffer buf(64);
    ASSERT_EQ(0, login(buf));
    // Compared as a whole line: only the token's value is replaced, while the other fields and the
    // Chinese text stay readable.
    EXPECT_EQ((std::vector<std::string>{"登录返回token: {\"code\":0,\"token\":\"******\",\"user\":\"张三\"}"}),
              answerLines());
}

TEST_F(LoginTest, IdentifierAndClientTypeStayInsideTheirSegments)
{
    bind();
    struct Case
    {
        const char* name;
        const char* serid;
        const char* type;
        std::string path;
    };
    // Characters with a meaning in a URL must be escaped, or the path changes: a bare slash would
    // add a segment, and a question mark would start the query. The percent sign is escaped too,
    // so "%61" goes out as "%2561" and is not taken for an encoded "a".
    const Case cases[] = {
        {"BlanksKept", " svc", " desk ", "/%20svc/%20desk%20/login"},
        {"Chinese", "服务", "桌面", "/%E6%9C%8D%E5%8A%A1/%E6%A1%8C%E9%9D%A2/login"},
        {"Slash", "a/b", "c", "/a%2Fb/c/login"},
        {"QuestionAndHash", "a?b", "c#d", "/a%3Fb/c%23d/login"},
        {"Percent", "%61", "%2F", "/%2561/%252F/login"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        service.route("POST", c.path, 200, "{\"code\":0,\"token\":\"t\"}");
        const size_t before = service.requestCount();
        Buffer buf(16);
        EXPECT_EQ(0, DBLogin(nullptr, c.serid, c.type, buf.data(), buf.size())) << lastError().second;
        const std::vector<FakeService::Request> all = service.requests();
        // Exactly one request may be added, so the last one in the list is the one this case sent.
        ASSERT_EQ(before + 1, all.size());
        EXPECT_EQ(c.path, all.back().target);
    }
}
} // namespace
