#include "fileaccess.h"

#include "lasterror.h"
#include "netaccess.h"
#include "publicdef.h"
#include "vesperapi.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
QString FromUtf8(const char* psz)
{
    return psz ? QString::fromUtf8(psz) : QString();
}

bool HasControlChar(const QString& s)
{
    for (const QChar c : s)
    {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool IsLatin1(const QString& s)
{
    for (const QChar c : s)
    {
        if (c.unicode() > 0xff)
            return false;
    }
    return true;
}

// Bounds of the user-info part of an address: [begin, end) is "user[:password]", end at the '@'.
bool FindUserInfo(const QString& s, int& begin, int& end)
{
    const int scheme = s.indexOf(QLatin1String("://"));
    begin = scheme < 0 ? 0 : scheme + 3;
    int authorityEnd = begin;
    while (authorityEnd < s.size() && s[authorityEnd] != QLatin1Char('/') &&
           s[authorityEnd] != QLatin1Char('?') && s[authorityEnd] != QLatin1Char('#'))
        ++authorityEnd;
    if (authorityEnd == begin)
        return false;
    end = s.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    return end >= begin;
}

// The password as written in the address, empty when there is none.
QString AddressPassword(const QString& s)
{
    int begin = 0, end = 0;
    if (!FindUserInfo(s, begin, end))
        return QString();
    const int colon = s.indexOf(QLatin1Char(':'), begin);
    if (colon < 0 || colon >= end)
        return QString();
    return s.mid(colon + 1, end - colon - 1);
}

// Removes a password from text that is not an address (an error text, a split-off name).
QString WithoutPassword(QString text, const QString& password)
{
    if (password.isEmpty())
        return text;
    const QString mask = QStringLiteral("******");
    text.replace(password, mask);
    const QString decoded = QUrl::fromPercentEncoding(password.toUtf8());
    if (!decoded.isEmpty() && decoded != password)
        text.replace(decoded, mask);
    return text;
}

// '#' and '?' in the path would begin a fragment or a query and cut the name short (a#b.txt
// stored as a): percent-encoded they stay part of the name, which both Qt and libcurl decode.
QString WithPathMarksEncoded(const QString& strAddress)
{
    const int scheme = strAddress.indexOf(QLatin1String("://"));
    const int path = strAddress.indexOf(QLatin1Char('/'), scheme < 0 ? 0 : scheme + 3);
    if (path < 0)
        return strAddress;
    QString s = strAddress.left(path);
    for (int i = path; i < strAddress.size(); ++i)
    {
        const QChar c = strAddress[i];
        if (c == QLatin1Char('#'))
            s += QLatin1String("%23");
        else if (c == QLatin1Char('?'))
            s += QLatin1String("%3F");
        else
            s += c;
    }
    return s;
}

void LogRefusedAddress(const QString& strAddress)
{
    CVesperApi::DoWriteLog(
        ELT_Log_Error,
        QString::fromUtf8("FTP地址含有控制字符，已拒绝：%1").arg(FileAccess::LoggableAddress(strAddress)));
}

// Waits for a Qt upload to finish, giving up once nothing has moved for nStallMs.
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

// Sends the data and reports the outcome; pLocalFile is logged for the file upload.
int PutAndReport(const QUrl& url, const QByteArray& data, const QString& strFtpFile,
                 const QString* pLocalFile, int nStallMs)
{
    QNetworkAccessManager manager;
    const QNetworkRequest request(url);
    QNetworkReply* reply = manager.put(request, data);
    const bool stalled = WaitForUpload(reply, nStallMs);
    if (!stalled && reply->error() == QNetworkReply::NoError)
        return 0;

    CVesperApi::DoWriteLog(ELT_Log_Common, FileAccess::LoggableAddress(strFtpFile));
    if (pLocalFile)
        CVesperApi::DoWriteLog(ELT_Log_Common, *pLocalFile);
    if (stalled)
    {
        CVesperApi::DoWriteLog(ELT_Log_Error, QString::fromUtf8("文件上传Ftp失败：%1秒内没有数据传输，已中止")
                                                  .arg(QString::number(nStallMs / 1000.0)));
    }
    else
    {
        const QString strError = FileAccess::ErrorTextWithoutPassword(reply->errorString(), url, strFtpFile);
        CVesperApi::DoWriteLog(
            ELT_Log_Error,
            QString::fromUtf8("文件上传Ftp失败(%1)：%2").arg(QString::number(int(reply->error())), strError));
    }
    return 1;
}

// Addresses whose decoded form holds a control character would put it into an FTP command.
bool RefuseQtAddress(const QString& strFtpFile)
{
    if (HasControlChar(strFtpFile) || HasControlChar(QUrl::fromPercentEncoding(strFtpFile.toUtf8())))
    {
        LogRefusedAddress(strFtpFile);
        return true;
    }
    return false;
}

struct CurlCleanup
{
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlPtr = std::unique_ptr<CURL, CurlCleanup>;

size_t DiscardBody(char*, size_t size, size_t nmemb, void*)
{
    return size * nmemb;
}

// Arguments common to the libcurl operations, decoded.
struct CurlStart
{
    QString struser;
    QString strpwd;
    QString strUserPwd;
    QString strRemoteFile;
    CurlPtr handle;
};

// Null arguments and refused addresses end here, before a handle exists.
bool StartCurl(const char* user, const char* pwd, const char* pszFtpFile, CurlStart& start)
{
    if (!user || !pwd || !pszFtpFile)
        return false;
    start.struser = QString::fromUtf8(user);
    start.strpwd = QString::fromUtf8(pwd);
    start.strUserPwd = start.struser + QLatin1Char(':') + start.strpwd;
    start.strRemoteFile = QString::fromUtf8(pszFtpFile);
    if (HasControlChar(start.strRemoteFile))
    {
        LogRefusedAddress(start.strRemoteFile);
        return false;
    }
    // libcurl sends both as they are in USER and PASS: a CR LF would start another command.
    if (HasControlChar(start.struser) || HasControlChar(start.strpwd))
    {
        CVesperApi::DoWriteLog(ELT_Log_Error, QString::fromUtf8("FTP用户名或密码含有控制字符，已拒绝"));
        return false;
    }
    // They go out as Latin-1, where any other character would become '?' and log in as
    // someone else.
    if (!IsLatin1(start.struser) || !IsLatin1(start.strpwd))
    {
        CVesperApi::DoWriteLog(ELT_Log_Error,
                               QString::fromUtf8("FTP用户名或密码含有Latin-1以外的字符，已拒绝"));
        return false;
    }
    return true;
}

// libcurl's implicit start-up inside curl_easy_init is not thread-safe; this one runs once,
// whichever thread comes first, and the others wait for it.
bool CurlStarted()
{
    static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
    return started == CURLE_OK;
}

bool InitCurl(CurlStart& start)
{
    if (CurlStarted())
        start.handle.reset(curl_easy_init());
    if (!start.handle)
    {
        CVesperApi::DoWriteLog(ELT_Log_Error, QString::fromUtf8("获取curl句柄失败!"));
        return false;
    }
    return true;
}

// Address and login; the returned bytes are what libcurl received.
void SetAddressAndLogin(CURL* h, const CurlStart& start, const QString& strAddress)
{
    const QString strUrl = FileAccess::ToSpecialEncoding(WithPathMarksEncoded(strAddress));
    const QByteArray url = strUrl.toLatin1();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Signals are process-wide: a time-out must not raise one on the host's other threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (start.struser.length() > 0 && start.strpwd.length() > 0)
    {
        const QByteArray login = start.strUserPwd.toLatin1();
        curl_easy_setopt(h, CURLOPT_USERPWD, login.constData());
    }
}

struct CurlTexts
{
    const char* success;
    const char* failure;
    const char* failureLine;
};

int FinishCurl(CurlStart& start, FILE* fp, const CurlTexts& texts)
{
    const CURLcode res = curl_easy_perform(start.handle.get());
    long retcode = 0;
    curl_easy_getinfo(start.handle.get(), CURLINFO_RESPONSE_CODE, &retcode);
    if (fp)
        fclose(fp);
    start.handle.reset();

    const QString strShown = FileAccess::LoggableAddress(start.strRemoteFile);
    if (res == CURLE_OK)
    {
        CVesperApi::DoWriteLog(ELT_Log_Common, QString::fromUtf8(texts.success) + strShown);
        return 0;
    }
    CVesperApi::DoWriteLog(ELT_Log_Common, QString::fromUtf8(texts.failure) + strShown);
    CVesperApi::DoWriteLog(
        ELT_Log_Error,
        QString::fromUtf8(texts.failureLine).arg(QString::number(retcode), QString::number(int(res))));
    return 1;
}

// 64-bit positioning, so that files of 2 GiB and more keep their size.
int SeekEnd(FILE* fp)
{
#if defined(_WIN32)
    return _fseeki64(fp, 0, SEEK_END);
#else
    return fseeko(fp, 0, SEEK_END);
#endif
}

curl_off_t Tell(FILE* fp)
{
#if defined(_WIN32)
    return _ftelli64(fp);
#else
    return ftello(fp);
#endif
}

// Opens the local file for reading only; null when it is missing, not a readable file,
// or its size cannot be told.
FILE* OpenLocalFile(const QString& strLocalFile, curl_off_t& file_size)
{
    if (strLocalFile.isEmpty())
        return nullptr;
#if defined(Q_OS_WIN)
    // The wide call: the ANSI code page cannot name every file.
    FILE* fp = _wfopen(reinterpret_cast<const wchar_t*>(strLocalFile.utf16()), L"rb");
#else
    FILE* fp = fopen(strLocalFile.toLocal8Bit().constData(), "rb");
#endif
    if (!fp)
        return nullptr;
    // A directory opens on some systems but cannot be read.
    const int first = fgetc(fp);
    const bool unreadable = first == EOF && ferror(fp);
    if (unreadable || SeekEnd(fp) != 0 || (file_size = Tell(fp)) < 0)
    {
        fclose(fp);
        return nullptr;
    }
    rewind(fp);
    return fp;
}
} // namespace

CBuffer::CBuffer() : m_data(nullptr), m_nTotalSize(0), m_nPos(0), m_nLast(0) {}

size_t read_data_content(void* buffer, size_t size, size_t nmemb, void* user_p)
{
    const size_t nn = size * nmemb;
    CBuffer* bf = static_cast<CBuffer*>(user_p);
    if (nn < bf->m_nLast)
    {
        memcpy(buffer, bf->m_data + bf->m_nPos, nn);
        bf->m_nLast -= nn;
        bf->m_nPos += static_cast<int>(nn);
        return nn;
    }
    if (bf->m_nLast > 0)
    {
        const size_t n = bf->m_nLast;
        memcpy(buffer, bf->m_data + bf->m_nPos, n);
        bf->m_nLast = 0;
        return n;
    }
    return 0;
}

size_t read_data(void* buffer, size_t size, size_t nmemb, void* user_p)
{
    return fread(buffer, size, nmemb, static_cast<FILE*>(user_p));
}

QString FileAccess::AddressWithoutPassword(const QString& strAddress)
{
    QString s = strAddress;
    int begin = 0, end = 0;
    if (FindUserInfo(s, begin, end))
    {
        const int colon = s.indexOf(QLatin1Char(':'), begin);
        if (colon >= 0 && colon < end)
            s.remove(colon, end - colon);
    }
    return s;
}

QString FileAccess::ErrorTextWithoutPassword(const QString& strError, const QUrl& url,
                                             const QString& strAddress)
{
    QString text = strError;
    const QString strUrl = url.toString();
    if (!strUrl.isEmpty())
        text.replace(strUrl, LoggableAddress(strUrl));
    text = WithoutPassword(text, url.password(QUrl::FullyDecoded));
    return WithoutPassword(text, AddressPassword(strAddress));
}

QString FileAccess::LoggableAddress(const QString& strAddress)
{
    const QString s = AddressWithoutPassword(strAddress);
    QString shown;
    shown.reserve(s.size());
    for (const QChar c : s)
    {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    return shown;
}

namespace
{
bool HttpSchemeOk(const QString& strHttpAddr)
{
    return strHttpAddr.startsWith(QLatin1String("http"), Qt::CaseInsensitive);
}
} // namespace

int64_t FileAccess::GetHttpFileSize(QString strHttpAddr, int timeout)
{
    CVesperApi::DoWriteLog(ELT_Log_Common, QString::fromUtf8("获取网络文件大小: 地址为") +
                                               AddressWithoutPassword(strHttpAddr));
    if (!HttpSchemeOk(strHttpAddr))
    {
        LastError::SetErrorInfo(QString::fromUtf8("获取网络文件大小，http地址非法!"), ERV_PARAM_ERROR,
                                QString(), 200);
        return 0;
    }
    stNAMReply reply;
    if (!NetAccess::Access(reply, Head, strHttpAddr, QJsonObject(), QString(), timeout, true))
    {
        LastError::SetErrorInfo(QString::fromUtf8("获取网络文件大小失败，连接超时!"), ERV_TIMEOUT_ERROR,
                                QString(), 200);
        return 0;
    }
    if (!reply.IsOK())
    {
        CVesperApi::DoWriteLog(ELT_Log_Error,
                               QString::fromUtf8("获取网络文件大小失败，错误码：%1，StatusCode: %2")
                                   .arg(QString::number(int(reply.err)), QString::number(reply.statusCode)));
        return 0;
    }
    const qlonglong size = reply.header.toLongLong();
    CVesperApi::DoWriteLog(ELT_Log_Common, QString::fromUtf8("获取网络文件大小成功，%1").arg(size));
    return size;
}

int64_t FileAccess::GetHttpFileContent(QString strHttpAddr, char* plist, int nsize, int timeout)
{
    CVesperApi::DoWriteLog(ELT_Log_Common, QString::fromUtf8("获取网络文件大小: 地址为") +
                                               AddressWithoutPassword(strHttpAddr));
    if (!HttpSchemeOk(strHttpAddr))
    {
        LastError::SetErrorInfo(QString::fromUtf8("获取网络文件大小，http地址非法!"), ERV_PARAM_ERROR,
                                QString(), 200);
        return 0;
    }
    if (!plist || nsize <= 15)
    {
        LastError::SetErrorInfo(QString::fromUtf8("获取网络文件，内存地址小于16!"), ERV_PARAM_SIZE_ERROR,
                                QString(), 200);
        return 0;
    }
    stNAMReply reply;
    if (!NetAccess::Access(reply, Get, strHttpAddr, QJsonObject(), QString(), timeout, true))
    {
        LastError::SetErrorInfo(QString::fromUtf8("获取网络文件失败，连接超时!"), ERV_TIMEOUT_ERROR,
                                QString(), 200);
        return 0;
    }
    if (!reply.IsOK())
    {
        CVesperApi::DoWriteLog(ELT_Log_Error,
                               QString::fromUtf8("获取网络文件失败，错误码：%1，StatusCode: %2")
                                   .arg(QString::number(int(reply.err)), QString::number(reply.statusCode)));
        return 0;
    }
    const QByteArray bytes = reply.bytes;
    const int nBuffer = bytes.size();
    if (nBuffer < nsize)
    {
        if (nBuffer > 0)
            memcpy(plist, bytes.constData(), static_cast<size_t>(nBuffer));
        CVesperApi::DoWriteLog(ELT_Log_Common, QString::fromUtf8("获取网络文件成功"));
        return nBuffer;
    }
    LastError::SetErrorInfo(QString::fromUtf8("获取网络文件失败，缓存太小!"), ERV_PARAM_SIZE_ERROR, QString(),
                            200);
    return 0;
}

int FileAccess::UploadFtpFileContent(const char* pszFileContent, int nSize, const char* pszFtpFilePath,
                                     int nStallMs)
{
    if (!pszFtpFilePath)
        return 1;
    const QString strFtpFile = QString::fromUtf8(pszFtpFilePath);
    if (!pszFileContent || nSize < 1 || strFtpFile.isEmpty())
        return 1;
    if (RefuseQtAddress(strFtpFile))
        return 1;

    const QUrl url(WithPathMarksEncoded(strFtpFile), QUrl::TolerantMode);
    const QByteArray data(pszFileContent, nSize);
    return PutAndReport(url, data, strFtpFile, nullptr, nStallMs);
}

int FileAccess::UploadFtpFile(const char* pszLocalFilePath, const char* pszFtpFilePath, int nStallMs)
{
    if (!pszFtpFilePath || !pszLocalFilePath)
        return 1;
    const QString strFtpFile = QString::fromUtf8(pszFtpFilePath);
    const QString strLocalFile = QString::fromUtf8(pszLocalFilePath);
    if (strFtpFile.isEmpty() || strLocalFile.isEmpty())
        return 1;
    if (RefuseQtAddress(strFtpFile))
        return 1;

    const QUrl url(WithPathMarksEncoded(strFtpFile), QUrl::TolerantMode);
    QFile file(strLocalFile);
    if (!QFile::exists(strLocalFile))
    {
        CVesperApi::DoWriteLog(ELT_Log_Error,
                               QString::fromUtf8("文件上传Ftp失败，本地文件不存在：%1").arg(strLocalFile));
        return 1;
    }
    // Uploading nothing in place of a file that cannot be read would look like success.
    if (!file.open(QIODevice::ReadOnly))
    {
        CVesperApi::DoWriteLog(ELT_Log_Error,
                               QString::fromUtf8("文件上传Ftp失败，本地文件无法读取：%1").arg(strLocalFile));
        return 1;
    }
    const QByteArray data = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (readFailed)
    {
        CVesperApi::DoWriteLog(ELT_Log_Error,
                               QString::fromUtf8("文件上传Ftp失败，本地文件无法读取：%1").arg(strLocalFile));
        return 1;
    }
    return PutAndReport(url, data, strFtpFile, &strLocalFile, nStallMs);
}

int FileAccess::CurlUploadFtpFileContent(const char* user, const char* pwd, const char* pszFileContent,
                                         int nSize, const char* pszFtpFile, long nTimeoutSecs)
{
    CurlStart start;
    if (!StartCurl(user, pwd, pszFtpFile, start))
        return 1;
    // A negative size would be read as a huge unsigned count, a null block not at all.
    if (nSize < 0 || (!pszFileContent && nSize > 0))
        return 1;
    if (!InitCurl(start))
        return 1;
    CURL* h = start.handle.get();

    CBuffer bf;
    bf.m_data = pszFileContent;
    bf.m_nTotalSize = nSize;
    bf.m_nPos = 0;
    bf.m_nLast = static_cast<size_t>(nSize);
    const long file_size = nSize;
    CVesperApi::DoWriteLog(ELT_Log_Debug, QString::fromUtf8("获取文件大小: %1").arg(file_size));

    SetAddressAndLogin(h, start, start.strRemoteFile);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_data_content);
    curl_easy_setopt(h, CURLOPT_READDATA, &bf);
    curl_easy_setopt(h, CURLOPT_INFILESIZE, file_size);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, nTimeoutSecs);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, 1L);
    return FinishCurl(start, nullptr,
                      {"上传内存成功: ", "上传内存失败: ", "上传内存失败 ftp返回码%1 curl返回码%2"});
}

