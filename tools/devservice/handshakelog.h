#ifndef QUILLON_DEVSERVICE_HANDSHAKELOG_H
#define QUILLON_DEVSERVICE_HANDSHAKELOG_H

#include <openssl/ssl.h>

namespace devservice
{
class RequestLog;

// A log line for each TLS connection that ends without serving a request: the handshake
// failed (with OpenSSL's reason or the client's alert), or the client hung up right
// after it, which is how a client that refuses the certificate leaves.
class HandshakeLog
{
public:
    // Watches every connection made from the context; `log` must outlive them.
    static void Watch(SSL_CTX* pContext, RequestLog& log);
    // The connection has served a request.
    static void Served(const SSL* pSsl);

private:
    HandshakeLog() = delete;
};
} // namespace devservice

#endif
