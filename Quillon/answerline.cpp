#include "answerline.h"

#include "callerdata.h"
#include "redaction.h"
#include "vesperapi.h"

#include <simdjson.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUILLON_SSE2 1
#endif

namespace
{
inline int LowestBit(unsigned mask)
{
    return __builtin_ctz(mask);
}

inline bool StartsWithBom(const char* p, int n)
{
    return n >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
           static_cast<unsigned char>(p[2]) == 0xBF;
}

// [p, p + n) is valid UTF-8 without a zero byte.
bool PlainUtf8(const char* p, int n)
{
    return n <= 0 ||
           (!std::memchr(p, 0, static_cast<size_t>(n)) && simdjson::validate_utf8(p, static_cast<size_t>(n)));
}

// The line made through text.
QString TextLine(const char* pszFormat, const QString& strAnswer)
{
    return QString::fromUtf8(pszFormat).arg(strAnswer);
}

// The answer as text, decoded to its first zero byte.
QString Decoded(const char* p, int n)
{
    return CallerData::FromUtf8(QByteArray::fromRawData(p, n));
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

// A value's place in an answer, from its first byte to the byte after it.
struct Span
{
    int begin;
    int end;
};

// Up to this many values are kept while the answer is read for them; an answer with more
// is masked in two readings instead.
const size_t kMostValues = 64;

// The mask in quotes, as it stands in place of a value.
int MaskLength()
{
    return static_cast<int>(std::strlen(Redaction::TokenMask())) + 2;
}

void WriteMask(char* p)
{
    const int n = MaskLength() - 2;
    p[0] = '"';
    std::memcpy(p + 1, Redaction::TokenMask(), static_cast<size_t>(n));
    p[n + 1] = '"';
}

// The masked answer behind nPrefix free bytes, from the answer in `bytes` and its values.
// Each run of bytes between two values moves once: first those that move towards the end,
// from the last, then those that move towards the front, from the first; none then lands
// on bytes still to be moved. Each mask is written with the run before it.
void MaskFew(QByteArray& bytes, int nPrefix, const std::vector<Span>& values, qint64 nGrowth)
{
    const int n = bytes.size();
    const int nLine = static_cast<int>(nPrefix + n + nGrowth);
    bytes.resize(std::max(n, nLine));
    char* const data = bytes.data();
    const int nRuns = static_cast<int>(values.size()) + 1;
    // Run i is [begin, end) of the answer, moved by shift.
    auto run = [&](int i, int& begin, int& end, int& shift)
    {
        begin = i == 0 ? 0 : values[static_cast<size_t>(i - 1)].end;
        end = i + 1 == nRuns ? n : values[static_cast<size_t>(i)].begin;
        shift = nPrefix;
        for (int k = 0; k < i; ++k)
            shift +=
                MaskLength() - (values[static_cast<size_t>(k)].end - values[static_cast<size_t>(k)].begin);
    };
    auto move = [&](int i, bool bTowardsEnd)
    {
        int begin, end, shift;
        run(i, begin, end, shift);
        if ((shift >= 0) != bTowardsEnd)
            return;
        std::memmove(data + begin + shift, data + begin, static_cast<size_t>(end - begin));
        if (i + 1 < nRuns)
            WriteMask(data + end + shift);
    };
    for (int i = nRuns - 1; i >= 0; --i)
        move(i, true);
    for (int i = 0; i < nRuns; ++i)
        move(i, false);
    bytes.resize(nLine);
}

// The same for any number of values, found again in a second reading: the answer is moved
// towards its end by the prefix and by the most that the values replaced so far ever add,
// so that the line, written from the front, never overtakes what is still to be read.
void MaskMany(QByteArray& bytes, int nPrefix, qint64 nMostGrowth)
{
    const int n = bytes.size();
    const int nShift = static_cast<int>(nPrefix + nMostGrowth);
    bytes.resize(n + nShift);
    char* const data = bytes.data();
    std::memmove(data + nShift, data, static_cast<size_t>(n));
    char* out = data + nPrefix;
    const char* in = data + nShift;
    const char* const end = in + n;
    const char* value = nullptr;
    const char* valueEnd = nullptr;
    while (Redaction::NextTokenValue(in, end, &value, &valueEnd))
    {
        std::memmove(out, in, static_cast<size_t>(value - in));
        out += value - in;
        WriteMask(out);
        out += MaskLength();
        in = valueEnd;
    }
    std::memmove(out, in, static_cast<size_t>(end - in));
    out += end - in;
    bytes.resize(static_cast<int>(out - data));
}

// Whether the needle stands in [p, end): where its first and its last byte stand, 16 places
// at a time, and there only the rest compared.
bool Contains(const char* p, const char* end, const QByteArray& needle)
{
    const int nNeedle = needle.size();
    if (nNeedle == 0 || end - p < nNeedle)
        return false;
    const char* const last = end - nNeedle;
    const char first = needle.at(0);
    const char lastByte = needle.at(nNeedle - 1);
#ifdef QUILLON_SSE2
    const __m128i firsts = _mm_set1_epi8(first);
    const __m128i lastBytes = _mm_set1_epi8(lastByte);
    for (; last - p >= 15; p += 16)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + nNeedle - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, lastBytes))));
        for (; mask != 0; mask &= mask - 1)
        {
            if (std::memcmp(p + LowestBit(mask), needle.constData(), static_cast<size_t>(nNeedle)) == 0)
                return true;
        }
    }
