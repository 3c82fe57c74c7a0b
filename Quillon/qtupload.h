#ifndef QUILLON_QTUPLOAD_H
#define QUILLON_QTUPLOAD_H

#include <QByteArray>
#include <QString>

class QUrl;

// How an upload to an address that carries its login ended: Qt's error number and text
// (number 0: uploaded), or given up because nothing moved.
struct stUploadOutcome
{
    int nError = 0;
    QString strError;
    bool bStalled = false;
};

// An upload to an address of a scheme other than FTP (HTTP PUT, a local file) through Qt's
// network access, waited for on the caller's thread.
class QtUpload
{
public:
    // Sends data to url; gives up once nothing has moved for nStallMs (0 or less: never).
    static stUploadOutcome Put(const QUrl& url, const QByteArray& data, int nStallMs);

private:
    QtUpload() = delete;
};

#endif
