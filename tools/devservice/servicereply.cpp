/*
 * Builds the JSON answers and turns them into text. Refusal and SqlError share one shape, a code
 * with a message, but Refusal leads with the fixed text of its code while SqlError always uses
 * kModelError and passes on the text it is given.
 */
#include "servicereply.h"

namespace devservice
{
Json ServiceReply::Ok()
{
    Json reply = Json::object();
    reply["code"] = kOk;
    return reply;
}

std::string ServiceReply::FixedMessage(int nCode)
{
    switch (nCode)
    {
    case kDbServerNotFound:
        return "数据库不存在";
    case kTokenRequired:
        return "票据不能为空";
    case kTokenInvalid:
        return "票据非法";
    case kModelError:
        return "数据库操作失败";
    case kOpNameRequired:
        return "业务名称不能为空";
    case kOpNameInvalid:
        return "业务名称非法";
    case kParamListFormatError:
        return "参数格式错误";
    case kEnumParseError:
        return "客户端类型错误";
    case kClientTypeMisMatch:
        return "票据和客户端类型不匹配";
    case kRequireTokenValidation:
        return "票据过期";
    // Any code without a text of its own, kOk included, ends up here.
    default:
        return "服务访问失败";
    }
}

Json ServiceReply::Refusal(int nCode, const std::string& strDetail)
{
    Json reply = Json::object();
    reply["code"] = nCode;
    reply["message"] = strDetail.empty() ? FixedMessage(nCode) : FixedMessage(nCode) + "：" + strDetail;
    return reply;
}

Json ServiceReply::SqlError(const std::string& strDatabaseText)
{
    Json reply = Json::object();
    reply["code"] = kModelError;
    reply["message"] = strDatabaseText;
    return reply;
}

int ServiceReply::CodeOf(const Json& reply)
{
    const auto it = reply.find("code");
    // A missing or non-integer code gives -1, which can't be mistaken for kOk.
    return (it != reply.end() && it->is_number_integer()) ? it->get<int>() : -1;
}

std::string ServiceReply::Text(const Json& reply)
{
    // An indent of -1 keeps the reply on one line, and false leaves non-ASCII text unescaped.
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}
} // namespace devservice
