#include "fileaccess.h"

#include "callerdata.h"
#include "curlftptransfer.h"
#include "lasterror.h"
#include "messages.h"
#include "ftpupload.h"
#include "netaccess.h"
#include "redaction.h"
#include "resultcodes.h"
#include "vesperapi.h"

#include <QFile>
#include <QJsonObject>
#include <QUrl>

#include <cstdio>
#include <cstring>

namespace
{
// Every text of the file helpers. Callers compare them byte for byte, the odd ones too.
enum class Msg
{
    HttpAddress,
    HttpBadScheme,
    SizeTimeout,
    SizeNotOK,
    SizeDone,
    ContentBufferUnder16,
    ContentTimeout,
    ContentNotOK,
    ContentDone,
    ContentTooSmall,
    FtpAddressRefused,
    FtpLoginControlChars,
    FtpLoginNotLatin1,
    QtLocalMissing,
    QtLocalUnreadable,
    CurlLocalUnreadable,
    CurlSize,
};

const char* Text(Msg m)
{
    switch (m)
    {
    case Msg::HttpAddress:
        // Exact: the content helper logs this size line too.
        return "获取网络文件大小: 地址为";
    case Msg::HttpBadScheme:
        // Exact: the content helper records this size text too.
        return "获取网络文件大小，http地址非法!";
    case Msg::SizeTimeout:
        return "获取网络文件大小失败，连接超时!";
    case Msg::SizeNotOK:
        return "获取网络文件大小失败，错误码：%1，StatusCode: %2";
    case Msg::SizeDone:
        return "获取网络文件大小成功，%1";
    case Msg::ContentBufferUnder16:
        return "获取网络文件，内存地址小于16!";
    case Msg::ContentTimeout:
        return "获取网络文件失败，连接超时!";
    case Msg::ContentNotOK:
        return "获取网络文件失败，错误码：%1，StatusCode: %2";
    case Msg::ContentDone:
        return "获取网络文件成功";
    case Msg::ContentTooSmall:
        return "获取网络文件失败，缓存太小!";
    case Msg::FtpAddressRefused:
        return "FTP地址含有控制字符，已拒绝：%1";
    case Msg::FtpLoginControlChars:
        return "FTP用户名或密码含有控制字符，已拒绝";
    case Msg::FtpLoginNotLatin1:
        return "FTP用户名或密码含有Latin-1以外的字符，已拒绝";
    case Msg::QtLocalMissing:
        return "文件上传Ftp失败，本地文件不存在：%1";
    case Msg::QtLocalUnreadable:
        return "文件上传Ftp失败，本地文件无法读取：%1";
    case Msg::CurlLocalUnreadable:
        return "上传失败，本地文件无法读取：%1";
    case Msg::CurlSize:
        return "获取文件大小: %1";
    }
    return "";
}

// The HTTP helpers answer 0 for every failure they record.
int64_t Fail(Msg m, int nCode)
{
    RecordFailure(m, nCode);
    return 0;
}

void LogRefusedAddress(const QString& strAddress)
{
    CVesperApi::Log(ELT_Log_Error, [&]()
                    { return Message(Msg::FtpAddressRefused).arg(Redaction::LoggableAddress(strAddress)); });
}

// Logs the address and checks its scheme; false with the failure recorded.
bool StartHttp(const QString& strHttpAddr)
{
    CVesperApi::Log(ELT_Log_Common, [&]()
                    { return Message(Msg::HttpAddress) + Redaction::AddressWithoutPassword(strHttpAddr); });
    if (strHttpAddr.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return true;
    Fail(Msg::HttpBadScheme, ERV_PARAM_ERROR);
    return false;
}

// One exchange of the HTTP helpers; false when it timed out (recorded) or is not OK (logged only).
bool FetchHttp(stNAMReply& reply, NetAccessMode mode, const QString& strHttpAddr, int timeout, Msg timedOut,
               Msg notOK, qint64 nMostBytes = NetAccess::kWholeBody)
{
    if (!NetAccess::Access(reply, mode, strHttpAddr, QJsonObject(),
                           NetAccess::Options(QString(), timeout).AtMost(nMostBytes)))
    {
        Fail(timedOut, ERV_TIMEOUT_ERROR);
        return false;
    }
    if (reply.IsOK() || reply.overLimit)
        return true;
    CVesperApi::Log(
        ELT_Log_Error, [&]()
        { return Message(notOK).arg(QString::number(int(reply.err)), QString::number(reply.statusCode)); });
    return false;
}

// Addresses whose decoded form holds a control character would put it into an FTP command.
bool RefuseQtAddress(const QString& strFtpFile)
{
    if (Redaction::HasControlChar(strFtpFile) ||
        Redaction::HasControlChar(QUrl::fromPercentEncoding(strFtpFile.toUtf8())))
    {
        LogRefusedAddress(strFtpFile);
        return true;
    }
    return false;
}

QUrl QtAddress(const QString& strFtpFile)
{
    return QUrl(Redaction::WithPathMarksEncoded(strFtpFile), QUrl::TolerantMode);
}

// The arguments common to the libcurl operations, decoded.
struct CurlArgs
{
    QString struser;
    QString strpwd;
    QString strRemoteFile;
};

// Null arguments and refused addresses or logins end here, before a handle exists.
bool DecodeCurlArgs(const char* user, const char* pwd, const char* pszFtpFile, CurlArgs& args)
{
    if (!user || !pwd || !pszFtpFile)
        return false;
    args.struser = CallerData::FromUtf8(user);
    args.strpwd = CallerData::FromUtf8(pwd);
    args.strRemoteFile = CallerData::FromUtf8(pszFtpFile);
    if (Redaction::HasControlChar(args.strRemoteFile))
    {
        LogRefusedAddress(args.strRemoteFile);
        return false;
    }
    // libcurl sends both as they are in USER and PASS: a CR LF would start another command.
    if (Redaction::HasControlChar(args.struser) || Redaction::HasControlChar(args.strpwd))
    {
        LogMessage(ELT_Log_Error, Msg::FtpLoginControlChars);
        return false;
    }
    // They go out as Latin-1, where any other character would become '?' and log in as
    // someone else.
    if (!Redaction::IsLatin1(args.struser) || !Redaction::IsLatin1(args.strpwd))
    {
        LogMessage(ELT_Log_Error, Msg::FtpLoginNotLatin1);
        return false;
    }
    return true;
}

// The address in the bytes libcurl sends, and the login when both parts are given.
void SetAddressAndLogin(CurlFtpTransfer& transfer, const CurlArgs& args, const QString& strAddress)
{
    const QByteArray url =
        FileAccess::ToSpecialEncoding(Redaction::WithPathMarksEncoded(strAddress)).toLatin1();
    const bool bLogin = args.struser.length() > 0 && args.strpwd.length() > 0;
    transfer.SetAddressAndLogin(url, bLogin ? (args.struser + QLatin1Char(':') + args.strpwd).toLatin1()
                                            : QByteArray());
}

void LogUploadSize(curl_off_t size)
{
    LogMessage(ELT_Log_Debug, Msg::CurlSize, QString::number(qlonglong(size)));
}
} // namespace

CBuffer::CBuffer() : m_data(nullptr), m_nPos(0), m_nLast(0) {}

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

int64_t FileAccess::GetHttpFileSize(QString strHttpAddr, int timeout)
{
    if (!StartHttp(strHttpAddr))
        return 0;
    stNAMReply reply;
    if (!FetchHttp(reply, Head, strHttpAddr, timeout, Msg::SizeTimeout, Msg::SizeNotOK))
        return 0;
    // The length header is checked on the way in; a negative one is no size.
    const qlonglong size = qMax(0LL, reply.header.toLongLong());
    LogMessage(ELT_Log_Common, Msg::SizeDone, QString::number(size));
    return size;
}

int64_t FileAccess::GetHttpFileContent(QString strHttpAddr, char* plist, int nsize, int timeout)
{
    if (!StartHttp(strHttpAddr))
        return 0;
    if (!plist || nsize <= 15)
        return Fail(Msg::ContentBufferUnder16, ERV_PARAM_SIZE_ERROR);
    stNAMReply reply;
    if (!FetchHttp(reply, Get, strHttpAddr, timeout, Msg::ContentTimeout, Msg::ContentNotOK, nsize - 1))
        return 0;
    if (reply.overLimit || !CallerData::CopyOut(reply.bytes, plist, nsize, CallerData::LeavesOneFree))
        return Fail(Msg::ContentTooSmall, ERV_PARAM_SIZE_ERROR);
    LogMessage(ELT_Log_Common, Msg::ContentDone);
    return reply.bytes.size();
}

int FileAccess::UploadFtpFileContent(const char* pszFileContent, int nSize, const char* pszFtpFilePath,
                                     int nStallMs)
{
    if (!pszFtpFilePath)
        return 1;
    const QString strFtpFile = CallerData::FromUtf8(pszFtpFilePath);
    if (!pszFileContent || nSize < 1 || strFtpFile.isEmpty())
        return 1;
    if (RefuseQtAddress(strFtpFile))
        return 1;
    return FtpUpload::Put(QtAddress(strFtpFile), QByteArray(pszFileContent, nSize), strFtpFile, QString(),
                          nStallMs);
}

int FileAccess::UploadFtpFile(const char* pszLocalFilePath, const char* pszFtpFilePath, int nStallMs)
{
    if (!pszFtpFilePath || !pszLocalFilePath)
        return 1;
    const QString strFtpFile = CallerData::FromUtf8(pszFtpFilePath);
    const QString strLocalFile = CallerData::FromUtf8(pszLocalFilePath);
    if (strFtpFile.isEmpty() || strLocalFile.isEmpty())
        return 1;
    if (RefuseQtAddress(strFtpFile))
        return 1;

    const QUrl url = QtAddress(strFtpFile);
    if (!QFile::exists(strLocalFile))
    {
        LogMessage(ELT_Log_Error, Msg::QtLocalMissing, strLocalFile);
        return 1;
    }
    // Uploading nothing in place of a file that cannot be read would look like success.
    QFile file(strLocalFile);
    bool bRead = file.open(QIODevice::ReadOnly);
    const QByteArray data = bRead ? file.readAll() : QByteArray();
    bRead = bRead && file.error() == QFileDevice::NoError;
    file.close();
    if (!bRead)
    {
        LogMessage(ELT_Log_Error, Msg::QtLocalUnreadable, strLocalFile);
        return 1;
    }
    return FtpUpload::Put(url, data, strFtpFile, strLocalFile, nStallMs);
}

int FileAccess::CurlUploadFtpFileContent(const char* user, const char* pwd, const char* pszFileContent,
                                         int nSize, const char* pszFtpFile, long nTimeoutSecs)
{
    CurlArgs args;
    if (!DecodeCurlArgs(user, pwd, pszFtpFile, args))
        return 1;
    // A negative size would be read as a huge unsigned count, a null block not at all.
    if (nSize < 0 || (!pszFileContent && nSize > 0))
        return 1;
    CurlFtpTransfer transfer;
    if (!transfer.Init())
        return 1;

    CBuffer bf;
    bf.m_data = pszFileContent;
    bf.m_nPos = 0;
    bf.m_nLast = static_cast<size_t>(nSize);
    LogUploadSize(nSize);

    SetAddressAndLogin(transfer, args, args.strRemoteFile);
    transfer.SetUpload(read_data_content, &bf, nSize, nTimeoutSecs);
    return transfer.Perform(CurlFtpTransfer::UploadMemory, Redaction::LoggableAddress(args.strRemoteFile));
}

int FileAccess::CurlUploadFtpFile(const char* user, const char* pwd, const char* pszLocalFilePath,
                                  const char* pszFtpFile, long nTimeoutSecs)
{
    CurlArgs args;
    if (!DecodeCurlArgs(user, pwd, pszFtpFile, args))
        return 1;
    const QString strLocalFile = CallerData::FromUtf8(pszLocalFilePath);
    CurlFtpTransfer transfer;
    curl_off_t file_size = 0;
    if (!transfer.OpenLocalFile(strLocalFile, file_size))
    {
        LogMessage(ELT_Log_Error, Msg::CurlLocalUnreadable, strLocalFile);
        return 1;
    }
    if (!transfer.Init())
        return 1;
    LogUploadSize(file_size);

    SetAddressAndLogin(transfer, args, args.strRemoteFile);
    transfer.SetUpload(read_data, transfer.LocalFile(), file_size, nTimeoutSecs);
    return transfer.Perform(CurlFtpTransfer::UploadFile, Redaction::LoggableAddress(args.strRemoteFile));
}

int FileAccess::CurlDeleteFtpFile(const char* user, const char* pwd, const char* pszFtpFile,
                                  long nTimeoutSecs)
{
    CurlArgs args;
    if (!DecodeCurlArgs(user, pwd, pszFtpFile, args))
        return 1;
    CurlFtpTransfer transfer;
    if (!transfer.Init())
        return 1;

    QString remoteDir;
    QString remoteFile;
    int nNum = 0;
    const QString& strRemoteFile = args.strRemoteFile;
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
    CVesperApi::Log(ELT_Log_Debug, [&]() { return Redaction::LoggableAddress(remoteDir); });
    // Without a "/" after the host the name holds the user-info.
    CVesperApi::Log(ELT_Log_Debug,
                    [&]() { return Redaction::TextWithoutAddressPassword(remoteFile, strRemoteFile); });

    SetAddressAndLogin(transfer, args, remoteDir);
    transfer.SetCommand(ToSpecialEncoding(QStringLiteral("DELE ") + remoteFile).toLatin1(), nTimeoutSecs);
    return transfer.Perform(CurlFtpTransfer::Delete, Redaction::LoggableAddress(strRemoteFile));
}

QString FileAccess::ToSpecialEncoding(const QString& InputStr)
{
    return QString::fromLatin1(InputStr.toLocal8Bit());
}
