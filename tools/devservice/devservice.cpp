/*
 * Serves the database over HTTP or HTTPS. Every routed request enters Handle, which starts a
 * per-thread trace and passes the path segments to Route; Route checks method, service, client
 * type and token, then calls Login, Operation or one of the describing methods. Their JSON goes
 * out through Answer, and LogRequest turns the trace into a log line afterwards. Check Usable,
 * then call Bind, then Run, which blocks until Stop is called from elsewhere.
 */
#include "devservice.h"

#include "database.h"
#include "handshakelog.h"
#include "requestlog.h"
#include "requestparser.h"
#include "requestpath.h"
#include "tokenstore.h"

#include <httplib.h>

#include <chrono>
#include <exception>

namespace devservice
{
namespace
{
const char* const kContentType = "application/json;charset=utf-8";
// 16 MiB, or 16777216 bytes; the library itself turns down a larger body.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

// What the log line of the request being served on this thread reports.
struct RequestTrace
{
    // Stays false when the library answers without calling Handle; the log line then has neither
    // code nor duration.
    bool bActive = false;
    int nCode = 0;
    bool bHasCode = false;
    std::chrono::steady_clock::time_point start;
};
// The library calls handler and logger for a request on the same worker thread, so each thread
// having its own trace keeps concurrent requests apart without a lock.
thread_local RequestTrace t_trace;

// Channels pairs these with display names by index, so keep both arrays in the same order and
// length.
const char* const kClientTypes[] = {"desktop", "web"};
// These are the last path segment, compared exactly. The first four are also handed to
// SqlText::KindFromName, so they must remain names it knows.
const char* const kOperations[] = {"Select", "Update", "Delete", "Insert", "Procedure", "Batch", "BatchTransaction"};
} // namespace

const char* const DevService::kSerid = "demo";

namespace
{
// A certificate or key that cannot be loaded does not show here; it surfaces later through
// is_valid.
httplib::Server* NewServer(const std::string& strCertFile, const std::string& strKeyFile)
{
    if (strCertFile.empty())
        return new httplib::Server;
    return new httplib::SSLServer(strCertFile.c_str(), strKeyFile.c_str());
}
} // namespace

DevService::DevService(Database& db, TokenStore& tokens, RequestLog& log, const std::string& strCertFile,
                       const std::string& strKeyFile)
    : m_db(db), m_tokens(tokens), m_log(log), m_server(NewServer(strCertFile, strKeyFile))
{
    // Captures this, so the object has to outlive the serving and cannot move meanwhile.
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    // Unlike a dot, this class also matches line breaks, which a decoded path may contain. Since
    // it matches every path, Route decides on 404 and 405 for these methods. HEAD requests arrive
    // through the Get handler.
    const std::string strAny = R"([\s\S]*)";
    m_server->Get(strAny, handler);
    m_server->Post(strAny, handler);
    m_server->Put(strAny, handler);
    m_server->Delete(strAny, handler);
    m_server->Patch(strAny, handler);
    m_server->Options(strAny, handler);
    // SO_REUSEADDR for a quick restart, but not the library's default SO_REUSEPORT: with it a
    // second service on the same port would start silently and take a share of the requests.
    m_server->set_socket_options([](socket_t sock) {
        int nYes = 1;
#if defined(_WIN32)
        // On Windows SO_REUSEADDR would let a second service share the port; this refuses it.
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&nYes), sizeof nYes);
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &nYes, sizeof nYes);
#endif
    });
    m_server->set_payload_max_length(kMaxBody);
    // An idle connection keeps a worker thread of the library busy, so it is given up after 2
    // seconds.
    m_server->set_keep_alive_timeout(2);
    m_server->set_logger([this](const httplib::Request& req, const httplib::Response& res) { LogRequest(req, res); });
    // The cast holds because NewServer builds an SSLServer exactly when the certificate path is
    // not empty; is_valid rules out one without a usable TLS context.
    if (!strCertFile.empty() && m_server->is_valid())
        HandshakeLog::Watch(static_cast<httplib::SSLServer&>(*m_server).ssl_context(), m_log);
}

