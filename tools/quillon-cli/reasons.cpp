/*
 * Turns what the library logs in one Qt logging category into hints for the user. Listen installs
 * Handler for the whole process, Handler passes lines of that category to Take, and Take stores
 * them in g_said and g_certificate, from which Hints picks a cause after a call has failed. Listen
 * therefore has to run before the library is used. The records are only added to or overwritten,
 * never cleared, so Hints can be asked repeatedly.
 */
#include "reasons.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Must stay the same name as in the filter rule that Listen sets.
const char kCategory[] = "quillon.network";

// One line of the category: "<what>: <text> [<Qt enumerator>]", or the certificate shown.
struct Said
{
    QString key;  // the enumerator, "" for the certificate line
    QString what; // "GET <address>" or "TLS <host>:<port>"
    QString text;
};

// Holds the certificate line seen last. Fields are empty until one arrives, so each hint has
// wording for an unknown value.
struct Certificate
{
    QString subject;
    QString names;
    QString issuer;
    QString from;
    QString until;
};

bool g_verbose = false;
bool g_showDebug = false;
QtMessageHandler g_previous = nullptr;
QString g_caFile;
std::vector<Said> g_said;
Certificate g_certificate;

void Err(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

void Take(const QString& line)
{
    static const QRegularExpression failure(QStringLiteral("^(.*?): (.*) \\[(\\w+)\\]$"));
    static const QRegularExpression shown(
        QStringLiteral("^.*?: the certificate \"(.*)\" for (.*), issued by \"(.*)\", valid from (\\S+) until (\\S+)$"));
    // Printed before matching, so verbose output also shows lines that fit neither pattern.
    if (g_verbose)
        Err(QStringLiteral("quillon: network: %1").arg(line));
    const QRegularExpressionMatch f = failure.match(line);
    if (f.hasMatch())
    {
        g_said.push_back({f.captured(3), f.captured(1), f.captured(2)});
        return;
    }
    const QRegularExpressionMatch s = shown.match(line);
    // A later certificate line replaces the earlier one. Ten characters are the length of a
    // YYYY-MM-DD date, which cuts off a time that follows it.
    if (s.hasMatch())
        g_certificate = {s.captured(1), s.captured(2), s.captured(3), s.captured(4).left(10), s.captured(5).left(10)};
}

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Lines of the category end here, even with debug output on; they reach the user only through
    // hints or verbose mode.
    if (context.category && std::strcmp(context.category, kCategory) == 0)
    {
        Take(text);
        return;
    }
    // With debug output on, all other messages go to the handler that was installed before, in its
    // own format.
    if (g_showDebug && g_previous)
    {
        g_previous(type, context, text);
        return;
    }
    // The library writes some answers as Qt debug messages; they would clutter standard error.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Returns the earliest record with one of the keys; the order of `keys` does not matter. The
// pointer holds only until g_said grows again.
const Said* Find(const QStringList& keys)
{
    for (const Said& s : g_said)
        if (keys.contains(s.key))
            return &s;
    return nullptr;
}

// "host:port" of the address in "<METHOD> <address>".
QString Place(const Said& s)
{
    const QUrl url(s.what.section(QLatin1Char(' '), 1));
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return url.host().isEmpty() ? s.what : QStringLiteral("%1:%2").arg(url.host()).arg(port);
}

QString Issuer()
{
    return g_certificate.issuer.isEmpty() ? QStringLiteral("an unknown issuer")
                                          : QStringLiteral("\"%1\"").arg(g_certificate.issuer);
}

// Certificate errors first: they are why a handshake failed.
void CertificateHints(QStringList& hints)
{
    // These errors all mean that no trusted issuer was found, so together they lead to a single
    // hint.
    const QStringList untrusted{QStringLiteral("UnableToGetLocalIssuerCertificate"),
                                QStringLiteral("UnableToGetIssuerCertificate"),
                                QStringLiteral("UnableToVerifyFirstCertificate"),
                                QStringLiteral("SelfSignedCertificate"),
                                QStringLiteral("SelfSignedCertificateInChain"),
                                QStringLiteral("CertificateUntrusted")};
    if (Find(untrusted))
    {
        // The advice depends on --cacert. Without it, a self-signed certificate must itself be
        // given; with it, the file named did not help, so the hint names that file; otherwise the
        // issuing CA is missing.
        if (g_caFile.isEmpty() && Find({QStringLiteral("SelfSignedCertificate")}))
            hints << QStringLiteral("hint: the service's certificate signs itself (%1), so no CA this machine "
                                    "trusts vouches for it; to trust it anyway, give that certificate with --cacert")
                         .arg(Issuer());
        else if (!g_caFile.isEmpty())
            hints << QStringLiteral("hint: the service's certificate (issued by %1) was not issued by the CA in %2; "
                                    "give the CA that issued it with --cacert")
                         .arg(Issuer(), g_caFile);
        else
            hints << QStringLiteral("hint: the service's certificate was issued by %1, which this machine does not "
                                    "trust; if that is your own CA, give its certificate with --cacert or "
                                    "QUILLON_CACERT")
                         .arg(Issuer());
    }
    // Separate tests from here on, not a chain: a certificate can be expired and also be for
    // another host, and then both hints appear.
    if (Find({QStringLiteral("HostNameMismatch")}))
        hints << QStringLiteral("hint: the service's certificate is for %1, not for the host in the address; use a "
                                "name it is for, or give the service a certificate for this host")
                     .arg(g_certificate.names.isEmpty() ? QStringLiteral("other names") : g_certificate.names);
    if (Find({QStringLiteral("CertificateExpired")}))
        hints << QStringLiteral("hint: the service's certificate expired%1; renew it (or check this machine's clock)")
                     .arg(g_certificate.until.isEmpty() ? QString() : QStringLiteral(" on ") + g_certificate.until);
    if (Find({QStringLiteral("CertificateNotYetValid")}))
        hints << QStringLiteral("hint: the service's certificate is not valid yet%1; check the clocks of both machines")
                     .arg(g_certificate.from.isEmpty() ? QString() : QStringLiteral(" (from ") + g_certificate.from +
                                                                         QLatin1Char(')'));
    // Last resort for a TLS record with an error that has no wording above; the first record is
    // quoted as it came.
    if (hints.isEmpty() && !g_said.empty() && g_said.front().what.startsWith(QLatin1String("TLS ")))
        hints << QStringLiteral("hint: the service's certificate was refused: %1").arg(g_said.front().text);
}
} // namespace

