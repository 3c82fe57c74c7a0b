/*
 * Sends a byte array to an address and returns how the transfer ended, without logging. Put starts
 * it, WaitForUpload runs a local event loop until the reply finishes or falls silent, and Put then
 * fills the outcome from the reply.
 */
#include "qtupload.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace
{
// Waits for the upload to finish, giving up once nothing has moved for nStallMs.
// Returns true when it gave up.
bool WaitForUpload(QNetworkReply* reply, int nStallMs)
{
    QEventLoop eventLoop;
    QObject::connect(reply, SIGNAL(finished()), &eventLoop, SLOT(quit()));

    bool stalled = false;
    QTimer idle;
    idle.setSingleShot(true);
    if (nStallMs > 0)
    {
        QObject::connect(&idle, &QTimer::timeout, &eventLoop,
                         [&]()
                         {
                             stalled = true;
                             reply->abort();
                             eventLoop.quit();
                         });
        const auto moved = [&idle, nStallMs]() { idle.start(nStallMs); };
        // Incoming data and headers count as movement too, not just bytes sent.
        QObject::connect(reply, &QNetworkReply::uploadProgress, &idle, moved);
        QObject::connect(reply, &QNetworkReply::downloadProgress, &idle, moved);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, moved);
        idle.start(nStallMs);
    }
    if (!reply->isFinished())
        eventLoop.exec(QEventLoop::AllEvents);
    idle.stop();
    return stalled;
}
} // namespace

stUploadOutcome QtUpload::Put(const QUrl& url, const QByteArray& data, int nStallMs)
{
    QNetworkAccessManager manager;
    const QNetworkRequest request(url);
    // The manager is the reply's parent and destroys it on return, so the error must be copied
    // into outcome before that.
    QNetworkReply* reply = manager.put(request, data);
    stUploadOutcome outcome;
    outcome.bStalled = WaitForUpload(reply, nStallMs);
    // After a stall nError stays 0, so a caller must check bStalled before taking 0 as success.
    if (!outcome.bStalled && reply->error() != QNetworkReply::NoError)
    {
        outcome.nError = int(reply->error());
        outcome.strError = reply->errorString();
    }
    return outcome;
}
