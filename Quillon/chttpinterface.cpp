#include "chttpinterface.h"

#include "answerline.h"
#include "callerdata.h"
#include "envelope.h"
#include "lasterror.h"
#include "messages.h"
#include "netaccess.h"
#include "redaction.h"
#include "resultcodes.h"
#include "vesperapi.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>

#include <cstring>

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

// Every text of the service client. Callers compare them byte for byte, the odd ones too.
enum class Msg
{
    Started,
    TimeoutSet,
    TimeoutSetNone,
    TokenChars,
    SeridInvalid,
    ClientTypeInvalid,
    SeridEmpty,
    ClientTypeEmpty,
    TokenEmpty,
    BufferUnder16,
    InitUrlEmpty,
    InitAddress,
    InitDebugAddress,
    InitTimeout,
    InitFailed,
    InitDone,
    ListAddress,
    ListTimeout,
    ListFailed,
    ListTooSmall,
    ListDone,
    ListUnbound,
    ListBufferUnder16,
    InfoAddress,
    InfoTimeout,
    InfoFailed,
    InfoTooSmall,
    InfoDone,
    InfoUnbound,
    InfoBadArguments,
    ChannelAddress,
    ChannelTimeout,
    ChannelFailed,
    ChannelTooSmall,
    ChannelDone,
    ChannelUnbound,
    ChannelSeridEmpty,
    ChannelBufferUnder16,
    DBInfoAddress,
    DBInfoTimeout,
    DBInfoFailed,
    DBInfoTooSmall,
    DBInfoDone,
    DBInfoUnbound,
    DBInfoBufferUnder16,
    LoginUnbound,
    LoginSeridEmpty,
    LoginTypeEmpty,
    LoginBufferUnder16,
    LoginParams,
    LoginTimeout,
    LoginFailed,
    LoginToken,
    LoginParseError,
    LoginNotObject,
    LoginNoCode,
    LoginTooSmall,
    LoginDone,
    CallUnbound,
    CallTimeout,
    CallFailed,
    CallAnswer,
    CallParseError,
    CallNotObject,
    CallNoCode,
    CallTooSmall,
    DoAddress,
    DoParams,
    DoDone,
    ProgressAddress,
    ProgressParams,
    ProgressDone,
};

