#ifndef QUILLON_FILEACCESS_H
#define QUILLON_FILEACCESS_H

#include <QString>

#include <cstddef>
#include <cstdint>

// Read cursor over the host's memory block, handed to libcurl's read callback.
class CBuffer
{
public:
    CBuffer();

    const char* m_data;
    int m_nPos;
    size_t m_nLast;
};

// libcurl read callbacks: from a CBuffer, and from a FILE* opened for reading.
size_t read_data_content(void* buffer, size_t size, size_t nmemb, void* user_p);
size_t read_data(void* buffer, size_t size, size_t nmemb, void* user_p);

// HTTP file size and content, FTP upload and delete.
class FileAccess
{
public:
    // A Qt upload on which no data has moved for this long is given up.
    static constexpr int kUploadStallMs = 30000;
    // Whole-operation limit of the libcurl transfers.
    static constexpr long kCurlTimeoutSecs = 30;

    static int64_t GetHttpFileSize(QString strHttpAddr, int timeout);
    static int64_t GetHttpFileContent(QString strHttpAddr, char* plist, int nsize, int timeout);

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

    static QString ToSpecialEncoding(const QString& InputStr);

private:
    FileAccess() = delete;
};

#endif
