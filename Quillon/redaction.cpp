#include "redaction.h"

#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace
{
const char* const kMask = "******";

const QString& Mask()
{
    static const QString mask = QString::fromLatin1(kMask);
    return mask;
}

bool IsControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// The value of a "token" member, as the pattern
//     ("token"\s*:\s*)("(?:[^"\\]|\\.)*(?:"|\\?$)|[^,}\]\s]+)
// defines it (a quoted value may be cut short by the end of the text: an answer that did not
// fit), found by a scan: a pattern gives up on a value of some ten thousand characters and
// would leave it unmasked. One scan serves UTF-16 text and UTF-8 bytes that decode to
// themselves (C is char or ushort); a backslash takes the lead unit of a longer character,
// whose other units then pass as characters of their own: the same end.

// A blank as the pattern knows one (without Unicode properties): ASCII alone.
template <typename C> bool IsPatternSpace(C c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The end of a quoted value, from its opening quote, as the pattern's first form takes it
// (characters but quote and backslash, or a backslash and any character but LF, up to a
// quote or to the end of the text, where a last backslash is taken too); null when it takes
// none. The end of the text is also before a final LF, as "$" has it.
template <typename C> const C* QuotedValueEnd(const C* p, const C* end)
{
    for (++p; p != end; ++p)
    {
        if (*p == '"')
            return p + 1;
        if (*p == '\\')
        {
            if (end - p < 2)
                return end;
            if (p[1] == '\n')
                return end - p == 2 ? p + 1 : nullptr;
            ++p;
        }
    }
    return end;
}

// The end of a value as the pattern's second form takes it (no ',', '}', ']' or blank): p
// when it takes nothing.
template <typename C> const C* BareValueEnd(const C* p, const C* end)
{
    while (p != end && *p != ',' && *p != '}' && *p != ']' && !IsPatternSpace(*p))
        ++p;
    return p;
}

template <typename C> const C* SkipPatternSpace(const C* p, const C* end)
{
    while (p != end && IsPatternSpace(*p))
        ++p;
    return p;
}

const char* FindK(const char* p, const char* end)
{
    return static_cast<const char*>(std::memchr(p, 'k', static_cast<size_t>(end - p)));
}

const ushort* FindK(const ushort* p, const ushort* end)
{
    const ushort* const k = std::find(p, end, ushort('k'));
    return k == end ? nullptr : k;
}

const char kKey[] = "\"token\"";
const std::ptrdiff_t nKey = sizeof kKey - 1;

// The value after the key that stands at `key`, as the pattern takes it there.
template <typename C> bool ValueAt(const C* key, const C* end, const C** ppValue, const C** ppValueEnd)
{
    const C* q = SkipPatternSpace(key + nKey, end);
    if (q == end || *q != ':')
        return false;
    q = SkipPatternSpace(q + 1, end);
    const C* valueEnd = q != end && *q == '"' ? QuotedValueEnd(q, end) : nullptr;
    if (!valueEnd)
        valueEnd = BareValueEnd(q, end);
    if (valueEnd == q)
        return false;
    *ppValue = q;
    *ppValueEnd = valueEnd;
    return true;
}

// The first place from p where the key stands; the key's 'k' is looked for, being the
// rarest of its characters in most answers.
template <typename C> const C* NextKey(const C* p, const C* end)
{
    while (end - p >= nKey)
    {
        const C* const k = FindK(p + 3, end);
        if (!k || end - k < nKey - 3)
            return nullptr;
        const C* const key = k - 3;
        if (std::equal(kKey, kKey + nKey, key))
            return key;
        p = key + 1;
    }
    return nullptr;
}

template <typename C> bool NextValue(const C* p, const C* end, const C** ppValue, const C** ppValueEnd)
{
    // Tried at each place where the key stands, in order, as the pattern is.
    for (const C* key = NextKey(p, end); key; key = NextKey(key + 1, end))
    {
        if (ValueAt(key, end, ppValue, ppValueEnd))
            return true;
    }
    return false;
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
    const ushort* const data = strAnswer.utf16();
    const ushort* const end = data + strAnswer.size();
    const ushort* p = data;
    const ushort* value = nullptr;
    const ushort* valueEnd = nullptr;
    QString masked;
    while (NextValue(p, end, &value, &valueEnd))
    {
        masked.append(reinterpret_cast<const QChar*>(p), static_cast<int>(value - p));
        masked += QLatin1Char('"') + Mask() + QLatin1Char('"');
        p = valueEnd;
    }
    if (p == data)
        masked = strAnswer;
    else
        masked.append(reinterpret_cast<const QChar*>(p), static_cast<int>(end - p));
    if (!strToken.isEmpty() && masked.contains(strToken))
        return QStringLiteral("{\"token\":\"") + Mask() + QStringLiteral("\"}");
    return masked;
}

bool Redaction::NextTokenValue(const char* p, const char* end, const char** ppValue, const char** ppValueEnd)
{
    return NextValue(p, end, ppValue, ppValueEnd);
}

bool Redaction::TokenValueAt(const char* key, const char* end, const char** ppValue, const char** ppValueEnd)
{
    return end - key >= nKey && std::equal(kKey, kKey + nKey, key) && ValueAt(key, end, ppValue, ppValueEnd);
}

const char* Redaction::NextTokenKey(const char* p, const char* end)
{
    return NextKey(p, end);
}

int Redaction::TokenKeyLength()
{
    return static_cast<int>(nKey);
}

const char* Redaction::TokenMask()
{
    return kMask;
}

const QString& CShownAddress::Text() const
{
    if (!m_bMade)
    {
        m_strShown = Redaction::AddressWithoutPassword(m_strAddress);
        m_bMade = true;
    }
    return m_strShown;
}