const char* Text(Msg m)
{
    switch (m)
    {
    case Msg::Started:
        return "启动：超时时间默认10秒";
    case Msg::TimeoutSet:
        return "设置超时时间(单位毫秒)：%1";
    case Msg::TimeoutSetNone:
        return "设置超时时间(单位毫秒)：%1，小于等于零表示不配置超时";
    case Msg::TokenChars:
        return "传入token含有非法字符!";
    case Msg::SeridInvalid:
        return "传入服务id非法!";
    case Msg::ClientTypeInvalid:
        return "传入客户端类型非法!";
    case Msg::SeridEmpty:
        return "传入服务id为空!";
    case Msg::ClientTypeEmpty:
        return "传入客户端类型为空!";
    case Msg::TokenEmpty:
        return "传入token为空!";
    case Msg::BufferUnder16:
        return "内存地址小于16!";
    case Msg::InitUrlEmpty:
        return "初始化失败，传入服务地址为空!";
    case Msg::InitAddress:
        return "初始化服务地址：%1";
    case Msg::InitDebugAddress:
        return "调试地址：%1";
    case Msg::InitTimeout:
        return "初始化失败，连接超时!";
    case Msg::InitFailed:
        return "初始化失败";
    case Msg::InitDone:
        return "初始化成功：%1";
    case Msg::ListAddress:
        return "获取服务参数：%1";
    case Msg::ListTimeout:
        return "获取服务失败，连接超时!";
    case Msg::ListFailed:
        return "获取服务失败";
    case Msg::ListTooSmall:
        return "获取服务失败，内存地址太小(%1<=%2)!";
    case Msg::ListDone:
        return "获取服务成功";
    case Msg::ListUnbound:
        return "获取服务失败，未初始化服务地址!";
    case Msg::ListBufferUnder16:
        return "获取服务失败，内存地址小于16!";
    case Msg::InfoAddress:
        return "获取服务信息参数：%1";
    case Msg::InfoTimeout:
        return "获取服务信息失败，连接超时!";
    case Msg::InfoFailed:
        return "获取服务信息失败";
    case Msg::InfoTooSmall:
        // Exact, though it names the channel query.
        return "获取频道失败，内存地址太小(%1<=%2)!";
    case Msg::InfoDone:
        return "获取服务信息成功";
    case Msg::InfoUnbound:
        // Exact: "服务端信息" here, "服务信息" in the lines above.
        return "获取服务端信息失败，未初始化服务地址!";
    case Msg::InfoBadArguments:
        return "获取服务端信息失败，参数无效!";
    case Msg::ChannelAddress:
        return "获取频道参数：%1";
    case Msg::ChannelTimeout:
        return "获取频道失败，连接超时!";
    case Msg::ChannelFailed:
        return "获取频道失败";
    case Msg::ChannelTooSmall:
        return "获取频道失败，内存地址太小(%1<=%2)!";
    case Msg::ChannelDone:
        return "获取频道成功";
    case Msg::ChannelUnbound:
        return "获取频道失败，未初始化服务地址!";
    case Msg::ChannelSeridEmpty:
        return "获取频道失败，传入服务id为空!";
    case Msg::ChannelBufferUnder16:
        return "获取频道失败，内存地址小于16!";
    case Msg::DBInfoAddress:
        return "获取数据库信息参数：%1";
    case Msg::DBInfoTimeout:
        return "获取数据库信息失败，连接超时!";
    case Msg::DBInfoFailed:
        return "获取数据库信息失败";
    case Msg::DBInfoTooSmall:
        return "获取数据库信息失败，内存地址太小(%1<=%2)!";
    case Msg::DBInfoDone:
        return "获取数据库信息成功";
    case Msg::DBInfoUnbound:
        return "获取数据库信息失败，未初始化服务地址!";
    case Msg::DBInfoBufferUnder16:
        return "获取数据库信息失败，内存地址小于16!";
    case Msg::LoginUnbound:
        return "登录失败，未初始化服务地址!";
    case Msg::LoginSeridEmpty:
        return "登录失败，传入服务id为空!";
    case Msg::LoginTypeEmpty:
        return "登录失败，传入客户端类型为空!";
    case Msg::LoginBufferUnder16:
        return "登录失败，内存地址小于16!";
    case Msg::LoginParams:
        return "登录参数：服务ID:%1 IP:%2";
    case Msg::LoginTimeout:
        return "登录失败，连接超时!";
    case Msg::LoginFailed:
        return "登录失败";
    case Msg::LoginToken:
        return "登录返回token: %1";
    case Msg::LoginParseError:
        // Exact: full-width "！" in the JSON texts, "!" in the others.
        return "登录失败，解析json文件错误！";
    case Msg::LoginNotObject:
        return "登录失败，解析json对象错误！";
    case Msg::LoginNoCode:
        return "登录失败，解析json文件错误！返回没有code字段";
    case Msg::LoginTooSmall:
        // Exact: "登陆", not "登录".
        return "登陆失败，内存地址太小(%1<=%2)!";
    case Msg::LoginDone:
        return "登录成功";
    case Msg::CallUnbound:
        return "服务调用失败，未初始化服务地址!";
    case Msg::CallTimeout:
        return "服务调用失败，连接超时!";
    case Msg::CallFailed:
        return "服务调用失败";
    case Msg::CallAnswer:
        return "返回值: %1";
    case Msg::CallParseError:
        return "解析json文件错误！";
    case Msg::CallNotObject:
        return "解析json对象错误！";
    case Msg::CallNoCode:
        return "解析json文件错误！返回没有code字段";
    case Msg::CallTooSmall:
        return "服务调用失败，缓存太小!";
    case Msg::DoAddress:
        return "DBDoInterface地址: %1";
    case Msg::DoParams:
        return "DBDoInterface参数: %1";
    case Msg::DoDone:
        return "DBDoInterface成功";
    case Msg::ProgressAddress:
        return "DBDoProgressInterface地址: %1";
    case Msg::ProgressParams:
        return "DBDoProgressInterface参数: %1";
    case Msg::ProgressDone:
        return "DBDoProgressInterface成功";
    }
    return "";
}

