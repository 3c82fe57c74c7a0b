#include "chttpinterface.h"

#include "answerline.h"
#include "callerdata.h"
#include "envelope.h"
#include "lasterror.h"
#include "messages.h"
#include "netaccess.h"
#include "redaction.h"
#include "resultcodes.h"
#include "servicefailures.h"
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

// The trace lines of the service client; its failures are ServiceFailures' rows.
enum class Msg
{
    Started,
    TimeoutSet,
    TimeoutSetNone,
    InitAddress,
    InitDebugAddress,
    InitDone,
    ListAddress,
    ListDone,
    InfoAddress,
    InfoDone,
    ChannelAddress,
    ChannelDone,
    DBInfoAddress,
    DBInfoDone,
    LoginParams,
    LoginToken,
    LoginDone,
    CallAnswer,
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
    case Msg::InitAddress:
        return "初始化服务地址：%1";
    case Msg::InitDebugAddress:
        return "调试地址：%1";
    case Msg::InitDone:
        return "初始化成功：%1";
    case Msg::ListAddress:
        return "获取服务参数：%1";
    case Msg::ListDone:
        return "获取服务成功";
    case Msg::InfoAddress:
        return "获取服务信息参数：%1";
    case Msg::InfoDone:
        return "获取服务信息成功";
    case Msg::ChannelAddress:
        return "获取频道参数：%1";
    case Msg::ChannelDone:
        return "获取频道成功";
    case Msg::DBInfoAddress:
        return "获取数据库信息参数：%1";
    case Msg::DBInfoDone:
        return "获取数据库信息成功";
    case Msg::LoginParams:
        return "登录参数：服务ID:%1 IP:%2";
    case Msg::LoginToken:
        return "登录返回token: %1";
    case Msg::LoginDone:
        return "登录成功";
    case Msg::CallAnswer:
        return "返回值: %1";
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

using Operation = ServiceFailures::Operation;
using Fault = ServiceFailures::Fault;

// One call's arguments as its checks see them.
struct stArguments
{
    bool bBound = false;
    QString strSerid;
    QString strClientType;
    QString strToken;
    bool bBuffers = false; // every pointer the call needs is given
    int nSize = 0;
};

// Whether the arguments pass the check that reports fault.
bool Passes(Fault fault, const stArguments& args)
{
    switch (fault)
    {
    case Fault::Unbound:
        return args.bBound;
    case Fault::SeridEmpty:
        return !args.strSerid.trimmed().isEmpty();
    case Fault::ClientTypeEmpty:
        return !args.strClientType.trimmed().isEmpty();
    case Fault::TokenEmpty:
        return !args.strToken.trimmed().isEmpty();
    case Fault::BufferUnder16:
        return args.bBuffers && args.nSize >= 16;
    case Fault::BadArguments:
        return args.bBuffers && args.nSize > 0;
    case Fault::TokenChars:
        // Raw header values go out as they are, so CR LF in a token would add headers.
        return !Redaction::HasControlChar(args.strToken);
    case Fault::SeridInvalid:
        // Qt resolves or drops dot segments before sending, so such an identifier would reach
        // another endpoint (with the token).
        return CHttpInterface::IsUsableSegment(args.strSerid);
    case Fault::ClientTypeInvalid:
        return CHttpInterface::IsUsableSegment(args.strClientType);
    default:
        return true;
    }
}

// The operation's argument checks in their order: the first that fails is recorded.
int CheckArguments(Operation op, const stArguments& args)
{
    for (const Fault fault : ServiceFailures::ArgumentChecks(op))
    {
        if (!Passes(fault, args))
            return ServiceFailures::Record(op, fault);
    }
    return ERV_SUCC;
}

// The most bytes of an answer a buffer of nSize bytes can take: one stays free.
qint64 MostBytes(int nSize)
{
    return nSize > 0 ? nSize - 1 : 0;
}

// How long an answer is known to be: all of it, or, when it was longer than its caller could
// take, what its length header announced or what arrived before the exchange stopped.
qint64 KnownLength(const stNAMReply& reply, int nRoom = 0)
{
    const qint64 nArrived = reply.bytes.size() - nRoom;
    return reply.overLimit ? qMax<qint64>(nArrived, reply.header.toLongLong()) : nArrived;
}

// The answer of a reply whose body follows nRoom bytes of room for its log line, where it
// lies: moving it to the front would copy it once more.
QByteArray AnswerBehindRoom(const stNAMReply& reply, int nRoom)
{
    const int nAt = qBound(0, nRoom, reply.bytes.size());
    return QByteArray::fromRawData(reply.bytes.constData() + nAt, reply.bytes.size() - nAt);
}

// A completed exchange that is not OK. A status other than 200 without a network
// error (204, 201, a redirection) must not look like success, so it records ERV_FAIL.
int FailNotOK(const stNAMReply& reply, Operation op)
{
    const int nCode = reply.err != QNetworkReply::NoError ? static_cast<int>(reply.err) : ERV_FAIL;
    return LastError::SetErrorInfo(reply.errString, nCode, ServiceFailures::Text(op, Fault::Failed),
                                   reply.statusCode);
}

// An answer's verdict as the operation's result: ERV_SUCC for an object with code 0,
// otherwise the failure recorded.
int VerdictResult(const stEnvelope& envelope, Operation op)
{
    if (envelope.verdict == stEnvelope::ParseError)
        return ServiceFailures::Record(op, Fault::ParseError);
    if (envelope.verdict == stEnvelope::NotObject)
        return ServiceFailures::Record(op, Fault::NotObject);
    if (!envelope.hasCode)
        return ServiceFailures::Record(op, Fault::NoCode);
    if (envelope.code != 0)
        return LastError::SetErrorInfo(envelope.message, envelope.code,
                                       ServiceFailures::Text(op, Fault::Failed), 200);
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

// An address in a log line never shows the password of its user-info part.
void LogAddress(int nLevel, Msg m, const CShownAddress& shown)
{
    CVesperApi::Log(nLevel, [&]() { return Message(m).arg(shown.Text()); });
}
} // namespace

struct CHttpInterface::QueryTexts
{
    Operation op;
    Msg addressLine;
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
        return ServiceFailures::Record(Operation::Init, Fault::UrlEmpty);
    LogAddress(ELT_Log_Common, Msg::InitAddress, CShownAddress(strurl));
    if (!strurl.endsWith(QLatin1Char('/')))
        strurl += QLatin1Char('/');
    const QString strurlEx = strurl + QStringLiteral("getserverlist");
    const CShownAddress shown(strurlEx);
    LogAddress(ELT_Log_Debug, Msg::InitDebugAddress, shown);

