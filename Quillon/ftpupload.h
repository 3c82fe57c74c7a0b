#ifndef QUILLON_FTPUPLOAD_H
#define QUILLON_FTPUPLOAD_H

#include <QByteArray>
#include <QString>

class QUrl;

// The uploads whose address carries the login: FTP on libcurl, which checks its peer, with
// the results and log lines these uploads have always given; other schemes through Qt's
// network access as before.
class FtpUpload
{
public:
    // Sends data to url and logs a failure, with strLocalFile when it is not empty; gives
    // up once nothing has moved for nStallMs (0 or less: never). 0 on success, else 1.
    static int Put(const QUrl& url, const QByteArray& data, const QString& strFtpFile,
                   const QString& strLocalFile, int nStallMs);

private:
    FtpUpload() = delete;
};

#endif