// The answer did not fit: "(size<=length)" in the message.
int FailTooSmall(Msg m, int nSize, qint64 nLength)
{
    return LastError::SetErrorInfo(Message(m).arg(QString::number(nSize), QString::number(nLength)),
                                   ERV_PARAM_SIZE_ERROR, QString(), 200);
}

// The most bytes of an answer a buffer of nSize bytes can take: one stays free.
qint64 MostBytes(int nSize)
{
    return nSize > 0 ? nSize - 1 : 0;
}

// How long an answer is known to be: all of it, or, when it was longer than its caller could
// take, what its length header announced or what arrived before the exchange stopped.
qint64 KnownLength(const stNAMReply& reply)
{
    return reply.overLimit ? qMax<qint64>(reply.bytes.size(), reply.header.toLongLong()) : reply.bytes.size();
}

// A completed exchange that is not OK. A status other than 200 without a network
// error (204, 201, a redirection) must not look like success, so it records ERV_FAIL.
int FailNotOK(const stNAMReply& reply, Msg failText)
{
    const int nCode = reply.err != QNetworkReply::NoError ? static_cast<int>(reply.err) : ERV_FAIL;
    return LastError::SetErrorInfo(reply.errString, nCode, Message(failText), reply.statusCode);
}

// The texts of one judged answer: its three shape faults and the fallback of a refusal.
struct VerdictTexts
{
    Msg parseError;
    Msg notObject;
    Msg noCode;
    Msg failText;
};

// An answer's verdict as the operation's result: ERV_SUCC for an object with code 0,
// otherwise the failure recorded.
int VerdictResult(const stEnvelope& envelope, const VerdictTexts& texts)
{
    if (envelope.verdict == stEnvelope::ParseError)
        return RecordFailure(texts.parseError, ERV_JSON_ERROR);
    if (envelope.verdict == stEnvelope::NotObject)
        return RecordFailure(texts.notObject, ERV_JSON_OBJECT_ERROR);
    if (!envelope.hasCode)
        return RecordFailure(texts.noCode, ERV_JSON_NOCODE_ERROR);
    if (envelope.code != 0)
        return LastError::SetErrorInfo(envelope.message, envelope.code, Message(texts.failText), 200);
    return ERV_SUCC;
}

// What an answer too long for its buffer left open: judged like one that is sound, so that
// its size decides.
stEnvelope OpenVerdict()
{
    stEnvelope envelope;
    envelope.verdict = stEnvelope::Object;
    envelope.hasCode = true;
    return envelope;
}

// A login answer carries more than its token, whose text may be escaped, six bytes to one
// ("\u00e9"): beyond this, an answer is no longer taken.
qint64 LoginAnswerBytes(int nSize)
{
    return 6 * static_cast<qint64>(nSize) + 1024 * 1024;
}

// Raw header values go out as they are, so CR LF in a token would add headers.
int CheckTokenChars(const QString& strToken)
{
    if (Redaction::HasControlChar(strToken))
        return RecordFailure(Msg::TokenChars, ERV_PARAM_ERROR);
    return ERV_SUCC;
}

// Qt resolves or drops dot segments before sending, so such an identifier would reach
// another endpoint (with the token): refused like the other bad arguments.
int CheckIdentifiers(const QString& strSerid, const QString& strClientType = QString())
{
    if (!CHttpInterface::IsUsableSegment(strSerid))
        return RecordFailure(Msg::SeridInvalid, ERV_PARAM_ERROR);
    if (!CHttpInterface::IsUsableSegment(strClientType))
        return RecordFailure(Msg::ClientTypeInvalid, ERV_PARAM_ERROR);
    return ERV_SUCC;
}

