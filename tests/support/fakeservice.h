#ifndef QUILLON_TESTS_FAKESERVICE_H
#define QUILLON_TESTS_FAKESERVICE_H

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib
{
class Server;
}

// A scriptable stand-in for the database web service on 127.0.0.1, port chosen by the OS.
// Routes are matched on the method and the path as sent (percent-encoding kept);
// every request is recorded, matched or not. Unscripted requests get 404.
// With TLS files it speaks HTTPS; a handshake that fails records no request.
class FakeService
{
public:
    // PEM files of a server certificate and its key.
    struct TlsFiles
    {
        std::string cert;
        std::string key;
    };

    struct Response
    {
        int status = 200;
        std::string body;
        std::map<std::string, std::string> headers;
        int delayMs = 0; // before answering; cut short when the service stops
        // Exact "application/json" would make the server compress, which hides Content-Length.
        std::string contentType = "application/json;charset=utf-8";
    };

    struct Request
    {
        std::string method;
        std::string target; // path and query as sent
        std::string path;   // target without the query
        std::multimap<std::string, std::string> headers;
        std::string body;

        bool hasHeader(const std::string& name) const;
        std::string header(const std::string& name) const;
    };

    FakeService();
    explicit FakeService(const TlsFiles& tls);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT/", or "https://..." with TLS
    std::string url() const;
    // Handshakes from now on present this certificate; false when the files are unusable.
    bool presentCertificate(const TlsFiles& tls);
    // The application protocols (ALPN) that clients offered in their handshakes, in order.
    std::vector<std::string> offeredProtocols() const;

    void route(const std::string& method, const std::string& path, const Response& response);
    void route(const std::string& method, const std::string& path, int status, const std::string& body,
               int delayMs = 0);

    std::vector<Request> requests() const;
    size_t requestCount() const;
    // The last request to the path (any method); fails the test if there is none.
    Request last(const std::string& path) const;

    void stop();

private:
    struct Tls;
    void start();
    void handle(const std::string& method, const void* req, void* res);

    std::unique_ptr<Tls> m_tls;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<std::thread> m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<std::pair<std::string, std::string>, Response> m_routes;
    std::vector<Request> m_requests;
};

#endif
