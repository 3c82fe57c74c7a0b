// Hosts that call from worker threads: several threads at once, each checking every result,
// every buffer and every last-error pair it reads.
#include "exportfixture.h"
#include "ftpserver.h"
#include "quillon.h"
#include "secrets.h"
#include "testutil.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::string kToken = secret("tk-threads-9c41e7a2");
const int kThreads = 4;

// Calls per thread; the sanitizer runs lower it through the environment.
int callsPerThread()
{
    const char* env = std::getenv("QUILLON_THREAD_CALLS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 3000;
}

// Lets the threads start together, so that the first calls really overlap.
class StartLine
{
public:
    explicit StartLine(int n) : m_waiting(n) {}
    void arrive()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (--m_waiting == 0)
            m_go.notify_all();
        else
            m_go.wait(lock, [this]() { return m_waiting == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_go;
    int m_waiting;
};

// What one thread found wrong; only the first few findings are kept.
struct Findings
{
    int count = 0;
    std::string first;
    void add(const std::string& what)
    {
        if (count++ < 5)
            first += what + "\n";
    }
};

// Every pair a call in this test may record: a code and the one message stored with it.
class KnownPairs
{
public:
    void add(int code, const std::string& message) { m_pairs[code] = message; }
    // Empty when the pair is one of them.
    std::string check(int code, const std::string& message) const
    {
        const auto it = m_pairs.find(code);
        if (it == m_pairs.end())
            return "unknown code " + std::to_string(code) + " with \"" + message + "\"";
        if (it->second != message)
            return "code " + std::to_string(code) + " read with \"" + message + "\"";
        return std::string();
    }

private:
    std::map<int, std::string> m_pairs;
};

// Per thread: its own service code and message, so that a torn pair shows.
struct ServiceFailure
{
    int code;
    const char* serviceMessage;
    const char* stored; // what the store keeps for it
};
const ServiceFailure kFailures[kThreads] = {
    {1007, "token t0", "票据非法"},
    {1010, "opname t1", "业务名称非法"},
    {1002, "locked t2", "locked t2"},
    {1008, "model t3", "model t3"},
};
const char* const kWords[kThreads] = {"汉字", "拼音a", "简称 7", "长行朝曾"};
const char* const kInitials[kThreads] = {"HZ", "PYa", "JC 7", "ZHCC"};

class ThreadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service.route("GET", "/getserverlist", 200, "[\"threads\"]");
        for (int t = 0; t < kThreads; ++t)
        {
            const std::string s = "/s" + std::to_string(t);
            service.route("POST", s + "/c/Select", 200, answer(t));
            service.route("POST", s + "/c/Update", 200,
                          "{\"code\":" + std::to_string(kFailures[t].code) + ",\"message\":\"" +
                              kFailures[t].serviceMessage + "\"}");
            service.route("GET", "/file" + std::to_string(t), 200, fileBody(t));
            pairs.add(kFailures[t].code, kFailures[t].stored);
        }
        pairs.add(-2, "传入token为空!");
        pairs.add(-3, "内存地址小于16!");
        pairs.add(-101, "解析json文件错误！");
        service.route("POST", "/bad/c/Select", 200, "not json");
        log.clear();
    }

    static std::string answer(int t)
    {
        return "{\"code\":0,\"rows\":[" + std::to_string(t) + "],\"who\":\"t" + std::to_string(t) + "\"}";
    }
    static std::string fileBody(int t) { return std::string(100 + t * 37, static_cast<char>('a' + t)); }

    // After a failure: both last-error exports must give a pair that one call recorded.
    void checkPair(Findings& found, const char* after)
    {
        Buffer buf(512, '\0');
        int code = 0;
        if (DBGetLastError(buf.data(), buf.size() - 1, &code) != 0)
            found.add(std::string(after) + ": DBGetLastError failed");
        else if (const std::string bad = pairs.check(code, buf.text()); !bad.empty())
            found.add(std::string(after) + ": " + bad);
        Buffer bufEx(512, '\0');
        const int codeEx = DBGetLastErrorEx(bufEx.data(), bufEx.size() - 1);
        if (const std::string bad = pairs.check(codeEx, bufEx.text()); !bad.empty())
            found.add(std::string(after) + " (Ex): " + bad);
    }

    template <typename T> static void expectEq(Findings& found, const char* what, const T& want, const T& got)
    {
        if (!(want == got))
        {
            std::ostringstream s;
            s << what << ": expected " << want << ", got " << got;
            found.add(s.str());
        }
    }

    // One round of every kind of call this thread makes.
    void round(int t, Findings& found)
    {
        const std::string serid = "s" + std::to_string(t);
        {
            Buffer buf(256);
            expectEq(found, "select", 0,
                     DBDoInterface(serid.c_str(), "c", kToken.c_str(), 1, "{}", buf.data(), buf.size()));
            expectEq(found, "select answer", answer(t), buf.text());
        }
        {
            Buffer buf(256);
            expectEq(found, "service failure", kFailures[t].code,
                     DBDoInterface(serid.c_str(), "c", kToken.c_str(), 2, "{}", buf.data(), buf.size()));
            expectEq(found, "service failure buffer", true, buf.untouched());
            checkPair(found, "service failure");
        }
        {
            Buffer buf(256);
            expectEq(found, "no token", -2,
                     DBDoInterface(serid.c_str(), "c", "", 1, "{}", buf.data(), buf.size()));
            checkPair(found, "no token");
            expectEq(found, "small buffer", -3,
                     DBDoInterface(serid.c_str(), "c", kToken.c_str(), 1, "{}", buf.data(), 8));
            checkPair(found, "small buffer");
            expectEq(found, "not json", -101,
                     DBDoInterface("bad", "c", kToken.c_str(), 1, "{}", buf.data(), buf.size()));
            checkPair(found, "not json");
            expectEq(found, "failure buffers", true, buf.untouched());
        }
        {
            Buffer buf(64);
            expectEq(found, "server list", 0, DBGetServerList(buf.data(), buf.size()));
            expectEq(found, "server list answer", std::string("[\"threads\"]"), buf.text());
        }
        const std::string file = service.url() + "file" + std::to_string(t);
        {
            Buffer buf(512);
            const std::string body = fileBody(t);
            expectEq(found, "file content", static_cast<int64_t>(body.size()),
                     DoGetHttpFileContent(file.c_str(), buf.data(), buf.size()));
            expectEq(found, "file content bytes", body, buf.text());
            expectEq(found, "file size", static_cast<int64_t>(body.size()), DoGetHttpFileSize(file.c_str()));
        }
        {
            Buffer buf(64);
            expectEq(found, "pinyin", 0, DoWord2Pyjc(kWords[t], buf.data(), buf.size()));
            expectEq(found, "pinyin text", std::string(kInitials[t]), buf.text());
        }
        // Writers of the binding beside the readers: same values, so every call above holds.
        expectEq(found, "time-out", 1, SetHttpTimeOut(10000)); // 1: a time-out is set
    }

    // Runs body(t, findings) on each of the threads, started together, and expects that
    // none found anything wrong.
    static void onThreads(const std::function<void(int, Findings&)>& body)
    {
        StartLine start(kThreads);
        std::vector<Findings> found(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back(
                [&, t]()
                {
                    start.arrive();
                    body(t, found[t]);
                });
        }
        for (std::thread& th : threads)
            th.join();
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(0, found[t].count) << "thread " << t << ":\n" << found[t].first;
    }

    FakeService service;
    LogCapture log;
    KnownPairs pairs;
};

TEST_F(ThreadsTest, ThousandsOfCallsFromSeveralThreadsKeepEveryResultAndPair)
{
    const int rounds = callsPerThread() / 10; // a round makes ten exchanges and refusals
    onThreads(
        [&](int t, Findings& found)
        {
            // Every thread starts the module at once: it must start once and bind.
            expectEq(found, "DBInit", 0, DBInit(service.url().c_str()));
            for (int i = 0; i < rounds; ++i)
                round(t, found);
        });
    // One start-up: the log library was initialised once, and called by one thread at a time.
    EXPECT_EQ(1u, log.initials().size());
    EXPECT_LT(0u, log.records().size());
    EXPECT_EQ(0, log.overlaps());
}

// The process's first libcurl transfers, from several threads at once (each test runs in a
// process of its own): libcurl is started once, whichever thread comes first, and each
// transfer, and each line it logs, stays its own.
TEST_F(ThreadsTest, FirstFtpTransfersThroughLibcurlFromSeveralThreadsAtOnce)
{
    FtpServer ftp;
    ASSERT_EQ("", ftp.problem());
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const int rounds = 5;
    StartLine transfers(kThreads);
    onThreads(
        [&](int t, Findings& found)
        {
            expectEq(found, "DBInit", 0, DBInit(service.url().c_str()));
            const std::string bytes = fileBody(t);
            const std::string path = local.filePath(QString("f%1.bin").arg(t)).toStdString();
            std::ofstream(path, std::ios::binary) << bytes;
            // DBInit makes no libcurl call: the first ones come here, all at once.
            transfers.arrive();
            for (int i = 0; i < rounds; ++i)
            {
                const std::string memory = ftp.address("m" + std::to_string(t) + "-" + std::to_string(i));
                const std::string file = ftp.address("d" + std::to_string(t) + "/f" + std::to_string(i));
                expectEq(found, "memory upload", 0,
                         DoCurlUploadFtpFileContent(FtpServer::kUser, FtpServer::kPassword, bytes.data(),
                                                    static_cast<int>(bytes.size()), memory.c_str()));
                expectEq(found, "file upload", 0,
                         DoCurlUploadFtpFile(FtpServer::kUser, FtpServer::kPassword, path.c_str(), file.c_str()));
                expectEq(found, "delete", 0,
                         DoCurlDeleteFtpFile(FtpServer::kUser, FtpServer::kPassword, memory.c_str()));
            }
        });
    for (int t = 0; t < kThreads; ++t)
    {
        for (int i = 0; i < rounds; ++i)
        {
            EXPECT_FALSE(ftp.isFile("m" + std::to_string(t) + "-" + std::to_string(i)));
            EXPECT_EQ(fileBody(t), ftp.read("d" + std::to_string(t) + "/f" + std::to_string(i)));
        }
    }
    size_t deleted = 0;
    for (const std::string& line : log.at(6)) // the level of the transfers' outcomes
        deleted += line.rfind("删除成功: ", 0) == 0;
    EXPECT_EQ(static_cast<size_t>(kThreads * rounds), deleted) << log.dump();
    EXPECT_EQ(0, log.overlaps());
}

// The progress function runs on the thread that made the call, and each call's answer stays its own.
TEST_F(ThreadsTest, ProgressFunctionRunsOnTheCallingThread)
{
    static std::mutex mutex;
    static std::map<std::thread::id, int> shown;
    shown.clear();
    const auto show = [](QWidget*)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++shown[std::this_thread::get_id()];
    };
    ASSERT_EQ(0, DBInit(service.url().c_str()));
    // Late enough that even a delayed progress tick comes before the answer.
    for (int t = 0; t < 2; ++t)
        service.route("POST", "/p" + std::to_string(t) + "/c/Select", 200, answer(t), 4000);

    std::vector<std::thread::id> ids(2);
    std::vector<int> results(2, 12345);
    std::vector<std::string> texts(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
    {
        threads.emplace_back(
            [&, t]()
            {
                ids[t] = std::this_thread::get_id();
                Buffer buf(256);
                const std::string serid = "p" + std::to_string(t);
                results[t] = DBDoProgressInterface(serid.c_str(), "c", kToken.c_str(), 1, "{}", buf.data(),
                                                   buf.size(), nullptr, show);
                texts[t] = buf.text();
            });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 2; ++t)
    {
        EXPECT_EQ(0, results[t]);
        EXPECT_EQ(answer(t), texts[t]);
        EXPECT_EQ(1, shown[ids[t]]) << "thread " << t;
    }
    EXPECT_EQ(2u, shown.size());
    EXPECT_EQ(0, log.overlaps());
}
} // namespace
