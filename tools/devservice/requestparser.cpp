/*
 * Turns a request body into StatementRequest values or into the refusal to send back. Object comes
 * first and yields the JSON object that Statement, Procedure and Batch read; Batch passes its
 * entries on to the other two, which both finish in Params. A reader stops at the first defect, so
 * its output is complete only when it returned true.
 */
#include "requestparser.h"

namespace devservice
{
bool RequestParser::Object(const std::string& strBody, Json& object, Json& refusal)
{
    // The false turns exceptions off: a syntax error gives a discarded value, tested next.
    object = Json::parse(strBody, nullptr, false);
    if (object.is_discarded() || !object.is_object())
    {
        refusal = ServiceReply::Refusal(kParamListFormatError, "请求体必须是一个 JSON 对象");
        return false;
    }
    return true;
}

bool RequestParser::Params(const Json& object, StatementRequest& request, Json& refusal)
{
    const auto it = object.find("params");
    // Missing and null both mean no parameters, stored as an empty array so that params is an
    // array after every success.
    if (it == object.end() || it->is_null())
    {
        request.params = Json::array();
        return true;
    }
    if (!it->is_array())
    {
        refusal = ServiceReply::Refusal(kParamListFormatError, "params 必须是数组");
        return false;
    }
    request.params = *it;
    return true;
}

bool RequestParser::Statement(const Json& object, StatementRequest& request, Json& refusal)
{
    const auto it = object.find("sql");
    if (it == object.end() || !it->is_string())
    {
        refusal = ServiceReply::Refusal(kParamListFormatError, "缺少文本字段 sql");
        return false;
    }
    request.sql = it->get<std::string>();
    // Clears the other kind's field; a name left in a reused request would make IsProcedure true.
    request.procedure.clear();
    if (request.sql.find('\0') != std::string::npos)
    {
        refusal = ServiceReply::Refusal(kParamListFormatError, "sql 含有 NUL 字符");
        return false;
    }
    return Params(object, request, refusal);
}

bool RequestParser::Procedure(const Json& object, StatementRequest& request, Json& refusal)
{
    const auto it = object.find("name");
    if (it != object.end() && !it->is_string() && !it->is_null())
    {
        refusal = ServiceReply::Refusal(kParamListFormatError, "name 必须是文本");
        return false;
    }
    // Only text can reach get_ref here, which throws on a type mismatch.
    if (it == object.end() || it->is_null() || it->get_ref<const std::string&>().empty())
    {
        refusal = ServiceReply::Refusal(kOpNameRequired);
        return false;
    }
    request.procedure = it->get<std::string>();
    request.sql.clear();
    return Params(object, request, refusal);
}

bool RequestParser::Batch(const Json& object, std::vector<StatementRequest>& requests, Json& refusal)
{
    const auto it = object.find("statements");
    if (it == object.end() || !it->is_array())
    {
        refusal = ServiceReply::Refusal(kParamListFormatError, "缺少数组字段 statements");
        return false;
    }
    // An empty array is accepted and yields no requests. After a refusal, the entries read before
    // the bad one remain.
    requests.clear();
    for (size_t i = 0; i < it->size(); ++i)
    {
        const Json& entry = (*it)[i];
        const std::string strWhere = "第 " + std::to_string(i + 1) + " 条语句：";
        if (!entry.is_object())
        {
            refusal = ServiceReply::Refusal(kParamListFormatError, strWhere + "必须是 JSON 对象");
            return false;
        }
        StatementRequest request;
        // The presence of "name" decides, even when it is null, so an entry with both "name" and
        // "sql" counts as a procedure call.
        const bool bOk = entry.contains("name") ? Procedure(entry, request, refusal)
                                                : Statement(entry, request, refusal);
        if (!bOk)
        {
            // Name the entry in the text; the code stays the entry's own.
            refusal["message"] = strWhere + refusal["message"].get<std::string>();
            return false;
        }
        requests.push_back(std::move(request));
    }
    return true;
}
} // namespace devservice
