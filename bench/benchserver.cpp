/*
 * Serves the same JSON answers over loopback HTTP in two ways: BenchServer writes a body of known
 * length on raw sockets, ChunkedServer sends it in pieces through cpp-httplib. The path of a
 * request selects the size and shape, and answerAt turns it into a cached string that both servers
 * share. Each server runs on its own thread, started in the constructor and joined in the
 * destructor. ChunkedServer borrows its bodies from a BenchServer, which must therefore outlive
 * it.
 */
#include "benchserver.h"

#include "answers.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

// A plain blocking server, one connection at a time, that answers with the whole body in
// one send(): the fastest a local service can be, so that what the clients do dominates.
namespace
{
// With its charset the type is not one that cpp-httplib compresses: both clients get the
// same bytes (Qt asks for gzip, libcurl does not).
const char* const kJson = "application/json;charset=utf-8";
// What the chunked server writes at a time.
const size_t kPiece = 16 * 1024;

// send() may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a vanished peer into
// an error return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const char* p, size_t n)
{
    while (n > 0)
    {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// Header names are case-insensitive. The result keeps the length of the input, so a position found
// in it also fits the original text.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads one request; false when the peer went away first.
bool ReadRequest(int fd, std::string& method, std::string& path)
{
    std::string data;
    char chunk[4096];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
    {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        data.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headerEnd);
    const size_t sp1 = head.find(' ');
    // When sp1 is npos, sp1 + 1 wraps to 0 and this search fails as well; the test below then
    // rejects the request.
    const size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    method = head.substr(0, sp1);
    path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    const std::string lower = Lower(head);
    const size_t cl = lower.find("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:"; stoul skips the blank after it. Without the
    // header the length stays 0 and no body is awaited.
    if (cl != std::string::npos)
        length = std::stoul(head.substr(cl + 17));
    // Part of the body may have arrived with the head: 300 bytes read with headerEnd at 196 leave
    // 100 after the four-byte separator. The body is drained though unused, since closing a socket
    // with unread data can reset the connection and cost the client its answer.
    size_t have = data.size() - headerEnd - 4;
    while (have < length)
    {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        have += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

BenchServer::BenchServer()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listen < 0)
        throw std::runtime_error("socket");
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname reads it back for url().
    addr.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 128) != 0)
        throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, when the port is known. The socket already listens, so clients may connect
    // before the first accept().
    m_thread.reset(new std::thread([this]() { Serve(); }));
}

BenchServer::~BenchServer()
{
    // Set before the shutdown that wakes accept(), because Serve looks at it to tell the end from
    // a passing error. The join then waits for a connection still being served.
    m_stopping = true;
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    m_thread->join();
}

void BenchServer::Serve()
{
    while (!m_stopping)
    {
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
        {
            if (m_stopping)
                return;
            continue;
        }
        // Head and body go out in separate sends; with Nagle's algorithm on, the end of the body
        // could wait for the client's acknowledgement.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string method, path;
        if (ReadRequest(fd, method, path))
        {
            const std::string* body = nullptr;
            // Lives outside the branches because body may point to it until the sends are done.
            std::string small;
            int status = 200;
            if (method == "GET" && path == "/getserverlist")
            {
                small = "[{\"id\":\"svc\"}]";
                body = &small;
            }
            else if (method == "POST" && path.compare(0, 11, "/svc/small/") == 0)
            {
                small = kSmallAnswer;
                body = &small;
            }
            else if (method == "POST" && path.compare(0, 5, "/svc/") == 0 && path.size() > 5 &&
                     std::isdigit(static_cast<unsigned char>(path[5])))
            {
                // The digit test above guarantees that answerAt finds a number at position 5.
                body = &answerAt(path);
            }
            else
            {
                status = 404;
                small = "{}";
                body = &small;
            }
            const std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                                     "\r\nContent-Type: " + kJson + "\r\nContent-Length: " +
                                     std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n";
            if (SendAll(fd, head.data(), head.size()))
                SendAll(fd, body->data(), body->size());
            ::shutdown(fd, SHUT_WR);
        }
        ::close(fd);
    }
}

std::string BenchServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

const std::string& BenchServer::answer(size_t nBytes, Shape shape)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lock is needed because the threads of both servers come here. The first call for a size
    // and shape pays for building the answer, later ones share it. The string is held by pointer,
    // so its address holds while the map grows.
    std::unique_ptr<std::string>& slot = m_answers[std::make_pair(nBytes, shape)];
    if (!slot)
        slot.reset(new std::string(MakeAnswer(nBytes, shape)));
    return *slot;
}

const std::string& BenchServer::answerAt(const std::string& path)
{
    const std::string login = "/login";
    const bool bLogin = path.size() > login.size() && path.compare(path.size() - login.size(), login.size(), login) == 0;
    size_t nDigits = 0;
    // For "/svc/65536s/x" the number is 65536 and nDigits is 5, so path[10] is the 's' that
    // selects OneString. That mark wins over a "/login" ending, and a path with neither gives
    // Rows.
    const size_t nBytes = std::stoul(path.substr(5), &nDigits);
    return answer(nBytes, path[5 + nDigits] == 's' ? Shape::OneString : bLogin ? Shape::Login : Shape::Rows);
}

ChunkedServer::ChunkedServer(BenchServer& answers) : m_server(new httplib::Server)
{
    m_server->Get("/getserverlist", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("[{\"id\":\"svc\"}]", kJson);
    });
    m_server->Post("/svc/small/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kSmallAnswer, kJson);
    });
    m_server->Post(R"(/svc/(\d+)(s?)/.*)", [&answers](const httplib::Request& req, httplib::Response& res) {
        const std::string* body = &answers.answerAt(req.path);
        // The provider runs after this handler has returned, so it captures the pointer by value;
        // the string itself belongs to the BenchServer.
        res.set_chunked_content_provider(kJson, [body](size_t offset, httplib::DataSink& sink) {
            // The offset counts the bytes already sent: a body of 40000 goes out as 16384, 16384
            // and 7232, and the next call finds 0 left and ends the stream.
            const size_t n = std::min(kPiece, body->size() - offset);
            if (n == 0)
                sink.done();
            else
                sink.write(body->data() + offset, n);
            return true;
        });
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("bind");
    m_thread.reset(new std::thread([this]() { m_server->listen_after_bind(); }));
    // stop() is a no-op until the accept loop runs.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ChunkedServer::~ChunkedServer()
{
    // Makes listen_after_bind() return, without which the join would wait forever. The thread uses
    // m_server, so it has to end before that is destroyed.
    m_server->stop();
    m_thread->join();
}

std::string ChunkedServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}
