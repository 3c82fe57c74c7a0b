#include "chttpinterface.h"

#include "envelope.h"
#include "fileaccess.h"
#include "lasterror.h"
#include "netaccess.h"
#include "vesperapi.h"

#include <QDebug>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

#include <cstring>
#include <functional>

namespace
{
enum enDBOperatorType
{
    EDBOT_Select = 1,
    EDBOT_Update = 2,
    EDBOT_Delete = 3,
    EDBOT_Insert = 4,
    EDBOT_Procedure = 5,
    EDBOT_Batch = 6,
    EDBOT_BatchTransaction = 7
};

// Answers hold customer rows: they reach Qt's message stream only when a developer turns
// this category's debug output on ("quillon.reply.debug=true").
Q_LOGGING_CATEGORY(lcReply, "quillon.reply", QtWarningMsg)

inline QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Records a failure found before any exchange: empty fallback, status 200.
int Fail(const char* strMessage, int nCode)
{
    return LastError::SetErrorInfo(U(strMessage), nCode, QString(), 200);
}

// A completed exchange that is not OK. A status other than 200 without a network
// error (204, 201, a redirection) must not look like success, so it records ERV_FAIL.
int FailNotOK(const stNAMReply& reply, const char* strFailText)
{
    const int nCode = reply.err != QNetworkReply::NoError ? static_cast<int>(reply.err) : ERV_FAIL;
    return LastError::SetErrorInfo(reply.errString, nCode, U(strFailText), reply.statusCode);
}

bool ContainsControlChar(const QString& str)
{
    for (const QChar ch : str)
    {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Raw header values go out as they are, so CR LF in a token would add headers.
int CheckTokenChars(const QString& strToken)
{
    if (ContainsControlChar(strToken))
        return Fail("传入token含有非法字符!", ERV_PARAM_ERROR);
    return ERV_SUCC;
}

// Qt resolves or drops dot segments before sending, so such an identifier would reach
// another endpoint (with the token): refused like the other bad arguments.
int CheckIdentifiers(const QString& strSerid, const QString& strClientType = QString())
{
    if (!CHttpInterface::IsUsableSegment(strSerid))
        return Fail("传入服务id非法!", ERV_PARAM_ERROR);
    if (!CHttpInterface::IsUsableSegment(strClientType))
        return Fail("传入客户端类型非法!", ERV_PARAM_ERROR);
    return ERV_SUCC;
}

void CopyBytes(char* pBuffer, const QByteArray& bytes)
{
    if (!bytes.isEmpty())
        std::memcpy(pBuffer, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A fixed line; like LogLine, built only when a log library takes it.
void LogText(int nLevel, const char* strText)
{
    if (CVesperApi::IsLogging())
        CVesperApi::DoWriteLog(nLevel, U(strText));
}

void LogLine(int nLevel, const char* strFormat, const QString& strArg)
{
    if (CVesperApi::IsLogging())
        CVesperApi::DoWriteLog(nLevel, U(strFormat).arg(strArg));
}

// An address in a log line never shows the password of its user-info part.
void LogAddress(int nLevel, const char* strFormat, const QString& strAddress)
{
    if (CVesperApi::IsLogging())
        CVesperApi::DoWriteLog(nLevel, U(strFormat).arg(FileAccess::AddressWithoutPassword(strAddress)));
}

// The token's value in a login answer never reaches the log.
QString MaskToken(const QString& strAnswer, const stEnvelope& envelope)
{
    static const QRegularExpression tokenValue(
        QStringLiteral("(\"token\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)"));
    QString masked = strAnswer;
    masked.replace(tokenValue, QStringLiteral("\\1\"******\""));
    if (envelope.hasToken && !envelope.token.isEmpty() && masked.contains(envelope.token))
        return QStringLiteral("{\"token\":\"******\"}");
    return masked;
}
} // namespace

struct CHttpInterface::QueryTexts
{
    const char* addressLine;
    const char* timeout;
    const char* failText;
    const char* tooSmall;
    const char* success;
};

struct CHttpInterface::OperationTexts
{
    const char* addressLine;
    const char* paramLine;
    const char* success;
    bool answerToDebugStream;
};

// The exchange of a database operation: the byte form or the progress form of NetAccess.
class CHttpInterface::Transport
{
public:
    std::function<bool(stNAMReply&, const QString&, const QByteArray&, const QString&, int)> access;
};

CHttpInterface::CHttpInterface(QObject* parent) : QObject(parent), m_ntimeout(10000), m_bInit(false)
{
    CVesperApi::DoWriteLog(ELT_Log_Debug, U("启动：超时时间默认10秒"));
}

CHttpInterface::~CHttpInterface() = default;

int CHttpInterface::SetHttpTimeOut(int nTimeout)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ntimeout = nTimeout;
    }
    if (nTimeout > 0)
        LogLine(ELT_Log_Common, "设置超时时间(单位毫秒)：%1", QString::number(nTimeout));
    else
        LogLine(ELT_Log_Common, "设置超时时间(单位毫秒)：%1，小于等于零表示不配置超时",
                QString::number(nTimeout));
    return nTimeout;
}

CHttpInterface::Binding CHttpInterface::Current() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return Binding{m_strurl, m_ntimeout, m_bInit};
}

int CHttpInterface::SetDBUrl(QString strurl)
{
    if (strurl.trimmed().isEmpty())
        return Fail("初始化失败，传入服务地址为空!", ERV_URL_EMPTY_ERROR);
    LogAddress(ELT_Log_Common, "初始化服务地址：%1", strurl);
    if (!strurl.endsWith(QLatin1Char('/')))
        strurl += QLatin1Char('/');
    const QString strurlEx = strurl + QStringLiteral("getserverlist");
    LogAddress(ELT_Log_Debug, "调试地址：%1", strurlEx);

    stNAMReply reply;
    if (!NetAccess::Access(reply, Get, strurlEx, QJsonObject(), QString(), Current().ntimeout, true))
        return Fail("初始化失败，连接超时!", ERV_TIMEOUT_ERROR);
    if (!reply.IsOK())
        return FailNotOK(reply, "初始化失败");
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bInit = true;
        m_strurl = strurl;
    }
    LogAddress(ELT_Log_Common, "初始化成功：%1", strurl);
    return ERV_SUCC;
}

