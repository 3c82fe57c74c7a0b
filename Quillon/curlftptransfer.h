#ifndef QUILLON_CURLFTPTRANSFER_H
#define QUILLON_CURLFTPTRANSFER_H

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <cstdio>

// One libcurl FTP transfer: owns its handle, its command list and the local file it
// reads, and lets all of them go however the call ends.
class CurlFtpTransfer
{
public:
    enum Operation
    {
        UploadMemory,
        UploadFile,
        Delete
    };

    // A libcurl read callback as the file helpers declare theirs.
    using ReadCallback = size_t (*)(void*, size_t, size_t, void*);

    // Starts libcurl once for the process; false when it cannot start.
    static bool CurlStarted();

    CurlFtpTransfer();
    ~CurlFtpTransfer();
    CurlFtpTransfer(const CurlFtpTransfer&) = delete;
    CurlFtpTransfer& operator=(const CurlFtpTransfer&) = delete;

    // Opens the local file for reading only; false when it is missing, not a readable
    // file, or its size cannot be told.
    bool OpenLocalFile(const QString& strLocalFile, curl_off_t& fileSize);
    FILE* LocalFile() const { return m_pFile; }

    // Starts libcurl once for the process and makes the handle; logs when it cannot.
    bool Init();
    // The address and the login exactly as libcurl sends them; an empty login sends none.
    void SetAddressAndLogin(const QByteArray& url, const QByteArray& login);
    void SetUpload(ReadCallback read, void* source, curl_off_t size, long nTimeoutSecs);
    // Runs the command after logging in, without listing the directory.
    void SetCommand(const QByteArray& command, long nTimeoutSecs);
    // Runs the transfer, lets the handle and the file go, and logs the outcome with
    // strShown as the address. 0 on success, else 1.
    int Perform(Operation op, const QString& strShown);

private:
    void Release();

    CURL* m_pHandle;
    curl_slist* m_pCommands;
    FILE* m_pFile;
};

#endif
