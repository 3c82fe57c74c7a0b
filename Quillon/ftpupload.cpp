#include "ftpupload.h"

#include "curleventloop.h"
#include "curlftptransfer.h"
#include "messages.h"
#include "qtupload.h"
#include "redaction.h"

#include <QNetworkReply>
#include <QUrl>

namespace
{
// Every text of these uploads. The English ones are those of Qt's FTP, which hosts have
// matched for years; they stay as they were for the same failures.
enum class Msg
{
    Stalled,
    Failed,
    IsDirectory,
    HostNotFound,
    ConnectionRefused,
    ConnectFailed,
    LoginRefused,
    UploadFailed,
    DataConnectionRefused,
    ConnectionClosed,
    ReplyTooLong,
};

const char* Text(Msg m)
{
    switch (m)
    {
    case Msg::Stalled:
        return "文件上传Ftp失败：%1秒内没有数据传输，已中止";
    case Msg::Failed:
        return "文件上传Ftp失败(%1)：%2";
    case Msg::IsDirectory:
        return "Cannot open %1: is a directory";
    case Msg::HostNotFound:
        return "Connecting to host failed:\nHost %1 not found";
    case Msg::ConnectionRefused:
        return "Connecting to host failed:\nConnection refused to host %1";
    case Msg::ConnectFailed:
        return "Connecting to host failed:\n%1";
    case Msg::LoginRefused:
        return "Logging in to %1 failed: authentication required";
    case Msg::UploadFailed:
        return "Error while uploading %1: Uploading file failed:\n%2";
    case Msg::DataConnectionRefused:
        return "Data Connection refused";
    case Msg::ConnectionClosed:
        return "Connection closed";
    case Msg::ReplyTooLong:
        return "Server reply too long";
    }
    return "";
}

const int kDefaultPort = 21;
// A server that never ends a reply must not fill the host's memory: one reply beyond this,
// or all of them together beyond kAllRepliesLimit, ends the upload.
const int kReplyLimit = 64 * 1024;
const int kAllRepliesLimit = 16 * kReplyLimit;
// How much of a reply's text a log line shows.
const int kShownReply = 4096;

// The server's replies as far as the outcome needs them, read line by line from libcurl's
// header callback and joined as Qt's FTP joined them.
class Replies
{
public:
    // False once a reply has grown beyond the bounds.
    bool Add(const char* p, size_t n)
    {
        m_nBytes += static_cast<qint64>(n);
        m_nAllBytes += static_cast<qint64>(n);
        if (m_nBytes > kReplyLimit || m_nAllBytes > kAllRepliesLimit)
        {
            bTooLong = true;
            return false;
        }
        const QString line = QString::fromUtf8(p, static_cast<int>(n));
        if (m_strEnd.isEmpty())
            m_strEnd = line.left(3) + QLatin1Char(' ');
        const QString more = m_strEnd.left(3) + QLatin1Char('-');
        // The code and its mark are dropped from the first and the last line, and from
        // continuation lines that repeat them; other lines are kept whole.
        const bool bLast = line.startsWith(m_strEnd);
        m_strText += bLast || line.startsWith(more) ? line.mid(4) : line;
        if (!bLast)
            return true;
        if (m_strText.endsWith(QLatin1String("\r\n")))
            m_strText.chop(2);
        nLastCode = m_strEnd.left(3).toInt();
        strLastText = m_strText.left(kShownReply);
        if (nLastCode == 257)
            strPwdText = m_strText;
        m_strEnd.clear();
        m_strText.clear();
        m_nBytes = 0;
        return true;
    }

    bool bTooLong = false;
    int nLastCode = 0;
    QString strLastText;
    // The text of the reply to PWD; null when there was none.
    QString strPwdText;

private:
    QString m_strEnd; // "xyz " of the reply being read; empty between replies
    QString m_strText;
    qint64 m_nBytes = 0;
    qint64 m_nAllBytes = 0;
};

size_t OnHeader(char* p, size_t size, size_t n, void* userp)
{
    return static_cast<Replies*>(userp)->Add(p, size * n) ? size * n : 0;
}

struct Progress
{
    CurlEventLoop* pLoop;
    curl_off_t nSent;
};

int OnProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t nSent)
{
    Progress* progress = static_cast<Progress*>(userp);
    if (nSent > progress->nSent)
    {
        progress->nSent = nSent;
        progress->pLoop->Progress();
    }
    return 0;
}