QString CHttpInterface::Segment(const QString& strPart)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(strPart));
}

bool CHttpInterface::IsUsableSegment(const QString& strPart)
{
    // Asks Qt's own path normalisation, which its HTTP layer applies to every request.
    const QString strProbe = QStringLiteral("http://h/a/") + Segment(strPart) + QStringLiteral("/b");
    return QUrl(strProbe, QUrl::TolerantMode).toEncoded(QUrl::NormalizePathSegments) == strProbe.toLatin1();
}

QString CHttpInterface::OperationPath(int nOperatorType)
{
    switch (nOperatorType)
    {
    case EDBOT_Update:
        return QStringLiteral("/Update");
    case EDBOT_Delete:
        return QStringLiteral("/Delete");
    case EDBOT_Insert:
        return QStringLiteral("/Insert");
    case EDBOT_Procedure:
        return QStringLiteral("/Procedure");
    case EDBOT_Batch:
        return QStringLiteral("/Batch");
    case EDBOT_BatchTransaction:
        return QStringLiteral("/BatchTransaction");
    case EDBOT_Select:
    default:
        return QStringLiteral("/Select");
    }
}

int CHttpInterface::RunQuery(const QueryTexts& texts, const QString& strUrl, const QString& strToken,
                             int nTimeout, char* pBuffer, int nSize)
{
    if (const int nCode = CheckTokenChars(strToken))
        return nCode;
    LogAddress(ELT_Log_Common, texts.addressLine, strUrl);

    stNAMReply reply;
    if (!NetAccess::Access(reply, Get, strUrl, QJsonObject(), strToken, nTimeout, true))
        return Fail(texts.timeout, ERV_TIMEOUT_ERROR);
    if (!reply.IsOK())
        return FailNotOK(reply, texts.failText);
    const int n = reply.bytes.size();
    if (nSize <= n)
    {
        return LastError::SetErrorInfo(U(texts.tooSmall).arg(QString::number(nSize), QString::number(n)),
                                       ERV_PARAM_SIZE_ERROR, QString(), 200);
    }
    CopyBytes(pBuffer, reply.bytes);
    LogText(ELT_Log_Common, texts.success);
    return ERV_SUCC;
}

