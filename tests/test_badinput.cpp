// Bad input across all twenty exports, as one table: null pointers, zero and negative
// sizes, text that is not UTF-8, control characters and megabyte texts in every text
// argument. Each row returns its code, records the message it should (or leaves the
// last-error store alone), writes nothing it should not, and crashes nothing.
#include "fakeservice.h"
#include "logcapture.h"
#include "exportfixture.h"
#include "quillon.h"
#include "rawserver.h"
#include "secrets.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Serves as the good token in rows that test some other argument, so their result can be put down
// to that argument. It is plain printable ASCII and passes the control-character check that
// kControls fails.
const std::string kToken = secret("tk-bad-input-7d21e0");
const std::string kPassword = secret("pw-bad-input-41bb");
// 1u << 20 is 1,048,576 bytes of a harmless letter, so only the length can make a call fail. As an
// identifier it ends up in the address (414, code 299), as a token in a header (400, code 302),
// and as a request in the body, which is accepted.
const std::string kMega(1u << 20, 'a');
// The bytes 0xff and 0xfe never occur in UTF-8, and 0xc3 opens a two-byte sequence that the
// following parenthesis (0x28) does not complete. There is no zero byte inside, so c_str() hands
// over all four bytes.
const std::string kNotUtf8 = "\xff\xfe\xc3(";
// Sent tokens are guarded as secrets, so token rows use bytes no other row logs.
const std::string kNotUtf8Token = "\xfe\xfftk\xc3";
// The CR LF pair would end a header line, and the text after it would then read as a header named
// X-Injected; the last test looks for exactly that name. The value also holds a tab, 0x01 and 0x7f
// but no zero byte, so all 19 bytes get through c_str().
const std::string kControls = "a\r\nX-Injected: 1\t\x01\x7f";

// The failure recorded before each row; a row that should record nothing leaves it.
const std::pair<int, std::string> kKept{-3, "获取数据库信息失败，内存地址小于16!"};
// Puts the kKept pair in the store by a call that must fail: the id and token are non-empty, so
// the null buffer of size 0 is what gets reported. Changing the message or the order of argument
// checks in DoGetDBInfo means changing kKept too, or the rows that expect the store to be left
// alone fail.
void mark()
{
    DoGetDBInfo("m", "m", nullptr, 0);
}

// Holds the values known only at run time, such as the service's port. SetUp fills it before the
// table is used, and each row receives it as a parameter. Both addresses end in a slash, so a row
// appends its path directly, as in c.ftp + "x".
struct Context
{
    std::string url;     // the fake service, "http://127.0.0.1:PORT/"
    std::string ftp;     // an FTP address on which nothing listens, "ftp://127.0.0.1:PORT/"
    std::string missing; // a local file that does not exist
};

// One call and everything expected of it. The last two members have defaults, so a row that should
// leave a 256-byte buffer untouched stops after the store pair. The order of the members matters
// because the rows are brace-initialized by position.
struct Row
{
    const char* name;
    // The lambdas capture nothing: they use the constants of this namespace directly and take the
    // rest from their parameters, so they stay valid after rows() has returned. The return value
    // of the export is converted to int64_t, which lets exports with different return types share
    // one table.
    std::function<int64_t(const Context&, Buffer&)> call;
    int64_t result;
    // This is compared apart from the result because the two can differ: DBInit(nullptr) returns 1
    // but stores -4, and DoGetHttpFileSize(nullptr) returns 0 but stores -2.
    std::pair<int, std::string> store;   // what the store holds afterwards
    // Only the start of the buffer is compared with this text; what follows it must still be
    // marker bytes. A call that succeeds without filling a buffer, such as SetHttpTimeOut, also
    // leaves this empty.
    std::string written = std::string(); // what the buffer starts with afterwards; empty: untouched
    // The real size of the buffer, which a row may misstate on purpose by passing 0, -1 or INT_MIN
    // instead of b.size(). Only the two megabyte pinyin rows override it.
    int bufferSize = 256;
};

// Both the body served for /s/c/Select and the text expected in the buffer, so an operation that
// succeeds must hand the answer over unchanged.
const std::string kOpAnswer = "{\"code\":0}";
// The login route wraps this token in a JSON object, while the rows expect the bare token in the
// buffer, so DBLogin has to extract it from the answer.
const std::string kLoginToken = "tk-bad-input-login-9f";