// The easy handle and the command list of one upload, let go however it ends, before the
// loop that holds the connection.
struct Handle
{
    explicit Handle(const CurlEventLoop& loop) : p(curl_easy_init()), loop(loop) {}
    ~Handle()
    {
        CurlFtpTransfer::Leave(loop.OpenConnection());
        if (p)
            curl_easy_cleanup(p);
        curl_slist_free_all(pCommands);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    CURL* p;
    curl_slist* pCommands = nullptr;
    const CurlEventLoop& loop;
};

stUploadOutcome Outcome(QNetworkReply::NetworkError nError, const QString& strError)
{
    stUploadOutcome outcome;
    outcome.nError = int(nError);
    outcome.strError = strError;
    return outcome;
}

QString Shown(const QUrl& url)
{
    return url.toString(QUrl::RemovePassword);
}

// USER and PASS as Qt's FTP sent them: UTF-8, anonymous when the address names no user.
void SetLogin(CURL* handle, const QUrl& url)
{
    QString strUser = url.userName();
    QString strPassword = url.password();
    if (strUser.isNull() || strUser.compare(QLatin1String("anonymous"), Qt::CaseInsensitive) == 0)
    {
        if (strUser.isNull())
            strUser = QStringLiteral("anonymous");
        if (strPassword.isNull())
            strPassword = QStringLiteral("anonymous@");
    }
    curl_easy_setopt(handle, CURLOPT_USERNAME, strUser.toUtf8().constData());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, strPassword.toUtf8().constData());
}

// The path STOR names, made as Qt's FTP made it: inside the directory PWD reported, unless
// the path starts with "//" or already starts with that directory.
QString StorePath(QString strPath, const QString& strPwdText)
{
    if (strPath.startsWith(QLatin1String("//")))
        return strPath;
    if (strPath.startsWith(QLatin1String("/~/")))
        strPath = strPath.mid(2);
    if (strPwdText.isNull())
        return strPath;
    QString strDir = strPwdText;
    const int start = strDir.indexOf(QLatin1Char('"'));
    const int stop = strDir.lastIndexOf(QLatin1Char('"'));
    if (stop != start)
        strDir = strDir.mid(start + 1, stop - start - 1);
    if (strPath.startsWith(strDir))
        return strPath;
    if (strDir.endsWith(QLatin1Char('/')))
        strDir.chop(1);
    return strDir + strPath;
}

// What went wrong, when Qt had no text of its own for it.
QString Detail(const Replies& replies, const char* pszErrors, CURLcode res)
{
    if (replies.bTooLong)
        return Message(Msg::ReplyTooLong);
    if (replies.nLastCode >= 400)
        return replies.strLastText;
    return QString::fromUtf8(*pszErrors ? pszErrors : curl_easy_strerror(res));
}

stUploadOutcome LoginFailure(CURLcode res, const QString& strHost, const Replies& replies, const char* pszErrors)
{
    switch (res)
    {
    case CURLE_COULDNT_RESOLVE_HOST:
        return Outcome(QNetworkReply::HostNotFoundError, Message(Msg::HostNotFound).arg(strHost));
    case CURLE_COULDNT_CONNECT:
        return Outcome(QNetworkReply::ConnectionRefusedError, Message(Msg::ConnectionRefused).arg(strHost));
    case CURLE_LOGIN_DENIED:
        return Outcome(QNetworkReply::AuthenticationRequiredError, Message(Msg::LoginRefused).arg(strHost));
    default:
        // Qt went on waiting for these (a refusing greeting, a broken or endless reply).
        return Outcome(QNetworkReply::ProtocolFailure,
                       Message(Msg::ConnectFailed).arg(Detail(replies, pszErrors, res)));
    }
}

stUploadOutcome StoreFailure(CURLcode res, const QUrl& shown, const Replies& replies, const char* pszErrors)
{
    const bool bLost = res == CURLE_SEND_ERROR || res == CURLE_RECV_ERROR || res == CURLE_GOT_NOTHING ||
                       res == CURLE_PARTIAL_FILE;
    QString strDetail;
    if (res == CURLE_COULDNT_CONNECT || res == CURLE_FTP_CANT_GET_HOST)
        strDetail = Message(Msg::DataConnectionRefused);
    else if (bLost && replies.nLastCode < 400 && !replies.bTooLong)
        strDetail = Message(Msg::ConnectionClosed);
    else
        strDetail = Detail(replies, pszErrors, res);
    return Outcome(QNetworkReply::ContentAccessDenied, Message(Msg::UploadFailed).arg(Shown(shown), strDetail));
}

// The options of both steps: FTP only, passive mode on the control connection's host with
// PASV as Qt used it, no directory changed or made, every reply seen.
void SetCommonOptions(CURL* handle, const QUrl& url, Replies& replies, Progress& progress, char* pszErrors)
{
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
#else
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS, long(CURLPROTO_FTP));
#endif
    // Qt's FTP took no proxy from the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(handle, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &replies);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, pszErrors);
    SetLogin(handle, url);
}

// A step that did not reach its end: given up on the bound, or never started by libcurl.
stUploadOutcome Unfinished(CurlEventLoop::Outcome ran)
{
    stUploadOutcome outcome;
    if (ran == CurlEventLoop::Stalled)
        outcome.bStalled = true;
    else
        outcome = Outcome(QNetworkReply::ProtocolFailure,
                          Message(Msg::ConnectFailed).arg(QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT))));
    return outcome;
}

