// Endpoint addresses built from arbitrary identifiers: whatever the host passes as a
// service identifier or client type stays inside its own path segment of the request
// that Qt really sends, and the endpoint suffix stays the one asked for.
#include "chttpinterface.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
const QString kBase = QStringLiteral("http://127.0.0.1:8080/svc/");

// The request target as Qt's HTTP layer writes it on the wire for a direct connection
// (toEncoded is always fully encoded; naming that flag here would trip Qt's flag operators).
QByteArray requestTarget(const QUrl& url)
{
    return url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment |
                         QUrl::RemoveUserInfo | QUrl::NormalizePathSegments);
}

QString decodeSegment(const QByteArray& segment)
{
    return QUrl::fromPercentEncoding(segment);
}

QString identifier(FuzzedDataProvider& in)
{
    const std::string bytes = in.ConsumeRandomLengthString(48);
    // Exports decode C strings: the text ends at the first zero byte.
    return QString::fromUtf8(bytes.c_str());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int kind = in.ConsumeIntegralInRange<int>(0, 4);
    const int nOperatorType = in.ConsumeIntegral<int>();
    const QString strSerid = identifier(in);
    const QString strType = identifier(in);

    // What each endpoint appends after the identifiers, as the operations build it.
    QStringList ids{strSerid};
    QString suffix;
    switch (kind)
    {
    case 0:
        ids << strType;
        suffix = CHttpInterface::OperationPath(nOperatorType);
        break;
    case 1:
        ids << strType;
        suffix = QStringLiteral("/login");
        break;
    case 2:
        suffix = QStringLiteral("/info");
        break;
    case 3:
        suffix = QStringLiteral("/getchannels");
        break;
    default:
        suffix = QStringLiteral("/info/");
        break;
    }
    if (kind == 0)
    {
        static const QStringList kOperations{"/Select",    "/Update", "/Delete",          "/Insert",
                                             "/Procedure", "/Batch",  "/BatchTransaction"};
        const int index = nOperatorType >= 1 && nOperatorType <= 7 ? nOperatorType - 1 : 0;
        FUZZ_CHECK(suffix == kOperations.at(index));
    }

    // The library refuses identifiers it cannot carry; everything else must arrive intact.
    for (const QString& id : ids)
    {
        if (!CHttpInterface::IsUsableSegment(id))
            return 0;
    }

    QString strUrl = kBase;
    QByteArray expectedPath = "/svc/";
    for (int i = 0; i < ids.size(); ++i)
    {
        const QString segment = CHttpInterface::Segment(ids.at(i));
        // Only unreserved characters and escapes: nothing that ends a segment or the path.
        for (const QChar ch : segment)
        {
            const bool plain = (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) ||
                               (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) ||
                               (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('-') ||
                               ch == QLatin1Char('.') || ch == QLatin1Char('_') || ch == QLatin1Char('~') ||
                               ch == QLatin1Char('%');
            FUZZ_CHECK(plain);
        }
        strUrl += (i ? QStringLiteral("/") : QString()) + segment;
        expectedPath += (i ? "/" : "") + segment.toLatin1();
    }
    strUrl += suffix;
    expectedPath += suffix.toLatin1();

    const QUrl url(strUrl, QUrl::TolerantMode);
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(url.host() == QLatin1String("127.0.0.1") && url.port() == 8080);
    FUZZ_CHECK(!url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty());

    const QByteArray target = requestTarget(url);
    FUZZ_CHECK(target == expectedPath);
    // Split as a server does: the base, one segment per identifier, then the suffix.
    const QList<QByteArray> parts = target.split('/');
    const int nSuffix = suffix.endsWith(QLatin1Char('/')) ? 2 : 1;
    FUZZ_CHECK(parts.size() == 2 + ids.size() + nSuffix);
    FUZZ_CHECK(parts.at(0).isEmpty() && parts.at(1) == "svc");
    for (int i = 0; i < ids.size(); ++i)
        FUZZ_CHECK(decodeSegment(parts.at(2 + i)) == ids.at(i));
    FUZZ_CHECK("/" + parts.at(2 + ids.size()) + (nSuffix == 2 ? "/" : "") == suffix.toLatin1());
    return 0;
}
