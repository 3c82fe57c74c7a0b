/*
 * Gives the test support one set of calls for sockets, libraries, temporary files and memory
 * figures, with the differences between the systems kept inside each function. Sockets travel as
 * int, with a negative value for none. On Windows the first socket creation starts Winsock, so it
 * has to come before other socket calls, and the wake pair is built from these same sockets.
 * HostProgram, also for Windows, uses one connection: start() sends the command, readLine() cuts
 * the replies into lines, and stop() closes the sending side and drains the rest.
 */
#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#include <process.h>

#include <QDir>
#include <QString>

#include <chrono>
#include <mutex>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#endif

namespace platform
{
#if defined(_WIN32)
namespace
{
void startWinsock()
{
    static std::once_flag once;
    // Winsock calls fail until WSAStartup has run, and the flag lets several threads arrive here
    // while one of them does it.
    std::call_once(once,
                   []()
                   {
                       WSADATA data;
                       WSAStartup(MAKEWORD(2, 2), &data);
                   });
}

int asInt(SOCKET s)
{
    // INVALID_SOCKET is an unsigned value with all bits set, so it is mapped by hand; callers can
    // then test for fd < 0 on both systems.
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
} // namespace
#endif

int loopbackSocket(int& port, bool listening)
{
    port = 0;
    return loopbackSocketAt("127.0.0.1", port, listening);
}

// The port goes both ways: the wanted number goes in and the bound one comes out. With 0 the
// system chooses, and the caller may get back 40123, say.
int loopbackSocketAt(const char* address, int& port, bool listening)
{
#if defined(_WIN32)
    startWinsock();
    // Not inheritable, as with SOCK_CLOEXEC on Linux: a child process with a copy would keep the
    // connection open after this side had closed it.
    const int fd =
        asInt(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = inet_addr(address);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    // The chain stops at the first failure. Without listening the socket is only bound, which
    // holds the port while connections to it are refused.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening && ::listen(fd, 16) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        closeSocket(fd);
        return -1;
    }
    // Reached only on success, so a failed call leaves the caller's port as it was.
    port = ntohs(addr.sin_port);
    return fd;
}

int acceptSocket(int listening)
{
#if defined(_WIN32)
    return asInt(::accept(static_cast<SOCKET>(listening), nullptr, nullptr));
#else
    // An accepted socket does not take over close-on-exec from the listener, so it is asked for
    // again.
    return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

void closeSocket(int fd)
{
    // Lets error paths pass a socket that was not opened.
    if (fd < 0)
        return;
#if defined(_WIN32)
    ::closesocket(static_cast<SOCKET>(fd));
#else
    ::close(fd);
#endif
}

void shutdownSocket(int fd)
{
#if defined(_WIN32)
    ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
    ::shutdown(fd, SHUT_RDWR);
#endif
}

void resetOnClose(int fd)
{
    // Linger switched on with a time of zero makes close drop unsent data and reset the
    // connection; with l_onoff at 0 the time would be ignored.
    linger immediate{};
    immediate.l_onoff = 1;
    immediate.l_linger = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&immediate), sizeof immediate);
}

// One call may take fewer than n bytes, so a caller with a longer text has to loop, as start()
// does.
long sendBytes(int fd, const char* data, size_t n)
{
#if defined(_WIN32)
    return ::send(static_cast<SOCKET>(fd), data, static_cast<int>(n), 0);
#else
    // Without the flag, writing to a closed peer raises SIGPIPE, which by default ends the
    // process; with it the call returns -1.
    return ::send(fd, data, n, MSG_NOSIGNAL);
#endif
}

long recvBytes(int fd, char* data, size_t n)
{
#if defined(_WIN32)
    return ::recv(static_cast<SOCKET>(fd), data, static_cast<int>(n), 0);
#else
    return ::recv(fd, data, n, 0);
#endif
}

int waitReadable(std::vector<pollfd>& fds, int timeoutMs)
{
#if defined(_WIN32)
    return ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
#else
    int n;
    // Only a wait without limit starts again after a signal. A limited one returns -1, because
    // starting again would grant the full time-out a second time.
    do
        n = ::poll(fds.data(), fds.size(), timeoutMs);
    while (n < 0 && errno == EINTR && timeoutMs < 0);
    return n;
#endif
}

bool wakePair(int ends[2])
{
#if defined(_WIN32)
    // No pipe can be waited on with sockets: a connected loopback pair instead.
    int port = 0;
    // The listener is only a meeting point: the writer connects to its port, accept gives the
    // reading end, and the listener is closed. One thread can do both, since the connection
    // completes in the backlog before accept is called.
    const int listening = loopbackSocket(port, true);
    if (listening < 0)
        return false;
    int dummy = 0;
    const int writer = loopbackSocket(dummy, false);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    if (writer < 0 ||
        ::connect(static_cast<SOCKET>(writer), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        closeSocket(writer);
        closeSocket(listening);
        return false;
    }
    ends[0] = acceptSocket(listening);
    ends[1] = writer;
    closeSocket(listening);
    return ends[0] >= 0;
#else
    return ::pipe2(ends, O_CLOEXEC) == 0;
#endif
}

void wake(int end)
{
    // The value carries no meaning; the waiting side looks only at whether its end is readable.
    const char byte = 0;
#if defined(_WIN32)
    sendBytes(end, &byte, 1);
#else
    (void)!::write(end, &byte, 1);
#endif
}

void closeWakePair(int ends[2])
{
#if defined(_WIN32)
    closeSocket(ends[0]);
    closeSocket(ends[1]);
#else
    ::close(ends[0]);
    ::close(ends[1]);
#endif
}

void* openLibrary(const std::string& path)
{
#if defined(_WIN32)
    // With the separators Windows expects, or the same file may load as a second module.
    const QString native = QDir::toNativeSeparators(QString::fromStdString(path));
    return reinterpret_cast<void*>(::LoadLibraryW(native.toStdWString().c_str()));
#else
    // RTLD_NOW resolves the library's functions at load, so a missing one gives null here and not
    // a failure at some later call.
    return ::dlopen(path.c_str(), RTLD_NOW);
#endif
}

void* librarySymbol(void* library, const char* name)
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return ::dlsym(library, name);
#endif
}

const char* logLibraryFile()
{
#if defined(_WIN32)
    return "Vesperd.dll";
#else
    return "libVesperd.so";
#endif
}

// Both systems create the file while choosing its name, so another process cannot take the name in
// between. On Linux the stem "log" gives /tmp/log- and six characters in place of the X's; Windows
// uses only the first three characters of the stem.
std::string temporaryFile(const std::string& stem)
{
#if defined(_WIN32)
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (!::GetTempPathW(MAX_PATH, dir) ||
        !::GetTempFileNameW(dir, QString::fromStdString(stem).toStdWString().c_str(), 0, name))
        return std::string();
    return QString::fromWCharArray(name).toStdString();
#else
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-XXXXXX";
    // mkstemp overwrites the X's in place, which is why it gets the string's own buffer.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return std::string();
    ::close(fd);
    return name;
#endif
}

void setEnvironment(const char* name, const char* value)
{
#if defined(_WIN32)
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

int processId()
{
#if defined(_WIN32)
    return ::_getpid();
#else
    return ::getpid();
#endif
}

long residentKiB()
{
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return static_cast<long>(counters.WorkingSetSize / 1024);
#else
    // statm counts in pages and its second field is the resident set: with pages of 4096 bytes,
    // 2500 pages are 2500 * 4 = 10000 KiB. If the file cannot be read the result is 0.
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
#endif
}

long peakResidentKiB()
{
#if defined(_WIN32)
    // wine fills this from the Linux peak of the process.
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        // For a line such as "VmHWM:   10240 kB", strtol starts after the six characters of the
        // label, skips the blanks and stops at the unit, giving 10240.
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
#endif
}

bool resetPeakResident()
{
    // Linux starts the peak over when "5" is written here; under wine the process is a
    // Linux process too, and Z: its root.
#if defined(_WIN32)
    FILE* f = std::fopen("Z:\\proc\\self\\clear_refs", "w");
#else
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
#endif
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    // fputs may only fill the buffer, so a refusal by the kernel can first show in fclose. Closing
    // comes first in the condition, so it happens even when the write failed.
    return std::fclose(f) == 0 && ok;
}

std::string hostPath(const std::string& path)
{
#if defined(_WIN32)
    // wine's own call for the Unix name of a Windows path.
    using UnixName = char*(CDECL*)(const wchar_t*);
    // Looked up at run time because only wine exports it; where it is absent the path is returned
    // unchanged.
    static const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return path;
    const std::wstring wide = QString::fromStdString(path).toStdWString();
    char* name = unixName(wide.c_str());
    if (!name)
        return path;
    // Copied before the buffer, which the caller has to free, goes back to the process heap.
    std::string result(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
#else
    return path;
#endif
}

#if defined(_WIN32)
HostProgram::~HostProgram()
{
    stop();
}

std::string HostProgram::start(const std::vector<std::string>& command)
{
    const char* helper = std::getenv("QUILLON_TEST_HOST_HELPER");
    if (!helper || !*helper)
        return "QUILLON_TEST_HOST_HELPER is not set: run the suite with tests/wine/run-suite.sh";
    int dummy = 0;
    m_fd = loopbackSocket(dummy, false);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(std::atoi(helper)));
    if (m_fd < 0 ||
        ::connect(static_cast<SOCKET>(m_fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return "cannot reach the helper on port " + std::string(helper);
    // One line: the words separated by TAB.
    std::string line;
    // {"names", "/tmp/a"} becomes names, TAB, /tmp/a. Nothing is escaped, so a word must not
    // contain a TAB or a newline.
    for (const std::string& word : command)
        line += (line.empty() ? "" : "\t") + word;
    line += "\n";
    for (size_t done = 0; done < line.size();)
    {
        const long n = sendBytes(m_fd, line.data() + done, line.size() - done);
        if (n <= 0)
            return "cannot talk to the helper";
        done += static_cast<size_t>(n);
    }
    return std::string();
}

bool HostProgram::readLine(std::string& line, int timeoutMs)
{
    // One deadline covers the whole call, so output that trickles in does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A file's bytes come as one hex line of megabytes: each chunk is searched once, so that
    // reading it stays linear (a search from the start each time outlasted the time-out
    // under wine on a busy machine).
    size_t searched = 0;
    for (;;)
    {
        // Searched before the time is checked: a line already in the buffer is returned even with
        // a time-out of 0. What follows the line stays in m_pending for the next call.
        const size_t end = m_pending.find('\n', searched);
        if (end != std::string::npos)
        {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        searched = m_pending.size();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (m_fd < 0 || left.count() <= 0)
            return false;
        std::vector<pollfd> fds{readable(m_fd)};
        if (waitReadable(fds, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[65536];
        const long n = recvBytes(m_fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_pending.append(chunk, static_cast<size_t>(n));
    }
}

void HostProgram::kill()
{
    // Only sends the request; the connection stays open, and stop() still does the waiting.
    if (m_fd >= 0)
        sendBytes(m_fd, "KILL\n", 5);
}

void HostProgram::stop()
{
    if (m_fd < 0)
        return;
    // The helper ends the program when its input closes and closes the connection once it has.
    ::shutdown(static_cast<SOCKET>(m_fd), SD_SEND);
    char chunk[256];
    // Output still on its way is thrown away. The loop ends when the helper closes the connection
    // or the read fails.
    while (recvBytes(m_fd, chunk, sizeof chunk) > 0)
    {
    }
    closeSocket(m_fd);
    // Makes a second stop(), such as the destructor's, do nothing.
    m_fd = -1;
}
#endif
} // namespace platform