// An address in a log line never shows the password of its user-info part.
void LogAddress(int nLevel, Msg m, const QString& strAddress)
{
    CVesperApi::Log(nLevel, [&]() { return Message(m).arg(Redaction::AddressWithoutPassword(strAddress)); });
}
} // namespace

struct CHttpInterface::QueryTexts
{
    Msg addressLine;
    Msg timeout;
    Msg failText;
    Msg tooSmall;
    Msg success;
};

struct CHttpInterface::OperationTexts
{
    Msg addressLine;
    Msg paramLine;
    Msg success;
};

CHttpInterface::CHttpInterface(QObject* parent) : QObject(parent), m_ntimeout(10000), m_bInit(false)
{
    LogMessage(ELT_Log_Debug, Msg::Started);
}

CHttpInterface::~CHttpInterface() = default;

int CHttpInterface::SetHttpTimeOut(int nTimeout)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ntimeout = nTimeout;
    }
    LogMessage(ELT_Log_Common, nTimeout > 0 ? Msg::TimeoutSet : Msg::TimeoutSetNone,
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
        return RecordFailure(Msg::InitUrlEmpty, ERV_URL_EMPTY_ERROR);
    LogAddress(ELT_Log_Common, Msg::InitAddress, strurl);
    if (!strurl.endsWith(QLatin1Char('/')))
        strurl += QLatin1Char('/');
    const QString strurlEx = strurl + QStringLiteral("getserverlist");
    LogAddress(ELT_Log_Debug, Msg::InitDebugAddress, strurlEx);

    stNAMReply reply;
    // Its body is not looked at.
    if (!NetAccess::Access(reply, Get, strurlEx, QJsonObject(), QString(), Current().ntimeout, true,
                           NetAccess::kNoBody))
        return RecordFailure(Msg::InitTimeout, ERV_TIMEOUT_ERROR);
    if (!reply.IsOK())
        return FailNotOK(reply, Msg::InitFailed);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bInit = true;
        m_strurl = strurl;
    }
    LogAddress(ELT_Log_Common, Msg::InitDone, strurl);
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
    if (!NetAccess::Access(reply, Get, strUrl, QJsonObject(), strToken, nTimeout, true, MostBytes(nSize)))
        return RecordFailure(texts.timeout, ERV_TIMEOUT_ERROR);
    if (reply.overLimit)
        return FailTooSmall(texts.tooSmall, nSize, KnownLength(reply));
    if (!reply.IsOK())
        return FailNotOK(reply, texts.failText);
    if (!CallerData::CopyOut(reply.bytes, pBuffer, nSize, CallerData::LeavesOneFree))
        return FailTooSmall(texts.tooSmall, nSize, reply.bytes.size());
    LogMessage(ELT_Log_Common, texts.success);
    return ERV_SUCC;
}

int CHttpInterface::GetSerList(char* plist, int nsize)
{
    static const QueryTexts texts{Msg::ListAddress, Msg::ListTimeout, Msg::ListFailed, Msg::ListTooSmall,
                                  Msg::ListDone};
    const Binding bound = Current();
    if (!bound.bInit)
        return RecordFailure(Msg::ListUnbound, ERV_URL_EMPTY_ERROR);
    if (!plist || nsize < 16)
        return RecordFailure(Msg::ListBufferUnder16, ERV_PARAM_SIZE_ERROR);
    return RunQuery(texts, bound.strurl + QStringLiteral("getserverlist"), QString(), bound.ntimeout, plist,
                    nsize);
}

int CHttpInterface::GetServerInfo(const char* pSerid, const char* pszUserToken, char* pServerInfo, int nSize)
{
    static const QueryTexts texts{Msg::InfoAddress, Msg::InfoTimeout, Msg::InfoFailed, Msg::InfoTooSmall,
                                  Msg::InfoDone};
    const Binding bound = Current();
    if (!bound.bInit)
        return RecordFailure(Msg::InfoUnbound, ERV_URL_EMPTY_ERROR);
    if (!pSerid || !pszUserToken || !pServerInfo || nSize <= 0)
        return RecordFailure(Msg::InfoBadArguments, ERV_PARAM_ERROR);
    const QString strSerid = CallerData::FromUtf8(pSerid);
    const QString strToken = CallerData::FromUtf8(pszUserToken);
    if (const int nCode = CheckIdentifiers(strSerid))
        return nCode;
    return RunQuery(texts, bound.strurl + Segment(strSerid) + QStringLiteral("/info"), strToken,
                    bound.ntimeout, pServerInfo, nSize);
}

