#include "redaction.h"

#include <QRegularExpression>
#include <QUrl>

namespace
{
const QString& Mask()
{
    static const QString mask = QStringLiteral("******");
    return mask;
}

bool IsControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// Bounds of the user-info part of an address: [begin, end) is "user[:password]", end at the '@'.
bool FindUserInfo(const QString& s, int& begin, int& end)
{
    const int scheme = s.indexOf(QLatin1String("://"));
    begin = scheme < 0 ? 0 : scheme + 3;
    int authorityEnd = begin;
    while (authorityEnd < s.size() && s[authorityEnd] != QLatin1Char('/') &&
           s[authorityEnd] != QLatin1Char('?') && s[authorityEnd] != QLatin1Char('#'))
        ++authorityEnd;
    if (authorityEnd == begin)
        return false;
    end = s.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    return end >= begin;
}

// Position of the colon before the password, -1 when the address has none.
int PasswordColon(const QString& s, int& end)
{
    int begin = 0;
    if (!FindUserInfo(s, begin, end))
        return -1;
    const int colon = s.indexOf(QLatin1Char(':'), begin);
    return colon >= 0 && colon < end ? colon : -1;
}

// The password as written in the address, empty when there is none.
QString AddressPassword(const QString& s)
{
    int end = 0;
    const int colon = PasswordColon(s, end);
    return colon < 0 ? QString() : s.mid(colon + 1, end - colon - 1);
}

// Removes a password from text that is not an address (an error text, a split-off name).
QString WithoutPassword(QString text, const QString& password)
{
    if (password.isEmpty())
        return text;
    text.replace(password, Mask());
    const QString decoded = QUrl::fromPercentEncoding(password.toUtf8());
    if (!decoded.isEmpty() && decoded != password)
        text.replace(decoded, Mask());
    return text;
}
} // namespace

bool Redaction::HasControlChar(const QString& s)
{
    for (const QChar c : s)
    {
        if (IsControl(c))
            return true;
    }
    return false;
}

bool Redaction::IsLatin1(const QString& s)
{
    for (const QChar c : s)
    {
        if (c.unicode() > 0xff)
            return false;
    }
    return true;
}

QString Redaction::AddressWithoutPassword(const QString& strAddress)
{
    QString s = strAddress;
    int end = 0;
    const int colon = PasswordColon(s, end);
    if (colon >= 0)
        s.remove(colon, end - colon);
    return s;
}

QString Redaction::LoggableAddress(const QString& strAddress)
{
    const QString s = AddressWithoutPassword(strAddress);
    QString shown;
    shown.reserve(s.size());
    for (const QChar c : s)
    {
        if (IsControl(c))
            shown += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    return shown;
}

QString Redaction::ErrorTextWithoutPassword(const QString& strError, const QUrl& url,
                                            const QString& strAddress)
{
    QString text = strError;
    const QString strUrl = url.toString();
    if (!strUrl.isEmpty())
        text.replace(strUrl, LoggableAddress(strUrl));
    text = WithoutPassword(text, url.password(QUrl::FullyDecoded));
    return WithoutPassword(text, AddressPassword(strAddress));
}

QString Redaction::TextWithoutAddressPassword(const QString& strText, const QString& strAddress)
{
    return WithoutPassword(strText, AddressPassword(strAddress));
}

QString Redaction::MaskToken(const QString& strAnswer, const QString& strToken)
{
    // A string value may be cut short by the end of the text (an answer that did not fit).
    static const QRegularExpression tokenValue(
        QStringLiteral("(\"token\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*(?:\"|\\\\?$)|[^,}\\]\\s]+)"));
    QString masked = strAnswer;
    masked.replace(tokenValue, QStringLiteral("\\1\"") + Mask() + QLatin1Char('"'));
    if (!strToken.isEmpty() && masked.contains(strToken))
        return QStringLiteral("{\"token\":\"") + Mask() + QStringLiteral("\"}");
    return masked;
}

QString Redaction::WithPathMarksEncoded(const QString& strAddress)
{
    const int scheme = strAddress.indexOf(QLatin1String("://"));
    const int path = strAddress.indexOf(QLatin1Char('/'), scheme < 0 ? 0 : scheme + 3);
    if (path < 0)
        return strAddress;
    QString s = strAddress.left(path);
    for (int i = path; i < strAddress.size(); ++i)
    {
        const QChar c = strAddress[i];
        if (c == QLatin1Char('#'))
            s += QLatin1String("%23");
        else if (c == QLatin1Char('?'))
            s += QLatin1String("%3F");
        else
            s += c;
    }
    return s;
}