// The failures Qt's FTP found before it connected, and the address it then used.
bool Refused(const QUrl& url, QUrl& shown, stUploadOutcome& outcome)
{
    if (shown.path().isEmpty())
        shown.setPath(QStringLiteral("/"));
    const QString strHost = url.host();
    if (shown.path().endsWith(QLatin1Char('/')))
        outcome = Outcome(QNetworkReply::ContentOperationNotPermittedError, Message(Msg::IsDirectory).arg(Shown(shown)));
    else if (strHost.isEmpty())
        outcome = Outcome(QNetworkReply::HostNotFoundError, Message(Msg::HostNotFound).arg(strHost));
    // Qt's FTP went to port 21 for a port it could not read; nothing is sent anywhere now.
    else if (!url.isValid() || url.port() == 0)
        outcome = Outcome(QNetworkReply::ConnectionRefusedError, Message(Msg::ConnectionRefused).arg(strHost));
    else
        return false;
    return true;
}

// Logs in and stores, in the two steps Qt's FTP took: the login learns the directory from
// PWD, the store names the path made from it.
stUploadOutcome PutOnCurl(const QUrl& url, const QByteArray& data, int nStallMs)
{
    QUrl shown = url;
    stUploadOutcome refusal;
    if (Refused(url, shown, refusal))
        return refusal;

    CurlEventLoop loop(nStallMs);
    Handle handle(loop);
    if (!handle.p)
        return Unfinished(CurlEventLoop::NotStarted);
    Replies replies;
    Progress progress{&loop, 0};
    char errors[CURL_ERROR_SIZE] = "";
    SetCommonOptions(handle.p, url, replies, progress, errors);

    QUrl root;
    root.setScheme(QStringLiteral("ftp"));
    root.setHost(url.host());
    root.setPort(url.port(kDefaultPort));
    root.setPath(QStringLiteral("/"));
    const QByteArray rootAddress = root.toEncoded();
    curl_easy_setopt(handle.p, CURLOPT_URL, rootAddress.constData());
    curl_easy_setopt(handle.p, CURLOPT_NOBODY, 1L);
    CURLcode res = CURLE_OK;
    CurlEventLoop::Outcome ran = loop.Run(handle.p, res);
    if (ran != CurlEventLoop::Finished)
        return Unfinished(ran);
    if (res != CURLE_OK)
        return LoginFailure(res, url.host(), replies, errors);

    // Qt's bound started again once the login was through.
    loop.Progress();
    const QString strStorePath = StorePath(shown.path(), replies.strPwdText);
    // Qt's texts show the address as given unless the path was made from PWD.
    if (strStorePath != shown.path())
        shown.setPath(strStorePath);
    // Every byte escaped: libcurl then sends the path exactly, "#", "?" and ";" included.
    const QByteArray address = rootAddress + strStorePath.toUtf8().toPercentEncoding();
    const QByteArray allocate = "*ALLO " + QByteArray::number(data.size());
    handle.pCommands = curl_slist_append(nullptr, allocate.constData());
    CBuffer bf;
    bf.m_data = data.constData();
    bf.m_nLast = static_cast<size_t>(data.size());
    curl_easy_setopt(handle.p, CURLOPT_URL, address.constData());
    curl_easy_setopt(handle.p, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(handle.p, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle.p, CURLOPT_READFUNCTION, read_data_content);
    curl_easy_setopt(handle.p, CURLOPT_READDATA, &bf);
    curl_easy_setopt(handle.p, CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size()));
    // As Qt did, the size is announced before STOR; a server that does not know ALLO is
    // not held against the upload.
    curl_easy_setopt(handle.p, CURLOPT_PREQUOTE, handle.pCommands);
    errors[0] = '\0';
    ran = loop.Run(handle.p, res);
    if (ran != CurlEventLoop::Finished)
        return Unfinished(ran);
    if (res != CURLE_OK)
        return StoreFailure(res, shown, replies, errors);
    return stUploadOutcome();
}
} // namespace

int FtpUpload::Put(const QUrl& url, const QByteArray& data, const QString& strFtpFile, const QString& strLocalFile,
                   int nStallMs)
{
    const stUploadOutcome outcome = url.scheme() == QLatin1String("ftp") ? PutOnCurl(url, data, nStallMs)
                                                                        : QtUpload::Put(url, data, nStallMs);
    if (!outcome.bStalled && outcome.nError == 0)
        return 0;

    CVesperApi::Log(ELT_Log_Common, [&]() { return Redaction::LoggableAddress(strFtpFile); });
    if (!strLocalFile.isEmpty())
        CVesperApi::Log(ELT_Log_Common, [&]() { return strLocalFile; });
    if (outcome.bStalled)
        CVesperApi::Log(ELT_Log_Error,
                        [&]() { return Message(Msg::Stalled).arg(QString::number(nStallMs / 1000.0)); });
    else
        CVesperApi::Log(ELT_Log_Error,
                        [&]()
                        {
                            const QString strError =
                                Redaction::ErrorTextWithoutPassword(outcome.strError, url, strFtpFile);
                            return Message(Msg::Failed).arg(QString::number(outcome.nError), strError);
                        });
    return 1;
}
