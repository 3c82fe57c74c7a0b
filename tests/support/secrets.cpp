#include "secrets.h"

#include <QString>
#include <QtGlobal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

// Present when a sanitizer is linked in: its reports go straight to the real standard
// error, so that a report written just before the process aborts is never lost in the tap.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace secrets
{
namespace
{
// Function statics: tests may declare secrets while their own statics are initialised.
std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}
std::set<std::string>& registry()
{
    static std::set<std::string> secrets;
    return secrets;
}
std::vector<std::string> g_qtMessages;
QtMessageHandler g_previousHandler = nullptr;

std::string g_logPath;
std::streamoff g_logStart = 0;
bool g_ownLog = false;

// Each watched descriptor is a pipe whose reader passes everything on to the original
// descriptor and keeps a copy.
struct Tap
{
    int fd = -1;
    int original = -1;
    int writeEnd = -1;
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::string copy;
};
Tap g_taps[2];
const size_t kCopyLimit = 64u << 20;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard<std::mutex> guard(lock());
        g_qtMessages.push_back(message.toStdString());
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

void startTap(Tap& tap, int fd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    std::fflush(nullptr);
    tap.fd = fd;
    tap.original = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    tap.writeEnd = ends[1];
    ::dup2(ends[1], fd);
    if (fd == STDERR_FILENO && __sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(tap.original)));
    const int readEnd = ends[0];
    tap.reader = std::thread(
        [&tap, readEnd]()
        {
            char chunk[4096];
            for (;;)
            {
                // A child process may still hold the pipe at the end: drain, then stop, not wait for it.
                pollfd p{readEnd, POLLIN, 0};
                const bool stopping = tap.stopping;
                if (::poll(&p, 1, stopping ? 0 : 100) <= 0)
                {
                    if (stopping)
                        break;
                    continue;
                }
                const ssize_t n = ::read(readEnd, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                for (ssize_t done = 0; done < n;)
                {
                    const ssize_t w = ::write(tap.original, chunk + done, static_cast<size_t>(n - done));
                    if (w <= 0)
                        break;
                    done += w;
                }
                if (tap.copy.size() < kCopyLimit)
                    tap.copy.append(chunk, static_cast<size_t>(n));
            }
            ::close(readEnd);
        });
}

void stopTap(Tap& tap)
{
    if (tap.fd < 0)
        return;
    std::fflush(nullptr);
    ::dup2(tap.original, tap.fd);
    if (tap.fd == STDERR_FILENO && __sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(STDERR_FILENO)));
    ::close(tap.writeEnd);
    tap.stopping = true;
    tap.reader.join();
    ::close(tap.original);
    tap.fd = -1;
}

std::string readLogLines()
{
    std::ifstream in(g_logPath, std::ios::binary);
    if (!in)
        return std::string();
    in.seekg(g_logStart);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where in `text` a secret first appears, as "line N"; empty when nowhere.
std::string findIn(const std::string& text, const std::string& secret)
{
    const size_t at = text.find(secret);
    if (at == std::string::npos)
        return std::string();
    size_t line = 1;
    for (size_t i = 0; i < at; ++i)
        line += text[i] == '\n';
    return "line " + std::to_string(line);
}
} // namespace

const std::string& secret(const std::string& text)
{
    declare(text);
    return text;
}

void declare(const std::string& text)
{
    if (text.empty())
        return;
    std::lock_guard<std::mutex> guard(lock());
    registry().insert(text);
}

void seen(const std::string& text)
{
    if (text.size() >= kMinimumSeen)
        declare(text);
}

void startWatching()
{
    // The stand-in log library appends every line it receives to this file.
    const char* path = std::getenv("QUILLON_TEST_LOG");
    if (path && *path)
    {
        g_logPath = path;
        std::ifstream in(g_logPath, std::ios::binary | std::ios::ate);
        g_logStart = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    }
    else
    {
        char name[] = "/tmp/quillon-test-log-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0)
        {
            ::close(fd);
            g_logPath = name;
            g_ownLog = true;
            ::setenv("QUILLON_TEST_LOG", name, 1);
        }
    }
    g_previousHandler = qInstallMessageHandler(onQtMessage);
    startTap(g_taps[0], STDOUT_FILENO);
    startTap(g_taps[1], STDERR_FILENO);
}

int finish(int result)
{
    std::cout.flush();
    std::cerr.flush();
    stopTap(g_taps[0]);
    stopTap(g_taps[1]);
    qInstallMessageHandler(g_previousHandler);

    std::string qtText;
    for (const std::string& m : g_qtMessages)
        qtText += m + "\n";
    const std::pair<const char*, std::string> places[] = {{"the log library", readLogLines()},
                                                          {"Qt's message stream", qtText},
                                                          {"standard output", g_taps[0].copy},
                                                          {"standard error", g_taps[1].copy}};
    if (g_ownLog)
        std::remove(g_logPath.c_str());

    int leaks = 0;
    int index = 0;
    std::lock_guard<std::mutex> guard(lock());
    for (const std::string& s : registry())
    {
        ++index;
        for (const auto& place : places)
        {
            const std::string where = findIn(place.second, s);
            if (!where.empty())
            {
                std::fprintf(stderr, "SECRET LEAK: declared secret #%d (%zu bytes) reached %s, %s\n", index,
                             s.size(), place.first, where.c_str());
                ++leaks;
            }
        }
    }
    return leaks ? 1 : result;
}
} // namespace secrets