int CHttpInterface::GetSerList(char* plist, int nsize)
{
    static const QueryTexts texts{"获取服务参数：%1", "获取服务失败，连接超时!", "获取服务失败",
                                  "获取服务失败，内存地址太小(%1<=%2)!", "获取服务成功"};
    const Binding bound = Current();
    if (!bound.bInit)
        return Fail("获取服务失败，未初始化服务地址!", ERV_URL_EMPTY_ERROR);
    if (!plist || nsize < 16)
        return Fail("获取服务失败，内存地址小于16!", ERV_PARAM_SIZE_ERROR);
    return RunQuery(texts, bound.strurl + QStringLiteral("getserverlist"), QString(), bound.ntimeout, plist,
                    nsize);
}

int CHttpInterface::GetServerInfo(const char* pSerid, const char* pszUserToken, char* pServerInfo, int nSize)
{
    static const QueryTexts texts{"获取服务信息参数：%1", "获取服务信息失败，连接超时!", "获取服务信息失败",
                                  "获取频道失败，内存地址太小(%1<=%2)!", "获取服务信息成功"};
    const Binding bound = Current();
    if (!bound.bInit)
        return Fail("获取服务端信息失败，未初始化服务地址!", ERV_URL_EMPTY_ERROR);
    if (!pSerid || !pszUserToken || !pServerInfo || nSize <= 0)
        return Fail("获取服务端信息失败，参数无效!", ERV_PARAM_ERROR);
    const QString strSerid = QString::fromUtf8(pSerid);
    const QString strToken = QString::fromUtf8(pszUserToken);
    if (const int nCode = CheckIdentifiers(strSerid))
        return nCode;
    return RunQuery(texts, bound.strurl + Segment(strSerid) + QStringLiteral("/info"), strToken,
                    bound.ntimeout, pServerInfo, nSize);
}

int CHttpInterface::GetChannelList(QString strSerid, char* plist, int nsize)
{
    static const QueryTexts texts{"获取频道参数：%1", "获取频道失败，连接超时!", "获取频道失败",
                                  "获取频道失败，内存地址太小(%1<=%2)!", "获取频道成功"};
    const Binding bound = Current();
    if (!bound.bInit)
        return Fail("获取频道失败，未初始化服务地址!", ERV_URL_EMPTY_ERROR);
    if (strSerid.trimmed().isEmpty())
        return Fail("获取频道失败，传入服务id为空!", ERV_PARAM_ERROR);
    if (!plist || nsize < 16)
        return Fail("获取频道失败，内存地址小于16!", ERV_PARAM_SIZE_ERROR);
    if (const int nCode = CheckIdentifiers(strSerid))
        return nCode;
    return RunQuery(texts, bound.strurl + Segment(strSerid) + QStringLiteral("/getchannels"), QString(),
                    bound.ntimeout, plist, nsize);
}

int CHttpInterface::GetDBInfo(QString strSerid, QString strtoken, char* pDBInfo, int nsize)
{
    static const QueryTexts texts{"获取数据库信息参数：%1", "获取数据库信息失败，连接超时!", "获取数据库信息失败",
                                  "获取数据库信息失败，内存地址太小(%1<=%2)!", "获取数据库信息成功"};
    if (strSerid.trimmed().isEmpty())
        return Fail("传入服务id为空!", ERV_PARAM_ERROR);
    if (strtoken.trimmed().isEmpty())
        return Fail("传入token为空!", ERV_PARAM_ERROR);
    const Binding bound = Current();
    if (!bound.bInit)
        return Fail("获取数据库信息失败，未初始化服务地址!", ERV_URL_EMPTY_ERROR);
    if (!pDBInfo || nsize < 16)
        return Fail("获取数据库信息失败，内存地址小于16!", ERV_PARAM_SIZE_ERROR);
    if (const int nCode = CheckIdentifiers(strSerid))
        return nCode;
    return RunQuery(texts, bound.strurl + Segment(strSerid) + QStringLiteral("/info/"), strtoken,
                    bound.ntimeout, pDBInfo, nsize);
}

