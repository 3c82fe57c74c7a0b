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
    int m_nTotalSize;
    int m_nPos;
    size_t m_nLast;
};

size_t read_data_content(void* buffer, size_t size, size_t nmemb, void* user_p);
size_t read_data(void* buffer, size_t size, size_t nmemb, void* user_p);

// HTTP file size and content, FTP upload and delete.
class FileAccess
{
public:
    static int64_t GetHttpFileSize(QString strHttpAddr, int timeout);
    static int64_t GetHttpFileContent(QString strHttpAddr, char* plist, int nsize, int timeout);

    static int UploadFtpFileContent(const char* pszFileContent, int nSize, const char* pszFtpFilePath);
    static int UploadFtpFile(const char* pszLocalFilePath, const char* pszFtpFilePath);

    static int CurlUploadFtpFileContent(const char* user, const char* pwd, const char* pszFileContent, int nSize,
                                        const char* pszFtpFile);
    static int CurlUploadFtpFile(const char* user, const char* pwd, const char* pszLocalFilePath,
                                 const char* pszFtpFile);
    static int CurlDeleteFtpFile(const char* user, const char* pwd, const char* pszFtpFile);

    static QString ToSpecialEncoding(const QString& InputStr);
    static QString FromSpecialEncoding(const QString& InputStr);

private:
    FileAccess() = delete;
};

#endif
