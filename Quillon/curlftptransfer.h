#ifndef QUILLON_CURLFTPTRANSFER_H
#define QUILLON_CURLFTPTRANSFER_H

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <cstdio>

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

    // A libcurl read callback as the ones above.
    using ReadCallback = size_t (*)(void*, size_t, size_t, void*);

    // Starts libcurl once for the process; false when it cannot start.
    static bool CurlStarted();
    // The FTP control connection the last transfer of the handle left open, on which libcurl
    // will say QUIT when it lets it go; CURL_SOCKET_BAD when there is none, or when the
    // connection speaks another protocol (a proxy's HTTP). Known only while the handle is
    // attached to the multi handle that ran it.
    static curl_socket_t FtpControlConnection(CURL* handle);
    // libcurl waits for the answer to its QUIT on the caller's thread, outside every time-out,
    // for up to two minutes: QUIT is sent here without waiting, and the connection shut so
    // that libcurl's own attempt fails at once.
    static void Leave(curl_socket_t s);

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
