// Ten thousand calls in a row, successes and every kind of failure, keep the process's
// resident memory flat. (scripts/hardening.sh runs a shorter round under valgrind.)
#include "logcapture.h"
#include "quillon.h"
#include "rawserver.h"
#include "secrets.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
// The bound this test holds to: after a warm-up of a tenth of the calls, the remaining
// nine tenths may grow the resident set by less than this.
const long kGrowthBoundKiB = 4 * 1024;
const int kDefaultCalls = 10000;
const int kStallTimeoutMs = 40;

const std::string kToken = secret("tk-soak-3c9e51aa");

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The address sanitizer's quarantine holds freed memory on purpose; the thread sanitizer keeps
// shadow memory and access histories that grow with the run.
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif

long residentKiB()
{
    return platform::residentKiB();
}

int callCount()
{
    const char* text = std::getenv("QUILLON_SOAK_CALLS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : kDefaultCalls;
}

std::string body(size_t n)
{
    return "{\"code\":0,\"rows\":\"" + std::string(n, 'r') + "\"}";
}

// A peer for every kind of answer, chosen by the path; no record of what it served.
void serve(RawServer::Connection& c)
{
    if (c.readRequest().empty())
        return;
    const std::string& line = c.requestLine();
    auto has = [&line](const char* part) { return line.find(part) != std::string::npos; };
    if (has("/getserverlist"))
        c.send(RawServer::answer(200, "[\"ok\"]"));
    else if (has("/ok/c/login"))
        c.send(RawServer::answer(200, "{\"code\":0,\"token\":\"" + kToken + "\"}"));
    else if (has("/ok/"))
        c.send(RawServer::answer(200, body(120)));
    else if (has("/big/"))
        c.send(RawServer::answer(200, body(4000)));
    else if (has("/json/"))
        c.send(RawServer::answer(200, "<html>not json</html>"));
    else if (has("/refused/"))
        c.send(RawServer::answer(200, "{\"code\":1006,\"message\":\"no token\"}"));
    else if (has("/close/"))
        return;
    else if (has("/stall/"))
        c.hold();
    else
        c.send(RawServer::answer(404, "missing"));
}

struct Kind
{
    const char* name;
    std::function<int64_t(const std::string& url, const std::string& ftp, Buffer& buf)> call;
    int64_t expected;
};

std::vector<Kind> kinds()
{
    using S = const std::string&;
    auto op = [](const char* serid)
    {
        return [serid](S, S, Buffer& b)
        { return DBDoInterface(serid, "c", kToken.c_str(), 1, "{}", b.data(), 256); };
    };
    return {
        {"select", op("ok"), 0},
        {"login", [](S, S, Buffer& b) { return DBLogin(nullptr, "ok", "c", b.data(), b.size()); }, 0},
        {"channels", [](S, S, Buffer& b) { return DBGetChannelList("ok", b.data(), b.size()); }, 0},
        {"progress",
         [](S, S, Buffer& b) {
             return DBDoProgressInterface("ok", "c", kToken.c_str(), 2, "{}", b.data(), 256, nullptr,
                                          nullptr);
         },
         0},
        {"file",
         [](S u, S, Buffer& b) { return DoGetHttpFileContent((u + "ok/f").c_str(), b.data(), b.size()); },
         static_cast<int64_t>(body(120).size())},
        {"pinyin", [](S, S, Buffer& b) { return DoWord2Pyjc("汉字拼音简称", b.data(), b.size()); }, 0},
        {"too small", op("big"), -3},
        {"not JSON", op("json"), -101},
        {"service refusal", op("refused"), 1006},
        {"not found", op("missing"), 203},
        {"closed", op("close"), 2},
        {"bad argument", [](S, S, Buffer& b) { return DBDoInterface("", "c", "t", 1, "{}", b.data(), 256); },
         -2},
        {"pinyin refused", [](S, S, Buffer& b) { return DoWord2Pyjc("汉字", b.data(), 8); }, 1},
        {"file refused", [](S, S, Buffer& b) { return DoGetHttpFileContent("ftp://x/", b.data(), b.size()); },
         0},
        {"qt ftp refused",
         [](S, S f, Buffer&) { return DoUploadFtpFileContent("abc", 3, (f + "x").c_str()); }, 1},
        {"curl ftp refused",
         [](S, S f, Buffer&)
         { return DoCurlUploadFtpFileContent("u", "pw-soak-77aa", "abc", 3, (f + "x").c_str()); },
         1},
        {"last error", [](S, S, Buffer& b) { return DBGetLastErrorEx(b.data(), b.size()) != 0 ? 0 : 1; }, 0},
    };
}

TEST(SoakTest, TenThousandCallsKeepMemoryFlat)
{
    RawServer server(serve);
    const std::string url = server.url();
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(RawServer::refusedPort()) + "/";
    ASSERT_EQ(0, DBInit(url.c_str()));
    ASSERT_EQ(1, SetHttpTimeOut(5000));

    // The stand-in log library keeps every line in memory; emptied as the run goes.
    LogCapture log;
    const std::vector<Kind> table = kinds();
    const int calls = callCount();
    const int warmUp = calls / 10;
    long before = 0;
    int failures = 0;
    for (int i = 0; i < calls; ++i)
    {
        if (i == warmUp)
            before = residentKiB();
        if (i % 100 == 0)
            log.clear();
        Buffer buf(256);
        if (i % 250 == 249)
        {
            // A time-out now and then: short, so the run stays quick.
            SetHttpTimeOut(kStallTimeoutMs);
            const int r = DBDoInterface("stall", "c", kToken.c_str(), 1, "{}", buf.data(), 256);
            SetHttpTimeOut(5000);
            failures += r != -5;
            continue;
        }
        const Kind& kind = table[static_cast<size_t>(i) % table.size()];
        const int64_t r = kind.call(url, ftp, buf);
        if (r != kind.expected)
        {
            ++failures;
            ADD_FAILURE() << kind.name << " returned " << r << " at call " << i;
            if (failures > 10)
                break;
        }
    }
    const long after = residentKiB();
    EXPECT_EQ(0, failures);
    std::printf(
        "soak: %d calls, resident %ld KiB after warm-up, %ld KiB at the end, growth %ld KiB (bound %ld)\n",
        calls, before, after, after - before, kGrowthBoundKiB);
    if (kSanitized || calls < kDefaultCalls)
        GTEST_SKIP() << "resident memory is only measured for the full run of a plain build";
    EXPECT_LT(after - before, kGrowthBoundKiB);
}
} // namespace
