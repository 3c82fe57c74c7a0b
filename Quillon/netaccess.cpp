#include "netaccess.h"

#include "callerdata.h"
#include "lasterror.h"
#include "messages.h"
#include "networkreason.h"
#include "receivedbody.h"
#include "redaction.h"
#include "resultcodes.h"
#include "vesperapi.h"

#include <QDateTime>
#include <QEventLoop>
#include <QIODevice>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <memory>

namespace
{
const int kProgressTickMs = 500;
// How far Qt's network thread may read ahead of the caller's thread. Unbounded, against a
// fast server it holds a second copy of the whole body until the end.
const qint64 kReadAheadBytes = 1024 * 1024;
// Qt's text for a connection that ended before the answer was whole.
const char* const kClosedText = "Connection closed";

// Every text of the exchange.
enum class Msg
{
    Timeout,
    UrlEmpty,
    BadMethod,
    Address,
    TimedOutAddress,
    TimedOutParams,
};

const char* Text(Msg m)
{
    switch (m)
    {
    case Msg::Timeout:
        return "连接超时!";
    case Msg::UrlEmpty:
        return "传入服务地址为空!";
    case Msg::BadMethod:
        return "请求方式非法!";
    case Msg::Address:
        return "服务地址：%1";
    case Msg::TimedOutAddress:
        return "BlockAccess地址: %1";
    case Msg::TimedOutParams:
        // Exact: the same line logs the JSON body of a login before it is sent.
        return "BlockAccess参数: %1";
    }
    return "";
}

void RecordTimeout()
{
    RecordFailure(Msg::Timeout, ERV_TIMEOUT_ERROR);
}

bool IsChunked(const QNetworkReply* pReply)
{
    return pReply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
}

// The announced length, checked as a careful client checks it (RFC 9112 §6.3): beside
// chunked transfer coding it does not count; several values that differ, or one that is not
// a decimal number, leave the answer without a sound framing (false). -1 when there is none.
bool AnnouncedLength(const QNetworkReply* pReply, qint64& nLength)
{
    nLength = -1;
    if (IsChunked(pReply) || !pReply->hasRawHeader("Content-Length"))
        return true;
    // Qt joins the values of repeated header lines with commas.
    for (const QByteArray& part : pReply->rawHeader("Content-Length").split(','))
    {
        QByteArray digits = part.trimmed();
        if (digits.isEmpty())
            return false;
        for (const char c : digits)
        {
            if (c < '0' || c > '9')
                return false;
        }
        while (digits.size() > 1 && digits.startsWith('0'))
            digits.remove(0, 1);
        if (digits.size() > 18)
            return false;
        const qint64 nValue = digits.toLongLong();
        if (nLength >= 0 && nValue != nLength)
            return false;
        nLength = nValue;
    }
    return true;
}

// The Authorization value Qt's Basic authenticator makes of an address's login, the user and
// the password decoded from the address and encoded in Latin-1, as Qt does.
QByteArray BasicAuthorization(const QUrl& url)
{
    const QByteArray credentials =
        url.userName(QUrl::FullyDecoded).toLatin1() + ':' + url.password(QUrl::FullyDecoded).toLatin1();
    return "Basic " + credentials.toBase64();
}

// Whether the body comes in one of the encodings the request offered.
bool IsEncoded(const QNetworkReply* pReply)
{
    const QByteArray encoding = pReply->rawHeader("Content-Encoding");
    return encoding.compare("gzip", Qt::CaseInsensitive) == 0 || encoding.compare("deflate", Qt::CaseInsensitive) == 0;
}

// A request body that Qt can send once only. When a connection ends before the answer,
// Qt's HTTP channel rewinds the body and sends the request again, on a new connection if
// need be; the service may have run it already (an insert twice). A body that refuses the
// rewind makes Qt end the reply with ContentReSendError instead. Qt also rewinds for a 307
// or 308 redirect, which it hands over without sending anything again: once such a head
// has reached this thread, that one rewind is let through. Any other head is no proof, nor
// is a second rewind: Qt may still clear a reply whose connection ended in its body and
// send the request again.
class SentOnce : public QIODevice
{
public:
    explicit SentOnce(const QByteArray& body) : m_body(body)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    void AnsweredBy(const QNetworkReply* pReply) { m_pReply = pReply; }
    // A rewind was refused: the reply's ContentReSendError stands for the lost connection.
    bool Refused() const { return m_bRefused; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_body.size(); }
    bool seek(qint64 pos) override { return (pos >= this->pos() || MayRewind()) && QIODevice::seek(pos); }
    // Qt asks for it only to send the body again, even an empty one. One rewind is one
    // question: QIODevice::reset() would ask again through seek().
    bool reset() override { return MayRewind() && QIODevice::seek(0); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMax<qint64>(0, qMin<qint64>(maxSize, m_body.size() - pos()));
        std::memcpy(data, m_body.constData() + pos(), static_cast<size_t>(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    bool MayRewind()
    {
        const int nStatus =
            m_pReply ? m_pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if ((nStatus == 307 || nStatus == 308) && !m_bRewound)
        {
            m_bRewound = true;
            return true;
        }
        m_bRefused = true;
        return false;
    }

    const QByteArray m_body;
    const QNetworkReply* m_pReply = nullptr;
    bool m_bRefused = false;
    bool m_bRewound = false;
};

// Why an exchange ended before its reply did.
enum class Stop
{
    None,
    OverLimit,
    BadLength,
    Corrupt,
    NoMemory
};

// The request as it goes out: the address's login goes with a body itself (see Build).
struct stRequest
{
    QUrl qurl;
    QUrl sent;
    QNetworkRequest request;
    bool bBody;
};

stRequest Build(NetAccessMode mode, const QString& url, const QString& token)
{
    stRequest out;
    out.qurl = QUrl(url, QUrl::TolerantMode);
    out.bBody = mode == Post || mode == Put;
    // Qt answers a 401 with the address's login by sending the request again: for a body,
    // once is all, so Qt gets no login and the 401 stands as the answer. A login goes with
    // the one request instead, as Qt's second try would have sent it for Basic; a service
    // that refuses it or asks for another scheme answers 401.
    out.sent = out.qurl;
    if (out.bBody)
        out.sent.setUserInfo(QString());
    QNetworkRequest& request = out.request;
    request.setUrl(out.sent);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json;charset=utf-8"));
    // The answer is the addressed server's own, over HTTP/1.1: Qt 5's defaults, which Qt 6
    // changed (it follows redirects, and a followed one sends the body again; it offers HTTP/2).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (!token.isEmpty())
        request.setRawHeader("Token", token.toLocal8Bit());
    // The offer Qt 5 makes itself, but the body is decoded here, within the caller's bound,
    // instead of in Qt's network thread, which decodes all that has arrived at once whatever
    // it expands to. Made for HEAD too, so that both Qt majors send the same request.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    if (out.bBody && !out.qurl.userName().isEmpty())
        request.setRawHeader("Authorization", BasicAuthorization(out.qurl));
    return out;
}

// Nothing is sent for an empty address or a method no caller uses: false, recorded.
bool Accepted(NetAccessMode mode, const QString& url)
{
    if (url.trimmed().isEmpty())
    {
        RecordFailure(Msg::UrlEmpty, ERV_URL_EMPTY_ERROR);
        return false;
    }
    if (mode != Head && mode != Get && mode != Post && mode != Put)
    {
        // Refused rather than waited for: no reply would ever come.
        RecordFailure(Msg::BadMethod, ERV_PARAM_ERROR);
        return false;
    }
    return true;
}

// One exchange from sending to collecting the outcome. Everything it makes lives on the
// caller's stack and ends with it, the reply object included: the reply is deleted, after
// being aborted and closed, when the exchange ends, however it ended.
class Exchange
{
public:
    Exchange(NetAccessMode mode, const QString& url, const CShownAddress& shown, const QByteArray& params,
             const NetAccess::Options& options, const stRequest& request)
        : m_mode(mode), m_url(url), m_shown(shown), m_params(params), m_options(options), m_request(request),
          m_sentBody(params), m_bBounded(options.nMostBytes >= 0 && mode != Head),
          m_body(m_bBounded ? options.nMostBytes : -1, options.bProgress ? 0 : options.nRoom)
    {
        m_manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy, QString(), 0, QString(), QString()));
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange()
    {
        if (!m_pReply)
            return;
        m_pReply->abort();
        m_pReply->close();
    }

    // Sends the request and waits until the reply finished (true) or the time-out fired
    // (false, recorded).
    bool Run()
    {
        Send();
        WatchBody();
        StartTimers();
        // A reply can only finish inside the loop, but never wait on one that already has.
        if (!m_pReply->isFinished())
        {
            const bool bSync = m_options.bProgress || m_options.bSync;
            m_loop.exec(bSync ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
        }
        m_timeoutTimer.disconnect();
        m_progressTimer.disconnect();
        QObject::disconnect(m_reading);
        QObject::disconnect(m_headers);
        // A reply that finished in the same pass as its time-out counts as completed.
        if (m_bTimerFired && !m_pReply->isFinished())
        {
            TimedOut();
            return false;
        }
        return true;
    }

    // The outcome of the completed exchange.
    void Collect(stNAMReply& reply);

private:
    void Send();
    void WatchBody();
    void StartTimers();
    void TimedOut();
    Stop BodyStop() const
    {
        return m_body.state() == ReceivedBody::Over      ? Stop::OverLimit
               : m_body.state() == ReceivedBody::Corrupt ? Stop::Corrupt
                                                         : Stop::NoMemory;
    }

    const NetAccessMode m_mode;
    const QString& m_url;
    const CShownAddress& m_shown;
    const QByteArray& m_params;
    const NetAccess::Options& m_options;
    const stRequest& m_request;
    // Before the manager: it must outlive the replies that the manager deletes.
    SentOnce m_sentBody;
    QNetworkAccessManager m_manager;
    // After the manager, so that the reply goes first.
    std::unique_ptr<QNetworkReply> m_pReply;
    QEventLoop m_loop;
    Stop m_stop = Stop::None;
    const bool m_bBounded;
    ReceivedBody m_body;
    qint64 m_nAnnounced = -1;
    QMetaObject::Connection m_headers;
    QMetaObject::Connection m_reading;
    QTimer m_timeoutTimer;
    QTimer m_progressTimer;
    bool m_bTimerFired = false;
};

void Exchange::Send()
{
    const NetAccessMode mode = m_mode;
    QIODevice* body = m_request.bBody ? &m_sentBody : nullptr;
    QNetworkReply* pReply = nullptr;
    switch (mode)
    {
    case Post:
        pReply = m_manager.post(m_request.request, body);
        break;
    case Get:
        pReply = m_manager.get(m_request.request);
        break;
    case Head:
        pReply = m_manager.head(m_request.request);
        break;
    case Put:
        pReply = m_manager.put(m_request.request, body);
        break;
    }
    m_pReply.reset(pReply);
    m_sentBody.AnsweredBy(pReply);
    NetworkReason::Watch(pReply);

    // Qt hands the bound to its network thread only once the request has been started there,
    // which for a body to send happens in the loop; the network thread must have it before
    // the answer comes, as it then reads for as long as the socket has data. Set again with
    // the headers, in case the start was later still.
    const auto bound = [pReply]() { pReply->setReadBufferSize(kReadAheadBytes); };
    bound();
    QMetaObject::invokeMethod(&m_loop, bound, Qt::QueuedConnection);
    QObject::connect(pReply, &QNetworkReply::metaDataChanged, &m_loop, bound);
    QObject::connect(&m_manager, &QNetworkAccessManager::finished, &m_loop, &QEventLoop::quit);
}

void Exchange::WatchBody()
{
    QNetworkReply* pReply = m_pReply.get();
    const qint64 nMostBytes = m_options.nMostBytes;
    // The body is decoded here rather than by Qt (see Build); a HEAD answer has none.
    const bool bOwnDecoding = m_mode != Head;
    m_headers = QObject::connect(
        pReply, &QNetworkReply::metaDataChanged, &m_loop,
        [this, pReply, nMostBytes, bOwnDecoding]()
        {
            if (m_stop != Stop::None)
                return;
            if (!AnnouncedLength(pReply, m_nAnnounced))
            {
                m_stop = Stop::BadLength;
                pReply->abort();
                return;
            }
            const bool bKeep =
                nMostBytes != NetAccess::kNoBody &&
                (!m_bBounded || pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200);
            const bool bEncoded = bOwnDecoding && IsEncoded(pReply);
            m_body.Start(bKeep, bEncoded, bEncoded ? -1 : m_nAnnounced);
            if (bKeep && m_bBounded && !bEncoded && m_nAnnounced > nMostBytes)
            {
                m_stop = Stop::OverLimit;
                pReply->abort();
            }
        });
    // With its read-ahead bounded, a reply whose body cannot be taken would wait for ever.
    m_reading = QObject::connect(pReply, &QNetworkReply::readyRead, &m_loop,
                                 [this, pReply]()
                                 {
                                     if (m_stop != Stop::None)
                                         return;
                                     if (m_body.Take(pReply))
                                     {
                                         if (m_options.bodyReader)
                                             (*m_options.bodyReader)(m_body.body());
                                         return;
                                     }
                                     m_stop = BodyStop();
                                     pReply->abort();
                                 });
}

void Exchange::StartTimers()
{
    if (m_options.nTimeout > 0)
    {
        m_timeoutTimer.setSingleShot(true);
        QObject::connect(
            &m_timeoutTimer, &QTimer::timeout, &m_timeoutTimer,
            [this]()
            {
                m_bTimerFired = true;
                m_progressTimer.stop();
                // Decided after the events already queued: a reply whose end is among them
                // has completed (the service did the work), and is not a time-out.
                QMetaObject::invokeMethod(
                    &m_loop,
                    [this]()
                    {
                        if (m_pReply->isFinished())
                            return;
                        m_loop.quit();
                        RecordTimeout();
                    },
                    Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        m_timeoutTimer.start(m_options.nTimeout);
    }
    if (m_options.bProgress)
    {
        // Only the progress form reads the clock.
        const QDateTime started = QDateTime::currentDateTime();
        const NetAccess::Progress progress = m_options.progress;
        QObject::connect(
            &m_progressTimer, &QTimer::timeout, &m_progressTimer,
            [this, started, progress]()
            {
                if (started.secsTo(QDateTime::currentDateTime()) > 1)
                {
                    if (progress.show)
                        progress.show(progress.widget);
                    m_progressTimer.stop();
                }
            },
            Qt::DirectConnection);
        m_progressTimer.start(kProgressTickMs);
    }
}

void Exchange::TimedOut()
{
    m_pReply->abort();
    m_pReply->close();
    CVesperApi::Log(ELT_Log_Common, [&]() { return Message(Msg::TimedOutAddress).arg(m_shown.Text()); });
    CVesperApi::Log(ELT_Log_Common,
                    [&]() { return Message(Msg::TimedOutParams).arg(CallerData::FromUtf8(m_params)); });
    RecordTimeout();
    NetworkReason::TimedOut(m_mode, m_url, m_options.nTimeout);
}

void Exchange::Collect(stNAMReply& reply)
{
    QNetworkReply* pReply = m_pReply.get();
    reply.err = pReply->error();
    QString strError = pReply->errorString();
    // Qt's texts name the address as sent: with its login put back, they read as before
    // and the password is masked below.
    if (m_request.sent != m_request.qurl)
        strError.replace(m_request.sent.toString(), m_request.qurl.toString());
    reply.errString = Redaction::ErrorTextWithoutPassword(strError, m_request.qurl, m_url);
    reply.statusCode = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // What the caller sees when the connection ends before the answer, as it was before
    // Qt's second send. Now and then Qt asks for that send after a whole successful answer,
    // one read to the close that ends it: that answer stands (one cut short of its announced
    // length is found below).
    if (reply.err == QNetworkReply::ContentReSendError && m_sentBody.Refused())
    {
        const bool bAnswered = reply.statusCode >= 200 && reply.statusCode < 300 && !IsChunked(pReply);
        reply.err = bAnswered ? QNetworkReply::NoError : QNetworkReply::RemoteHostClosedError;
        reply.errString = bAnswered ? QString() : QLatin1String(kClosedText);
    }
    if (m_stop == Stop::None && !m_body.Take(pReply))
        m_stop = BodyStop();
    // The length of an encoded body says nothing of the decoded one: Qt drops it too when it
    // decodes, a HEAD answer's included.
    reply.header = m_body.decoded() || (m_mode == Head && IsEncoded(pReply))
                       ? QVariant()
                       : pReply->header(QNetworkRequest::ContentLengthHeader);
    switch (m_stop)
    {
    case Stop::OverLimit:
        reply.err = QNetworkReply::NoError;
        reply.errString.clear();
        reply.overLimit = true;
        reply.bytes = m_body.bytes();
        break;
    case Stop::BadLength:
        reply.err = QNetworkReply::ProtocolFailure;
        reply.errString = QStringLiteral("Invalid Content-Length");
        reply.header = QVariant();
        break;
    case Stop::Corrupt:
        // Qt's own words for a compressed body that does not decode.
        reply.err = QNetworkReply::ProtocolFailure;
        reply.errString = QStringLiteral("Data corrupted");
        break;
    case Stop::NoMemory:
        // As Qt reports the abort that follows when the body cannot be taken while it comes.
        reply.err = QNetworkReply::OperationCanceledError;
        reply.errString = QStringLiteral("Operation canceled");
        break;
    case Stop::None:
        reply.bytes = m_body.bytes();
        // Now and then Qt hands over a body that a closed connection cut short as if
        // complete: fewer bytes than announced is the error it reports the other times.
        if (m_mode != Head && reply.err == QNetworkReply::NoError && m_nAnnounced >= 0 &&
            m_body.rawBytes() < m_nAnnounced)
        {
            reply.err = QNetworkReply::RemoteHostClosedError;
            reply.errString = QLatin1String(kClosedText);
        }
        break;
    }
    NetworkReason::Finished(reply, m_mode, m_url);
}
} // namespace

bool NetAccess::Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QJsonObject& params,
                       const Options& options)
{
    QByteArray body;
    if (!params.isEmpty())
    {
        body = QJsonDocument(params).toJson(QJsonDocument::Compact);
        LogMessage(ELT_Log_Debug, Msg::TimedOutParams, CallerData::FromUtf8(body));
    }
    return Access(reply, mode, url, body, options);
}

bool NetAccess::Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                       const Options& options)
{
    // Built, refused when nothing may be sent, sent and waited for, collected.
    const stRequest request = Build(mode, url, options.strToken);
    if (!Accepted(mode, url))
        return false;
    const CShownAddress own(url);
    const CShownAddress& shown = options.pShown ? *options.pShown : own;
    CVesperApi::Log(ELT_Log_Debug, [&]() { return Message(Msg::Address).arg(shown.Text()); });
    Exchange exchange(mode, url, shown, params, options, request);
    if (!exchange.Run())
        return false;
    exchange.Collect(reply);
    return true;
}