int FileAccess::CurlUploadFtpFile(const char* user, const char* pwd, const char* pszLocalFilePath,
                                  const char* pszFtpFile, long nTimeoutSecs)
{
    CurlStart start;
    if (!StartCurl(user, pwd, pszFtpFile, start))
        return 1;
    const QString strLocalFile = FromUtf8(pszLocalFilePath);
    curl_off_t file_size = 0;
    FILE* fp = OpenLocalFile(strLocalFile, file_size);
    if (!fp)
    {
        CVesperApi::DoWriteLog(ELT_Log_Error,
                               QString::fromUtf8("上传失败，本地文件无法读取：%1").arg(strLocalFile));
        return 1;
    }
    if (!InitCurl(start))
    {
        fclose(fp);
        return 1;
    }
    CURL* h = start.handle.get();
    CVesperApi::DoWriteLog(ELT_Log_Debug, QString::fromUtf8("获取文件大小: %1").arg(qlonglong(file_size)));

    SetAddressAndLogin(h, start, start.strRemoteFile);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_data);
    curl_easy_setopt(h, CURLOPT_READDATA, fp);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, file_size);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, nTimeoutSecs);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, 1L);
    return FinishCurl(start, fp, {"上传成功: ", "上传失败: ", "上传失败 ftp返回码%1 curl返回码%2"});
}