#endif
    for (; p <= last; ++p)
    {
        if (*p == first && p[nNeedle - 1] == lastByte &&
            std::memcmp(p, needle.constData(), static_cast<size_t>(nNeedle)) == 0)
            return true;
    }
    return false;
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

void AnswerLine::Write(int nLevel, const char* pszFormat, QByteArray& bytes, int nRoom, bool bKnownPlain)
{
    if (!CVesperApi::IsLogging())
        return;
    nRoom = qBound(0, nRoom, bytes.size());
    const char* const answer = bytes.constData() + nRoom;
    const int n = bytes.size() - nRoom;
    if (nRoom > 0 && nRoom == PrefixLength(pszFormat) && (bKnownPlain || DecodesToItself(answer, n)))
    {
        std::memcpy(bytes.data(), pszFormat, static_cast<size_t>(nRoom));
        CVesperApi::DoWriteLogUtf8(nLevel, bytes);
    }
    else
    {
        CVesperApi::DoWriteLog(nLevel, TextLine(pszFormat, Decoded(answer, n)));
    }
}

void AnswerLine::WriteMasked(int nLevel, const char* pszFormat, QByteArray& bytes, const QString& strToken,
                             bool bKnownPlain)
{
    if (!CVesperApi::IsLogging())
        return;
    const int nPrefix = PrefixLength(pszFormat);
    QByteArray token;
    const int n = bytes.size();
    const bool bItself = bKnownPlain || DecodesToItself(bytes.constData(), n);
    if (nPrefix == 0 || !bItself || !TokenBytes(strToken, token))
    {
        const QString strAnswer = Decoded(bytes.constData(), n);
        bytes.clear();
        CVesperApi::DoWriteLog(nLevel, TextLine(pszFormat, Redaction::MaskToken(strAnswer, strToken)));
        return;
    }

    // Each value becomes the mask in quotes: the values are found first, then the bytes
    // between them moved once to where the line puts them.
    std::vector<Span> values;
    bool bMany = false;
    qint64 nGrowth = 0;
    qint64 nMostGrowth = 0;
    const char* const data = bytes.constData();
    const char* value = nullptr;
    const char* valueEnd = nullptr;
    for (const char* p = data; Redaction::NextTokenValue(p, data + n, &value, &valueEnd); p = valueEnd)
    {
        nGrowth += MaskLength() - (valueEnd - value);
        nMostGrowth = std::max(nMostGrowth, nGrowth);
        bMany = bMany || values.size() == kMostValues;
        if (!bMany)
            values.push_back(Span{static_cast<int>(value - data), static_cast<int>(valueEnd - data)});
    }
    // Too long for one array: no line rather than one with the token.
    if (n + nPrefix + nMostGrowth >= INT_MAX)
        return;
    if (bMany)
        MaskMany(bytes, nPrefix, nMostGrowth);
    else
        MaskFew(bytes, nPrefix, values, nGrowth);
    std::memcpy(bytes.data(), pszFormat, static_cast<size_t>(nPrefix));

    // The token standing elsewhere too: the whole answer gives way to the mask alone.
    if (!token.isEmpty() && Contains(bytes.constData() + nPrefix, bytes.constData() + bytes.size(), token))
    {
        bytes.resize(nPrefix);
        bytes += "{\"token\":";
        bytes.resize(bytes.size() + MaskLength());
        WriteMask(bytes.data() + bytes.size() - MaskLength());
        bytes += '}';
    }
    CVesperApi::DoWriteLogUtf8(nLevel, bytes);
}
