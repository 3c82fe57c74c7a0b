// Hostile services, through the exports as a host calls them: whatever a service sends, a
// call ends with its result within its time-out, the caller's buffer is written only on
// success, and the host grows by about what the caller's buffer allows. Each case runs in a
// process of its own (as CTest runs them), so that the peak it measures is its own.
#include "exportfixture.h"
#include "hostileserver.h"
#include "platform.h"
#include "quillon.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

namespace
{
const long kMiB = 1024;       // in KiB
const int kTimeoutMs = 10000; // the default, and the file helpers' fixed time-out
// What Qt itself may hold beside the caller's bound: its read-ahead, its buffers on the way
// to the caller's thread, a thread's stack; generous for a loaded machine's allocator.
const long kQtKiB = 24 * kMiB;

enum Call
{
    Operation,   // DBDoInterface
    Progress,    // DBDoProgressInterface, without a dialog
    Login,       // DBLogin
    ChannelList, // DBGetChannelList
    FileContent, // DoGetHttpFileContent
    FileSize     // DoGetHttpFileSize
};

struct HostileCase
{
    const char* name;
    HostileServer::Kind kind;
    Call call;
    int nBuffer;
    int nTimeoutMs;
    long long nResult;
    // The last error after the call; null: the call records nothing.
    const char* message;
    int nCode;
    // Beyond the time-out, what Qt's network manager may take to end: it waits up to 5 s for
    // its network thread, which a peer that keeps sending header lines keeps reading them
    // one byte at a time (see the README).
    int nQtWaitMs = 0;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kTooSmall = "服务调用失败，缓存太小!";

const HostileCase kCases[] = {
    {"BombIntoAnOperation", HostileServer::GzipBomb, Operation, 64 * 1024, kTimeoutMs, -3, kTooSmall, -3},
    {"BombIntoAFile", HostileServer::GzipBomb, FileContent, 64 * 1024, kTimeoutMs, 0,
     "获取网络文件失败，缓存太小!", -3},
    {"BombWithItsLength", HostileServer::GzipBombWithLength, FileContent, 8 * 1024 * 1024, kTimeoutMs, 0,
     "获取网络文件失败，缓存太小!", -3},
    {"EndlessRows", HostileServer::EndlessRows, Operation, 64 * 1024, kTimeoutMs, -3, kTooSmall, -3},
    // The file helper logs no answer line, whose text the operations build as large as what
    // arrived.
    {"EndlessRowsIntoALargeBuffer", HostileServer::EndlessRows, FileContent, 16 * 1024 * 1024, kTimeoutMs, 0,
     "获取网络文件失败，缓存太小!", -3},
    {"EndlessRowsIntoTheProgressForm", HostileServer::EndlessRows, Progress, 64 * 1024, kTimeoutMs, -3, kTooSmall,
     -3},
    {"ClaimedLengthIntoTheProgressForm", HostileServer::ClaimedLength, Progress, 64 * 1024, kTimeoutMs, -3,
     kTooSmall, -3},
    {"EndlessRowsWithTimeOutZero", HostileServer::EndlessRows, Operation, 64 * 1024, 0, -3, kTooSmall, -3},
    {"EndlessRowsIntoLogin", HostileServer::EndlessRows, Login, 64, kTimeoutMs, -3,
     "登陆失败，内存地址太小(64<=1048961)!", -3},
    {"EndlessRowsIntoAQuery", HostileServer::EndlessRows, ChannelList, 64 * 1024, kTimeoutMs, -3,
     "获取频道失败，内存地址太小(65536<=65536)!", -3},
    {"EndlessWithLength", HostileServer::EndlessWithLength, Operation, 64 * 1024, kTimeoutMs, -3, kTooSmall,
     -3},
    {"ClaimedLength", HostileServer::ClaimedLength, Operation, 64 * 1024, kTimeoutMs, -3, kTooSmall, -3},
    {"ClaimedLengthIntoAQuery", HostileServer::ClaimedLength, ChannelList, 64 * 1024, kTimeoutMs, -3,
     "获取频道失败，内存地址太小(65536<=2000000000)!", -3},
    {"ErrorCodeFirst", HostileServer::ErrorCodeFirst, Operation, 64 * 1024, kTimeoutMs, 1006, "票据不能为空",
     1006},
    {"HtmlPage", HostileServer::HtmlPage, Operation, 64 * 1024, kTimeoutMs, -101, "解析json文件错误！", -101},
    {"HeaderFlood", HostileServer::HeaderFlood, Operation, 64 * 1024, kTimeoutMs, 0, nullptr, 0},
    {"EndlessHeaders", HostileServer::EndlessHeaders, Operation, 64 * 1024, 2000, -5,
     "服务调用失败，连接超时!", -5, 5000},
    {"EndlessContinue", HostileServer::EndlessContinue, Operation, 64 * 1024, 2000, -5,
     "服务调用失败，连接超时!", -5, 5000},
    {"TwoLengths", HostileServer::TwoLengths, Operation, 64 * 1024, kTimeoutMs, 399, "服务调用失败", 399},
    {"TwoLengthsIntoAFile", HostileServer::TwoLengths, FileContent, 64 * 1024, kTimeoutMs, 0, nullptr, 0},
    {"TwoLengthsAsASize", HostileServer::TwoLengths, FileSize, 0, kTimeoutMs, 0, nullptr, 0},
    {"NegativeLengthAsASize", HostileServer::NegativeLength, FileSize, 0, kTimeoutMs, 0, nullptr, 0},
    {"UnparsableLengthAsASize", HostileServer::UnparsableLength, FileSize, 0, kTimeoutMs, 0, nullptr, 0},
};

// A failure recorded before each call, so that a call that records nothing is seen to leave it.
void mark()
{
    DBGetServerList(nullptr, 0);
}
const std::pair<int, std::string> kMark{-3, "获取服务失败，内存地址小于16!"};

long long call(const HostileCase& c, const std::string& url, Buffer& buf)
{
    switch (c.call)
    {
    case Operation:
        return DBDoInterface("svc", "c", "tk-hostile-0001", 1, "{\"q\":1}", buf.data(), buf.size());
    case Progress:
        return DBDoProgressInterface("svc", "c", "tk-hostile-0001", 1, "{\"q\":1}", buf.data(), buf.size(),
                                     nullptr, nullptr);
    case Login:
        return DBLogin(nullptr, "svc", "c", buf.data(), buf.size());
    case ChannelList:
        return DBGetChannelList("svc", buf.data(), buf.size());
    case FileContent:
        return DoGetHttpFileContent((url + "file").c_str(), buf.data(), buf.size());
    case FileSize:
        return DoGetHttpFileSize((url + "file").c_str());
    }
    return -1;
}

class Hostile : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(Hostile, EndsWithItsResultWithinItsTimeOutAndTheCallersBound)
{
    const HostileCase& c = GetParam();
    HostileServer server(c.kind);
    ASSERT_EQ(0, DBInit(server.url().c_str()));
    SetHttpTimeOut(c.nTimeoutMs);
    Buffer buf(c.nBuffer > 0 ? c.nBuffer : 16);
    mark();