int FileAccess::CurlDeleteFtpFile(const char* user, const char* pwd, const char* pszFtpFile,
                                  long nTimeoutSecs)
{
    CurlStart start;
    if (!StartCurl(user, pwd, pszFtpFile, start))
        return 1;
    if (!InitCurl(start))
        return 1;
    CURL* h = start.handle.get();

    QString remoteDir;
    QString remoteFile;
    int nNum = 0;
    const QString& strRemoteFile = start.strRemoteFile;
    for (int i = strRemoteFile.length() - 1; i >= 1; --i)
    {
        if (strRemoteFile[i] == QLatin1Char('/'))
        {
            remoteDir = strRemoteFile.left(i + 1);
            remoteFile = strRemoteFile.right(nNum);
            break;
        }
        ++nNum;
    }
    CVesperApi::DoWriteLog(ELT_Log_Debug, LoggableAddress(remoteDir));
    // Without a "/" after the host the name holds the user-info.
    CVesperApi::DoWriteLog(ELT_Log_Debug, WithoutPassword(remoteFile, AddressPassword(strRemoteFile)));

    SetAddressAndLogin(h, start, remoteDir);
    const QString strUrlName = ToSpecialEncoding(QStringLiteral("DELE ") + remoteFile);
    const QByteArray command = strUrlName.toLatin1();
    struct SlistFree
    {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    std::unique_ptr<curl_slist, SlistFree> headerlist(curl_slist_append(nullptr, command.constData()));
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, headerlist.get());
    // Only the commands: no listing of the directory is transferred, and nothing at all is
    // written to the host's standard output.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, nTimeoutSecs);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    return FinishCurl(start, nullptr, {"删除成功: ", "删除失败: ", "删除失败 ftp返回码%1 curl返回码%2"});
}

QString FileAccess::ToSpecialEncoding(const QString& InputStr)
{
    return QString::fromLatin1(InputStr.toLocal8Bit());
}

QString FileAccess::FromSpecialEncoding(const QString& InputStr)
{
    return QString::fromLocal8Bit(InputStr.toLatin1());
}