int CHttpInterface::GetChannelList(QString strSerid, char* plist, int nsize)
{
    static const QueryTexts texts{Msg::ChannelAddress, Msg::ChannelTimeout, Msg::ChannelFailed,
                                  Msg::ChannelTooSmall, Msg::ChannelDone};
    const Binding bound = Current();
    if (!bound.bInit)
        return RecordFailure(Msg::ChannelUnbound, ERV_URL_EMPTY_ERROR);
    if (strSerid.trimmed().isEmpty())
        return RecordFailure(Msg::ChannelSeridEmpty, ERV_PARAM_ERROR);
    if (!plist || nsize < 16)
        return RecordFailure(Msg::ChannelBufferUnder16, ERV_PARAM_SIZE_ERROR);
    if (const int nCode = CheckIdentifiers(strSerid))
        return nCode;
    return RunQuery(texts, bound.strurl + Segment(strSerid) + QStringLiteral("/getchannels"), QString(),
                    bound.ntimeout, plist, nsize);
}

int CHttpInterface::GetDBInfo(QString strSerid, QString strtoken, char* pDBInfo, int nsize)
{
    static const QueryTexts texts{Msg::DBInfoAddress, Msg::DBInfoTimeout, Msg::DBInfoFailed,
                                  Msg::DBInfoTooSmall, Msg::DBInfoDone};
    if (strSerid.trimmed().isEmpty())
        return RecordFailure(Msg::SeridEmpty, ERV_PARAM_ERROR);
    if (strtoken.trimmed().isEmpty())
        return RecordFailure(Msg::TokenEmpty, ERV_PARAM_ERROR);
    const Binding bound = Current();
    if (!bound.bInit)
        return RecordFailure(Msg::DBInfoUnbound, ERV_URL_EMPTY_ERROR);
    if (!pDBInfo || nsize < 16)
        return RecordFailure(Msg::DBInfoBufferUnder16, ERV_PARAM_SIZE_ERROR);
    if (const int nCode = CheckIdentifiers(strSerid))
        return nCode;
    return RunQuery(texts, bound.strurl + Segment(strSerid) + QStringLiteral("/info/"), strtoken,
                    bound.ntimeout, pDBInfo, nsize);
}

