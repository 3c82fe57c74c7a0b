/*
 * Searches a test program's output for the secrets it declared and turns any hit into a failing
 * exit code. Standard output and error are swapped for pipes, each drained by a thread that
 * forwards the bytes and keeps a copy; Qt messages are copied by a chained handler, and the log
 * library's lines are read back from its file. startWatching() sets this up, and finish() undoes
 * it before it searches. A mutex guards additions to the registry and to the Qt messages, while a
 * tap's copy needs none because it is read only after its thread is joined.
 */
#include "secrets.h"

#include <QString>
#include <QtGlobal>

#include "platform.h"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#ifndef STDOUT_FILENO
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#endif
#else
#include <poll.h>
#include <unistd.h>
#endif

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
#if defined(_WIN32)
namespace
{
// No sanitizer on Windows; the CRT's descriptors stand in for the POSIX ones.
void (*const __sanitizer_set_report_fd)(void*) = nullptr;
int makePipe(int ends[2])
{
    return ::_pipe(ends, 1 << 16, _O_BINARY | _O_NOINHERIT);
}
int duplicate(int fd)
{
    return ::_dup(fd);
}
long readFd(int fd, char* data, unsigned n)
{
    return ::_read(fd, data, n);
}
long writeFd(int fd, const char* data, unsigned n)
{
    return ::_write(fd, data, n);
}
void closeFd(int fd)
{
    ::_close(fd);
}
void dupTo(int from, int to)
{
    ::_dup2(from, to);
}
} // namespace
#else
// Weak, so its address is null when no sanitizer is linked; callers test it before the call.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));
namespace
{
int makePipe(int ends[2])
{
    // Close-on-exec covers the two pipe ends, but dup2 does not carry the flag over, so a child's
    // standard output still leads into the pipe.
    return ::pipe2(ends, O_CLOEXEC);
}
int duplicate(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
long readFd(int fd, char* data, unsigned n)
{
    return ::read(fd, data, n);
}
long writeFd(int fd, const char* data, unsigned n)
{
    return ::write(fd, data, n);
}
void closeFd(int fd)
{
    ::close(fd);
}
void dupTo(int from, int to)
{
    ::dup2(from, to);
}
} // namespace
#endif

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
    // A set counts a repeated secret once, and its sorted order, not the order of declaration,
    // gives the numbers in the report.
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
// Tested before a chunk is appended, so a copy can pass 64 MiB by up to 4095 bytes; beyond that,
// output is still forwarded but no longer kept.
const size_t kCopyLimit = 64u << 20;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // Released before the previous handler runs: if that handler emitted a Qt message itself,
        // locking this mutex again would deadlock.
        std::lock_guard<std::mutex> guard(lock());
        g_qtMessages.push_back(message.toStdString());
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

void startTap(Tap& tap, int fd)
{
    int ends[2];
    if (makePipe(ends) != 0)
        return;
    // Text buffered so far goes to the original descriptor, not into the pipe.
    std::fflush(nullptr);
    tap.fd = fd;
    // Must come before dupTo(), which closes what fd refers to.
    tap.original = duplicate(fd);
    tap.writeEnd = ends[1];
    dupTo(ends[1], fd);
    if (fd == STDERR_FILENO && __sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(tap.original)));
    const int readEnd = ends[0];
    tap.reader = std::thread(
        [&tap, readEnd]()
        {
            char chunk[4096];
            for (;;)
            {
#if !defined(_WIN32)
                // A child process may still hold the pipe at the end: drain, then stop, not wait for it.
                // (On Windows no child inherits the pipe, so the read ends when the tap closes.)
                pollfd p{readEnd, POLLIN, 0};
                // Read before the poll: once the flag is seen, an empty poll means that all the
                // program wrote before stopping has been drained. Read afterwards, it could end
                // the loop with bytes still in the pipe.
                const bool stopping = tap.stopping;
                if (::poll(&p, 1, stopping ? 0 : 100) <= 0)
                {
                    if (stopping)
                        break;
                    continue;
                }
#endif
                const long n = readFd(readEnd, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                // A write may take fewer bytes than asked, so the rest is offered again.
                for (long done = 0; done < n;)
                {
                    const long w = writeFd(tap.original, chunk + done, static_cast<unsigned>(n - done));
                    if (w <= 0)
                        break;
                    done += w;
                }
                if (tap.copy.size() < kCopyLimit)
                    tap.copy.append(chunk, static_cast<size_t>(n));
            }
            closeFd(readEnd);
        });
}

void stopTap(Tap& tap)
{
    if (tap.fd < 0)
        return;
    // Flushed while fd still leads to the pipe, so that the last buffered text is copied too.
    std::fflush(nullptr);
    dupTo(tap.original, tap.fd);
    if (tap.fd == STDERR_FILENO && __sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(STDERR_FILENO)));
    // With fd restored, this was the program's last write end; closing it ends the read where no
    // child holds the pipe. The original descriptor stays open until after the join, as the reader
    // still writes to it.
    closeFd(tap.writeEnd);
    tap.stopping = true;
    tap.reader.join();
    closeFd(tap.original);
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
    // This is the caller's own string, so the result of passing a literal must be copied, not
    // bound to a reference.
    return text;
}

void declare(const std::string& text)
{
    // An empty text would be found at position 0 of every place.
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
        // Opened at its end, so tellg() gives the size and lines from earlier runs are skipped; a
        // file not there yet starts at 0.
        std::ifstream in(g_logPath, std::ios::binary | std::ios::ate);
        g_logStart = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    }
    else
    {
        const std::string name = platform::temporaryFile("quillon-test-log");
        if (!name.empty())
        {
            g_logPath = name;
            g_ownLog = true;
            platform::setEnvironment("QUILLON_TEST_LOG", name.c_str());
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
                // The taps are already stopped, so this goes to the real standard error.
                std::fprintf(stderr, "SECRET LEAK: declared secret #%d (%zu bytes) reached %s, %s\n", index,
                             s.size(), place.first, where.c_str());
                ++leaks;
            }
        }
    }
    return leaks ? 1 : result;
}
} // namespace secrets
