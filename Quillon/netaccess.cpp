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

// The announced length, checked as a careful client checks it (RFC 9112 §6.3): beside
// chunked transfer coding it does not count; several values that differ, or one that is not
// a decimal number, leave the answer without a sound framing (false). -1 when there is none.
bool AnnouncedLength(const QNetworkReply* pReply, qint64& nLength)
{
    nLength = -1;
    if (pReply->rawHeader("Transfer-Encoding").toLower().contains("chunked") ||
        !pReply->hasRawHeader("Content-Length"))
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
// rewind makes Qt end the reply with ContentReSendError instead. Once the answer's head has
// reached this thread the service has answered, and a rewind is let through: Qt rewinds for
// a redirect without sending anything again.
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
    // Qt asks for it only to send the body again, even an empty one.
    bool reset() override { return MayRewind() && QIODevice::reset(); }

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
        if (m_pReply && m_pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return true;
        m_bRefused = true;
        return false;
    }

    const QByteArray m_body;
    const QNetworkReply* m_pReply = nullptr;
    bool m_bRefused = false;
};

QNetworkReply* Send(QNetworkAccessManager& manager, NetAccessMode mode, const QNetworkRequest& request,
                    QIODevice* body)
{
    switch (mode)
    {
    case Post:
        return manager.post(request, body);
    case Get:
        return manager.get(request);
    case Head:
        return manager.head(request);
    case Put:
        return manager.put(request, body);
    }
    return nullptr;
}
} // namespace

bool NetAccess::Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QJsonObject& params,
                       const QString& token, int timeout, bool sync, qint64 nMostBytes,
                       const BodyReader* bodyReader)
{
    QByteArray body;
    if (!params.isEmpty())
    {
        body = QJsonDocument(params).toJson(QJsonDocument::Compact);
        LogMessage(ELT_Log_Debug, Msg::TimedOutParams, CallerData::FromUtf8(body));
    }
    return Exchange(reply, mode, url, body, token, timeout, sync, nullptr, bodyReader, nMostBytes, 0);
}

bool NetAccess::Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                       const QString& token, int timeout, bool sync, const BodyReader* bodyReader,
                       qint64 nMostBytes, int nRoom)
{
    return Exchange(reply, mode, url, params, token, timeout, sync, nullptr, bodyReader, nMostBytes,
                    qMax(nRoom, 0));
}

bool NetAccess::Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                       const QString& token, int timeout, QWidget* progress, ShowProgress showprogress,
                       const BodyReader* bodyReader, qint64 nMostBytes)
{
    const Progress hook{progress, showprogress};
    return Exchange(reply, mode, url, params, token, timeout, true, &hook, bodyReader, nMostBytes, 0);
}

