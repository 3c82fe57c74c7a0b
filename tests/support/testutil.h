#ifndef QUILLON_TESTS_TESTUTIL_H
#define QUILLON_TESTS_TESTUTIL_H

#include <QByteArray>
#include <QString>

#include "platform.h"

// Set in a build with AddressSanitizer or ThreadSanitizer, whose own bookkeeping of every
// allocation hides what the library itself holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLON_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLON_TEST_SANITIZED 1
#endif
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

// A caller buffer filled with a marker byte, so that a test sees exactly what was written.
struct Buffer
{
    explicit Buffer(int size, char fill = '#') : bytes(static_cast<size_t>(size), fill), marker(fill) {}
    char* data() { return bytes.empty() ? nullptr : &bytes[0]; }
    int size() const { return static_cast<int>(bytes.size()); }
    // The bytes before the first marker byte.
    std::string text() const { return bytes.substr(0, bytes.find(marker)); }
    bool untouched() const { return bytes.find_first_not_of(marker) == std::string::npos; }

    std::string bytes;
    char marker;
};

inline std::string u8(const QString& s)
{
    return s.toUtf8().toStdString();
}

// A loopback port nothing listens on: bound by the OS, then released. Fixed ports such as
// 1 may be taken on a shared machine.
inline int closedLoopbackPort()
{
    int port = 0;
    platform::closeSocket(platform::loopbackSocket(port, false));
    return port;
}

class Stopwatch
{
public:
    Stopwatch() : m_start(std::chrono::steady_clock::now()) {}
    long long ms() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

#endif
