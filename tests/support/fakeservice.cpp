/*
 * Runs an HTTP or HTTPS server on a loopback port inside the test process and answers each request
 * from a table of routes the test fills. Server threads enter handle(), which records the request,
 * looks up its method and path, and replies 404 when no route matches. The test reads that record
 * back; m_mutex guards the routes, the record and the stop flag. For TLS, a separate mutex in Tls
 * guards the certificate to present and the protocols clients offered. Stopping wakes delayed
 * answers before it joins the server thread.
 */
#include "fakeservice.h"

#include "secrets.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
// The text of the first "token" string member of a login answer (no escapes), or "".
std::string tokenOf(const std::string& body)
{
    size_t at = body.find("\"token\"");
    if (at == std::string::npos)
        return std::string();
    // The 7 skips the quoted name. In {"token" : "ab"} the name is at 1, the colon at 9 and the
    // opening quote at 11, so the result is the two characters from 12.
    at = body.find_first_not_of(" \t\r\n", at + 7);
    // Without a colon the match was a value, not a member name; the search does not go on to a
    // later one.
    if (at == std::string::npos || body[at] != ':')
        return std::string();
    at = body.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || body[at] != '"')
        return std::string();
    const size_t end = body.find_first_of("\"\\", at + 1);
    return end == std::string::npos ? std::string() : body.substr(at + 1, end - at - 1);
}

bool equalsNoCase(const std::string& a, const std::string& b)
{
    // Equal lengths also keep b[i] in range below.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        // tolower is undefined for negative values, which a plain char can hold, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}
} // namespace

bool FakeService::Request::hasHeader(const std::string& name) const
{
    for (const auto& h : headers)
    {
        if (equalsNoCase(h.first, name))
            return true;
    }
    return false;
}

// A missing header and an empty one both give ""; hasHeader() tells them apart.
std::string FakeService::Request::header(const std::string& name) const
{
    for (const auto& h : headers)
    {
        if (equalsNoCase(h.first, name))
            return h.second;
    }
    return std::string();
}

// The certificate the next handshakes present, swapped by the test between calls.
struct FakeService::Tls
{
    struct Identity
    {
        // Shared ownership lets an Identity be copied cheaply; the last copy frees the OpenSSL
        // objects.
        std::shared_ptr<X509> cert;
        std::shared_ptr<EVP_PKEY> key;
    };

    static bool load(const TlsFiles& files, Identity& identity)
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_file(files.cert.c_str(), "r"), &BIO_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_file(files.key.c_str(), "r"), &BIO_free);
        if (!certBio || !keyBio)
            return false;
        identity.cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), &X509_free);
        identity.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        return identity.cert && identity.key;
    }

    // Runs on the server's threads, once per handshake.
    static int choose(SSL* ssl, void* arg)
    {
        Tls* self = static_cast<Tls*>(arg);
        std::lock_guard<std::mutex> lock(self->mutex);
        // The certificate goes first: OpenSSL refuses a key that does not match the certificate
        // already set. The SSL object takes its own references, so a later swap cannot free what
        // this handshake uses. Returning 0 fails the handshake.
        return SSL_use_certificate(ssl, self->current.cert.get()) == 1 &&
                       SSL_use_PrivateKey(ssl, self->current.key.get()) == 1
                   ? 1
                   : 0;
    }

    // Runs when a client offers application protocols (ALPN): they are noted, none is chosen.
    static int alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char* in, unsigned int inlen,
                    void* arg)
    {
        Tls* self = static_cast<Tls*>(arg);
        std::lock_guard<std::mutex> lock(self->mutex);
        // Each entry is a length byte followed by that many characters. For 2 "h2" 8 "http/1.1",
        // inlen is 12 and i goes 0, 3, 12; an entry that would run past the end stops the loop.
        for (unsigned int i = 0; i < inlen && i + 1 + in[i] <= inlen; i += 1u + in[i])
            self->offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), in[i]);
        return SSL_TLSEXT_ERR_NOACK;
    }

    std::mutex mutex;
    Identity current;
    // Grows with every handshake that offers protocols, repeats included.
    std::vector<std::string> offered;
};

FakeService::FakeService() : m_server(new httplib::Server)
{
    start();
}

FakeService::FakeService(const TlsFiles& tls) : m_tls(new Tls)
{
    if (!Tls::load(tls, m_tls->current))
        ADD_FAILURE() << "unusable TLS files " << tls.cert << ", " << tls.key;
    auto* server = new httplib::SSLServer(tls.cert.c_str(), tls.key.c_str());
    m_server.reset(server);
    if (SSL_CTX* ctx = server->ssl_context())
    {
        // Every handshake checks the certificate afresh: no session is resumed.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        // The callbacks keep a bare pointer to m_tls, so it must outlive the server's threads.
        SSL_CTX_set_cert_cb(ctx, &Tls::choose, m_tls.get());
        SSL_CTX_set_alpn_select_cb(ctx, &Tls::alpn, m_tls.get());
    }
    else
    {
        ADD_FAILURE() << "the TLS server did not start";
    }
    start();
}