// Builds the table; nothing is called until the test runs the rows. They then run in this order
// against one bound library, so a row that changes lasting state must restore it itself. Where a
// row expects converted text, the bytes are spelled out: in "DoWord2Pyjc not UTF-8" the three bad
// bytes each become U+FFFD (ef bf bd) and the parenthesis stays, 10 bytes in all.
std::vector<Row> rows()
{
    using C = const Context&;
    using B = Buffer&;
    // Null, empty and blank-only addresses share this entry, so an address made of spaces, tabs
    // and line ends counts as empty.
    const auto noUrl = std::make_pair(-4, std::string("初始化失败，传入服务地址为空!"));
    // The text is the same for each failed bind and only the code tells the causes apart: 301 for
    // an address without a scheme, 203 for a 404 and 299 for a 414.
    const auto initFailed = [](int code) { return std::make_pair(code, std::string("初始化失败")); };
    // The limit is 16 bytes, so the row with 15 checks the largest size that is still too small. A
    // null pointer gives the same entry even though that row passes a size of 64.
    const auto listSize = std::make_pair(-3, std::string("获取服务失败，内存地址小于16!"));
    // DBGetServerInfo reports a null id, a null token, a null buffer and a bad size with this one
    // entry and code -2. The neighbouring exports use -3 for a bad buffer, so the codes cannot be
    // carried over from one export to another.
    const auto infoParams = std::make_pair(-2, std::string("获取服务端信息失败，参数无效!"));
    // Control characters in a token are turned down before anything is sent, because a CR LF
    // inside a header value would start a new header. Bytes that are not UTF-8 are let through:
    // the kNotUtf8Token rows expect success.
    const auto tokenChars = std::make_pair(-2, std::string("传入token含有非法字符!"));
    // An identifier becomes a segment of the request path, as in /s/info, where "." and ".." would
    // point to a different resource. The rows expect ".", ".." and ".x" to be turned down, so a
    // leading dot is enough. Control characters are not covered by this entry; such an id is sent
    // and answered with a 404, code 203.
    const auto badId = std::make_pair(-2, std::string("传入服务id非法!"));
    // A null request gives this entry too, although the text speaks only of the buffer size. A
    // null id, type or token is reported with -2 and a message of its own.
    const auto opSize = std::make_pair(-3, std::string("内存地址小于16!"));
    // As with initFailed, the message is shared and the code carries the cause: 203 for an id
    // unknown to the service, 299 for a megabyte id, 302 for a megabyte token.
    const auto opFailed = [](int code) { return std::make_pair(code, std::string("服务调用失败")); };
    // Covers addresses that fail the check made before any request: null, empty, not UTF-8 or
    // starting with a blank. The bare text "http" gets past that check and fails later, so its row
    // expects 0 with the store left alone.
    const auto badAddress = std::make_pair(-2, std::string("获取网络文件大小，http地址非法!"));
    // For the file content call the address is checked separately from the buffer: the rows that
    // expect this entry pass the served address /f, so only the buffer argument can be at fault.
    const auto fileSize = std::make_pair(-3, std::string("获取网络文件，内存地址小于16!"));
    const std::string mega = "http://x/" + kMega;
    // 203: the service answered 404; 299: it refused the megabyte address (414);
    // 301: an address without a scheme; 302: it refused a megabyte header (400).
    return {
        // DBInit: a failing bind keeps the earlier one.
        {"DBInit null", [](C, B) { return DBInit(nullptr); }, 1, noUrl},
        {"DBInit empty", [](C, B) { return DBInit(""); }, 1, noUrl},
        {"DBInit blanks", [](C, B) { return DBInit(" \t \r\n"); }, 1, noUrl},
        {"DBInit not UTF-8", [](C, B) { return DBInit(kNotUtf8.c_str()); }, 1, initFailed(301)},
        {"DBInit controls", [](C c, B) { return DBInit((c.url + kControls).c_str()); }, 1, initFailed(203)},
        {"DBInit megabyte", [](C c, B) { return DBInit((c.url + kMega).c_str()); }, 1, initFailed(299)},
        // SetHttpTimeOut: any value is stored; the row puts the working one back.
        {"SetHttpTimeOut INT_MIN",
         [](C, B)
         {
             // The result is kept in r because the second call, which restores the timeout,
             // returns a value of its own. Without the restore, INT_MIN would stay in force for
             // the later rows, since SetUp does not run again between rows.
             const int r = SetHttpTimeOut(INT_MIN);
             SetHttpTimeOut(5000);
             return r;
         },
         1, kKept},
        {"SetHttpTimeOut 0",
         [](C, B)
         {
             // Zero returns 0 where INT_MIN returns 1, so the return value depends on the
             // argument. The 5000 put back here is the value SetUp chose.
             const int r = SetHttpTimeOut(0);
             SetHttpTimeOut(5000);
             return r;
         },
         0, kKept},
        // The last-error exports never write through a pointer they refuse.
        {"DBGetLastError null buffer",
         [](C, B)
         {
             // The code pointer is valid, so the null buffer alone must cause the 1. The row also
             // expects kKept afterwards: a failed read must neither clear the stored error nor
             // replace it.
             int code = 0;
             return DBGetLastError(nullptr, 100, &code);
         },
         1, kKept},
        {"DBGetLastError size 0",
         [](C, B b)
         {
             // The buffer really has 256 bytes; only the stated size is 0. A terminator written
             // without looking at the size would therefore show up as a touched buffer instead of
             // a crash.
             int code = 0;
             return DBGetLastError(b.data(), 0, &code);
         },
         1, kKept},
        {"DBGetLastError size -1",
         [](C, B b)
         {
             // A negative size turns into a huge one when converted to an unsigned type, so the
             // check has to happen while the value is still signed.
             int code = 0;
             return DBGetLastError(b.data(), -1, &code);
         },
         1, kKept},
        {"DBGetLastError size INT_MIN",
         [](C, B b)
         {
             // INT_MIN has no positive counterpart in an int, and subtracting 1 from it overflows,
             // so size arithmetic done before the range check would go wrong here even if -1
             // passed.
             int code = 0;
             return DBGetLastError(b.data(), INT_MIN, &code);
         },
         1, kKept},
        {"DBGetLastError null code", [](C, B b) { return DBGetLastError(b.data(), b.size(), nullptr); }, 1,
         kKept},
        {"DBGetLastErrorEx null buffer", [](C, B) { return DBGetLastErrorEx(nullptr, 100); }, 0, kKept},
        {"DBGetLastErrorEx size -5", [](C, B b) { return DBGetLastErrorEx(b.data(), -5); }, 0, kKept},
        // Directory queries.
        {"DBGetServerList null", [](C, B) { return DBGetServerList(nullptr, 64); }, -3, listSize},
        {"DBGetServerList 0", [](C, B b) { return DBGetServerList(b.data(), 0); }, -3, listSize},
        {"DBGetServerList -1", [](C, B b) { return DBGetServerList(b.data(), -1); }, -3, listSize},
        {"DBGetServerList INT_MIN", [](C, B b) { return DBGetServerList(b.data(), INT_MIN); }, -3, listSize},
        {"DBGetServerList 15", [](C, B b) { return DBGetServerList(b.data(), 15); }, -3, listSize},
        {"DBGetServerInfo null id",
         [](C, B b) { return DBGetServerInfo(nullptr, kToken.c_str(), b.data(), 64); }, -2, infoParams},
        {"DBGetServerInfo null token", [](C, B b) { return DBGetServerInfo("s", nullptr, b.data(), 64); }, -2,
         infoParams},
        {"DBGetServerInfo null buffer",
         [](C, B) { return DBGetServerInfo("s", kToken.c_str(), nullptr, 64); }, -2, infoParams},
        {"DBGetServerInfo 0", [](C, B b) { return DBGetServerInfo("s", kToken.c_str(), b.data(), 0); }, -2,
         infoParams},
        {"DBGetServerInfo -1", [](C, B b) { return DBGetServerInfo("s", kToken.c_str(), b.data(), -1); }, -2,
         infoParams},
        {"DBGetServerInfo id not UTF-8",
         [](C, B b) { return DBGetServerInfo(kNotUtf8.c_str(), kToken.c_str(), b.data(), b.size()); },
         203,
         {203, "获取服务信息失败"}},
        {"DBGetServerInfo id controls",
         [](C, B b) { return DBGetServerInfo(kControls.c_str(), kToken.c_str(), b.data(), b.size()); },
         203,
         {203, "获取服务信息失败"}},
        {"DBGetServerInfo id megabyte",
         [](C, B b) { return DBGetServerInfo(kMega.c_str(), kToken.c_str(), b.data(), b.size()); },
         299,
         {299, "获取服务信息失败"}},
        {"DBGetServerInfo id dot-dot",
         [](C, B b) { return DBGetServerInfo("..", kToken.c_str(), b.data(), b.size()); }, -2, badId},
        {"DBGetServerInfo token not UTF-8",
         [](C, B b) { return DBGetServerInfo("s", kNotUtf8Token.c_str(), b.data(), b.size()); }, 0, kKept,
         "{\"i\":1}"},
        {"DBGetServerInfo token controls",
         [](C, B b) { return DBGetServerInfo("s", kControls.c_str(), b.data(), b.size()); }, -2, tokenChars},
        {"DBGetServerInfo token megabyte",
         [](C, B b) { return DBGetServerInfo("s", kMega.c_str(), b.data(), b.size()); },
         302,
         {302, "获取服务信息失败"}},
        {"DBGetChannelList null id",
         [](C, B b) { return DBGetChannelList(nullptr, b.data(), b.size()); },
         -2,
         {-2, "获取频道失败，传入服务id为空!"}},
        {"DBGetChannelList blank id",
         [](C, B b) { return DBGetChannelList(" \t", b.data(), b.size()); },
         -2,
         {-2, "获取频道失败，传入服务id为空!"}},
        {"DBGetChannelList null buffer",
         [](C, B) { return DBGetChannelList("s", nullptr, 64); },
         -3,
         {-3, "获取频道失败，内存地址小于16!"}},
        {"DBGetChannelList -1",
         [](C, B b) { return DBGetChannelList("s", b.data(), -1); },
         -3,
         {-3, "获取频道失败，内存地址小于16!"}},
        {"DBGetChannelList id not UTF-8",
         [](C, B b) { return DBGetChannelList(kNotUtf8.c_str(), b.data(), b.size()); },
         203,
         {203, "获取频道失败"}},
        {"DBGetChannelList id controls",
         [](C, B b) { return DBGetChannelList(kControls.c_str(), b.data(), b.size()); },
         203,
         {203, "获取频道失败"}},
        {"DBGetChannelList id megabyte",
         [](C, B b) { return DBGetChannelList(kMega.c_str(), b.data(), b.size()); },
         299,
         {299, "获取频道失败"}},
        {"DBGetChannelList id dot", [](C, B b) { return DBGetChannelList(".", b.data(), b.size()); }, -2,
         badId},
        {"DoGetDBInfo null id",
         [](C, B b) { return DoGetDBInfo(nullptr, kToken.c_str(), b.data(), b.size()); },
         -2,
         {-2, "传入服务id为空!"}},
        {"DoGetDBInfo null token",
         [](C, B b) { return DoGetDBInfo("s", nullptr, b.data(), b.size()); },
         -2,
         {-2, "传入token为空!"}},
        {"DoGetDBInfo null buffer",
         [](C, B) { return DoGetDBInfo("s", kToken.c_str(), nullptr, 64); },
         -3,
         {-3, "获取数据库信息失败，内存地址小于16!"}},
        {"DoGetDBInfo INT_MIN",
         [](C, B b) { return DoGetDBInfo("s", kToken.c_str(), b.data(), INT_MIN); },
         -3,
         {-3, "获取数据库信息失败，内存地址小于16!"}},
        {"DoGetDBInfo id not UTF-8",
         [](C, B b) { return DoGetDBInfo(kNotUtf8.c_str(), kToken.c_str(), b.data(), b.size()); },
         203,
         {203, "获取数据库信息失败"}},
        {"DoGetDBInfo id dot-x", [](C, B b) { return DoGetDBInfo(".x", kToken.c_str(), b.data(), b.size()); },
         -2, badId},
        {"DoGetDBInfo token controls",
         [](C, B b) { return DoGetDBInfo("s", kControls.c_str(), b.data(), b.size()); }, -2, tokenChars},
        {"DoGetDBInfo token megabyte",
         [](C, B b) { return DoGetDBInfo("s", kMega.c_str(), b.data(), b.size()); },
         302,
         {302, "获取数据库信息失败"}},
        // Login.
        {"DBLogin null id",
         [](C, B b) { return DBLogin(nullptr, nullptr, "c", b.data(), b.size()); },
         -2,
         {-2, "登录失败，传入服务id为空!"}},
        {"DBLogin null type",
         [](C, B b) { return DBLogin(nullptr, "s", nullptr, b.data(), b.size()); },
         -2,
         {-2, "登录失败，传入客户端类型为空!"}},
        {"DBLogin null buffer",
         [](C, B) { return DBLogin(nullptr, "s", "c", nullptr, 64); },
         -3,
         {-3, "登录失败，内存地址小于16!"}},
        {"DBLogin -1",
         [](C, B b) { return DBLogin(nullptr, "s", "c", b.data(), -1); },
         -3,
         {-3, "登录失败，内存地址小于16!"}},
        {"DBLogin IP not UTF-8",
         [](C, B b) { return DBLogin(kNotUtf8.c_str(), "s", "c", b.data(), b.size()); }, 0, kKept,
         kLoginToken},
        {"DBLogin IP controls",
         [](C, B b) { return DBLogin(kControls.c_str(), "s", "c", b.data(), b.size()); }, 0, kKept,
         kLoginToken},
        {"DBLogin IP megabyte", [](C, B b) { return DBLogin(kMega.c_str(), "s", "c", b.data(), b.size()); },
         0, kKept, kLoginToken},
        {"DBLogin type not UTF-8",
         [](C, B b) { return DBLogin(nullptr, "s", kNotUtf8.c_str(), b.data(), b.size()); },
         203,
         {203, "登录失败"}},
        {"DBLogin type dot-dot",
         [](C, B b) { return DBLogin(nullptr, "s", "..", b.data(), b.size()); },
         -2,
         {-2, "传入客户端类型非法!"}},
        {"DBLogin id megabyte",
         [](C, B b) { return DBLogin(nullptr, kMega.c_str(), "c", b.data(), b.size()); },
         299,
         {299, "登录失败"}},
        // Database operations.
        {"DBDoInterface null id",
         [](C, B b) { return DBDoInterface(nullptr, "c", kToken.c_str(), 1, "{}", b.data(), b.size()); },
         -2,
         {-2, "传入服务id为空!"}},
        {"DBDoInterface null type",
         [](C, B b) { return DBDoInterface("s", nullptr, kToken.c_str(), 1, "{}", b.data(), b.size()); },
         -2,
         {-2, "传入客户端类型为空!"}},
        {"DBDoInterface null token",
         [](C, B b) { return DBDoInterface("s", "c", nullptr, 1, "{}", b.data(), b.size()); },
         -2,
         {-2, "传入token为空!"}},
        {"DBDoInterface null request",
         [](C, B b) { return DBDoInterface("s", "c", kToken.c_str(), 1, nullptr, b.data(), b.size()); }, -3,
         opSize},
        {"DBDoInterface null result",
         [](C, B) { return DBDoInterface("s", "c", kToken.c_str(), 1, "{}", nullptr, 64); }, -3, opSize},
        {"DBDoInterface -1",
         [](C, B b) { return DBDoInterface("s", "c", kToken.c_str(), 1, "{}", b.data(), -1); }, -3, opSize},
        {"DBDoInterface INT_MIN",
         [](C, B b) { return DBDoInterface("s", "c", kToken.c_str(), 1, "{}", b.data(), INT_MIN); }, -3,
         opSize},
        {"DBDoInterface kind INT_MIN",
         [](C, B b) { return DBDoInterface("s", "c", kToken.c_str(), INT_MIN, "{}", b.data(), b.size()); }, 0,
         kKept, kOpAnswer},
        {"DBDoInterface kind INT_MAX",
         [](C, B b) { return DBDoInterface("s", "c", kToken.c_str(), INT_MAX, "{}", b.data(), b.size()); }, 0,
         kKept, kOpAnswer},
        {"DBDoInterface request not UTF-8",
         [](C, B b)
         { return DBDoInterface("s", "c", kToken.c_str(), 1, kNotUtf8.c_str(), b.data(), b.size()); },
         0, kKept, kOpAnswer},
        {"DBDoInterface request controls",
         [](C, B b)
         { return DBDoInterface("s", "c", kToken.c_str(), 1, kControls.c_str(), b.data(), b.size()); },
         0, kKept, kOpAnswer},
        {"DBDoInterface request megabyte",
         [](C, B b) { return DBDoInterface("s", "c", kToken.c_str(), 1, kMega.c_str(), b.data(), b.size()); },
         0, kKept, kOpAnswer},
        {"DBDoInterface token controls",
         [](C, B b) { return DBDoInterface("s", "c", kControls.c_str(), 1, "{}", b.data(), b.size()); }, -2,
         tokenChars},
        {"DBDoInterface token not UTF-8",
         [](C, B b) { return DBDoInterface("s", "c", kNotUtf8Token.c_str(), 1, "{}", b.data(), b.size()); },
         0, kKept, kOpAnswer},
        {"DBDoInterface token megabyte",
         [](C, B b) { return DBDoInterface("s", "c", kMega.c_str(), 1, "{}", b.data(), b.size()); }, 302,
         opFailed(302)},
        {"DBDoInterface id controls",
         [](C, B b)
         { return DBDoInterface(kControls.c_str(), "c", kToken.c_str(), 1, "{}", b.data(), b.size()); },
         203, opFailed(203)},
        {"DBDoInterface id not UTF-8",
         [](C, B b)
         { return DBDoInterface(kNotUtf8.c_str(), "c", kToken.c_str(), 1, "{}", b.data(), b.size()); },
         203, opFailed(203)},
        {"DBDoInterface id megabyte",
         [](C, B b)
         { return DBDoInterface(kMega.c_str(), "c", kToken.c_str(), 1, "{}", b.data(), b.size()); },
         299, opFailed(299)},
        {"DBDoInterface id dot-dot",
         [](C, B b) { return DBDoInterface("..", "c", kToken.c_str(), 1, "{}", b.data(), b.size()); }, -2,
         badId},
        {"DBDoInterfaceEx null result",
         [](C, B) { return DBDoInterfaceEx("s", "c", kToken.c_str(), 1, "{}", nullptr, 64, false); }, -3,
         opSize},
        {"DBDoInterfaceEx request megabyte",
         [](C, B b)
         { return DBDoInterfaceEx("s", "c", kToken.c_str(), 1, kMega.c_str(), b.data(), b.size(), false); },
         0, kKept, kOpAnswer},
        {"DBDoInterfaceEx type dot",
         [](C, B b) { return DBDoInterfaceEx("s", ".", kToken.c_str(), 1, "{}", b.data(), b.size(), true); },
         -2,
         {-2, "传入客户端类型非法!"}},
        {"DBDoProgressInterface null widget and function",
         [](C, B b) {
             // Both progress receivers are optional: with neither given, the call must behave like
             // a plain operation and return the service's answer.
             return DBDoProgressInterface("s", "c", kToken.c_str(), 1, "{}", b.data(), b.size(), nullptr,
                                          nullptr);
         },
         0, kKept, kOpAnswer},
        {"DBDoProgressInterface null request",
         [](C, B b) {
             // The arguments are checked as in DBDoInterface, with the same code and entry for a
             // null request, whether or not there is a progress receiver.
             return DBDoProgressInterface("s", "c", kToken.c_str(), 1, nullptr, b.data(), b.size(), nullptr,
                                          nullptr);
         },
         -3, opSize},
        {"DBDoProgressInterface token controls",
         [](C, B b) {
             // The token check holds on the progress path as well, so control characters cannot
             // reach a header through this export either.
             return DBDoProgressInterface("s", "c", kControls.c_str(), 1, "{}", b.data(), b.size(), nullptr,
                                          nullptr);
         },
         -2, tokenChars},
        // HTTP file helpers: network failures return 0 and record nothing.
        {"DoGetHttpFileSize null", [](C, B) { return DoGetHttpFileSize(nullptr); }, 0, badAddress},
        {"DoGetHttpFileSize empty", [](C, B) { return DoGetHttpFileSize(""); }, 0, badAddress},
        {"DoGetHttpFileSize not UTF-8", [](C, B) { return DoGetHttpFileSize(kNotUtf8.c_str()); }, 0,
         badAddress},
        {"DoGetHttpFileSize leading blank",
         [](C c, B) { return DoGetHttpFileSize((" " + c.url + "f").c_str()); }, 0, badAddress},
        {"DoGetHttpFileSize controls", [](C c, B) { return DoGetHttpFileSize((c.url + kControls).c_str()); },
         0, kKept},
        {"DoGetHttpFileSize megabyte", [](C c, B) { return DoGetHttpFileSize((c.url + kMega).c_str()); }, 0,
         kKept},
        {"DoGetHttpFileSize scheme only", [](C, B) { return DoGetHttpFileSize("http"); }, 0, kKept},
        {"DoGetHttpFileContent null address",
         [](C, B b) { return DoGetHttpFileContent(nullptr, b.data(), 64); }, 0, badAddress},
        {"DoGetHttpFileContent null buffer",
         [](C c, B) { return DoGetHttpFileContent((c.url + "f").c_str(), nullptr, 64); }, 0, fileSize},
        {"DoGetHttpFileContent -1",
         [](C c, B b) { return DoGetHttpFileContent((c.url + "f").c_str(), b.data(), -1); }, 0, fileSize},
        {"DoGetHttpFileContent 15",
         [](C c, B b) { return DoGetHttpFileContent((c.url + "f").c_str(), b.data(), 15); }, 0, fileSize},
        {"DoGetHttpFileContent INT_MIN",
         [](C c, B b) { return DoGetHttpFileContent((c.url + "f").c_str(), b.data(), INT_MIN); }, 0,
         fileSize},
        {"DoGetHttpFileContent megabyte",
         [](C c, B b) { return DoGetHttpFileContent((c.url + kMega).c_str(), b.data(), b.size()); }, 0,
         kKept},
        // FTP with the login in the address: 1 for every bad argument; the store is never written.
        {"DoUploadFtpFile null local", [](C c, B) { return DoUploadFtpFile(nullptr, (c.ftp + "x").c_str()); },
         1, kKept},
        {"DoUploadFtpFile null address", [](C c, B) { return DoUploadFtpFile(c.missing.c_str(), nullptr); },
         1, kKept},
        {"DoUploadFtpFile empty local", [](C c, B) { return DoUploadFtpFile("", (c.ftp + "x").c_str()); }, 1,
         kKept},
        {"DoUploadFtpFile local not UTF-8",
         [](C c, B) { return DoUploadFtpFile(kNotUtf8.c_str(), (c.ftp + "x").c_str()); }, 1, kKept},
        {"DoUploadFtpFile local megabyte",
         [](C c, B) { return DoUploadFtpFile(("/tmp/" + kMega).c_str(), (c.ftp + "x").c_str()); }, 1, kKept},
        {"DoUploadFtpFile address controls",
         [](C c, B) { return DoUploadFtpFile("/etc/hostname", (c.ftp + kControls).c_str()); }, 1, kKept},
        {"DoUploadFtpFileContent null block",
         [](C c, B) { return DoUploadFtpFileContent(nullptr, 5, (c.ftp + "x").c_str()); }, 1, kKept},
        {"DoUploadFtpFileContent 0",
         [](C c, B) { return DoUploadFtpFileContent("abc", 0, (c.ftp + "x").c_str()); }, 1, kKept},
        {"DoUploadFtpFileContent -1",
         [](C c, B) { return DoUploadFtpFileContent("abc", -1, (c.ftp + "x").c_str()); }, 1, kKept},
        {"DoUploadFtpFileContent INT_MIN",
         [](C c, B) { return DoUploadFtpFileContent("abc", INT_MIN, (c.ftp + "x").c_str()); }, 1, kKept},
        {"DoUploadFtpFileContent null address",
         [](C, B) { return DoUploadFtpFileContent("abc", 3, nullptr); }, 1, kKept},
        {"DoUploadFtpFileContent empty address", [](C, B) { return DoUploadFtpFileContent("abc", 3, ""); }, 1,
         kKept},
        {"DoUploadFtpFileContent address controls",
         [](C c, B) { return DoUploadFtpFileContent("abc", 3, (c.ftp + kControls).c_str()); }, 1, kKept},
        {"DoUploadFtpFileContent address not UTF-8",
         [](C c, B) { return DoUploadFtpFileContent("abc", 3, (c.ftp + kNotUtf8).c_str()); }, 1, kKept},
        // FTP through libcurl.
        {"DoCurlDeleteFtpFile null user",
         [](C c, B) { return DoCurlDeleteFtpFile(nullptr, kPassword.c_str(), (c.ftp + "x").c_str()); }, 1,
         kKept},
        {"DoCurlDeleteFtpFile null password",
         [](C c, B) { return DoCurlDeleteFtpFile("u", nullptr, (c.ftp + "x").c_str()); }, 1, kKept},
        {"DoCurlDeleteFtpFile null address",
         [](C, B) { return DoCurlDeleteFtpFile("u", kPassword.c_str(), nullptr); }, 1, kKept},
        {"DoCurlDeleteFtpFile address not UTF-8",
         [](C c, B) { return DoCurlDeleteFtpFile("u", kPassword.c_str(), (c.ftp + kNotUtf8).c_str()); }, 1,
         kKept},
        {"DoCurlDeleteFtpFile address controls",
         [](C c, B) { return DoCurlDeleteFtpFile("u", kPassword.c_str(), (c.ftp + kControls).c_str()); }, 1,
         kKept},
        {"DoCurlDeleteFtpFile address megabyte",
         [](C c, B) { return DoCurlDeleteFtpFile("u", kPassword.c_str(), (c.ftp + kMega).c_str()); }, 1,
         kKept},
        {"DoCurlDeleteFtpFile user controls",
         [](C c, B)
         { return DoCurlDeleteFtpFile(kControls.c_str(), kPassword.c_str(), (c.ftp + "x").c_str()); },
         1, kKept},
        {"DoCurlUploadFtpFile null local",
         [](C c, B) { return DoCurlUploadFtpFile("u", kPassword.c_str(), nullptr, (c.ftp + "x").c_str()); },
         1, kKept},
        {"DoCurlUploadFtpFile missing local",
         [](C c, B)
         { return DoCurlUploadFtpFile("u", kPassword.c_str(), c.missing.c_str(), (c.ftp + "x").c_str()); },
         1, kKept},
        {"DoCurlUploadFtpFile local not UTF-8",
         [](C c, B)
         { return DoCurlUploadFtpFile("u", kPassword.c_str(), kNotUtf8.c_str(), (c.ftp + "x").c_str()); },
         1, kKept},
        {"DoCurlUploadFtpFile local megabyte",
         [](C c, B) {
             // The path is 5 + 1,048,576 bytes long, far beyond the 4096 that Linux accepts, so
             // opening it fails. The password comes from kPassword, and the failure must leave the
             // last-error store as it was.
             return DoCurlUploadFtpFile("u", kPassword.c_str(), ("/tmp/" + kMega).c_str(),
                                        (c.ftp + "x").c_str());
         },
         1, kKept},
        {"DoCurlUploadFtpFile local is a directory",
         [](C c, B) { return DoCurlUploadFtpFile("u", kPassword.c_str(), "/tmp", (c.ftp + "x").c_str()); }, 1,
         kKept},
        {"DoCurlUploadFtpFileContent null block",
         [](C c, B)
         { return DoCurlUploadFtpFileContent("u", kPassword.c_str(), nullptr, 5, (c.ftp + "x").c_str()); },
         1, kKept},
        {"DoCurlUploadFtpFileContent -1",
         [](C c, B)
         { return DoCurlUploadFtpFileContent("u", kPassword.c_str(), "abc", -1, (c.ftp + "x").c_str()); },
         1, kKept},
        {"DoCurlUploadFtpFileContent INT_MIN",
         [](C c, B) {
             // The block is a real three-byte text and only its length is impossible, so a length
             // taken as unsigned would read far past the literal.
             return DoCurlUploadFtpFileContent("u", kPassword.c_str(), "abc", INT_MIN, (c.ftp + "x").c_str());
         },
         1, kKept},
        {"DoCurlUploadFtpFileContent null user",
         [](C c, B)
         { return DoCurlUploadFtpFileContent(nullptr, kPassword.c_str(), "abc", 3, (c.ftp + "x").c_str()); },
         1, kKept},
        // Pinyin: failures return 1 and record nothing.
        {"DoWord2Pyjc null text", [](C, B b) { return DoWord2Pyjc(nullptr, b.data(), b.size()); }, 1, kKept},
        {"DoWord2Pyjc null buffer", [](C, B) { return DoWord2Pyjc("中文", nullptr, 64); }, 1, kKept},
        {"DoWord2Pyjc 0", [](C, B b) { return DoWord2Pyjc("中文", b.data(), 0); }, 1, kKept},
        {"DoWord2Pyjc -1", [](C, B b) { return DoWord2Pyjc("中文", b.data(), -1); }, 1, kKept},
        {"DoWord2Pyjc 8", [](C, B b) { return DoWord2Pyjc("", b.data(), 8); }, 1, kKept},
        {"DoWord2Pyjc INT_MIN", [](C, B b) { return DoWord2Pyjc("中文", b.data(), INT_MIN); }, 1, kKept},
        {"DoWord2Pyjc not UTF-8", [](C, B b) { return DoWord2Pyjc("\xc3(\xa0\xa1", b.data(), b.size()); }, 0,
         kKept, "\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd"},
        {"DoWord2Pyjc controls",
         [](C, B b) { return DoWord2Pyjc(("中" + kControls).c_str(), b.data(), b.size()); }, 0, kKept,
         "Z" + kControls},
        {"DoWord2Pyjc megabyte",
         [](C, B b)
         {
             // Builds 1,048,576 copies of one character, each three bytes in UTF-8, about 3 MB of
             // input. Each becomes a single Z, so the output is 1,048,576 letters plus the
             // terminator, which is exactly the row's buffer size of (1 << 20) + 1.
             std::string text;
             for (int i = 0; i < (1 << 20); ++i)
                 text += "中";
             return DoWord2Pyjc(text.c_str(), b.data(), b.size());
         },
         0, kKept, std::string(1u << 20, 'Z'), (1 << 20) + 1},
        {"DoWord2Pyjc megabyte, buffer one byte short",
         [](C, B b)
         {
             // The same text as in the row above, with a buffer of 1 << 20 bytes: the letters
             // would fit but the terminator would not. The call must return 1 and leave the buffer
             // untouched, not deliver a shortened text.
             std::string text;
             for (int i = 0; i < (1 << 20); ++i)
                 text += "中";
             return DoWord2Pyjc(text.c_str(), b.data(), b.size());
         },
         1, kKept, std::string(), 1 << 20},
    };
}

