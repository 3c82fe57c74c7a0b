/*
 * Carries out one blocking FTP job with a libcurl easy handle: an upload from memory or from a
 * file, or a command run without a body. Init has to succeed before the address, login and job
 * options are set, since they all go onto the handle it makes. Perform then runs the job, releases
 * the handle, command list and file, and logs the result. CurlFtpTransfer owns those three, while
 * CBuffer only points into memory that belongs to the caller.
 */
#include "curlftptransfer.h"

#include "messages.h"

#include <cstring>

#if !defined(_WIN32)
#include <sys/socket.h>
#endif

namespace
{
// Every text of the libcurl transfers.
enum class Msg
{
    NoHandle,
    UploadMemoryDone,
    UploadMemoryFailed,
    UploadMemoryCodes,
    UploadFileDone,
    UploadFileFailed,
    UploadFileCodes,
    DeleteDone,
    DeleteFailed,
    DeleteCodes,
};

// In the texts with codes, %1 takes the FTP reply code and %2 the CURLcode, in the order Perform
// passes them.
const char* Text(Msg m)
{
    switch (m)
    {
    case Msg::NoHandle:
        return "获取curl句柄失败!";
    case Msg::UploadMemoryDone:
        return "上传内存成功: ";
    case Msg::UploadMemoryFailed:
        return "上传内存失败: ";
    case Msg::UploadMemoryCodes:
        return "上传内存失败 ftp返回码%1 curl返回码%2";
    case Msg::UploadFileDone:
        return "上传成功: ";
    case Msg::UploadFileFailed:
        return "上传失败: ";
    case Msg::UploadFileCodes:
        return "上传失败 ftp返回码%1 curl返回码%2";
    case Msg::DeleteDone:
        return "删除成功: ";
    case Msg::DeleteFailed:
        return "删除失败: ";
    case Msg::DeleteCodes:
        return "删除失败 ftp返回码%1 curl返回码%2";
    }
    return "";
}

struct OutcomeTexts
{
    Msg success;
    Msg failure;
    Msg codes;
};

// Delete leaves the switch for the final return, so a value is returned on every path.
OutcomeTexts Outcome(CurlFtpTransfer::Operation op)
{
    switch (op)
    {
    case CurlFtpTransfer::UploadMemory:
        return {Msg::UploadMemoryDone, Msg::UploadMemoryFailed, Msg::UploadMemoryCodes};
    case CurlFtpTransfer::UploadFile:
        return {Msg::UploadFileDone, Msg::UploadFileFailed, Msg::UploadFileCodes};
    case CurlFtpTransfer::Delete:
        break;
    }
    return {Msg::DeleteDone, Msg::DeleteFailed, Msg::DeleteCodes};
}

// Claims the whole block as handled: a smaller count would make libcurl end the transfer with a
// write error.
size_t DiscardBody(char*, size_t size, size_t nmemb, void*)
{
    return size * nmemb;
}

// 64-bit positioning, so that files of 2 GiB and more keep their size.
int SeekEnd(FILE* fp)
{
#if defined(_WIN32)
    return _fseeki64(fp, 0, SEEK_END);
#else
    return fseeko(fp, 0, SEEK_END);
#endif
}

curl_off_t Tell(FILE* fp)
{
#if defined(_WIN32)
    return _ftelli64(fp);
#else
    return ftello(fp);
#endif
}
} // namespace

bool CurlFtpTransfer::CurlStarted()
{
    // libcurl's implicit start-up inside curl_easy_init is not thread-safe; this one runs
    // once, whichever thread comes first, and the others wait for it.
    static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
    return started == CURLE_OK;
}

curl_socket_t CurlFtpTransfer::FtpControlConnection(CURL* handle)
{
    curl_socket_t s = CURL_SOCKET_BAD;
    const char* scheme = nullptr;
    // The comparison ignores case, since libcurl may report the scheme in capitals. It must match
    // in full, so ftps is left out too: a plain-text QUIT has no place on an encrypted connection.
    if (curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme) != CURLE_OK || qstricmp(scheme, "ftp") != 0)
        return CURL_SOCKET_BAD;
    curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &s);
    return s;
}

void CurlFtpTransfer::Leave(curl_socket_t s)
{
    if (s == CURL_SOCKET_BAD)
        return;
    // The terminating zero is not sent, only the 6 bytes of the command. MSG_NOSIGNAL keeps a
    // connection already closed by the server from raising SIGPIPE in the host.
    static const char quit[] = "QUIT\r\n";
#if defined(_WIN32)
    ::send(s, quit, int(sizeof quit - 1), 0);
    ::shutdown(s, SD_BOTH);
#else
    ::send(s, quit, sizeof quit - 1, MSG_NOSIGNAL);
    ::shutdown(s, SHUT_RDWR);
#endif
}

CurlFtpTransfer::CurlFtpTransfer() : m_pHandle(nullptr), m_pCommands(nullptr), m_pFile(nullptr) {}

CurlFtpTransfer::~CurlFtpTransfer()
{
    Release();
}

// Can run more than once, as each pointer is cleared after its release: Perform calls it, and the
// destructor calls it again.
void CurlFtpTransfer::Release()
{
    if (m_pHandle)
    {
        // curl_easy_perform's own multi handle still holds the connection here.
        Leave(FtpControlConnection(m_pHandle));
        curl_easy_cleanup(m_pHandle);
    }
    m_pHandle = nullptr;
    // The list is freed after the handle that used it.
    if (m_pCommands)
        curl_slist_free_all(m_pCommands);
    m_pCommands = nullptr;
    if (m_pFile)
        fclose(m_pFile);
    m_pFile = nullptr;
}