    stNAMReply reply;
    // Its body is not looked at.
    if (!NetAccess::Access(
            reply, Get, strurlEx, QJsonObject(),
            NetAccess::Options(QString(), Current().ntimeout).AtMost(NetAccess::kNoBody).Showing(shown)))
        return ServiceFailures::Record(Operation::Init, Fault::Timeout);
    if (!reply.IsOK())
        return FailNotOK(reply, Operation::Init);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bInit = true;
        m_strurl = strurl;
    }
    LogAddress(ELT_Log_Common, Msg::InitDone, CShownAddress(strurl));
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
    const CShownAddress shown(strUrl);
    LogAddress(ELT_Log_Common, texts.addressLine, shown);

    stNAMReply reply;
    if (!NetAccess::Access(reply, Get, strUrl, QJsonObject(),
                           NetAccess::Options(strToken, nTimeout).AtMost(MostBytes(nSize)).Showing(shown)))
        return ServiceFailures::Record(texts.op, Fault::Timeout);
    if (reply.overLimit)
        return ServiceFailures::RecordTooSmall(texts.op, nSize, KnownLength(reply));
    if (!reply.IsOK())
        return FailNotOK(reply, texts.op);
    if (!CallerData::CopyOut(reply.bytes, pBuffer, nSize, CallerData::LeavesOneFree))
        return ServiceFailures::RecordTooSmall(texts.op, nSize, reply.bytes.size());
    LogMessage(ELT_Log_Common, texts.success);
    return ERV_SUCC;
}

int CHttpInterface::GetSerList(char* plist, int nsize)
{
    static const QueryTexts texts{Operation::ServiceList, Msg::ListAddress, Msg::ListDone};
    const Binding bound = Current();
    const stArguments args{bound.bInit, QString(), QString(), QString(), plist != nullptr, nsize};
    if (const int nCode = CheckArguments(texts.op, args))
        return nCode;
    return RunQuery(texts, bound.strurl + QStringLiteral("getserverlist"), QString(), bound.ntimeout, plist,
                    nsize);
}