int CHttpInterface::Login(QString strLocalIP, QString strSerid, QString strtype, char* pszUserToken, int nsize)
{
    if (strLocalIP.isEmpty())
        strLocalIP = QStringLiteral("127.0.0.1");
    const Binding bound = Current();
    if (!bound.bInit)
        return Fail("登录失败，未初始化服务地址!", ERV_URL_EMPTY_ERROR);
    if (strSerid.trimmed().isEmpty())
        return Fail("登录失败，传入服务id为空!", ERV_PARAM_ERROR);
    if (strtype.trimmed().isEmpty())
        return Fail("登录失败，传入客户端类型为空!", ERV_PARAM_ERROR);
    if (!pszUserToken || nsize < 16)
        return Fail("登录失败，内存地址小于16!", ERV_PARAM_SIZE_ERROR);
    if (const int nCode = CheckIdentifiers(strSerid, strtype))
        return nCode;

    QJsonObject params;
    params.insert(QStringLiteral("clientIp"), strLocalIP);
    if (CVesperApi::IsLogging())
        CVesperApi::DoWriteLog(ELT_Log_Common, U("登录参数：服务ID:%1 IP:%2").arg(strSerid, strLocalIP));
    const QString strUrl =
        bound.strurl + Segment(strSerid) + QLatin1Char('/') + Segment(strtype) + QStringLiteral("/login");

    stNAMReply reply;
    if (!NetAccess::Access(reply, Post, strUrl, params, QString(), bound.ntimeout, true))
        return Fail("登录失败，连接超时!", ERV_TIMEOUT_ERROR);
    if (!reply.IsOK())
        return FailNotOK(reply, "登录失败");

    const stEnvelope envelope = Envelope::Judge(reply.bytes);
    if (CVesperApi::IsLogging())
        LogLine(ELT_Log_Debug, "登录返回token: %1", MaskToken(QString::fromUtf8(reply.bytes), envelope));
    if (envelope.verdict == stEnvelope::ParseError)
        return Fail("登录失败，解析json文件错误！", ERV_JSON_ERROR);
    if (envelope.verdict == stEnvelope::NotObject)
        return Fail("登录失败，解析json对象错误！", ERV_JSON_OBJECT_ERROR);
    if (envelope.hasToken)
    {
        // Latin-1 as agreed with the service; a token beyond Latin-1 goes out as UTF-8,
        // so that the host hands back the same text on its next call.
        bool bLatin1 = true;
        for (const QChar ch : envelope.token)
            bLatin1 = bLatin1 && ch.unicode() <= 0xff;
        const QByteArray bytes = bLatin1 ? envelope.token.toLatin1() : envelope.token.toUtf8();
        const int n = bytes.size();
        if (nsize > n)
        {
            CopyBytes(pszUserToken, bytes);
            LogText(ELT_Log_Common, "登录成功");
            return ERV_SUCC;
        }
        return LastError::SetErrorInfo(U("登陆失败，内存地址太小(%1<=%2)!").arg(QString::number(nsize), QString::number(n)),
                                       ERV_PARAM_SIZE_ERROR, QString(), 200);
    }
    if (envelope.hasCode)
    {
        if (envelope.code != 0)
            return LastError::SetErrorInfo(envelope.message, envelope.code, U("登录失败"), 200);
        LogText(ELT_Log_Error, "登录失败");
        return ERV_FAIL;
    }
    return Fail("登录失败，解析json文件错误！返回没有code字段", ERV_JSON_NOCODE_ERROR);
}

