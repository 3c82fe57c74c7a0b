#include "netaccess.h"

#include "lasterror.h"
#include "messages.h"
#include "redaction.h"
#include "vesperapi.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <climits>

namespace
{
const int kProgressTickMs = 500;
// How far Qt's network thread may read ahead of the caller's thread. Unbounded, against a
// fast server it holds a second copy of the whole body until the end.
const qint64 kReadAheadBytes = 1024 * 1024;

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

// Moves what the reply holds so far to the end of `received`, sized once from the announced
// length when there is one: the body is copied once, while the rest is still arriving,
// and the reply's own buffers are let go as they are read. `received` begins with nRoom
// bytes kept free. Runs in a slot, so it throws nothing; false when it cannot take what is
// there, which stays in the reply.
bool Drain(QNetworkReply* pReply, QByteArray& received, int nRoom)
{
    try
    {
        const qint64 nAvailable = pReply->bytesAvailable();
        if (nAvailable <= 0)
            return true;
        if (received.size() == nRoom)
        {
            bool ok = false;
            const qint64 nLength = pReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
            if (ok && nLength >= nAvailable && nLength < INT_MAX - nRoom)
                received.reserve(nRoom + static_cast<int>(nLength));
        }
        const int nOld = received.size();
        if (nAvailable > INT_MAX - 2 - nOld)
            return false;
        // One byte more than is buffered: only a read that empties the reply's buffer tells
        // its network thread that it may read on.
        received.resize(nOld + static_cast<int>(nAvailable) + 1);
        const qint64 nRead = pReply->read(received.data() + nOld, nAvailable + 1);
        received.resize(nOld + static_cast<int>(qMax<qint64>(nRead, 0)));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

QNetworkReply* Send(QNetworkAccessManager& manager, NetAccessMode mode, const QNetworkRequest& request,
                    const QByteArray& body)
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
                       const QString& token, int timeout, bool sync, const BodyReader* bodyReader)
{
    QByteArray body;
    if (!params.isEmpty())
    {
        body = QJsonDocument(params).toJson(QJsonDocument::Compact);
        LogMessage(ELT_Log_Debug, Msg::TimedOutParams, QString::fromUtf8(body));
    }
    return Exchange(reply, mode, url, body, token, timeout, sync, nullptr, bodyReader, 0);
}

bool NetAccess::Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                       const QString& token, int timeout, bool sync, const BodyReader* bodyReader, int nRoom)
{
    return Exchange(reply, mode, url, params, token, timeout, sync, nullptr, bodyReader, qMax(nRoom, 0));
}

bool NetAccess::Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                       const QString& token, int timeout, QWidget* progress, FunShowProgress showprogress,
                       const BodyReader* bodyReader)
{
    const Progress hook{progress, showprogress};
    return Exchange(reply, mode, url, params, token, timeout, true, &hook, bodyReader, 0);
}

bool NetAccess::Exchange(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                         const QString& token, int timeout, bool sync, const Progress* progress,
                         const BodyReader* bodyReader, int nRoom)
{
    const QUrl qurl(url, QUrl::TolerantMode);
    QNetworkRequest request(qurl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json;charset=utf-8"));
    if (!token.isEmpty())
        request.setRawHeader("Token", token.toLocal8Bit());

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

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy, QString(), 0, QString(), QString()));
    QNetworkReply* pReply = Send(manager, mode, request, params);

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
    QByteArray received;
    if (nRoom > 0)
        received.resize(nRoom);
    // With its read-ahead bounded, a reply whose body cannot be taken would wait for ever.
    const QMetaObject::Connection reading = QObject::connect(pReply, &QNetworkReply::readyRead, &loop, [&]() {
        if (!Drain(pReply, received, nRoom))
            pReply->abort();
        else if (bodyReader && nRoom == 0)
            (*bodyReader)(received);
        else if (bodyReader)
            (*bodyReader)(QByteArray::fromRawData(received.constData() + nRoom, received.size() - nRoom));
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
                        [&]() { return Message(Msg::TimedOutParams).arg(QString::fromUtf8(params)); });
        RecordTimeout();
        if (!progress)
            delete pReply;
        return false;
    }

    reply.err = pReply->error();
    reply.errString = Redaction::ErrorTextWithoutPassword(pReply->errorString(), qurl, url);
    reply.statusCode = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Drain(pReply, received, nRoom);
    reply.bytes = received;
    if (pReply->bytesAvailable() > 0)
        reply.bytes += pReply->readAll();
    reply.header = pReply->header(QNetworkRequest::ContentLengthHeader);
    // Now and then Qt hands over a body that a closed connection cut short as if complete:
    // fewer bytes than announced is the error it reports the other times.
    bool bLength = false;
    const qlonglong nAnnounced = reply.header.toLongLong(&bLength);
    if (mode != Head && reply.err == QNetworkReply::NoError && bLength &&
        reply.bytes.size() - nRoom < nAnnounced)
    {
        reply.err = QNetworkReply::RemoteHostClosedError;
        reply.errString = QStringLiteral("Connection closed");
    }
    if (!progress)
    {
        pReply->abort();
        pReply->close();
        delete pReply;
    }
    // The progress form leaves its reply to the manager, which deletes it on return.
    return true;
}