DevService::~DevService() = default;

// A plain HTTP server passes; with TLS, false means that the certificate or key was not accepted,
// and binding would be pointless.
bool DevService::Usable() const
{
    return m_server->is_valid();
}

// Port 0 lets the system choose, and the chosen port is returned; otherwise the result is nPort
// itself. Either way -1 means failure.
int DevService::Bind(const std::string& strHost, int nPort)
{
    if (nPort == 0)
        return m_server->bind_to_any_port(strHost);
    return m_server->bind_to_port(strHost, nPort) ? nPort : -1;
}

// Needs a successful Bind before it and returns once the server has stopped.
bool DevService::Run()
{
    return m_server->listen_after_bind();
}

bool DevService::Running() const
{
    return m_server->is_running();
}

// Does not reach into the database: a statement under way keeps its worker thread until it ends or
// Database::Interrupt is called.
void DevService::Stop()
{
    m_server->stop();
}

bool DevService::KnownClientType(const std::string& strType)
{
    for (const char* pszType : kClientTypes)
    {
        if (strType == pszType)
            return true;
    }
    return false;
}

bool DevService::KnownOperation(const std::string& strOperation)
{
    for (const char* pszOperation : kOperations)
    {
        if (strOperation == pszOperation)
            return true;
    }
    return false;
}

void DevService::LogRequest(const httplib::Request& req, const httplib::Response& res)
{
    HandshakeLog::Served(req.ssl);
    // Method, path, status and code only: never a header (the token) or a body.
    std::string strLine = req.remote_addr + " " + req.method + " " + RequestPath::ForLog(req.target) + " " +
                          std::to_string(res.status);
    if (t_trace.bActive)
    {
        if (t_trace.bHasCode)
            strLine += " code=" + std::to_string(t_trace.nCode);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              t_trace.start)
                            .count();
        // Whole milliseconds, cut off and not rounded: 12.9 ms is logged as 12ms.
        strLine += " " + std::to_string(ms) + "ms";
    }
    // Worker threads are reused; without the reset, a request the library answers on its own would
    // be logged with the code and time of the one before.
    t_trace = RequestTrace();
    m_log.Line(strLine);
}

void DevService::Answer(httplib::Response& res, const Json& reply)
{
    // Refusals go out as 200 too; clients tell success from failure by the code in the JSON.
    // Responses that bypass this method, such as 404 or 405, are logged without a code.
    res.status = 200;
    res.set_content(ServiceReply::Text(reply), kContentType);
    t_trace.nCode = ServiceReply::CodeOf(reply);
    t_trace.bHasCode = true;
}

void DevService::NotFound(httplib::Response& res)
{
    res.status = 404;
    res.set_content("not found\n", "text/plain;charset=utf-8");
}

// On false the response is already complete, so the caller just returns.
bool DevService::RequireMethod(const httplib::Request& req, httplib::Response& res, const char* pszMethod)
{
    const std::string strMethod = pszMethod;
    if (req.method == strMethod || (strMethod == "GET" && req.method == "HEAD"))
        return true;
    res.status = 405;
    res.set_header("Allow", strMethod == "GET" ? "GET, HEAD" : strMethod);
    res.set_content("method not allowed\n", "text/plain;charset=utf-8");
    return false;
}

void DevService::Handle(const httplib::Request& req, httplib::Response& res)
{
    t_trace = RequestTrace();
    t_trace.bActive = true;
    t_trace.start = std::chrono::steady_clock::now();
    // The exception text goes to the log alone; the client gets a fixed line. Catching here also
    // keeps the duration in the log, since LogRequest still runs afterwards.
    try
    {
        Route(RequestPath::Segments(req.target), req, res);
    }
    catch (const std::exception& e)
    {
        m_log.Line(std::string("internal error: ") + e.what());
        res.status = 500;
        res.set_content("internal error\n", "text/plain;charset=utf-8");
    }
    catch (...)
    {
        m_log.Line("internal error");
        res.status = 500;
        res.set_content("internal error\n", "text/plain;charset=utf-8");
    }
}