int CHttpInterface::RunOperation(const OperationTexts& texts, const QString& strSerid,
                                 const QString& strClientType, const QString& strtoken, int nOperatorType,
                                 const char* strParamXml, char* strRetXml, int nSize, const Transport& transport)
{
    if (strSerid.trimmed().isEmpty())
        return Fail("传入服务id为空!", ERV_PARAM_ERROR);
    if (strClientType.trimmed().isEmpty())
        return Fail("传入客户端类型为空!", ERV_PARAM_ERROR);
    if (strtoken.trimmed().isEmpty())
        return Fail("传入token为空!", ERV_PARAM_ERROR);
    if (!strParamXml || !strRetXml || nSize < 16)
        return Fail("内存地址小于16!", ERV_PARAM_SIZE_ERROR);
    const Binding bound = Current();
    if (!bound.bInit)
        return Fail("服务调用失败，未初始化服务地址!", ERV_URL_EMPTY_ERROR);
    if (const int nCode = CheckTokenChars(strtoken))
        return nCode;
    if (const int nCode = CheckIdentifiers(strSerid, strClientType))
        return nCode;

    const QString strserurl = bound.strurl + Segment(strSerid) + QLatin1Char('/') + Segment(strClientType) +
                              OperationPath(nOperatorType);
    LogAddress(ELT_Log_Debug, texts.addressLine, strserurl);
    const QByteArray post_params(strParamXml, static_cast<int>(std::strlen(strParamXml)));

    stNAMReply reply;
    if (!transport.access(reply, strserurl, post_params, strtoken, bound.ntimeout))
        return Fail("服务调用失败，连接超时!", ERV_TIMEOUT_ERROR);
    if (!reply.IsOK())
        return FailNotOK(reply, "服务调用失败");

    const int nBuffer = reply.bytes.size();
    if (texts.answerToDebugStream)
        qCDebug(lcReply).noquote() << QString::fromUtf8(reply.bytes);
    else
        LogLine(ELT_Log_Debug, "返回值: %1", CVesperApi::IsLogging() ? QString::fromUtf8(reply.bytes) : QString());

    const stEnvelope envelope = Envelope::Judge(reply.bytes);
    const bool bFailed = envelope.verdict != stEnvelope::Object || !envelope.hasCode || envelope.code != 0 ||
                         nBuffer >= nSize;
    if (bFailed && CVesperApi::IsLogging())
    {
        LogAddress(ELT_Log_Common, texts.addressLine, strserurl);
        LogLine(ELT_Log_Common, texts.paramLine, QString::fromUtf8(post_params));
    }
    if (envelope.verdict == stEnvelope::ParseError)
        return Fail("解析json文件错误！", ERV_JSON_ERROR);
    if (envelope.verdict == stEnvelope::NotObject)
        return Fail("解析json对象错误！", ERV_JSON_OBJECT_ERROR);
    if (!envelope.hasCode)
        return Fail("解析json文件错误！返回没有code字段", ERV_JSON_NOCODE_ERROR);
    if (envelope.code != 0)
        return LastError::SetErrorInfo(envelope.message, envelope.code, U("服务调用失败"), 200);
    if (nBuffer >= nSize)
        return Fail("服务调用失败，缓存太小!", ERV_PARAM_SIZE_ERROR);

    CopyBytes(strRetXml, reply.bytes);
    LogText(ELT_Log_Debug, texts.success);
    return ERV_SUCC;
}

int CHttpInterface::DBDoInterface(QString strSerid, QString strClientType, QString strtoken, int nOperatorType,
                                  const char* strParamXml, char* strRetXml, int nSize, bool sync)
{
    static const OperationTexts texts{"DBDoInterface地址: %1", "DBDoInterface参数: %1", "DBDoInterface成功", false};
    Transport transport;
    transport.access = [sync](stNAMReply& reply, const QString& url, const QByteArray& body, const QString& token,
                              int timeout) { return NetAccess::Access(reply, Post, url, body, token, timeout, sync); };
    return RunOperation(texts, strSerid, strClientType, strtoken, nOperatorType, strParamXml, strRetXml, nSize,
                        transport);
}

int CHttpInterface::DBDoProgressInterface(QString strSerid, QString strClientType, QString strtoken,
                                          int nOperatorType, const char* strParamXml, char* strRetXml, int nSize,
                                          QWidget* progress, FunShowProgress showprogress)
{
    static const OperationTexts texts{"DBDoProgressInterface地址: %1", "DBDoProgressInterface参数: %1",
                                      "DBDoProgressInterface成功", true};
    Transport transport;
    transport.access = [progress, showprogress](stNAMReply& reply, const QString& url, const QByteArray& body,
                                                const QString& token, int timeout) {
        return NetAccess::Access(reply, Post, url, body, token, timeout, progress, showprogress);
    };
    return RunOperation(texts, strSerid, strClientType, strtoken, nOperatorType, strParamXml, strRetXml, nSize,
                        transport);
}
