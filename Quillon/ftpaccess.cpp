#include "ftpaccess.h"

#include "callerdata.h"
#include "curlftptransfer.h"
#include "ftpupload.h"
#include "messages.h"
#include "redaction.h"
#include "vesperapi.h"

#include <QFile>
#include <QUrl>

namespace
{
// Every text of the FTP glue. Callers compare them byte for byte.
enum class Msg
{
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

void LogRefusedAddress(const QString& strAddress)
{
    CVesperApi::Log(ELT_Log_Error, [&]()
                    { return Message(Msg::FtpAddressRefused).arg(Redaction::LoggableAddress(strAddress)); });
}

// '#' and '?' in the path of an address would begin a fragment or a query and cut a file
// name short: percent-encoded they stay part of the name.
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
    return QUrl(WithPathMarksEncoded(strFtpFile), QUrl::TolerantMode);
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
    const QByteArray url = FtpAccess::LocalBytesAsLatin1(WithPathMarksEncoded(strAddress)).toLatin1();
    const bool bLogin = args.struser.length() > 0 && args.strpwd.length() > 0;
    transfer.SetAddressAndLogin(url, bLogin ? (args.struser + QLatin1Char(':') + args.strpwd).toLatin1()
                                            : QByteArray());
}

void LogUploadSize(curl_off_t size)
{
    LogMessage(ELT_Log_Debug, Msg::CurlSize, QString::number(qlonglong(size)));
}
} // namespace

int FtpAccess::UploadFtpFileContent(const char* pszFileContent, int nSize, const char* pszFtpFilePath,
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

int FtpAccess::UploadFtpFile(const char* pszLocalFilePath, const char* pszFtpFilePath, int nStallMs)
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

int FtpAccess::CurlUploadFtpFileContent(const char* user, const char* pwd, const char* pszFileContent,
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

int FtpAccess::CurlUploadFtpFile(const char* user, const char* pwd, const char* pszLocalFilePath,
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

int FtpAccess::CurlDeleteFtpFile(const char* user, const char* pwd, const char* pszFtpFile, long nTimeoutSecs)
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
    transfer.SetCommand(LocalBytesAsLatin1(QStringLiteral("DELE ") + remoteFile).toLatin1(), nTimeoutSecs);
    return transfer.Perform(CurlFtpTransfer::Delete, Redaction::LoggableAddress(strRemoteFile));
}

QString FtpAccess::LocalBytesAsLatin1(const QString& strText)
{
    return QString::fromLatin1(strText.toLocal8Bit());
}