int CHttpInterface::Login(QString strLocalIP, QString strSerid, QString strtype, char* pszUserToken,
                          int nsize)
{
    static const VerdictTexts verdicts{Msg::LoginParseError, Msg::LoginNotObject, Msg::LoginNoCode,
                                       Msg::LoginFailed};
    if (strLocalIP.isEmpty())
        strLocalIP = QStringLiteral("127.0.0.1");
    const Binding bound = Current();
    if (!bound.bInit)
        return RecordFailure(Msg::LoginUnbound, ERV_URL_EMPTY_ERROR);
    if (strSerid.trimmed().isEmpty())
        return RecordFailure(Msg::LoginSeridEmpty, ERV_PARAM_ERROR);
    if (strtype.trimmed().isEmpty())
        return RecordFailure(Msg::LoginTypeEmpty, ERV_PARAM_ERROR);
    if (!pszUserToken || nsize < 16)
        return RecordFailure(Msg::LoginBufferUnder16, ERV_PARAM_SIZE_ERROR);
    if (const int nCode = CheckIdentifiers(strSerid, strtype))
        return nCode;

    QJsonObject params;
    params.insert(QStringLiteral("clientIp"), strLocalIP);
    CVesperApi::Log(ELT_Log_Common, [&]() { return Message(Msg::LoginParams).arg(strSerid, strLocalIP); });
    const QString strUrl =
        bound.strurl + Segment(strSerid) + QLatin1Char('/') + Segment(strtype) + QStringLiteral("/login");

    stNAMReply reply;
    // As a database operation's answer, judged and checked for its line while it arrives.
    const bool bLogging = CVesperApi::IsLogging();
    Envelope::Reader judging;
    AnswerLine::Check checking;
    const NetAccess::BodyReader toJudging = [&judging, &checking, bLogging](const QByteArray& body)
    {
        judging.Received(body);
        if (bLogging)
            checking.Received(body);
    };
    if (!NetAccess::Access(reply, Post, strUrl, params, QString(), bound.ntimeout, true, LoginAnswerBytes(nsize),
                           &toJudging))
        return RecordFailure(Msg::LoginTimeout, ERV_TIMEOUT_ERROR);
    if (!reply.IsOK() && !reply.overLimit)
        return FailNotOK(reply, Msg::LoginFailed);

    stEnvelope envelope;
    bool bSettled = true;
    // Of an answer longer than a login takes, only a parse failure comes before its size.
    if (reply.overLimit)
        bSettled = Envelope::JudgePrefix(reply.bytes, envelope) && envelope.verdict == stEnvelope::ParseError;
    else
        envelope = judging.Finish(reply.bytes);
    const qint64 nKnownLength = KnownLength(reply);
    // The answer is not read after this: its line is built in its place.
    AnswerLine::WriteMasked(ELT_Log_Debug, Text(Msg::LoginToken), reply.bytes,
                            envelope.hasToken ? envelope.token : QString(), &checking);
    if (!bSettled)
        return FailTooSmall(Msg::LoginTooSmall, nsize, nKnownLength);
    if (envelope.verdict == stEnvelope::Object && envelope.hasToken)
    {
        // Latin-1 as agreed with the service; a token beyond Latin-1 goes out as UTF-8,
        // so that the host hands back the same text on its next call.
        const QByteArray bytes =
            Redaction::IsLatin1(envelope.token) ? envelope.token.toLatin1() : envelope.token.toUtf8();
        if (!CallerData::CopyOut(bytes, pszUserToken, nsize, CallerData::LeavesOneFree))
            return FailTooSmall(Msg::LoginTooSmall, nsize, bytes.size());
        LogMessage(ELT_Log_Common, Msg::LoginDone);
        return ERV_SUCC;
    }
    if (const int nCode = VerdictResult(envelope, verdicts))
        return nCode;
    // Code 0 without a token.
    LogMessage(ELT_Log_Error, Msg::LoginFailed);
    return ERV_FAIL;
}