std::vector<std::string> FakeService::offeredProtocols() const
{
    if (!m_tls)
        return {};
    std::lock_guard<std::mutex> lock(m_tls->mutex);
    return m_tls->offered;
}

bool FakeService::presentCertificate(const TlsFiles& tls)
{
    // Loaded into a local first, so a failed load leaves the current certificate in place.
    Tls::Identity identity;
    if (!m_tls || !Tls::load(tls, identity))
        return false;
    std::lock_guard<std::mutex> lock(m_tls->mutex);
    m_tls->current = identity;
    return true;
}

void FakeService::start()
{
    auto bind = [this](const char* method) {
        return [this, method](const httplib::Request& req, httplib::Response& res) { handle(method, &req, &res); };
    };
    // The patterns match every path; the real choice is made in handle() from m_routes, so routes
    // can be added while the server runs.
    m_server->Get(".*", bind("GET"));
    m_server->Post(".*", bind("POST"));
    m_server->Put(".*", bind("PUT"));
    m_server->Delete(".*", bind("DELETE"));
    m_server->Patch(".*", bind("PATCH"));
    m_server->Options(".*", bind("OPTIONS"));
    if (!m_server->is_valid())
    {
        ADD_FAILURE() << "the fake service cannot serve";
        // m_thread stays null here, which makes stop() do nothing.
        return;
    }
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread.reset(new std::thread([this]() { m_server->listen_after_bind(); }));
    // stop() is a no-op until the accept loop runs, so wait for it.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService()
{
    stop();
}

// Can be called repeatedly: the destructor calls it again after a test has done so.
void FakeService::stop()
{
    if (m_thread)
    {
        {
            // Setting the flag under the mutex keeps a waiter from missing the wake-up between its
            // check and its sleep. The lock ends before join(), because handlers still need it to
            // finish.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_server->stop();
        m_thread->join();
        m_thread.reset();
    }
}

std::string FakeService::url() const
{
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + "/";
}

void FakeService::route(const std::string& method, const std::string& path, const Response& response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces an earlier route for the same pair; a request already matched keeps its copy of the
    // old response.
    m_routes[{method, path}] = response;
}

void FakeService::route(const std::string& method, const std::string& path, int status, const std::string& body,
                        int delayMs)
{
    Response r;
    r.status = status;
    r.body = body;
    r.delayMs = delayMs;
    route(method, path, r);
}

std::vector<FakeService::Request> FakeService::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t FakeService::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

FakeService::Request FakeService::last(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searches from the newest request back.
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it)
    {
        if (it->path == path)
            return *it;
    }
    ADD_FAILURE() << "no request to " << path;
    return Request();
}

void FakeService::handle(const std::string& method, const void* reqPtr, void* resPtr)
{
    const httplib::Request& req = *static_cast<const httplib::Request*>(reqPtr);
    httplib::Response& res = *static_cast<httplib::Response*>(resPtr);

    Request recorded;
    // HEAD reaches the GET handler in this server.
    recorded.method = req.method.empty() ? method : req.method;
    recorded.target = req.target;
    // Without a '?' find gives npos and the whole target is kept; "/a/login?x=1" gives "/a/login".
    // Percent escapes stay undecoded, so routes must be written the same way.
    recorded.path = req.target.substr(0, req.target.find('?'));
    for (const auto& h : req.headers)
        recorded.headers.emplace(h.first, h.second);
    recorded.body = req.body;
    // Whatever token the library sends or is handed must never reach a log.
    secrets::seen(recorded.header("Token"));

    Response response;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the lookup and any delay, so unrouted and still waiting requests count
        // too.
        m_requests.push_back(recorded);
        auto it = m_routes.find({recorded.method, recorded.path});
        if (it == m_routes.end() && recorded.method == "HEAD")
            it = m_routes.find({"GET", recorded.path});
        if (it != m_routes.end())
        {
            // Copied so that the delay and the reply need no hold on the table.
            response = it->second;
            found = true;
        }
    }
    if (!found)
    {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    if (response.delayMs > 0)
    {
        // The wait releases the mutex, so other requests proceed meanwhile; on stop it ends early
        // and the answer is still filled in.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(response.delayMs), [this]() { return m_stopping; });
    }
    // The size check keeps the subtraction from wrapping on paths shorter than "/login". The token
    // is registered before the answer leaves, thus before the client can log it.
    if (recorded.path.size() >= 6 && recorded.path.compare(recorded.path.size() - 6, 6, "/login") == 0)
        secrets::seen(tokenOf(response.body));
    res.status = response.status;
    for (const auto& h : response.headers)
        res.set_header(h.first.c_str(), h.second);
    res.set_content(response.body, response.contentType.c_str());
}
