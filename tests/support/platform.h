#ifndef QUILLON_TESTS_PLATFORM_H
#define QUILLON_TESTS_PLATFORM_H

// The few system calls of the test support that differ between Linux and Windows.
// Sockets are kept in an int on both: Windows socket handles fit in 32 bits.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <string>
#include <vector>

namespace platform
{
// A TCP socket on 127.0.0.1 with an OS-chosen port (listening when asked), or -1.
int loopbackSocket(int& port, bool listening);
// The same on another loopback address ("127.0.0.2"), on the port asked for unless it is 0.
int loopbackSocketAt(const char* address, int& port, bool listening);
int acceptSocket(int listening);
void closeSocket(int fd);
void shutdownSocket(int fd);
// Makes the socket's close a reset (RST) instead of an orderly end (FIN).
void resetOnClose(int fd);
// send() that never raises a signal for a closed peer.
long sendBytes(int fd, const char* data, size_t n);
long recvBytes(int fd, char* data, size_t n);
inline pollfd readable(int fd)
{
    pollfd p{};
#if defined(_WIN32)
    p.fd = static_cast<SOCKET>(fd);
#else
    p.fd = fd;
#endif
    p.events = POLLIN;
    return p;
}
// Waits for readability of the sockets (-1 ms: no limit); the number ready, or -1.
int waitReadable(std::vector<pollfd>& fds, int timeoutMs);

// A pair of connected ends: a byte written to [1] wakes a wait on [0].
bool wakePair(int ends[2]);
void wake(int end);
void closeWakePair(int ends[2]);

// The stand-in log library as a loaded module, and a symbol of it.
void* openLibrary(const std::string& path);
void* librarySymbol(void* library, const char* name);
// File name of the log library in the application directory.
const char* logLibraryFile();

// Creates an empty temporary file and returns its path ("" when it cannot).
std::string temporaryFile(const std::string& stem);
void setEnvironment(const char* name, const char* value);
int processId();
// Memory this process holds resident, in KiB.
long residentKiB();
// The most it has held resident since it started or since the last reset, in KiB; -1 when
// that cannot be read.
long peakResidentKiB();
// Starts the peak over from what is resident now; false where that cannot be done.
bool resetPeakResident();

// The same path as the Linux side sees it (the identity on Linux).
std::string hostPath(const std::string& path);

#if defined(_WIN32)
// Under wine a test cannot start a Linux program itself: the runner's helper
// (tests/wine/hostside.py) starts it for as long as this object keeps its connection.
class HostProgram
{
public:
    HostProgram() = default;
    ~HostProgram();
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;

    // The program by its helper name ("ftpserver", "devservice", "names"), paths as
    // hostPath() gives them. Empty when started, otherwise why not.
    std::string start(const std::vector<std::string>& command);
    // The program's next line of output without its end; false at its end or time-out.
    bool readLine(std::string& line, int timeoutMs);
    // Ends the program at once, as a crash would.
    void kill();
    // Closes its input and waits until it has ended.
    void stop();

private:
    int m_fd = -1;
    std::string m_pending;
};
#endif
} // namespace platform

#endif
