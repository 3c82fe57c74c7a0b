/*
 * Runs a TCP server on a loopback address and gives each accepted connection to the script in a
 * thread of its own. acceptLoop waits on the listener and the wake end together; serve() runs the
 * script and then closes the socket. m_mutex guards the stopping flag, the open sockets and, while
 * connections are accepted, the workers. stop() sets the flag, wakes scripts and accept thread,
 * and joins them before it closes the listener. It waits for the scripts, so a script has to
 * return once a read, send or idle() reports the end.
 */
#include "rawserver.h"

#include "platform.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace
{
int listenOnLoopback(const char* address, int& port, bool listening)
{
    const int fd = platform::loopbackSocketAt(address, port, listening);
    if (fd < 0)
        throw std::runtime_error("socket");
    return fd;
}

size_t contentLength(const std::string& head)
{
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The leading line break ties the match to the start of a header line, so "X-Content-Length:"
    // is not taken for it.
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    // 17 is the length of the searched text, line break and colon included; strtoul skips the
    // blank before the number.
    return static_cast<size_t>(std::strtoul(lower.c_str() + at + 17, nullptr, 10));
}
} // namespace

RawServer::RawServer(Script script) : RawServer(std::move(script), "127.0.0.1") {}

RawServer::RawServer(Script script, const char* address, int port)
    : m_script(std::move(script)), m_address(address), m_port(port)
{
    m_listenFd = listenOnLoopback(address, m_port, true);
    if (!platform::wakePair(m_wakeFds))
        throw std::runtime_error("pipe");
    // Started last, because the thread uses the listener and the wake pair at once.
    m_acceptThread = std::thread([this]() { acceptLoop(); });
}

RawServer::~RawServer()
{
    stop();
}

std::string RawServer::url() const
{
    return "http://" + m_address + ":" + std::to_string(m_port) + "/";
}

void RawServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The destructor calls stop() again after an explicit one; without this return it would
        // join a thread already joined.
        if (m_stopping)
            return;
        m_stopping = true;
        // Wakes scripts blocked in a read; held ones wake through the condition.
        for (int fd : m_open)
            platform::shutdownSocket(fd);
    }
    m_stopped.notify_all();
    platform::wake(m_wakeFds[1]);
    // The accept thread goes first because it adds workers; after that the list can be walked
    // without the lock. Holding m_mutex here would deadlock, since serve() takes it before its
    // thread ends.
    m_acceptThread.join();
    for (Worker& w : m_workers)
        w.thread.join();
    platform::closeSocket(m_listenFd);
    platform::closeWakePair(m_wakeFds);
}

void RawServer::acceptLoop()
{
    for (;;)
    {
        std::vector<pollfd> fds{platform::readable(m_listenFd), platform::readable(m_wakeFds[0])};
        if (platform::waitReadable(fds, -1) < 0)
            return;
        // Looked at before the listener, so a wake ends the loop even when a connection is waiting
        // too.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = platform::acceptSocket(m_listenFd);
        if (fd < 0)
            continue;
        ++m_connections;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();)
        {
            // The worker sets its flag after serve() has released m_mutex, so joining it with the
            // mutex held cannot deadlock. Clearing finished workers here keeps the list from
            // growing with every connection.
            if (*it->done)
            {
                it->thread.join();
                it = m_workers.erase(it);
            }
            else
            {
                ++it;
            }
        }
        m_open.push_back(fd);
        // Shared, so that the thread does not depend on where its entry in m_workers lies.
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_workers.push_back({std::thread(
                                 [this, fd, done]()
                                 {
                                     serve(fd);
                                     *done = true;
                                 }),
                             done});
    }
}

void RawServer::serve(int fd)
{
    Connection connection(fd, *this);
    m_script(connection);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removed and closed under one lock: otherwise stop() could shut down a number the system had
    // already given to another socket.
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    platform::closeSocket(fd);
}

std::string RawServer::Connection::readRequest(size_t bodyBytes)
{
    std::string data;
    char chunk[4096];
    size_t headEnd = std::string::npos;
    size_t end = std::string::npos;
    // end starts as the largest size_t, so the loop runs until the header is complete and its real
    // value is known. A header ending at 100 with Content-Length 20 and bodyBytes 5 gives 100 + 4
    // + 5 = 109.
    while (data.size() < end)
    {
        const long n = platform::recvBytes(m_fd, chunk, sizeof chunk);
        if (n <= 0)
            return std::string();
        data.append(chunk, static_cast<size_t>(n));
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos)
        {
            ++m_server.m_requests;
            end = headEnd + 4 + std::min(bodyBytes, contentLength(data.substr(0, headEnd)));
        }
    }
    m_requestLine = data.substr(0, data.find("\r\n"));
    return data;
}

bool RawServer::Connection::readLine(std::string& line, size_t limit)
{
    line.clear();
    for (;;)
    {
        const size_t end = m_unread.find('\n');
        const size_t take = end == std::string::npos ? m_unread.size() : end;
        // Characters beyond the limit are dropped, but reading goes on to the newline, so the next
        // call starts on a fresh line. With limit 10, 8 characters held and 5 to take, 2 are
        // added. The inner min keeps the subtraction from wrapping round.
        line.append(m_unread, 0, std::min(take, limit - std::min(limit, line.size())));
        if (end != std::string::npos)
        {
            m_unread.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        char chunk[4096];
        const long n = platform::recvBytes(m_fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        // Replaces the buffer, since its old content has already gone into the line.
        m_unread.assign(chunk, static_cast<size_t>(n));
    }
}

std::string RawServer::Connection::readToEnd()
{
    std::string data;
    // Bytes that readLine() received beyond its last line come first.
    data.swap(m_unread);
    char chunk[65536];
    long n;
    while ((n = platform::recvBytes(m_fd, chunk, sizeof chunk)) > 0)
        data.append(chunk, static_cast<size_t>(n));
    return data;
}

bool RawServer::Connection::send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const long n = platform::sendBytes(m_fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void RawServer::Connection::hold()
{
    while (idle(1000))
    {
    }
}

bool RawServer::Connection::idle(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        {
            std::unique_lock<std::mutex> lock(m_server.m_mutex);
            // stop() ends this wait at once through the condition; a close by the peer is noticed
            // at the next look, about 20 ms later at most.
            if (m_server.m_stopped.wait_for(lock, std::chrono::milliseconds(20),
                                            [this]() { return m_server.m_stopping; }))
                return false;
        }
        // Whatever the peer still sends is read and ignored; its close ends the hold.
        std::vector<pollfd> p{platform::readable(m_fd)};
        // A time-out of 0 only looks, and recv is called just when it will not block.
        if (platform::waitReadable(p, 0) > 0)
        {
            char chunk[4096];
            if (platform::recvBytes(m_fd, chunk, sizeof chunk) <= 0)
                return false;
        }
    }
    return true;
}

void RawServer::Connection::resetOnClose()
{
    platform::resetOnClose(m_fd);
}

int RawServer::refusedPort()
{
    int port = 0;
    // Bound only to learn a free port number and then closed, so that no listener is there to
    // answer a connection.
    platform::closeSocket(listenOnLoopback("127.0.0.1", port, false));
    return port;
}

std::string RawServer::answer(int status, const std::string& body, const std::string& contentType)
{
    // The length counts bytes, not characters. "Connection: close" fits serve(), which closes the
    // socket when the script returns.
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