int CHttpInterface::GetServerInfo(QString strSerid, QString strtoken, char* pServerInfo, int nSize)
{
    static const QueryTexts texts{Operation::ServiceInfo, Msg::InfoAddress, Msg::InfoDone};
    const Binding bound = Current();
    // A null identifier or token is a null pointer of the host's.
    const stArguments args{bound.bInit,
                           strSerid,
                           QString(),
                           strtoken,
                           !strSerid.isNull() && !strtoken.isNull() && pServerInfo != nullptr,
                           nSize};
    if (const int nCode = CheckArguments(texts.op, args))
        return nCode;
    return RunQuery(texts, bound.strurl + Segment(strSerid) + QStringLiteral("/info"), strtoken,
                    bound.ntimeout, pServerInfo, nSize);
}

int CHttpInterface::GetChannelList(QString strSerid, char* plist, int nsize)
{
    static const QueryTexts texts{Operation::Channels, Msg::ChannelAddress, Msg::ChannelDone};
    const Binding bound = Current();
    const stArguments args{bound.bInit, strSerid, QString(), QString(), plist != nullptr, nsize};
    if (const int nCode = CheckArguments(texts.op, args))
        return nCode;
    return RunQuery(texts, bound.strurl + Segment(strSerid) + QStringLiteral("/getchannels"), QString(),
                    bound.ntimeout, plist, nsize);
}

int CHttpInterface::GetDBInfo(QString strSerid, QString strtoken, char* pDBInfo, int nsize)
{
    static const QueryTexts texts{Operation::DatabaseInfo, Msg::DBInfoAddress, Msg::DBInfoDone};
    const Binding bound = Current();
    const stArguments args{bound.bInit, strSerid, QString(), strtoken, pDBInfo != nullptr, nsize};
    if (const int nCode = CheckArguments(texts.op, args))
        return nCode;
    return RunQuery(texts, bound.strurl + Segment(strSerid) + QStringLiteral("/info/"), strtoken,
                    bound.ntimeout, pDBInfo, nsize);
}

int CHttpInterface::Login(QString strLocalIP, QString strSerid, QString strtype, char* pszUserToken,
                          int nsize)
{
    const Operation op = Operation::Login;
    if (strLocalIP.isEmpty())
        strLocalIP = QStringLiteral("127.0.0.1");
    const Binding bound = Current();
    const stArguments args{bound.bInit, strSerid, strtype, QString(), pszUserToken != nullptr, nsize};
    if (const int nCode = CheckArguments(op, args))
        return nCode;

    QJsonObject params;
    params.insert(QStringLiteral("clientIp"), strLocalIP);
    CVesperApi::Log(ELT_Log_Common, [&]() { return Message(Msg::LoginParams).arg(strSerid, strLocalIP); });
    const QString strUrl =
        bound.strurl + Segment(strSerid) + QLatin1Char('/') + Segment(strtype) + QStringLiteral("/login");

    stNAMReply reply;
    // As a database operation's answer, judged while it arrives, with room for its line.
    const int nRoom = AnswerLine::Room(Text(Msg::LoginToken));
    Envelope::Reader judging;
    // What the masked line reads the answer for, looked for in the bytes just read.
    AnswerLine::TokenSearch search;
    const NetAccess::BodyReader toJudging = [&judging, &search, nRoom](const QByteArray& body)
    {
        judging.Received(body);
        if (nRoom > 0)
            search.Received(body);
    };
    if (!NetAccess::Access(reply, Post, strUrl, params,
                           NetAccess::Options(QString(), bound.ntimeout)
                               .AtMost(LoginAnswerBytes(nsize))
                               .Reading(&toJudging)
                               .WithRoom(nRoom)))
        return ServiceFailures::Record(op, Fault::Timeout);
    if (!reply.IsOK() && !reply.overLimit)
        return FailNotOK(reply, op);

    const QByteArray answer = AnswerBehindRoom(reply, nRoom);
    const int nAt = reply.bytes.size() - answer.size();
    stEnvelope envelope;
    bool bSettled = true;
    // Of an answer longer than a login takes, only a parse failure comes before its size.
    if (reply.overLimit)
        bSettled = Envelope::JudgePrefix(answer, envelope) && envelope.verdict == stEnvelope::ParseError;
    else
        envelope = judging.Finish(reply.bytes, nAt);
    const qint64 nKnownLength = KnownLength(reply, nAt);
    // The answer is not read after this: its line is built in its place.
    AnswerLine::WriteMasked(ELT_Log_Debug, Text(Msg::LoginToken), reply.bytes, nAt,
                            envelope.hasToken ? envelope.token : QString(), envelope.knownPlain, &search);
    if (!bSettled)
        return ServiceFailures::RecordTooSmall(op, nsize, nKnownLength);
    if (envelope.verdict == stEnvelope::Object && envelope.hasToken)
    {
        // Latin-1 as agreed with the service; a token beyond Latin-1 goes out as UTF-8,
        // so that the host hands back the same text on its next call.
        const QByteArray bytes =
            Redaction::IsLatin1(envelope.token) ? envelope.token.toLatin1() : envelope.token.toUtf8();
        if (!CallerData::CopyOut(bytes, pszUserToken, nsize, CallerData::LeavesOneFree))
            return ServiceFailures::RecordTooSmall(op, nsize, bytes.size());
        LogMessage(ELT_Log_Common, Msg::LoginDone);
        return ERV_SUCC;
    }
    if (const int nCode = VerdictResult(envelope, op))
        return nCode;
    // Code 0 without a token.
    CVesperApi::Log(ELT_Log_Error, []() { return ServiceFailures::Text(Operation::Login, Fault::Failed); });
    return ERV_FAIL;
}