// Gives each test its own fake service and a library bound to it. The binding and the timeout
// belong to the library and not to this object, so SetUp sets both again for each test.
class BadInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The routes come before DBInit because binding already sends a request; an address that
        // is answered with 404 makes it fail with 203.
        service.route("GET", "/getserverlist", 200, "[]");
        // The answer that the non-UTF-8 token row expects in its buffer, which shows that the
        // request went out and came back in spite of the odd token.
        service.route("GET", "/s/info", 200, "{\"i\":1}");
        service.route("GET", "/s/getchannels", 200, "[1]");
        service.route("GET", "/s/info/", 200, "{\"d\":1}");
        service.route("POST", "/s/c/login", 200, "{\"code\":0,\"token\":\"" + kLoginToken + "\"}");
        // The rows with kind 1, INT_MIN and INT_MAX all expect this answer, and no other route
        // gives it, so kinds at both extremes must end up at Select as well.
        service.route("POST", "/s/c/Select", 200, kOpAnswer);
        // The file exists so that the content rows with a null, negative or 15-byte buffer cannot
        // fail for want of a file.
        service.route("GET", "/f", 200, "file");
        // A fatal failure in SetUp makes googletest skip the test body, so the table never runs
        // against an unbound library.
        ASSERT_EQ(0, DBInit(service.url().c_str()));
        ASSERT_EQ(1, SetHttpTimeOut(5000));
        context.url = service.url();
        // On a port where nothing listens, a connection attempt fails at once instead of waiting
        // for a timeout, and no row can store or delete a file on a real server.
        context.ftp = "ftp://127.0.0.1:" + std::to_string(RawServer::refusedPort()) + "/";
        // The process id keeps the name distinct between test runs going on at the same time.
        // Nothing here creates the file; the row for a missing local file depends on its absence.
        context.missing = "/tmp/quillon-missing-file-" + std::to_string(platform::processId());
    }

    // A new service for each test also means a new request log, so the last test sees only the
    // requests made since its own SetUp.
    FakeService service;
    Context context;
};

