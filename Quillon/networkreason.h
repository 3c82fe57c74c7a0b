#ifndef QUILLON_NETWORKREASON_H
#define QUILLON_NETWORKREASON_H

#include "namreply.h"

#include <QLoggingCategory>
#include <QString>

class QNetworkReply;

// "quillon.network": the network or TLS reason behind a failed exchange, for a person to
// act on, as info lines. Off unless the host turns it on (QT_LOGGING_RULES=
// "quillon.network.info=true", or QLoggingCategory::setFilterRules); results, the
// last-error store and the log lines are the same either way. Each line about a failure ends in the Qt enumerator that
// names its cause, in brackets: "[ConnectionRefusedError]", "[HostNameMismatch]".
Q_DECLARE_LOGGING_CATEGORY(lcQuillonNetwork)

class NetworkReason
{
public:
    // Writes each certificate error of the reply's handshake and the certificate shown.
    static void Watch(QNetworkReply* pReply);
    // Writes the error the exchange ended with, if any.
    static void Finished(const stNAMReply& reply, NetAccessMode mode, const QString& strUrl);
    static void TimedOut(NetAccessMode mode, const QString& strUrl, int nTimeout);

private:
    NetworkReason() = delete;
};

#endif
