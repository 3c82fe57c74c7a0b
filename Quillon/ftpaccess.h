#ifndef QUILLON_FTPACCESS_H
#define QUILLON_FTPACCESS_H

#include <QString>

// FTP upload and delete: the arguments of the host checked and decoded, then handed to the
// transfer of their family (the login in the address, or a separate login on libcurl).
class FtpAccess
{
public:
    // A Qt upload on which no data has moved for this long is given up.
    static constexpr int kUploadStallMs = 30000;
    // Whole-operation limit of the libcurl transfers.
    static constexpr long kCurlTimeoutSecs = 30;

    // The last parameters exist so that tests need not wait the full bounds.
    static int UploadFtpFileContent(const char* pszFileContent, int nSize, const char* pszFtpFilePath,
                                    int nStallMs = kUploadStallMs);
    static int UploadFtpFile(const char* pszLocalFilePath, const char* pszFtpFilePath,
                             int nStallMs = kUploadStallMs);

    static int CurlUploadFtpFileContent(const char* user, const char* pwd, const char* pszFileContent,
                                        int nSize, const char* pszFtpFile,
                                        long nTimeoutSecs = kCurlTimeoutSecs);
    static int CurlUploadFtpFile(const char* user, const char* pwd, const char* pszLocalFilePath,
                                 const char* pszFtpFile, long nTimeoutSecs = kCurlTimeoutSecs);
    static int CurlDeleteFtpFile(const char* user, const char* pwd, const char* pszFtpFile,
                                 long nTimeoutSecs = kCurlTimeoutSecs);

    // The text in the local 8-bit code page, each byte carried as one Latin-1 character, so
    // that toLatin1() hands libcurl the bytes the server's file system expects.
    static QString LocalBytesAsLatin1(const QString& strText);

private:
    FtpAccess() = delete;
};

#endif