    const bool bPeak = platform::resetPeakResident();
    const long before = platform::residentKiB();
    Stopwatch watch;
    const long long result = call(c, server.url(), buf);
    const long long ms = watch.ms();
    const long peak = platform::peakResidentKiB();
    server.stop();

    EXPECT_EQ(c.nResult, result);
    if (c.message)
    {
        EXPECT_EQ(std::make_pair(c.nCode, std::string(c.message)), lastError());
    }
    else if (c.nResult == 0 && c.call == Operation)
    {
        EXPECT_EQ(HostileServer::kSoundAnswer, buf.text());
    }
    else
    {
        EXPECT_EQ(kMark, lastError());
    }
    if (c.nResult != 0 || c.call != Operation)
    {
        EXPECT_TRUE(buf.untouched());
    }

    // Every call ends within its time-out and a second, and one that times out not before it
    // (Qt's coarse timers may fire 5% early, and the clocks round apart).
    const int nTimeoutMs = c.nTimeoutMs > 0 ? c.nTimeoutMs : kTimeoutMs;
    EXPECT_LT(ms, nTimeoutMs + 1000 + c.nQtWaitMs);
    if (c.nResult == -5)
    {
        EXPECT_GE(ms, nTimeoutMs * 90 / 100);
    }

#ifdef QUILLON_TEST_SANITIZED
    // The sanitizers' own bookkeeping of every allocation hides what a call holds.
    (void)bPeak;
    (void)before;
    (void)peak;
#else
    if (bPeak && peak > 0)
    {
        const long limit = 2 * (c.nBuffer / 1024) + kQtKiB;
        EXPECT_LT(peak - before, limit) << "peak " << peak << " KiB, before " << before << " KiB";
    }
    else
    {
        std::cout << "[   NOTE   ] the peak resident set cannot be read or started over here: not asserted\n";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Services, Hostile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

} // namespace