bool NetAccess::Exchange(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                         const QString& token, int timeout, bool sync, const Progress* progress,
                         const BodyReader* bodyReader, qint64 nMostBytes, int nRoom)
{
    const QUrl qurl(url, QUrl::TolerantMode);
    const bool bBody = mode == Post || mode == Put;
    // Qt answers a 401 with the address's login by sending the request again: for a body,
    // once is all, so Qt gets no login and the 401 stands as the answer. A login goes with
    // the one request instead, as Qt's second try would have sent it for Basic; a service
    // that refuses it or asks for another scheme answers 401.
    QUrl sent(qurl);
    if (bBody)
        sent.setUserInfo(QString());
    QNetworkRequest request(sent);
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
    const bool bOwnDecoding = mode != Head;
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    if (bBody && !qurl.userName().isEmpty())
        request.setRawHeader("Authorization", BasicAuthorization(qurl));

    if (url.trimmed().isEmpty())
    {
        RecordFailure(Msg::UrlEmpty, ERV_URL_EMPTY_ERROR);
        return false;
    }
    if (mode != Head && mode != Get && mode != Post && mode != Put)
    {
        // No caller sends another method; refuse it rather than wait for a reply that never comes.
        RecordFailure(Msg::BadMethod, ERV_PARAM_ERROR);
        return false;
    }
    CVesperApi::Log(ELT_Log_Debug,
                    [&]() { return Message(Msg::Address).arg(Redaction::AddressWithoutPassword(url)); });

    // Before the manager: it must outlive the replies that the manager deletes.
    SentOnce sentBody(params);
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy, QString(), 0, QString(), QString()));
    QNetworkReply* pReply = Send(manager, mode, request, bBody ? &sentBody : nullptr);
    sentBody.AnsweredBy(pReply);
    NetworkReason::Watch(pReply);

    QEventLoop loop;
    // Qt hands the bound to its network thread only once the request has been started there,
    // which for a body to send happens in the loop; the network thread must have it before
    // the answer comes, as it then reads for as long as the socket has data. Set again with
    // the headers, in case the start was later still.
    const auto bound = [pReply]() { pReply->setReadBufferSize(kReadAheadBytes); };
    bound();
    QMetaObject::invokeMethod(&loop, bound, Qt::QueuedConnection);
    QObject::connect(pReply, &QNetworkReply::metaDataChanged, &loop, bound);
    QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);

    // Why the exchange ended before its reply did.
    enum class Stop
    {
        None,
        OverLimit,
        BadLength,
        Corrupt,
        NoMemory
    };
    Stop stop = Stop::None;
    const bool bBounded = nMostBytes >= 0 && mode != Head;
    ReceivedBody body(bBounded ? nMostBytes : -1, nRoom);
    // Why the body could not be taken.
    const auto bodyStop = [&body]() {
        return body.state() == ReceivedBody::Over      ? Stop::OverLimit
               : body.state() == ReceivedBody::Corrupt ? Stop::Corrupt
                                                       : Stop::NoMemory;
    };
    qint64 nAnnounced = -1;
    const QMetaObject::Connection headers = QObject::connect(pReply, &QNetworkReply::metaDataChanged, &loop, [&]() {
        if (stop != Stop::None)
            return;
        if (!AnnouncedLength(pReply, nAnnounced))
        {
            stop = Stop::BadLength;
            pReply->abort();
            return;
        }
        const bool bKeep = nMostBytes != kNoBody &&
                           (!bBounded || pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200);
        const bool bEncoded = bOwnDecoding && IsEncoded(pReply);
        body.Start(bKeep, bEncoded, bEncoded ? -1 : nAnnounced);
        if (bKeep && bBounded && !bEncoded && nAnnounced > nMostBytes)
        {
            stop = Stop::OverLimit;
            pReply->abort();
        }
    });
    // With its read-ahead bounded, a reply whose body cannot be taken would wait for ever.
    const QMetaObject::Connection reading = QObject::connect(pReply, &QNetworkReply::readyRead, &loop, [&]() {
        if (stop != Stop::None)
            return;
        if (body.Take(pReply))
        {
            if (bodyReader)
                (*bodyReader)(body.body());
            return;
        }
        stop = bodyStop();
        pReply->abort();
    });

    QTimer timer;
    QTimer timer1;
    bool timerFired = false;
    // Only the progress form reads the clock.
    const QDateTime currentDateTime = progress ? QDateTime::currentDateTime() : QDateTime();
    if (timeout > 0)
    {
        timer.setSingleShot(true);
        QObject::connect(
            &timer, &QTimer::timeout, &timer,
            [&]()
            {
                timerFired = true;
                timer1.stop();
                // Decided after the events already queued: a reply whose end is among them
                // has completed (the service did the work), and is not a time-out.
                QMetaObject::invokeMethod(
                    &loop,
                    [&]()
                    {
                        if (pReply->isFinished())
                            return;
                        loop.quit();
                        RecordTimeout();
                    },
                    Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        timer.start(timeout);
    }
    if (progress)
    {
        QObject::connect(
            &timer1, &QTimer::timeout, &timer1,
            [&]() {
                if (currentDateTime.secsTo(QDateTime::currentDateTime()) > 1)
                {
                    if (progress->show)
                        progress->show(progress->widget);
                    timer1.stop();
                }
            },
            Qt::DirectConnection);
        timer1.start(kProgressTickMs);
    }

    // A reply can only finish inside the loop, but never wait on one that already has.
    if (!pReply->isFinished())
        loop.exec(sync ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);

    timer.disconnect();
    timer1.disconnect();
    QObject::disconnect(reading);
    QObject::disconnect(headers);

    // A reply that finished in the same pass as its time-out counts as completed.
    const bool timedOut = timerFired && !pReply->isFinished();
    if (timedOut)
    {
        pReply->abort();
        pReply->close();
        CVesperApi::Log(
            ELT_Log_Common,
            [&]() { return Message(Msg::TimedOutAddress).arg(Redaction::AddressWithoutPassword(url)); });
        CVesperApi::Log(ELT_Log_Common,
                        [&]() { return Message(Msg::TimedOutParams).arg(CallerData::FromUtf8(params)); });
        RecordTimeout();
        NetworkReason::TimedOut(mode, url, timeout);
        if (!progress)
            delete pReply;
        return false;
    }

    reply.err = pReply->error();
    QString strError = pReply->errorString();
    // Qt's texts name the address as sent: with its login put back, they read as before
    // and the password is masked below.
    if (sent != qurl)
        strError.replace(sent.toString(), qurl.toString());
    reply.errString = Redaction::ErrorTextWithoutPassword(strError, qurl, url);
    // What the caller sees when the connection ends before the answer, as it was before
    // Qt's second send.
    if (reply.err == QNetworkReply::ContentReSendError && sentBody.Refused())
    {
        reply.err = QNetworkReply::RemoteHostClosedError;
        reply.errString = QLatin1String(kClosedText);
    }
    reply.statusCode = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (stop == Stop::None && !body.Take(pReply))
        stop = bodyStop();
    // The length of an encoded body says nothing of the decoded one: Qt drops it too when it
    // decodes, a HEAD answer's included.
    reply.header = body.decoded() || (mode == Head && IsEncoded(pReply))
                       ? QVariant()
                       : pReply->header(QNetworkRequest::ContentLengthHeader);
    switch (stop)
    {
    case Stop::OverLimit:
        reply.err = QNetworkReply::NoError;
        reply.errString.clear();
        reply.overLimit = true;
        reply.bytes = body.bytes();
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
        reply.bytes = body.bytes();
        // Now and then Qt hands over a body that a closed connection cut short as if
        // complete: fewer bytes than announced is the error it reports the other times.
        if (mode != Head && reply.err == QNetworkReply::NoError && nAnnounced >= 0 && body.rawBytes() < nAnnounced)
        {
            reply.err = QNetworkReply::RemoteHostClosedError;
            reply.errString = QLatin1String(kClosedText);
        }
        break;
    }
    NetworkReason::Finished(reply, mode, url);
    if (!progress)
    {
        pReply->abort();
        pReply->close();
        delete pReply;
    }
    // The progress form leaves its reply to the manager, which deletes it on return.
    return true;
}