// The shape of the path is judged first: a shape that fits nothing is a 404, while a fitting one
// with an unknown service gets a JSON refusal. The method is checked before the service, so a GET
// on a login path is a 405 whatever the service is called.
void DevService::Route(const std::vector<std::string>& segments, const httplib::Request& req, httplib::Response& res)
{
    const size_t n = segments.size();
    if (n == 1 && segments[0] == "getserverlist")
    {
        if (RequireMethod(req, res, "GET"))
            Answer(res, ServerList());
        return;
    }
    if (n < 2 || n > 3 || segments[0].empty())
    {
        NotFound(res);
        return;
    }
    const std::string& strSerid = segments[0];
    const bool bKnownService = strSerid == kSerid;

    // Answered without a token, so that a client can find the client types and operations before
    // it logs in.
    if (n == 2 && (segments[1] == "info" || segments[1] == "getchannels"))
    {
        if (!RequireMethod(req, res, "GET"))
            return;
        if (!bKnownService)
            Answer(res, ServiceReply::Refusal(kDbServerNotFound, strSerid));
        else
            Answer(res, segments[1] == "info" ? ServiceInfo() : Channels());
        return;
    }
    // An empty third segment, as in /demo/info/, asks for the tables and needs a token; /demo/info
    // has two segments and was answered above.
    if (n == 3 && segments[1] == "info" && segments[2].empty())
    {
        if (!RequireMethod(req, res, "GET"))
            return;
        if (!bKnownService)
        {
            Answer(res, ServiceReply::Refusal(kDbServerNotFound, strSerid));
            return;
        }
        // This path names no client type, so an empty one is passed on.
        const Json refusal = CheckToken(req, std::string());
        Answer(res, refusal.is_null() ? m_db.Describe() : refusal);
        return;
    }
    // An unknown operation fails this test and ends as a 404, whereas an unknown client type is
    // let in and refused in JSON below.
    if (n == 3 && !segments[1].empty() && (segments[2] == "login" || KnownOperation(segments[2])))
    {
        if (!RequireMethod(req, res, "POST"))
            return;
        const std::string& strType = segments[1];
        if (!bKnownService)
            Answer(res, ServiceReply::Refusal(kDbServerNotFound, strSerid));
        else if (!KnownClientType(strType))
            Answer(res, ServiceReply::Refusal(kEnumParseError, strType));
        else if (segments[2] == "login")
        {
            const Json reply = Login(strType, req.body);
            // Null is how Login reports that no token could be issued; its other outcomes are
            // ordinary replies.
            if (reply.is_null())
            {
                res.status = 500;
                res.set_content("no random source for tokens\n", "text/plain;charset=utf-8");
            }
            else
                Answer(res, reply);
        }
        else
        {
            // Checked before the body is parsed, and against the client type in the path: a valid
            // token issued for desktop is refused under web.
            const Json refusal = CheckToken(req, strType);
            Answer(res, refusal.is_null() ? Operation(segments[2], req.body) : refusal);
        }
        return;
    }
    NotFound(res);
}

Json DevService::ServerList() const
{
    Json service = Json::object();
    service["serid"] = kSerid;
    service["name"] = "演示数据库服务";
    service["description"] = "基于 SQLite 的本地参考服务";
    Json reply = ServiceReply::Ok();
    reply["data"] = Json::array({service});
    return reply;
}

