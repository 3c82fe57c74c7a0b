/*
 * Puts a byte array to an address, blocks the caller until the transfer ends or stalls, and turns
 * the outcome into 0 or 1, with failures written to the log. Put hands the reply to WaitForUpload,
 * whose local event loop delivers the reply's signals; other events of the calling thread, user
 * input included, can run meanwhile.
 */
#include "qtftpupload.h"

#include "messages.h"
#include "redaction.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace
{
// Every text of the Qt upload.
enum class Msg
{
    Stalled,
    Failed,
};

const char* Text(Msg m)
{
    switch (m)
    {
    case Msg::Stalled:
        return "文件上传Ftp失败：%1秒内没有数据传输，已中止";
    case Msg::Failed:
        return "文件上传Ftp失败(%1)：%2";
    }
    return "";
}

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
                             // abort() leaves a cancellation error on the reply, so this flag is
                             // what tells a stall from a failed transfer.
                             stalled = true;
                             reply->abort();
                             eventLoop.quit();
                         });
        // A restart begins the countdown anew, so the limit is on silence, not on total time: with
        // 30000, progress at 29 s moves the deadline to 59 s.
        const auto moved = [&idle, nStallMs]() { idle.start(nStallMs); };
        QObject::connect(reply, &QNetworkReply::uploadProgress, &idle, moved);
        QObject::connect(reply, &QNetworkReply::downloadProgress, &idle, moved);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, moved);
        idle.start(nStallMs);
    }
    // A reply that has already finished won't emit finished() again, and without a stall limit the
    // loop would never end.
    if (!reply->isFinished())
        eventLoop.exec(QEventLoop::AllEvents);
    idle.stop();
    return stalled;
}
} // namespace

int QtFtpUpload::Put(const QUrl& url, const QByteArray& data, const QString& strFtpFile,
                     const QString& strLocalFile, int nStallMs)
{
    QNetworkAccessManager manager;
    const QNetworkRequest request(url);
    QNetworkReply* reply = manager.put(request, data);
    const bool stalled = WaitForUpload(reply, nStallMs);
    if (!stalled && reply->error() == QNetworkReply::NoError)
        return 0;

    CVesperApi::Log(ELT_Log_Common, [&]() { return Redaction::LoggableAddress(strFtpFile); });
    if (!strLocalFile.isEmpty())
        CVesperApi::Log(ELT_Log_Common, [&]() { return strLocalFile; });
    // The limit is shown in seconds: 1500 ms becomes 1.5.
    if (stalled)
        CVesperApi::Log(ELT_Log_Error,
                        [&]() { return Message(Msg::Stalled).arg(QString::number(nStallMs / 1000.0)); });
    else
        CVesperApi::Log(ELT_Log_Error,
                        [&]()
                        {
                            // The password is masked both as url decodes it and as strFtpFile
                            // spells it.
                            const QString strError =
                                Redaction::ErrorTextWithoutPassword(reply->errorString(), url, strFtpFile);
                            return Message(Msg::Failed).arg(QString::number(int(reply->error())), strError);
                        });
    return 1;
}
