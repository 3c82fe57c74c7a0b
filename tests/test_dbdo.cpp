// Database operations through the exports, against the fake service.
#include "exportfixture.h"

#include <functional>
#include <vector>

namespace
{
// MainPathSendsTheTextAndTokenAndCopiesTheWholeAnswer searches the whole log for this exact text,
// so it must not occur in an address, request text or answer used there.
const char* const kToken = "tk-3c7b1e";

// Calls made through run() with type 1 land on the one path that answer() serves and address()
// spells out, so a test usually needs just bind(), answer() and run(). A test that uses another
// type, service id or client type has to set up its own route.
class DbDoTest : public ExportTest
{
protected:
    // Hands over the buffer's real size as the capacity, so the size a test gives its Buffer is
    // also what the size checks of the export see.
    int run(int type, const char* params, Buffer& buf)
    {
        return DBDoInterface("svc", "desk", kToken, type, params, buf.data(), buf.size());
    }
    // Serves the Select path alone. Loops call it once per case and rely on the newest answer for
    // the path being the one that is sent.
    void answer(const std::string& body, int status = 200, int delayMs = 0)
    {
        service.route("POST", "/svc/desk/Select", status, body, delayMs);
    }
    // The service's url() already ends in a slash, so none is added. The log comparisons need this
    // text to match character for character.
    std::string address() const { return service.url() + "svc/desk/Select"; }
};

// An answer and what the call makes of it: its result and the message left in the store.
struct AnswerCase
{
    const char* name;
    std::string body;
    int result;
    // Left empty where the result is 0: the loops move on to the next case before they compare it
    // with lastError().
    std::string message;
};

// Types 1 to 7 each have a path of their own, and the values just outside that range, 0, 8 and -1,
// must fall back to Select instead of being refused.
TEST_F(DbDoTest, EachKindPostsToItsPath)
{
    bind();
    struct Case
    {
        int type;
        const char* path;
    };
    const Case cases[] = {{1, "/Select"},    {2, "/Update"}, {3, "/Delete"}, {4, "/Insert"},
                          {5, "/Procedure"}, {6, "/Batch"},  {7, "/BatchTransaction"},
                          {0, "/Select"},    {8, "/Select"}, {-1, "/Select"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        const std::string path = std::string("/svc/desk") + c.path;
        // The answer names its own path, so an answer taken from another route would show up in
        // the buffer. The longest one, for /BatchTransaction, has 37 bytes and fits the 64.
        const std::string body = std::string("{\"code\":0,\"path\":\"") + c.path + "\"}";
        service.route("POST", path, 200, body);
        // Select is called four times here, so the target of the last request alone would not
        // prove that a new one was sent. The count must grow by exactly one.
        const size_t before = service.requestCount();
        Buffer buf(64);
        ASSERT_EQ(0, run(c.type, "{}", buf)) << lastError().second;
        EXPECT_EQ(body, buf.text());
        ASSERT_EQ(before + 1, service.requestCount());
        EXPECT_EQ(path, service.requests().back().target);
    }
}

TEST_F(DbDoTest, MainPathSendsTheTextAndTokenAndCopiesTheWholeAnswer)
{
    bind();
    // The request text is not JSON-checked; the answer is handed over with everything in it.
    const std::string params = "SELECT * FROM 表 WHERE a='x' -- 不是 JSON";
    const std::string body = "{\"code\":0,\"message\":\"\",\"data\":[{\"名称\":\"值\",\"n\":1}]}";
    answer(body);
    struct Case
    {
        const char* name;
        std::function<int(Buffer&)> call;
    };
    // The three ways in must be indistinguishable from outside: same request, same copied answer
    // and same log lines, including the DBDoInterface name in the lines of the Ex calls.
    const Case cases[] = {
        {"DBDoInterface",
         [&](Buffer& b) { return DBDoInterface("svc", "desk", kToken, 1, params.c_str(), b.data(), b.size()); }},
        {"DBDoInterfaceExSync",
         [&](Buffer& b) { return DBDoInterfaceEx("svc", "desk", kToken, 1, params.c_str(), b.data(), b.size(), true); }},
        {"DBDoInterfaceExAllEvents",
         [&](Buffer& b) { return DBDoInterfaceEx("svc", "desk", kToken, 1, params.c_str(), b.data(), b.size(), false); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The level 1 lines are compared as a complete list, so lines left by bind() or by the
        // previous case would break the match.
        log.clear();
        // Four spare bytes show where writing stops. They must still hold the filler '#'
        // afterwards, which also proves that no terminating zero is appended.
        Buffer buf(static_cast<int>(body.size()) + 4);
        ASSERT_EQ(0, c.call(buf)) << lastError().second;
        EXPECT_EQ(body, buf.text());
        EXPECT_EQ("####", buf.bytes.substr(body.size()));

        const FakeService::Request req = service.last("/svc/desk/Select");
        EXPECT_EQ("POST", req.method);
        EXPECT_EQ(params, req.body);
        EXPECT_EQ(kToken, req.header("Token"));
        EXPECT_EQ("application/json;charset=utf-8", req.header("Content-Type"));

        EXPECT_EQ((std::vector<std::string>{"DBDoInterface地址: " + address(), "服务地址：" + address(),
                                            "返回值: " + body, "DBDoInterface成功"}),
                  log.at(1));
        // Level 6 carries the traces of a failed call, as AnswersJudgedInOrder shows, and level 2
        // its errors. A successful call must leave neither.
        EXPECT_TRUE(log.at(6).empty()) << log.dump();
        EXPECT_TRUE(log.at(2).empty()) << log.dump();
        EXPECT_FALSE(log.anyContains(kToken)) << log.dump();
    }
}

// An empty request text is a valid one and is posted as it is, unlike a null pointer, which
// ChecksInOrderSendNothing expects to be refused with -3.
TEST_F(DbDoTest, EmptyTextPostsAnEmptyBody)
{
    bind();
    answer("{\"code\":0}");
    Buffer buf(16);
    ASSERT_EQ(0, run(1, "", buf));
    EXPECT_EQ("", service.last("/svc/desk/Select").body);
}

TEST_F(DbDoTest, ArgumentsComeBeforeTheBinding)
{
    startUnbound();
    Buffer buf(64);
    // No address is bound yet, but the empty service id is reported first, with -2. The next call
    // has good arguments and so gets as far as the missing binding, -4.
    EXPECT_EQ(-2, DBDoInterface("", "desk", kToken, 1, "{}", buf.data(), buf.size()));
    expectRefusedBeforeSending(1, -2, "传入服务id为空!");
    log.clear();
    EXPECT_EQ(-4, DBDoInterface("svc", "desk", kToken, 1, "{}", buf.data(), buf.size()));
    expectRefusedBeforeSending(1, -4, "服务调用失败，未初始化服务地址!");
    // The character check of the token follows every other check.
    log.clear();
    // Once bound, a token with a line break gives -2, as the CrLf case below shows. Here the
    // result has to be -4, because the binding is looked at before the token's characters.
    EXPECT_EQ(-4, DBDoInterface("svc", "desk", "t\r\nX: 1", 1, "{}", buf.data(), buf.size()));
    expectRefusedBeforeSending(1, -4, "服务调用失败，未初始化服务地址!");
    EXPECT_TRUE(buf.untouched());
}

TEST_F(DbDoTest, ChecksInOrderSendNothing)
{
    bind();
    const char* const badToken = "传入token含有非法字符!";
    // The early cases carry several faults at once, so just the check that runs first can give the
    // expected text: BlankIdFirst also has a blank type, a blank token, a null text and no buffer.
    // The order they pin down is id, client type, token, then text and buffer, then the token's
    // characters. Blank covers spaces and tabs as well as null. Calls that pass 64 as the size
    // need expectRefusals to lend them a buffer at least that large.
    const std::vector<Refusal> cases = {
        {"BlankIdFirst", [](char*) { return DBDoInterface(" ", " ", " ", 1, nullptr, nullptr, 0); }, -2,
         "传入服务id为空!"},
        {"NullId", [](char* b) { return DBDoInterface(nullptr, "desk", kToken, 1, "{}", b, 64); }, -2,
         "传入服务id为空!"},
        {"BlankTypeSecond", [](char*) { return DBDoInterface("svc", "\t", " ", 1, nullptr, nullptr, 0); }, -2,
         "传入客户端类型为空!"},
        {"BlankTokenThird", [](char*) { return DBDoInterface("svc", "desk", "  ", 1, nullptr, nullptr, 0); }, -2,
         "传入token为空!"},
        {"NullToken", [](char* b) { return DBDoInterface("svc", "desk", nullptr, 1, "{}", b, 64); }, -2,
         "传入token为空!"},
        {"NullText", [](char* b) { return DBDoInterface("svc", "desk", kToken, 1, nullptr, b, 64); }, -3,
         "内存地址小于16!"},
        {"NullBuffer", [](char*) { return DBDoInterface("svc", "desk", kToken, 1, "{}", nullptr, 64); }, -3,
         "内存地址小于16!"},
        {"Size15", [](char* b) { return DBDoInterface("svc", "desk", kToken, 1, "{}", b, 15); }, -3,
         "内存地址小于16!"},
        {"BufferBeforeTokenChars", [](char* b) { return DBDoInterface("svc", "desk", "t\n", 1, "{}", b, 15); }, -3,
         "内存地址小于16!"},
        {"CrLf", [](char* b) { return DBDoInterface("svc", "desk", "t\r\nX-Injected: 1", 1, "{}", b, 64); }, -2,
         badToken},
        {"LfOnly", [](char* b) { return DBDoInterface("svc", "desk", "t\nX-Injected: 1", 1, "{}", b, 64); }, -2,
         badToken},
        {"Tab", [](char* b) { return DBDoInterface("svc", "desk", "t\tu", 1, "{}", b, 64); }, -2, badToken},
        {"Del", [](char* b) { return DBDoInterface("svc", "desk", "t\x7f", 1, "{}", b, 64); }, -2, badToken},
        {"UnitSeparator", [](char* b) { return DBDoInterface("svc", "desk", "\x1f", 1, "{}", b, 64); }, -2, badToken},
        {"ExToo", [](char* b) { return DBDoInterfaceEx("svc", "desk", "t\r\n", 1, "{}", b, 64, false); }, -2,
         badToken},
    };
    expectRefusals(cases);
}

// The other side of the Size15 case: 16 is the smallest accepted size. The answer takes 10 bytes
// and the remaining 6 keep their filler.
TEST_F(DbDoTest, SixteenBytesPassTheBufferCheck)
{
    bind();
    answer("{\"code\":0}");
    Buffer buf(16);
    EXPECT_EQ(0, run(1, "{}", buf));
    EXPECT_EQ("{\"code\":0}######", buf.bytes);
}

TEST_F(DbDoTest, TokenWithSurroundingBlanksPasses)
{
    bind();
    answer("{\"code\":0}");
    Buffer buf(16);
    EXPECT_EQ(0, DBDoInterface("svc", "desk", " tk ", 1, "{}", buf.data(), buf.size()));
    // Just the presence of the header is checked, because HTTP does not count blanks around a
    // header value as part of it and the receiver may drop them.
    EXPECT_TRUE(service.last("/svc/desk/Select").hasHeader("Token"));
}

TEST_F(DbDoTest, AnswersJudgedInOrder)
{
    bind();
    // Just a code that is a whole number other than 0 counts as a failure, so "1006" as a string,
    // 1.5 and null all pass. Codes 1006 and 1003 get a fixed text, 1002 and 1008 pass on the
    // message of the answer, and other numbers get the general text. Text that does not parse
    // gives -101, an object without code -102 and a value that is no object -103.
    const AnswerCase cases[] = {
        {"Success", "{\"code\":0,\"rows\":[]}", 0, ""},
        {"CodeAsString", "{\"code\":\"1006\",\"message\":\"m\"}", 0, ""},
        {"CodeFraction", "{\"code\":1.5}", 0, ""},
        {"CodeNull", "{\"code\":null}", 0, ""},
        {"Code1006", "{\"code\":1006,\"message\":\"m\"}", 1006, "票据不能为空"},
        {"Code1003", "{\"code\":1003,\"message\":\"m\"}", 1003, "用户或密码有误，登录失败!"},
        {"Code1002", "{\"code\":1002,\"message\":\"账号已锁定\"}", 1002, "账号已锁定"},
        {"Code1008", "{\"code\":1008,\"message\":\"模型错误\"}", 1008, "模型错误"},
        {"Code42", "{\"code\":42,\"message\":\"m\"}", 42, "服务调用失败"},
        {"NegativeCode", "{\"code\":-9,\"message\":\"m\"}", -9, "服务调用失败"},
        {"Array", "[{\"code\":0}]", -103, "解析json对象错误！"},
        {"Empty", "", -101, "解析json文件错误！"},
        {"NotJson", "<html>ok</html>", -101, "解析json文件错误！"},
        {"EmptyObject", "{}", -102, "解析json文件错误！返回没有code字段"},
        {"TokenIsNoPayloadHere", "{\"token\":\"t\"}", -102, "解析json文件错误！返回没有code字段"},
    };
    const std::string params = "{\"sql\":\"q-77\"}";
    for (const AnswerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        answer(c.body);
        log.clear();
        Buffer buf(64);
        EXPECT_EQ(c.result, run(1, params.c_str(), buf));
        // The answer is logged before it is judged, so even text that is no JSON can be found in
        // the log.
        EXPECT_TRUE(log.has(1, "返回值: " + c.body)) << log.dump();
        if (c.result == 0)
        {
            EXPECT_EQ(c.body, buf.text());
            EXPECT_TRUE(log.has(1, "DBDoInterface成功"));
            EXPECT_TRUE(log.at(6).empty()) << log.dump();
            continue;
        }
        EXPECT_TRUE(buf.untouched());
        EXPECT_EQ(std::make_pair(c.result, c.message), lastError());
        // The address and the request text are traced before the failure is recorded.
        const std::vector<std::string> trace = {"DBDoInterface地址: " + address(), "DBDoInterface参数: " + params};
        EXPECT_EQ(trace, log.at(6)) << log.dump();
        ASSERT_GE(log.records().size(), 3u);
        const auto& records = log.records();
        // Finds the first level 2 record, so that the one just before it can be compared with the
        // trace of the request text. This checks the order across levels, which log.at() for a
        // single level cannot show.
        size_t firstError = 0;
        while (firstError < records.size() && records[firstError].level != 2)
            ++firstError;
        // Two traces must come before the error. Without this stop, an error in first place would
        // make the index firstError - 1 wrap around.
        ASSERT_GE(firstError, 2u);
        EXPECT_EQ(trace[1], records[firstError - 1].text);
        EXPECT_FALSE(log.has(1, "DBDoInterface成功"));
    }
}

// For 1002 the stored text comes from the answer's message, so an answer without one leaves
// nothing to store, and DBGetLastError is expected to return 1.
TEST_F(DbDoTest, CodeWithoutMessageStoresNoTextFor1002)
{
    bind();
    answer("{\"code\":1002}");
    Buffer buf(64);
    EXPECT_EQ(1002, run(1, "{}", buf));
    int code = 0;
    EXPECT_EQ(1, DBGetLastError(buf.data(), buf.size(), &code));
}

TEST_F(DbDoTest, AnswerMustBeShorterThanTheBufferInBytes)
{
    bind();
    struct Case
    {
        const char* name;
        std::string body;
        int size;
        int result;
    };
    const std::string ascii = "{\"code\":0,\"p\":\"0123456789\"}"; // 27 bytes
    const std::string chinese = "{\"code\":0,\"p\":\"中文数据\"}";  // 21 characters, 29 bytes
    // The answer must be strictly shorter than the buffer: 27 bytes fit into 28 but not into 27.
    // The last case gives 25 bytes to an answer of 21 characters and 29 bytes, so a check that
    // counted characters would let it through and write past the end.
    const Case cases[] = {
        {"OneByteLeft", ascii, 28, 0},
        {"Exact", ascii, 27, -3},
        {"Smaller", ascii, 20, -3},
        {"ChineseFits", chinese, 30, 0},
        {"ChineseCountsBytes", chinese, 29, -3},
        {"MoreRoomThanCharacters", chinese, 25, -3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        answer(c.body);
        Buffer buf(c.size);
        EXPECT_EQ(c.result, run(1, "{}", buf));
        if (c.result == 0)
        {
            // Compares raw bytes up to the length of the answer, and the next line expects filler
            // in the rest: with 27 bytes in 28, exactly one '#'.
            EXPECT_EQ(c.body, buf.bytes.substr(0, c.body.size()));
            EXPECT_EQ(std::string(static_cast<size_t>(c.size) - c.body.size(), '#'), buf.bytes.substr(c.body.size()));
        }
        else
        {
            EXPECT_TRUE(buf.untouched());
            EXPECT_EQ(std::make_pair(-3, std::string("服务调用失败，缓存太小!")), lastError());
        }
    }
}

TEST_F(DbDoTest, ExchangeFailures)
{
    bind();
    struct Case
    {
        const char* name;
        int status;
        int code;
    };
    // A status other than 200 without a network error must not read as success.
    const Case cases[] = {{"NotFound", 404, 203}, {"ServerError", 500, 401}, {"NoContent", 204, 1},
                          {"Created", 201, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A 204 reply has no body by the rules of HTTP, so none is given. The others carry an
        // answer that would mean success, which proves that the status decides.
        answer(c.status == 204 ? "" : "{\"code\":0}", c.status);
        log.clear();
        Buffer buf(64);
        EXPECT_EQ(c.code, run(1, "{\"q\":1}", buf));
        EXPECT_TRUE(buf.untouched());
        EXPECT_EQ(std::make_pair(c.code, std::string("服务调用失败")), lastError());
        EXPECT_TRUE(log.hasPrefix(2, "错误码：" + std::to_string(c.code) + "，StatusCode: " + std::to_string(c.status)))
            << log.dump();
        // Only the address line: the body of a failed reply is not read.
        EXPECT_EQ((std::vector<std::string>{"DBDoInterface地址: " + address(), "服务地址：" + address()}), log.at(1));
        EXPECT_TRUE(log.at(6).empty()) << log.dump();
    }

    ASSERT_EQ(1, SetHttpTimeOut(300));
    // The service holds its answer for 2000 ms while the limit is 300 ms. A call that waited for
    // the answer could not end within the 1800 ms allowed below.
    answer("{\"code\":0}", 200, 2000);
    Buffer buf(64);
    Stopwatch watch;
    EXPECT_EQ(-5, run(1, "{}", buf));
    EXPECT_LT(watch.ms(), 1800);
    EXPECT_TRUE(buf.untouched());
    EXPECT_EQ(std::make_pair(-5, std::string("服务调用失败，连接超时!")), lastError());
}

TEST_F(DbDoTest, IdentifierAndClientTypeStayInsideTheirSegments)
{
    bind();
    struct Case
    {
        const char* name;
        const char* serid;
        const char* type;
        std::string path;
    };
    // The expected paths are the raw targets on the wire. A slash or question mark becomes %2F or
    // %3F and so cannot start a new segment or a query. A percent sign is escaped too: "%2e%2e" is
    // sent as "%252e%252e", which decodes once to the same text and not to "..". Blanks around an
    // id are kept, although an id of blanks alone is refused.
    const Case cases[] = {
        {"Ordinary", "abc", "def", "/abc/def/Select"},
        {"BlanksKept", " svc ", "de sk", "/%20svc%20/de%20sk/Select"},
        {"Chinese", "服务", "桌面", "/%E6%9C%8D%E5%8A%A1/%E6%A1%8C%E9%9D%A2/Select"},
        {"SlashCannotReachAnotherEndpoint", "svc", "desk/Delete?", "/svc/desk%2FDelete%3F/Select"},
        {"Hash", "svc#", "desk", "/svc%23/desk/Select"},
        {"Percent", "svc", "%2e%2e", "/svc/%252e%252e/Select"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        service.route("POST", c.path, 200, "{\"code\":0}");
        const size_t before = service.requestCount();
        Buffer buf(64);
        EXPECT_EQ(0, DBDoInterface(c.serid, c.type, kToken, 1, "{}", buf.data(), buf.size())) << lastError().second;
        const std::vector<FakeService::Request> all = service.requests();
        ASSERT_EQ(before + 1, all.size());
        EXPECT_EQ(c.path, all.back().target);
        EXPECT_EQ(kToken, all.back().header("Token"));
    }
}
// Answers of a few MiB arrive in several reads and are judged while they arrive: the
// verdict is the one a short answer gets, wherever the trouble sits.
TEST_F(DbDoTest, LargeAnswersJudgedWhileArriving)
{
    bind();
    std::string rows;
    // Adds whole rows until they pass 3 MiB. The 4 MiB buffer used below then still has room for
    // the complete answer.
    for (int i = 0; rows.size() < (3u << 20); ++i)
        rows += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"张三丰\",\"memo\":null}";
    // Inserts text just behind the opening quote of the first name found from the given position
    // on. The text "\",,\"" closes that string early and leaves two commas in a row, which breaks
    // the JSON at that spot. The position must have a name after it: a search that finds nothing
    // returns npos, and adding 1 would put the text at the very front. Rows are about 44 bytes, so
    // 100 bytes before the end is early enough.
    const auto at = [&rows](size_t where, const std::string& what)
    {
        std::string s = rows;
        s.insert(s.find("\"张", where) + 1, what);
        return s;
    };
    // The code may come after all the rows, so no verdict is final before the last byte. A raw
    // zero byte inside a string is invalid JSON and gives -101, while a byte that is not valid
    // UTF-8 is tolerated and copied unchanged.
    const AnswerCase cases[] = {
        {"Success", "{\"code\":0,\"data\":[" + rows + "]}", 0, ""},
        {"CodeAfterTheRows", "{\"data\":[" + rows + "],\"code\":1008,\"message\":\"模型错误\"}", 1008, "模型错误"},
        {"MistakeInTheMiddle", "{\"code\":0,\"data\":[" + at(rows.size() / 2, "\",,\"") + "]}", -101,
         "解析json文件错误！"},
        {"MistakeNearTheEnd", "{\"code\":0,\"data\":[" + at(rows.size() - 100, "\",,\"") + "]}", -101,
         "解析json文件错误！"},
        {"ZeroByteNearTheEnd", "{\"code\":0,\"data\":[" + at(rows.size() - 100, std::string(1, '\0')) + "]}", -101,
         "解析json文件错误！"},
        {"BadByteInTheMiddle", "{\"code\":0,\"data\":[" + at(rows.size() / 2, "\xff") + "]}", 0, ""},
        {"NoCodeAtAll", "{\"data\":[" + rows + "]}", -102, "解析json文件错误！返回没有code字段"},
    };
    for (const AnswerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        answer(c.body);
        Buffer buf(4 << 20);
        EXPECT_EQ(c.result, run(1, "{}", buf));
        if (c.result == 0)
        {
            // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of several
            // MiB.
            EXPECT_TRUE(buf.text() == c.body);
            continue;
        }
        EXPECT_TRUE(buf.untouched());
        EXPECT_EQ(std::make_pair(c.result, c.message), lastError());
    }
}
} // namespace
