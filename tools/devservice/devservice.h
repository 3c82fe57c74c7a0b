#ifndef QUILLON_DEVSERVICE_DEVSERVICE_H
#define QUILLON_DEVSERVICE_DEVSERVICE_H

#include "servicereply.h"

#include <memory>
#include <string>
#include <vector>

namespace httplib
{
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace devservice
{
class Database;
class RequestLog;
class TokenStore;

// The HTTP side: routes the library's endpoints to the token store and the database.
// Refusals are answered with status 200 and a non-zero "code", as the library expects;
// only paths that are not endpoints get 404.
class DevService
{
public:
    static const char* const kSerid;

    // With a certificate and key (PEM files) it serves HTTPS.
    DevService(Database& db, TokenStore& tokens, RequestLog& log,
               const std::string& strCertFile = std::string(), const std::string& strKeyFile = std::string());
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // False when the TLS certificate or key could not be used.
    bool Usable() const;
    // The port bound (the chosen one for port 0), or -1.
    int Bind(const std::string& strHost, int nPort);
    // Serves until Stop; false when the server could not run.
    bool Run();
    // True once Run serves: a Stop before that does not reach it.
    bool Running() const;
    void Stop();

private:
    void Handle(const httplib::Request& req, httplib::Response& res);
    void Route(const std::vector<std::string>& segments, const httplib::Request& req, httplib::Response& res);
    void Answer(httplib::Response& res, const Json& reply);
    void NotFound(httplib::Response& res);
    bool RequireMethod(const httplib::Request& req, httplib::Response& res, const char* pszMethod);
    void LogRequest(const httplib::Request& req, const httplib::Response& res);

    Json ServerList() const;
    Json ServiceInfo() const;
    Json Channels() const;
    // Refusal for the token header, or null when the token may be used.
    Json CheckToken(const httplib::Request& req, const std::string& strClientType) const;
    Json Login(const std::string& strClientType, const std::string& strBody);
    Json Operation(const std::string& strOperation, const std::string& strBody);

    static bool KnownClientType(const std::string& strType);
    static bool KnownOperation(const std::string& strOperation);

    Database& m_db;
    TokenStore& m_tokens;
    RequestLog& m_log;
    std::unique_ptr<httplib::Server> m_server;
};
} // namespace devservice

#endif