bool CurlFtpTransfer::OpenLocalFile(const QString& strLocalFile, curl_off_t& fileSize)
{
    if (strLocalFile.isEmpty())
        return false;
#if defined(Q_OS_WIN)
    // The wide call: the ANSI code page cannot name every file.
    FILE* fp = _wfopen(reinterpret_cast<const wchar_t*>(strLocalFile.utf16()), L"rb");
#else
    FILE* fp = fopen(strLocalFile.toLocal8Bit().constData(), "rb");
#endif
    if (!fp)
        return false;
    // A directory opens on some systems but cannot be read.
    const int first = fgetc(fp);
    // EOF without a stream error is just an empty file, which is accepted with size 0.
    const bool unreadable = first == EOF && ferror(fp);
    if (unreadable || SeekEnd(fp) != 0 || (fileSize = Tell(fp)) < 0)
    {
        fclose(fp);
        return false;
    }
    // Back to the first byte, since the test read and the seek to the end both moved the position.
    rewind(fp);
    m_pFile = fp;
    return true;
}

bool CurlFtpTransfer::Init()
{
    if (CurlStarted())
        m_pHandle = curl_easy_init();
    if (!m_pHandle)
    {
        LogMessage(ELT_Log_Error, Msg::NoHandle);
        return false;
    }
    return true;
}

// libcurl copies string options, so both arrays may be temporaries.
void CurlFtpTransfer::SetAddressAndLogin(const QByteArray& url, const QByteArray& login)
{
    curl_easy_setopt(m_pHandle, CURLOPT_URL, url.constData());
    // Signals are process-wide: a time-out must not raise one on the host's other threads.
    curl_easy_setopt(m_pHandle, CURLOPT_NOSIGNAL, 1L);
    if (!login.isEmpty())
        curl_easy_setopt(m_pHandle, CURLOPT_USERPWD, login.constData());
}

// The callback and source must match: read_data_content takes a CBuffer, read_data a FILE*.
// libcurl keeps only the source pointer, so the source must live until Perform returns.
void CurlFtpTransfer::SetUpload(ReadCallback read, void* source, curl_off_t size, long nTimeoutSecs)
{
    curl_easy_setopt(m_pHandle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_pHandle, CURLOPT_READFUNCTION, read);
    curl_easy_setopt(m_pHandle, CURLOPT_READDATA, source);
    curl_easy_setopt(m_pHandle, CURLOPT_INFILESIZE_LARGE, size);
    curl_easy_setopt(m_pHandle, CURLOPT_TIMEOUT, nTimeoutSecs);
    curl_easy_setopt(m_pHandle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(m_pHandle, CURLOPT_FTP_CREATE_MISSING_DIRS, 1L);
}

void CurlFtpTransfer::SetCommand(const QByteArray& command, long nTimeoutSecs)
{
    // The text is copied into the list, but the handle only refers to the list itself, so
    // m_pCommands keeps it until Release.
    m_pCommands = curl_slist_append(m_pCommands, command.constData());
    curl_easy_setopt(m_pHandle, CURLOPT_POSTQUOTE, m_pCommands);
    // Only the commands: no listing of the directory is transferred, and nothing at all is
    // written to the host's standard output.
    curl_easy_setopt(m_pHandle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_pHandle, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(m_pHandle, CURLOPT_TIMEOUT, nTimeoutSecs);
    curl_easy_setopt(m_pHandle, CURLOPT_FAILONERROR, 1L);
}

int CurlFtpTransfer::Perform(Operation op, const QString& strShown)
{
    const CURLcode res = curl_easy_perform(m_pHandle);
    long retcode = 0;
    // The reply code must be read before Release frees the handle.
    curl_easy_getinfo(m_pHandle, CURLINFO_RESPONSE_CODE, &retcode);
    Release();

    const OutcomeTexts texts = Outcome(op);
    if (res == CURLE_OK)
    {
        CVesperApi::Log(ELT_Log_Common, [&]() { return Message(texts.success) + strShown; });
        return 0;
    }
    CVesperApi::Log(ELT_Log_Common, [&]() { return Message(texts.failure) + strShown; });
    // A refused login, for example, gives FTP code 530 and curl code 67.
    CVesperApi::Log(
        ELT_Log_Error,
        [&]() { return Message(texts.codes).arg(QString::number(retcode), QString::number(int(res))); });
    return 1;
}

// m_nPos is the offset of the next byte to send and m_nLast the number of bytes left; both start
// at zero, so an unfilled cursor reads as empty.
CBuffer::CBuffer() : m_data(nullptr), m_nPos(0), m_nLast(0) {}

// Hands out the block piece by piece. With 10 bytes left and room for 4, successive calls return
// 4, 4, 2 and then 0, which tells libcurl that the data has ended.
size_t read_data_content(void* buffer, size_t size, size_t nmemb, void* user_p)
{
    const size_t nn = size * nmemb;
    CBuffer* bf = static_cast<CBuffer*>(user_p);
    if (nn < bf->m_nLast)
    {
        memcpy(buffer, bf->m_data + bf->m_nPos, nn);
        bf->m_nLast -= nn;
        bf->m_nPos += static_cast<int>(nn);
        return nn;
    }
    // The last piece, which may fill the buffer exactly. m_nPos can stay as it is, because m_nLast
    // at 0 stops further copying.
    if (bf->m_nLast > 0)
    {
        const size_t n = bf->m_nLast;
        memcpy(buffer, bf->m_data + bf->m_nPos, n);
        bf->m_nLast = 0;
        return n;
    }
    return 0;
}

size_t read_data(void* buffer, size_t size, size_t nmemb, void* user_p)
{
    return fread(buffer, size, nmemb, static_cast<FILE*>(user_p));
}
