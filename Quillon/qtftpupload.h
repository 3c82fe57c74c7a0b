#ifndef QUILLON_QTFTPUPLOAD_H
#define QUILLON_QTFTPUPLOAD_H

#include <QByteArray>
#include <QString>

class QUrl;

// One FTP upload through Qt's network access, waited for on the caller's thread.
class QtFtpUpload
{
public:
    // Sends data to url and logs a failure, with strLocalFile when it is not empty; gives
    // up once nothing has moved for nStallMs (0 or less: never). 0 on success, else 1.
    static int Put(const QUrl& url, const QByteArray& data, const QString& strFtpFile,
                   const QString& strLocalFile, int nStallMs);

private:
    QtFtpUpload() = delete;
};

#endif
