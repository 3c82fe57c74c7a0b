#ifndef QUILLON_DEVSERVICE_SERVICEREPLY_H
#define QUILLON_DEVSERVICE_SERVICEREPLY_H

#include <nlohmann/json.hpp>

#include <string>

namespace devservice
{
using Json = nlohmann::ordered_json;

// The service's own refusal codes, as the library knows them.
enum ServiceCode
{
    kOk = 0,
    kDbServerNotFound = 1005,
    kTokenRequired = 1006,
    kTokenInvalid = 1007,
    kModelError = 1008,
    kOpNameRequired = 1009,
    kOpNameInvalid = 1010,
    kParamListFormatError = 1011,
    kEnumParseError = 1012,
    kClientTypeMisMatch = 1013,
    kRequireTokenValidation = 1015
};

// Builds the answer envelopes: {"code":0,...} or {"code":N,"message":"..."}.
class ServiceReply
{
public:
    static Json Ok();
    // The code's fixed text, followed by the detail when there is one.
    static Json Refusal(int nCode, const std::string& strDetail = std::string());
    // An SQL failure carries the database's own text unchanged.
    static Json SqlError(const std::string& strDatabaseText);
    static std::string FixedMessage(int nCode);
    static int CodeOf(const Json& reply);
    // Compact UTF-8; invalid UTF-8 coming out of the database is replaced, never thrown on.
    static std::string Text(const Json& reply);
};
} // namespace devservice

#endif