// Runs each row against a fresh marker and a fresh buffer, then compares result, store and buffer
// in turn. The checks are EXPECT, so one failing row does not hide those after it, and the row's
// name is attached to its failures.
TEST_F(BadInputTest, EveryRowGivesItsResultAndWritesNothingItShouldNot)
{
    const std::vector<Row> table = rows();
    for (const Row& row : table)
    {
        SCOPED_TRACE(row.name);
        // Must run before each call: otherwise the store would still hold the previous row's
        // failure, and a row expecting kKept would fail through no fault of its own.
        mark();
        Buffer buf(row.bufferSize);
        EXPECT_EQ(row.result, row.call(context, buf));
        // Read after the call has returned, and compared as a pair, so a right code with a wrong
        // message fails too.
        EXPECT_EQ(row.store, lastError());
        if (row.written.empty())
        {
            // Holds for failing calls and for those that were never given the buffer; even a lone
            // terminator written on failure would be noticed if it differs from the marker.
            EXPECT_TRUE(buf.untouched());
        }
        else
        {
            // Compares just the expected length: for kOpAnswer that is the 10 bytes 0 to 9 of the
            // 256. A buffer shorter than the expected text compares as unequal.
            EXPECT_EQ(0, buf.bytes.compare(0, row.written.size(), row.written));
            // The search starts right behind the expected text, at byte 10 for kOpAnswer, and npos
            // means that nothing but marker bytes follows. This catches a call that gives the
            // right answer but scribbles further along.
            EXPECT_EQ(std::string::npos, buf.bytes.find_first_not_of(buf.marker, row.written.size()));
        }
    }
    // Whatever the rows did, the library still works and is bound where it was.
    Buffer buf(64);
    // Uses the binding made in SetUp, after several rows tried to bind elsewhere and failed. It
    // would fail if one of them had replaced the address or if a bad timeout were still in force.
    EXPECT_EQ(0, DBDoInterface("s", "c", kToken.c_str(), 1, "{}", buf.data(), buf.size()));
    EXPECT_EQ(kOpAnswer, buf.text());
    std::printf("bad input rows: %zu\n", table.size());
}

// What reaches the service is exactly what the host passed, bad bytes and all.
TEST_F(BadInputTest, BadBytesInARequestArePostedUnchanged)
{
    Buffer buf(64);
    // 4 + 19 = 23 bytes with no zero byte among them, so the C string carries the whole request.
    const std::string request = kNotUtf8 + kControls;
    // ASSERT, because the next line reads the recorded request and has nothing to compare if this
    // call did not get through.
    ASSERT_EQ(0, DBDoInterface("s", "c", kToken.c_str(), 1, request.c_str(), buf.data(), buf.size()));
    EXPECT_EQ(request, service.last("/s/c/Select").body);
    // Control characters in identifiers travel percent-encoded: no header can be added.
    DBDoInterface(kControls.c_str(), "c", kToken.c_str(), 1, "{}", buf.data(), buf.size());
    // Goes through the requests of both calls. The first carries the X-Injected text in its body,
    // where it is only data; the check is on the parsed headers, which an unencoded CR LF in the
    // second call's address could have extended.
    for (const FakeService::Request& r : service.requests())
        EXPECT_FALSE(r.hasHeader("X-Injected")) << r.target;
}
} // namespace
