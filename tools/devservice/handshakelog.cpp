/*
 * Attaches a record to each TLS connection through OpenSSL's ex-data slots and turns it into one
 * log line when the connection ends unserved. Watch allocates the slots and installs Notice on the
 * context; Notice creates the record at handshake start and adds progress, alerts and errors as
 * they happen. Served marks the record, and Ended, the free callback of the SSL slot, writes the
 * line and deletes it. The log pointer is copied from the context's slot into the record, so Ended
 * needs nothing else. A connection whose handshake start was not seen has no record and is
 * ignored.
 */
#include "handshakelog.h"

#include "requestlog.h"

#include <openssl/err.h>

#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace devservice
{
namespace
{
// Plain words for the reasons a person can act on; OpenSSL's own text for the others.
std::string Explained(const std::string& strReason)
{
    if (strReason == "http request")
        return "http request (plain HTTP sent to this HTTPS service; use an https:// address)";
    if (strReason == "wrong version number" || strReason == "unsupported protocol")
        return strReason + " (the client speaks no TLS version this service accepts)";
    return strReason;
}

// What is known of one connection, kept with its SSL object and logged when it is freed.
struct Connection
{
    RequestLog* pLog = nullptr;
    std::string strPeer;
    std::string strAlertReceived;
    std::string strAlertSent;
    std::string strError;
    bool bCertificateSent = false;
    bool bHandshakeDone = false;
    bool bServed = false;

    // The client's own word first, then what OpenSSL found, then this side's alert.
    std::string Reason() const
    {
        if (!strAlertReceived.empty())
            return "the client sent the alert \"" + strAlertReceived + "\"";
        // Both conditions are needed: a hang-up before the certificate went out says nothing about
        // the certificate, so it falls through to OpenSSL's plain text below.
        if (strError == "unexpected eof while reading" && bCertificateSent)
            return "the client hung up once it had the certificate; a client that refuses the certificate "
                   "does this (it says why on its side)";
        if (!strError.empty())
            return Explained(strError);
        if (!strAlertSent.empty())
            return "this service sent the alert \"" + strAlertSent + "\"";
        return "the connection ended during the handshake";
    }
};

int g_nLogIndex = -1;        // the RequestLog, on the context
int g_nConnectionIndex = -1; // the Connection, on each SSL object

// Numeric address of the other end, without the port, or "?" when there is no socket or its peer
// can't be read.
std::string Peer(const SSL* pSsl)
{
    sockaddr_storage addr{};
    socklen_t nLen = sizeof addr;
    const int fd = SSL_get_fd(pSsl);
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
        return "?";
    char sz[INET6_ADDRSTRLEN] = "?";
    const void* pAddr = addr.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr);
    inet_ntop(addr.ss_family, pAddr, sz, sizeof sz);
    return sz;
}

void Notice(const SSL* pSsl, int nWhere, int nRet)
{
    SSL_CTX* pContext = SSL_get_SSL_CTX(pSsl);
    auto* pConnection = static_cast<Connection*>(SSL_get_ex_data(pSsl, g_nConnectionIndex));
    // Only a handshake start creates the record, and an existing one is kept, so a further
    // handshake start on the same SSL object loses nothing gathered so far.
    if (!pConnection && (nWhere & SSL_CB_HANDSHAKE_START))
    {
        pConnection = new Connection;
        pConnection->pLog = static_cast<RequestLog*>(SSL_CTX_get_ex_data(pContext, g_nLogIndex));
        pConnection->strPeer = Peer(pSsl);
        SSL_set_ex_data(const_cast<SSL*>(pSsl), g_nConnectionIndex, pConnection);
        // A reason left over from another connection on this thread is not this one's.
        ERR_clear_error();
    }
    if (!pConnection)
        return;
    if (nWhere & SSL_CB_HANDSHAKE_DONE)
        pConnection->bHandshakeDone = true;
    else if (nWhere & SSL_CB_ALERT)
    {
        std::string& strAlert = (nWhere & SSL_CB_READ) ? pConnection->strAlertReceived : pConnection->strAlertSent;
        // For an alert, nRet holds the level in its high byte and the description in the low one:
        // 0x0230 is level 2 (fatal), description 48 (unknown CA). A close_notify is an ordinary
        // goodbye, not a reason, and the first other alert in each direction wins.
        if ((nRet & 0xff) != SSL_AD_CLOSE_NOTIFY && strAlert.empty())
            strAlert = SSL_alert_desc_string_long(nRet);
    }
    else if ((nWhere & SSL_CB_LOOP) && SSL_get_state(pSsl) == TLS_ST_SW_CERT)
        pConnection->bCertificateSent = true;
    else if ((nWhere & SSL_CB_EXIT) && nRet <= 0 && pConnection->strError.empty())
    {
        // Peeking leaves the error queued for the caller of OpenSSL. A non-blocking handshake also
        // exits with nRet <= 0 when it merely waits for data; with nothing queued strError stays
        // empty, and a later exit can still fill it.
        const unsigned long nError = ERR_peek_last_error();
        const char* pszReason = nError ? ERR_reason_error_string(nError) : nullptr;
        if (pszReason)
            pConnection->strError = pszReason;
    }
}

// OpenSSL calls this as it frees an SSL object, with null data where the slot was never set.
void Ended(void*, void* pData, CRYPTO_EX_DATA*, int, long, void*)
{
    auto* pConnection = static_cast<Connection*>(pData);
    if (!pConnection)
        return;
    if (pConnection->pLog && !pConnection->bServed)
    {
        if (!pConnection->bHandshakeDone)
            pConnection->pLog->Line(pConnection->strPeer + " TLS handshake failed: " + pConnection->Reason());
        else
            pConnection->pLog->Line(pConnection->strPeer +
                                    " TLS connection closed before any request (a client that refuses this "
                                    "service's certificate leaves this way; it says why on its side)");
    }
    delete pConnection;
}
} // namespace

void HandshakeLog::Watch(SSL_CTX* pContext, RequestLog& log)
{
    // Slot indexes hold for the whole process, so they are allocated once; a further context
    // reuses them and only stores its own log.
    if (g_nConnectionIndex < 0)
    {
        g_nLogIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        g_nConnectionIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &Ended);
    }
    SSL_CTX_set_ex_data(pContext, g_nLogIndex, &log);
    SSL_CTX_set_info_callback(pContext, &Notice);
}

void HandshakeLog::Served(const SSL* pSsl)
{
    // Before the first Watch there is no slot to read.
    if (!pSsl || g_nConnectionIndex < 0)
        return;
    if (auto* pConnection = static_cast<Connection*>(SSL_get_ex_data(pSsl, g_nConnectionIndex)))
        pConnection->bServed = true;
}
} // namespace devservice
