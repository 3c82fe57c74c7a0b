/*
 * Keeps the code and message of the failure recorded last, one pair for the whole process, and
 * copies them to the host on request. Recording logs the raw text, chooses the message to keep and
 * replaces the pair under the mutex. Reading copies the pair under the same mutex and does its
 * checks on that copy, so code and message come from the same recording. Reading does not clear
 * the pair.
 */
#include "lasterror.h"

#include "callerdata.h"
#include "messages.h"
#include "resultcodes.h"

namespace
{
// The store's own lines; the messages it hands out are GetErrorMsg's.
enum class Msg
{
    Recorded,
    Converted,
    Nothing,
    NullPointer,
    TooSmall,
};

const char* Text(Msg m)
{
    switch (m)
    {
    case Msg::Recorded:
        return "错误码：%1，StatusCode: %2，%3";
    case Msg::Converted:
        return "错误信息转换为：%1";
    case Msg::Nothing:
        return "GetLastError：没有错误信息";
    case Msg::NullPointer:
        return "GetLastError：指针参数为NULL";
    case Msg::TooSmall:
        return "GetLastError：参数缓存太小";
    }
    return "";
}

} // namespace

std::mutex LastError::sm_mutex;
int LastError::m_nerror = -1;
QString LastError::m_strerror;

// Returns nError unchanged, so a caller can record and return in one statement. With an empty
// strDefault the raw strerror is stored and the code's fixed text is not looked up.
int LastError::SetErrorInfo(const QString& strerror, int nError, const QString& strDefault, int statusCode)
{
    LogErrorInfo(strerror, nError, statusCode);
    // Built before taking the lock, so that nothing but the two assignments runs under it.
    const QString strMessage = strDefault.isEmpty() ? strerror : GetErrorMsg(strerror, nError, strDefault);
    {
        const std::lock_guard<std::mutex> lock(sm_mutex);
        m_nerror = nError;
        m_strerror = strMessage;
    }
    if (!strDefault.isEmpty())
        CVesperApi::Log(ELT_Log_Error, [&]() { return Message(Msg::Converted).arg(strMessage); });
    return nError;
}

void LastError::LogErrorInfo(const QString& strerror, int nError, int statusCode)
{
    CVesperApi::Log(
        ELT_Log_Error,
        [&]() {
            // One arg call with three texts fills the places in a single pass; with chained calls
            // a "%2" inside strerror could be taken for a place.
            return Message(Msg::Recorded).arg(QString::number(nError), QString::number(statusCode), strerror);
        });
}

QString LastError::GetErrorMsg(const QString& strerror, int nError, const QString& strDefault)
{
    switch (nError)
    {
    case EEE_UserNotFound:
    case EEE_PasswordMismatch:
    case EEE_PasswordRequired:
        return QString::fromUtf8("用户或密码有误，登录失败!");
    // These codes keep the incoming text even when it is empty, and GetLastError then finds no
    // message.
    case EEE_UserIsLocked:
    case EEE_ModelError:
        return strerror;
    case EEE_DbServerNotFound:
        return QString::fromUtf8("数据库不存在");
    case EEE_TokenRequired:
        return QString::fromUtf8("票据不能为空");
    case EEE_TokenInvalid:
        return QString::fromUtf8("票据非法");
    case EEE_OpNameRequired:
        return QString::fromUtf8("业务名称不能为空");
    case EEE_OpNameInvalid:
        return QString::fromUtf8("业务名称非法");
    case EEE_ParamListFormatError:
        return QString::fromUtf8("参数格式错误");
    case EEE_EnumParseError:
        return QString::fromUtf8("客户端类型错误");
    case EEE_ClientTypeMisMatch:
        return QString::fromUtf8("票据和客户端类型不匹配");
    case EEE_ClientTypeForbidden:
        return QString::fromUtf8("客户端类型不匹配");
    case EEE_RequireTokenValidation:
        return QString::fromUtf8("票据过期");
    case EEE_OnlyAdminUserLogin:
        return QString::fromUtf8("仅仅管理员可以登录");
    default:
        return strDefault.isEmpty() ? QString::fromUtf8("服务访问失败") : strDefault;
    }
}

int LastError::GetLastError(char* pErro, int nLen, int* nErrorCode)
{
    int nCode = 0;
    QString strMessage;
    {
        const std::lock_guard<std::mutex> lock(sm_mutex);
        nCode = m_nerror;
        strMessage = m_strerror;
    }
    // The message decides, not the code: a failure recorded with an empty text also ends here.
    if (strMessage.isEmpty())
    {
        LogMessage(ELT_Log_Error, Msg::Nothing);
        return ERV_FAIL;
    }
    // A null buffer is refused like a null code pointer: nothing may be written through it.
    if (!nErrorCode || !pErro)
    {
        LogMessage(ELT_Log_Error, Msg::NullPointer);
        return ERV_FAIL;
    }
    // The message may fill the buffer to its last byte.
    if (!CallerData::CopyOut(strMessage.toUtf8(), pErro, nLen, CallerData::FillsBuffer))
    {
        // nLen counts UTF-8 bytes: "票据非法" is 4 characters but needs 12. *nErrorCode is still
        // untouched here.
        LogMessage(ELT_Log_Error, Msg::TooSmall);
        return ERV_FAIL;
    }
    *nErrorCode = nCode;
    return ERV_SUCC;
}