namespace Reasons
{
// Call it once: a second call would store Handler as its own predecessor, and with debug output on
// it would call itself without end.
void Listen(bool showDebug)
{
    g_showDebug = showDebug;
    // Turns on the info level of the category, whatever its default, because Take depends on those
    // lines.
    QLoggingCategory::setFilterRules(QStringLiteral("quillon.network.info=true"));
    g_previous = qInstallMessageHandler(&Handler);
}

void SetVerbose(bool verbose)
{
    g_verbose = verbose;
}

void SetCaFile(const QString& path)
{
    g_caFile = path;
}

QStringList Hints()
{
    QStringList hints;
    // Certificate causes go first and end the search, since a refused certificate also makes the
    // handshake fail and the general TLS hint would hide the reason.
    CertificateHints(hints);
    if (!hints.isEmpty())
        return hints;
    // One hint at most from this chain, with known causes before the fallback that quotes the
    // first record. With no records the list stays empty, which tells the caller to use its own
    // guesses.
    if (const Said* s = Find({QStringLiteral("ConnectionRefusedError")}))
        hints << QStringLiteral("hint: nothing accepts connections at %1; is the service running there? "
                                "(--url or QUILLON_URL)")
                     .arg(Place(*s));
    else if (const Said* s = Find({QStringLiteral("HostNotFoundError")}))
        hints << QStringLiteral("hint: the host name in %1 was not found; check the address (--url or QUILLON_URL)")
                     .arg(s->what.section(QLatin1Char(' '), 1));
    else if (const Said* s = Find({QStringLiteral("SslHandshakeFailedError")}))
        hints << QStringLiteral("hint: the TLS handshake with %1 failed (%2); does the service speak HTTPS there? "
                                "A plain http:// service answers an https:// address this way")
                     .arg(Place(*s), s->text);
    else if (const Said* s = Find({QStringLiteral("ContentNotFoundError")}))
        hints << QStringLiteral("hint: the server answered \"not found\" for %1; check the address")
                     .arg(s->what.section(QLatin1Char(' '), 1));
    else if (const Said* s = Find({QStringLiteral("RemoteHostClosedError")}))
        hints << QStringLiteral("hint: %1 closed the connection before it answered").arg(Place(*s));
    else if (!g_said.empty())
        hints << QStringLiteral("hint: the exchange failed: %1").arg(g_said.front().text);
    return hints;
}
} // namespace Reasons
