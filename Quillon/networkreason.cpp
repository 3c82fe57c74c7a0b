/*
 * Writes why an exchange failed as info lines of one logging category: TLS errors as they are
 * signalled, then the error a finished reply ended with, or the time-out that abandoned it. Watch
 * only connects to a signal, so it has to run before the event loop delivers the reply's events.
 * Nothing here alters the reply or its outcome.
 */
#include "networkreason.h"

#include "redaction.h"

#include <QDateTime>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QStringList>
#include <QUrl>
#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslError>
#endif

// Info lines, off by default like "quillon.reply": only a host that asks sees them.
Q_LOGGING_CATEGORY(lcQuillonNetwork, "quillon.network", QtWarningMsg)

namespace
{
// The enumerator's name, or the plain number when the enumeration has none for it: 3 as a
// NetworkError gives "HostNotFoundError".
template <typename E> QString Key(E value)
{
    const char* pszKey = QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value));
    return pszKey ? QString::fromLatin1(pszKey) : QString::number(static_cast<int>(value));
}

QString Method(NetAccessMode mode)
{
    switch (mode)
    {
    case Head:
        return QStringLiteral("HEAD");
    case Get:
        return QStringLiteral("GET");
    case Post:
        return QStringLiteral("POST");
    case Put:
        return QStringLiteral("PUT");
    }
    return QString::number(static_cast<int>(mode));
}

void Write(const QString& strLine)
{
    qCInfo(lcQuillonNetwork).noquote() << strLine;
}

#if QT_CONFIG(ssl)
QString Names(const QSslCertificate& certificate)
{
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    // By iterator, because a range loop over the map gives the values without the key that tells
    // an IP entry from a DNS one.
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it)
        names << (it.key() == QSsl::IpAddressEntry ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + it.value();
    return names.isEmpty() ? QStringLiteral("no alternative names") : names.join(QLatin1Char(' '));
}

QString Day(const QDateTime& when)
{
    return when.toUTC().toString(Qt::ISODate);
}

QString Describe(const QSslCertificate& certificate)
{
    return QStringLiteral("certificate \"%1\" for %2, issued by \"%3\", valid from %4 until %5")
        .arg(certificate.subjectDisplayName(), Names(certificate), certificate.issuerDisplayName(),
             Day(certificate.effectiveDate()), Day(certificate.expiryDate()));
}
#endif
} // namespace

void NetworkReason::Watch(QNetworkReply* pReply)
{
#if QT_CONFIG(ssl)
    // Nothing to pay for while nobody listens.
    if (!lcQuillonNetwork().isInfoEnabled())
        return;
    // Taken now as text, so the slot needs nothing from the reply; an https address without a port
    // shows 443.
    const QUrl url = pReply->url();
    const QString strPeer = QStringLiteral("TLS %1:%2").arg(url.host()).arg(url.port(443));
    // The slot only reports: it never calls ignoreSslErrors(), so the handshake still fails as it
    // would unwatched.
    QObject::connect(pReply, &QNetworkReply::sslErrors, pReply, [strPeer](const QList<QSslError>& errors) {
        try
        {
            QSslCertificate shown;
            for (const QSslError& e : errors)
            {
                Write(QStringLiteral("%1: %2 [%3]").arg(strPeer, e.errorString(), Key(e.error())));
                // The first certificate an error carries is kept, and described once after all the
                // errors.
                if (shown.isNull())
                    shown = e.certificate();
            }
            if (!shown.isNull())
                Write(QStringLiteral("%1: the %2").arg(strPeer, Describe(shown)));
        }
        catch (...)
        {
            // A slot throws nothing: the reason is only lost.
        }
    });
#else
    Q_UNUSED(pReply);
#endif
}

void NetworkReason::Finished(const stNAMReply& reply, NetAccessMode mode, const QString& strUrl)
{
    // An answer over the caller's limit arrives here with NoError, so it leaves no line.
    if (reply.err == QNetworkReply::NoError || !lcQuillonNetwork().isInfoEnabled())
        return;
    Write(QStringLiteral("%1 %2: %3 [%4]")
              .arg(Method(mode), Redaction::LoggableAddress(strUrl), reply.errString, Key(reply.err)));
}

// A timed-out exchange is not collected and so never reaches Finished: it leaves one line or the
// other, not both.
void NetworkReason::TimedOut(NetAccessMode mode, const QString& strUrl, int nTimeout)
{
    if (!lcQuillonNetwork().isInfoEnabled())
        return;
    Write(QStringLiteral("%1 %2: no answer within %3 ms; the exchange was abandoned")
              .arg(Method(mode), Redaction::LoggableAddress(strUrl))
              .arg(nTimeout));
}
