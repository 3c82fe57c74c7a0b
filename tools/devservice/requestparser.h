#ifndef QUILLON_DEVSERVICE_REQUESTPARSER_H
#define QUILLON_DEVSERVICE_REQUESTPARSER_H

#include "servicereply.h"

#include <string>
#include <vector>

namespace devservice
{
// One statement to run: SQL text, or the name of a registered procedure, with its parameters.
struct StatementRequest
{
    std::string sql;
    std::string procedure; // set when this runs a registered statement
    Json params = Json::array();

    bool IsProcedure() const { return !procedure.empty(); }
};

// Reads request bodies. Each reader returns false with the refusal to send when the
// request is not of its form.
class RequestParser
{
public:
    // The body must be one JSON object.
    static bool Object(const std::string& strBody, Json& object, Json& refusal);
    // {"sql": "...", "params": [...]}
    static bool Statement(const Json& object, StatementRequest& request, Json& refusal);
    // {"name": "...", "params": [...]}
    static bool Procedure(const Json& object, StatementRequest& request, Json& refusal);
    // {"statements": [entry, ...]}, each entry a statement or a procedure call.
    static bool Batch(const Json& object, std::vector<StatementRequest>& requests, Json& refusal);

private:
    static bool Params(const Json& object, StatementRequest& request, Json& refusal);
};
} // namespace devservice

#endif