int CHttpInterface::RunOperation(const OperationTexts& texts, const QString& strSerid,
                                 const QString& strClientType, const QString& strtoken, int nOperatorType,
                                 const char* strParamXml, char* strRetXml, int nSize,
                                 const NetAccess::Progress* progress, bool sync)
{
    const Operation op = Operation::Call;
    const Binding bound = Current();
    const stArguments args{
        bound.bInit, strSerid, strClientType, strtoken, strParamXml != nullptr && strRetXml != nullptr,
        nSize};
    if (const int nCode = CheckArguments(op, args))
        return nCode;

    const QString strserurl = bound.strurl + Segment(strSerid) + QLatin1Char('/') + Segment(strClientType) +
                              OperationPath(nOperatorType);
    // Made loggable once, for every line of the call that shows it.
    const CShownAddress shown(strserurl);
    LogAddress(ELT_Log_Debug, texts.addressLine, shown);
    const QByteArray post_params(strParamXml, static_cast<int>(std::strlen(strParamXml)));

    stNAMReply reply;
    // A large answer is judged while it arrives, between reads; its log line gets room in
    // front of it.
    const int nRoom = progress ? 0 : AnswerLine::Room(Text(Msg::CallAnswer));
    Envelope::Reader judging;
    const NetAccess::BodyReader toJudging = [&judging](const QByteArray& body) { judging.Received(body); };
    NetAccess::Options options(strtoken, bound.ntimeout);
    options.Reading(&toJudging).AtMost(MostBytes(nSize)).Showing(shown);
    if (progress)
        options.WithProgress(progress->widget, progress->show);
    else
        options.Sync(sync).WithRoom(nRoom);
    if (!NetAccess::Access(reply, Post, strserurl, post_params, options))
        return ServiceFailures::Record(op, Fault::Timeout);
    if (!reply.IsOK() && !reply.overLimit)
        return FailNotOK(reply, op);

    // The line's bytes go into the room; the answer stays behind it.
    const QByteArray answer = AnswerBehindRoom(reply, nRoom);
    const int nAt = reply.bytes.size() - answer.size();

    // Of an answer that does not fit, what arrived may still settle a verdict that comes
    // before the size: a parse failure, or the service's code.
    stEnvelope envelope;
    if (reply.overLimit)
    {
        if (!Envelope::JudgePrefix(answer, envelope))
            envelope = OpenVerdict();
    }
    else
    {
        envelope = judging.Finish(reply.bytes, nAt);
    }

    // The progress form's answer goes to the developer's debug stream instead of the log.
    if (progress)
        qCDebug(lcReply).noquote() << CallerData::FromUtf8(answer);
    else
        AnswerLine::Write(ELT_Log_Debug, Text(Msg::CallAnswer), reply.bytes, nAt, envelope.knownPlain);

    const bool bFits = !reply.overLimit && answer.size() < nSize;
    const bool bFailed =
        envelope.verdict != stEnvelope::Object || !envelope.hasCode || envelope.code != 0 || !bFits;
    if (bFailed)
    {
        LogAddress(ELT_Log_Common, texts.addressLine, shown);
        LogMessage(ELT_Log_Common, texts.paramLine, CallerData::FromUtf8(post_params));
    }
    if (const int nCode = VerdictResult(envelope, op))
        return nCode;
    if (!bFits || !CallerData::CopyOut(answer, strRetXml, nSize, CallerData::LeavesOneFree))
        return ServiceFailures::RecordTooSmall(op, nSize, answer.size());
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
