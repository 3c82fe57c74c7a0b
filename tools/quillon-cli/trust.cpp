/*
 * Merges the certificates of a PEM file into the process-wide default TLS configuration; each
 * check throws InputError before that configuration is touched, so a failed call changes nothing.
 */
#include "trust.h"

#include "commandline.h"

#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace Trust
{
void AddCaFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw InputError{QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    // A bundle may hold several certificates, and all are taken; a DER file yields an empty list.
    const QList<QSslCertificate> added = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (added.isEmpty())
        throw InputError{QStringLiteral("%1 holds no PEM certificate").arg(path)};
    if (!QSslSocket::supportsSsl())
        throw InputError{QStringLiteral("this Qt has no TLS support, so %1 cannot be used").arg(path)};

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Setting the list ends Qt's on-demand loading of the system store, so it is listed too.
    QList<QSslCertificate> cas = config.caCertificates();
    // The check keeps a CA the system already has, or a repeated call, from adding duplicates.
    for (const QSslCertificate& c : QSslConfiguration::systemCaCertificates() + added)
        if (!cas.contains(c))
            cas.append(c);
    config.setCaCertificates(cas);
    // Connections already open keep their old list, so call this before the first request.
    QSslConfiguration::setDefaultConfiguration(config);
}
} // namespace Trust
