#ifndef QUILLON_FILEACCESS_H
#define QUILLON_FILEACCESS_H

#include <QString>

#include <cstdint>

// The size and the content of a file on a web server; the FTP helpers are FtpAccess.
class FileAccess
{
public:
    static int64_t GetHttpFileSize(QString strHttpAddr, int timeout);
    static int64_t GetHttpFileContent(QString strHttpAddr, char* plist, int nsize, int timeout);

private:
    FileAccess() = delete;
};

#endif