Json DevService::ServiceInfo() const
{
    Json data = Json::object();
    data["serid"] = kSerid;
    data["name"] = "演示数据库服务";
    data["description"] = "基于 SQLite 的本地参考服务：客户、商品、订单，以及登记的过程";
    // The version of the SQLite library in use at run time, which may differ from the header
    // compiled against.
    data["database"] = "SQLite " + std::string(sqlite3_libversion());
    data["clientTypes"] = Json::array();
    for (const char* pszType : kClientTypes)
        data["clientTypes"].push_back(pszType);
    data["operations"] = Json::array();
    for (const char* pszOperation : kOperations)
        data["operations"].push_back(pszOperation);
    // The same lifetime that Login returns as expiresIn.
    data["tokenTtl"] = static_cast<long long>(m_tokens.Ttl().count());
    Json reply = ServiceReply::Ok();
    reply["data"] = std::move(data);
    return reply;
}

Json DevService::Channels() const
{
    // Indexed in step with kClientTypes; a client type added there without a name here would make
    // the loop read past the end.
    static const char* const kNames[] = {"桌面客户端", "网页客户端"};
    Json channels = Json::array();
    for (size_t i = 0; i < sizeof kClientTypes / sizeof kClientTypes[0]; ++i)
    {
        Json channel = Json::object();
        channel["id"] = kClientTypes[i];
        channel["name"] = kNames[i];
        channels.push_back(std::move(channel));
    }
    Json reply = ServiceReply::Ok();
    reply["data"] = std::move(channels);
    return reply;
}

// Returns null when the token is accepted, otherwise the refusal to send. A missing header reads
// as an empty string, so both cases get kTokenRequired.
Json DevService::CheckToken(const httplib::Request& req, const std::string& strClientType) const
{
    const std::string strToken = req.get_header_value("Token");
    if (strToken.empty())
        return ServiceReply::Refusal(kTokenRequired);
    switch (m_tokens.Verify(strToken, kSerid, strClientType))
    {
    case TokenStore::Check::Valid:
        return Json();
    case TokenStore::Check::OtherClientType:
        return ServiceReply::Refusal(kClientTypeMisMatch);
    case TokenStore::Check::Expired:
        return ServiceReply::Refusal(kRequireTokenValidation);
    case TokenStore::Check::Unknown:
        // Leaves the switch for the shared kTokenInvalid below, which also gives the function a
        // result for a value without a case.
        break;
    }
    return ServiceReply::Refusal(kTokenInvalid);
}

Json DevService::Login(const std::string& strClientType, const std::string& strBody)
{
    Json body;
    Json refusal;
    if (!RequestParser::Object(strBody, body, refusal))
        return refusal;
    const auto it = body.find("clientIp");
    // A missing clientIp and one that is not text get the same refusal; an empty text passes.
    if (it == body.end() || !it->is_string())
        return ServiceReply::Refusal(kParamListFormatError, "缺少文本字段 clientIp");
    std::string strToken;
    if (!m_tokens.Issue(kSerid, strClientType, strToken))
        return Json();
    Json reply = ServiceReply::Ok();
    reply["token"] = strToken;
    reply["expiresIn"] = static_cast<long long>(m_tokens.Ttl().count());
    return reply;
}

// The caller has already checked the token and the operation name. Parsing failures return the
// parser's refusal before the database is touched.
Json DevService::Operation(const std::string& strOperation, const std::string& strBody)
{
    Json body;
    Json refusal;
    if (!RequestParser::Object(strBody, body, refusal))
        return refusal;
    if (strOperation == "Batch" || strOperation == "BatchTransaction")
    {
        std::vector<StatementRequest> requests;
        if (!RequestParser::Batch(body, requests, refusal))
            return refusal;
        return m_db.RunBatch(requests, strOperation == "BatchTransaction");
    }
    StatementRequest request;
    if (strOperation == "Procedure")
    {
        if (!RequestParser::Procedure(body, request, refusal))
            return refusal;
        // The mask does not restrict a procedure; the kind it is registered with does.
        return m_db.Run(request, kKindAnyData);
    }
    if (!RequestParser::Statement(body, request, refusal))
        return refusal;
    // Allows just the kind named in the path, so a DELETE sent to Select is refused by
    // Database::Execute before it runs.
    return m_db.Run(request, SqlText::KindFromName(strOperation));
}
} // namespace devservice
