#include "answerline.h"

#include "redaction.h"
#include "vesperapi.h"

#include <simdjson.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
inline bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

inline bool StartsWithBom(const char* p, int n)
{
    return n >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
           static_cast<unsigned char>(p[2]) == 0xBF;
}

// [p, p + n) is valid UTF-8 without a zero byte.
bool PlainUtf8(const char* p, int n)
{
    return n <= 0 || (!std::memchr(p, 0, static_cast<size_t>(n)) && simdjson::validate_utf8(p, static_cast<size_t>(n)));
}

// The line the way of text makes it: the answer decoded to its first zero byte, also where
// the decoding itself would read on.
QString TextLine(const char* pszFormat, const QString& strAnswer)
{
    return QString::fromUtf8(pszFormat).arg(strAnswer);
}

QString Decoded(const char* p, int n)
{
    return QString::fromUtf8(p, static_cast<int>(qstrnlen(p, static_cast<uint>(n))));
}

int PrefixLength(const char* pszFormat)
{
    const char* const placeholder = std::strchr(pszFormat, '%');
    if (!placeholder || std::strcmp(placeholder, "%1") != 0)
        return 0;
    return static_cast<int>(placeholder - pszFormat);
}

// The token as UTF-8 when looking for its bytes finds what looking for its text finds: it
// must encode to itself (no lone surrogate, no zero).
bool TokenBytes(const QString& strToken, QByteArray& bytes)
{
    bytes = strToken.toUtf8();
    return Decoded(bytes.constData(), bytes.size()) == strToken;
}
} // namespace

int AnswerLine::Room(const char* pszFormat)
{
    return CVesperApi::IsLogging() ? PrefixLength(pszFormat) : 0;
}

bool AnswerLine::DecodesToItself(const char* p, int n)
{
    return !StartsWithBom(p, n) && PlainUtf8(p, n);
}

void AnswerLine::Write(int nLevel, const char* pszFormat, QByteArray& bytes, int nRoom, Check* pCheck)
{
    if (CVesperApi::IsLogging())
    {
        const char* const answer = bytes.constData() + nRoom;
        const int n = bytes.size() - nRoom;
        const bool bItself = pCheck ? pCheck->Finish(answer, n) : DecodesToItself(answer, n);
        if (nRoom > 0 && nRoom == PrefixLength(pszFormat) && bItself)
        {
            std::memcpy(bytes.data(), pszFormat, static_cast<size_t>(nRoom));
            CVesperApi::DoWriteLogUtf8(nLevel, bytes);
        }
        else
        {
            CVesperApi::DoWriteLog(nLevel, TextLine(pszFormat, Decoded(answer, n)));
        }
    }
    if (nRoom > 0)
        bytes.remove(0, nRoom);
}

void AnswerLine::WriteMasked(int nLevel, const char* pszFormat, QByteArray& bytes, const QString& strToken)
{
    if (!CVesperApi::IsLogging())
        return;
    const int nPrefix = PrefixLength(pszFormat);
    QByteArray token;
    const int n = bytes.size();
    if (nPrefix == 0 || !DecodesToItself(bytes.constData(), n) || !TokenBytes(strToken, token))
    {
        const QString strAnswer = Decoded(bytes.constData(), n);
        bytes.clear();
        CVesperApi::DoWriteLog(nLevel, TextLine(pszFormat, Redaction::MaskToken(strAnswer, strToken)));
        return;
    }

    // Each value becomes the mask in quotes. The answer is first moved back by the prefix and
    // by the most that the values replaced so far ever add, so that the line, written from
    // the front, never overtakes what is still to be read.
    const char* const mask = Redaction::TokenMask();
    const int nMask = static_cast<int>(std::strlen(mask)) + 2;
    qint64 nGrowth = 0;
    qint64 nMostGrowth = 0;
    const char* value = nullptr;
    const char* valueEnd = nullptr;
    for (const char* p = bytes.constData(); Redaction::NextTokenValue(p, bytes.constData() + n, &value, &valueEnd);
         p = valueEnd)
    {
        nGrowth += nMask - (valueEnd - value);
        nMostGrowth = std::max(nMostGrowth, nGrowth);
    }
    const qint64 nShift = nPrefix + nMostGrowth;
    if (n + nShift >= INT_MAX)
        return;
    bytes.resize(n + static_cast<int>(nShift));
    char* const data = bytes.data();
    std::memmove(data + nShift, data, static_cast<size_t>(n));
    char* out = data;
    std::memcpy(out, pszFormat, static_cast<size_t>(nPrefix));
    out += nPrefix;
    const char* in = data + nShift;
    const char* const end = in + n;
    while (Redaction::NextTokenValue(in, end, &value, &valueEnd))
    {
        std::memmove(out, in, static_cast<size_t>(value - in));
        out += value - in;
        *out++ = '"';
        std::memcpy(out, mask, static_cast<size_t>(nMask - 2));
        out += nMask - 2;
        *out++ = '"';
        in = valueEnd;
    }
    std::memmove(out, in, static_cast<size_t>(end - in));
    out += end - in;
    bytes.resize(static_cast<int>(out - data));

    // The token standing elsewhere too: the whole answer gives way to the mask alone.
    if (!token.isEmpty() &&
        QByteArray::fromRawData(bytes.constData() + nPrefix, bytes.size() - nPrefix).contains(token))
    {
        bytes.resize(nPrefix);
        bytes += "{\"token\":\"";
        bytes += mask;
        bytes += "\"}";
    }
    CVesperApi::DoWriteLogUtf8(nLevel, bytes);
}

void AnswerLine::Check::Received(const QByteArray& body)
{
    const char* const data = body.constData();
    const int n = body.size();
    if (m_bBad || n < m_nChecked)
        return;
    if (m_nChecked == 0 && StartsWithBom(data, n))
    {
        m_bBad = true;
        return;
    }
    // Up to the start of the last character, which may still be cut short.
    int nUpTo = n;
    for (int k = 0; k < 4 && nUpTo > m_nChecked; ++k)
    {
        if (!IsContinuation(data[--nUpTo]))
            break;
    }
    if (!PlainUtf8(data + m_nChecked, nUpTo - m_nChecked))
        m_bBad = true;
    m_nChecked = nUpTo;
}

bool AnswerLine::Check::Finish(const char* p, int n)
{
    if (m_bBad)
        return false;
    if (n < m_nChecked)
        return DecodesToItself(p, n);
    return (m_nChecked > 0 || !StartsWithBom(p, n)) && PlainUtf8(p + m_nChecked, n - m_nChecked);
}