int CHttpInterface::RunOperation(const OperationTexts& texts, const QString& strSerid,
                                 const QString& strClientType, const QString& strtoken, int nOperatorType,
                                 const char* strParamXml, char* strRetXml, int nSize,
                                 const NetAccess::Progress* progress, bool sync)
{
    static const VerdictTexts verdicts{Msg::CallParseError, Msg::CallNotObject, Msg::CallNoCode,
                                       Msg::CallFailed};
    if (strSerid.trimmed().isEmpty())
        return RecordFailure(Msg::SeridEmpty, ERV_PARAM_ERROR);
    if (strClientType.trimmed().isEmpty())
        return RecordFailure(Msg::ClientTypeEmpty, ERV_PARAM_ERROR);
    if (strtoken.trimmed().isEmpty())
        return RecordFailure(Msg::TokenEmpty, ERV_PARAM_ERROR);
    if (!strParamXml || !strRetXml || nSize < 16)
        return RecordFailure(Msg::BufferUnder16, ERV_PARAM_SIZE_ERROR);
    const Binding bound = Current();
    if (!bound.bInit)
        return RecordFailure(Msg::CallUnbound, ERV_URL_EMPTY_ERROR);
    if (const int nCode = CheckTokenChars(strtoken))
        return nCode;
    if (const int nCode = CheckIdentifiers(strSerid, strClientType))
        return nCode;

    const QString strserurl = bound.strurl + Segment(strSerid) + QLatin1Char('/') + Segment(strClientType) +
                              OperationPath(nOperatorType);
    LogAddress(ELT_Log_Debug, texts.addressLine, strserurl);
    const QByteArray post_params(strParamXml, static_cast<int>(std::strlen(strParamXml)));

    stNAMReply reply;
    // A large answer is judged while it arrives, between reads; its log line gets room in
    // front of it, and what it needs to know of the answer is checked while it arrives too.
    const int nRoom = progress ? 0 : AnswerLine::Room(Text(Msg::CallAnswer));
    Envelope::Reader judging;
    AnswerLine::Check checking;
    const NetAccess::BodyReader toJudging = [&judging, &checking, nRoom](const QByteArray& body)
    {
        judging.Received(body);
        if (nRoom > 0)
            checking.Received(body);
    };
    const bool bCompleted =
        progress ? NetAccess::Access(reply, Post, strserurl, post_params, strtoken, bound.ntimeout,
                                     progress->widget, progress->show, &toJudging, MostBytes(nSize))
                 : NetAccess::Access(reply, Post, strserurl, post_params, strtoken, bound.ntimeout, sync,
                                     &toJudging, MostBytes(nSize), nRoom);
    if (!bCompleted)
        return RecordFailure(Msg::CallTimeout, ERV_TIMEOUT_ERROR);
    if (!reply.IsOK() && !reply.overLimit)
        return FailNotOK(reply, Msg::CallFailed);

    // The progress form's answer goes to the developer's debug stream instead of the log.
    if (progress)
        qCDebug(lcReply).noquote() << CallerData::FromUtf8(reply.bytes);
    else
        AnswerLine::Write(ELT_Log_Debug, Text(Msg::CallAnswer), reply.bytes, nRoom, &checking);

    // Of an answer that does not fit, what arrived may still settle a verdict that comes
    // before the size: a parse failure, or the service's code.
    stEnvelope envelope;
    if (reply.overLimit)
    {
        if (!Envelope::JudgePrefix(reply.bytes, envelope))
            envelope = OpenVerdict();
    }
    else
    {
        envelope = judging.Finish(reply.bytes);
    }
    const bool bFits = !reply.overLimit && reply.bytes.size() < nSize;
    const bool bFailed =
        envelope.verdict != stEnvelope::Object || !envelope.hasCode || envelope.code != 0 || !bFits;
    if (bFailed)
    {
        LogAddress(ELT_Log_Common, texts.addressLine, strserurl);
        LogMessage(ELT_Log_Common, texts.paramLine, CallerData::FromUtf8(post_params));
    }
    if (const int nCode = VerdictResult(envelope, verdicts))
        return nCode;
    if (!bFits || !CallerData::CopyOut(reply.bytes, strRetXml, nSize, CallerData::LeavesOneFree))
        return RecordFailure(Msg::CallTooSmall, ERV_PARAM_SIZE_ERROR);
    LogMessage(ELT_Log_Debug, texts.success);
    return ERV_SUCC;
}

int CHttpInterface::DBDoInterface(QString strSerid, QString strClientType, QString strtoken,
                                  int nOperatorType, const char* strParamXml, char* strRetXml, int nSize,
                                  bool sync)
{
    static const OperationTexts texts{Msg::DoAddress, Msg::DoParams, Msg::DoDone};
    return RunOperation(texts, strSerid, strClientType, strtoken, nOperatorType, strParamXml, strRetXml,
                        nSize, nullptr, sync);
}

int CHttpInterface::DBDoProgressInterface(QString strSerid, QString strClientType, QString strtoken,
                                          int nOperatorType, const char* strParamXml, char* strRetXml,
                                          int nSize, QWidget* progress, NetAccess::ShowProgress showprogress)
{
    static const OperationTexts texts{Msg::ProgressAddress, Msg::ProgressParams, Msg::ProgressDone};
    const NetAccess::Progress hook{progress, showprogress};
    return RunOperation(texts, strSerid, strClientType, strtoken, nOperatorType, strParamXml, strRetXml,
                        nSize, &hook, true);
}
