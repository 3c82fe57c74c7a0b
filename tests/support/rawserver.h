#ifndef QUILLON_TESTS_RAWSERVER_H
#define QUILLON_TESTS_RAWSERVER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP server on 127.0.0.1 (port chosen by the OS) for peers that misbehave in ways a
// real HTTP server never does: each accepted connection runs the script on a thread of
// its own, and is closed when the script returns.
class RawServer
{
public:
    class Connection
    {
    public:
        // The request head, and its body when it announces a Content-Length (at most
        // `bodyBytes` of it); empty when the peer closed first.
        std::string readRequest(size_t bodyBytes = std::string::npos);
        // The request line of what readRequest read ("GET /path HTTP/1.1").
        const std::string& requestLine() const { return m_requestLine; }
        // One line without its CR LF (at most limit bytes of it kept); false when the peer
        // closed first.
        bool readLine(std::string& line, size_t limit = 4096);
        // Everything the peer sends until it closes.
        std::string readToEnd();
        // False once the peer has gone (or the server stops).
        bool send(const std::string& bytes);
        // Keeps the connection open and silent until the peer closes it or the server stops.
        void hold();
        // The same for at most ms; false when the peer closed or the server stopped meanwhile.
        bool idle(int ms);
        // The connection ends with a reset (RST) when the script returns.
        void resetOnClose();

    private:
        friend class RawServer;
        Connection(int fd, RawServer& server) : m_fd(fd), m_server(server) {}
        int m_fd;
        RawServer& m_server;
        std::string m_requestLine;
        std::string m_unread;
    };
    using Script = std::function<void(Connection&)>;

    explicit RawServer(Script script);
    // On another loopback address ("127.0.0.2"), and on that port unless it is 0.
    RawServer(Script script, const char* address, int port = 0);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return m_port; }
    // "http://ADDRESS:PORT/"
    std::string url() const;
    size_t connections() const { return m_connections; }
    // Requests whose head has arrived, on all connections.
    size_t requests() const { return m_requests; }
    // Closes every connection, including held ones, and waits for the scripts to end.
    void stop();

    // A loopback port on which nothing listens, so a connection there is refused.
    static int refusedPort();
    // A complete HTTP/1.1 answer with a Content-Length.
    static std::string answer(int status, const std::string& body,
                              const std::string& contentType = "application/json;charset=utf-8");

private:
    void acceptLoop();
    void serve(int fd);

    Script m_script;
    std::string m_address;
    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    int m_port = 0;
    std::thread m_acceptThread;
    std::atomic<size_t> m_connections{0};
    std::atomic<size_t> m_requests{0};
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Finished workers are joined as new connections come, so a long run keeps no dead threads.
    std::list<Worker> m_workers;
    std::vector<int> m_open;
};

#endif
