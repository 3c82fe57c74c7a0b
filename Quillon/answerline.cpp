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

// The masked answer behind nPrefix free bytes, from the answer at nFrom in `bytes` and its
// values (places in the answer); gives where the line starts. The line ends where the answer
// ends when the room in front of the answer takes the prefix and what the masks add: the
// answer's last run then stays in place. Each run of bytes between two values moves once:
// first those that move towards the end, from the last, then those that move towards the
// front, from the first; none then lands on bytes still to be moved. Each mask is written
// with the run before it.
int MaskFew(QByteArray& bytes, int nFrom, int nPrefix, const std::vector<Span>& values, qint64 nGrowth)
{
    const int n = bytes.size() - nFrom;
    const int nLineAt = static_cast<int>(std::max<qint64>(0, nFrom - nPrefix - nGrowth));
    const int nEnd = static_cast<int>(nLineAt + nPrefix + n + nGrowth);
    bytes.resize(std::max(nFrom + n, nEnd));
    char* const data = bytes.data();
    const int nRuns = static_cast<int>(values.size()) + 1;
    // Run i is [begin, end) of the answer, moved by shift.
    auto run = [&](int i, int& begin, int& end, int& shift)
    {
        begin = nFrom + (i == 0 ? 0 : values[static_cast<size_t>(i - 1)].end);
        end = nFrom + (i + 1 == nRuns ? n : values[static_cast<size_t>(i)].begin);
        shift = nLineAt + nPrefix - nFrom;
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
        if (shift != 0)
            std::memmove(data + begin + shift, data + begin, static_cast<size_t>(end - begin));
        if (i + 1 < nRuns)
            WriteMask(data + end + shift);
    };
    for (int i = nRuns - 1; i >= 0; --i)
        move(i, true);
    for (int i = 0; i < nRuns; ++i)
        move(i, false);
    bytes.resize(nEnd);
    return nLineAt;
}

// The same for any number of values, found again in a second reading: the answer lies (or is
// moved) as far from the line's start as the prefix and the most that the values replaced so
// far ever add, so that the line, written from the front, never overtakes what is still to
// be read.
int MaskMany(QByteArray& bytes, int nFrom, int nPrefix, qint64 nMostGrowth)
{
    const int n = bytes.size() - nFrom;
    const int nLead = static_cast<int>(nPrefix + nMostGrowth);
    int nLineAt = nFrom - nLead;
    if (nLineAt < 0)
    {
        bytes.resize(nLead + n);
        std::memmove(bytes.data() + nLead, bytes.constData() + nFrom, static_cast<size_t>(n));
        nFrom = nLead;
        nLineAt = 0;
    }
    char* const data = bytes.data();
    char* out = data + nLineAt + nPrefix;
    const char* in = data + nFrom;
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
    return nLineAt;
}

// Each place in [p, end) where the needle stands, in order, handed to `found` until it
// returns true: where its first and its last byte stand, 16 places at a time, and there only
// the rest compared. True when `found` stopped the walk.
template <typename Found>
bool EachPlace(const char* p, const char* end, const QByteArray& needle, Found found)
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
            const char* const at = p + LowestBit(mask);
            if (std::memcmp(at, needle.constData(), static_cast<size_t>(nNeedle)) == 0 && found(at))
                return true;
        }
    }
#endif
    for (; p <= last; ++p)
    {
        if (*p == first && p[nNeedle - 1] == lastByte &&
            std::memcmp(p, needle.constData(), static_cast<size_t>(nNeedle)) == 0 && found(p))
            return true;
    }
    return false;
}

// Whether the needle stands in [p, end).
bool Contains(const char* p, const char* end, const QByteArray& needle)
{
    return EachPlace(p, end, needle, [](const char*) { return true; });
}

// Places of keys and token values kept while an answer arrives; with more, the line's own
// reading finds them.
const size_t kMostPlaces = 256;
// How far after its key the first value is looked for while the answer arrives.
const int kCandidateReach = 4096;

// Whether the token, found at `hits` in the answer, stands in the masked line: at a place
// that no value covers (those bytes are in the line as they were), or across a mask.
bool InMaskedLine(const char* masked, const char* end, const std::vector<Span>& values,
                  const std::vector<int>& hits, const QByteArray& token)
{
    const int nToken = token.size();
    for (const int h : hits)
    {
        const bool bCovered = std::any_of(values.begin(), values.end(),
                                          [&](const Span& v) { return h < v.end && h + nToken > v.begin; });
        if (!bCovered)
            return true;
    }
    const int nMasked = static_cast<int>(end - masked);
    qint64 nShift = 0;
    for (const Span& v : values)
    {
        const qint64 nAt = v.begin + nShift;
        const qint64 nFrom = std::max<qint64>(0, nAt - (nToken - 1));
        const qint64 nTo = std::min<qint64>(nMasked, nAt + MaskLength() + nToken - 1);
        if (nTo > nFrom && Contains(masked + nFrom, masked + nTo, token))
            return true;
        nShift += MaskLength() - (v.end - v.begin);
    }
    return false;
}
} // namespace

void AnswerLine::TokenSearch::Received(const QByteArray& body)
{
    try
    {
        if (body.size() - m_nSearched >= m_nStep)
            Search(body.constData(), body.size(), false);
    }
    catch (...)
    {
        m_bKeysOff = m_bHitsOff = true;
    }
}

void AnswerLine::TokenSearch::Search(const char* data, int n, bool bLast)
{
    if (n < m_nSearched)
    {
        // Not the body it was told of: nothing found holds.
        m_bKeysOff = m_bHitsOff = true;
        return;
    }
    m_nSearched = n;
    const char* const end = data + n;
    if (!m_bKeysOff)
    {
        for (const char* key = Redaction::NextTokenKey(data + m_nKeysFrom, end); key;
             key = Redaction::NextTokenKey(key + 1, end))
        {
            if (m_keys.size() == kMostPlaces)
            {
                m_bKeysOff = true;
                break;
            }
            m_keys.push_back(static_cast<int>(key - data));
        }
        m_nKeysFrom = std::max(m_nKeysFrom, n - Redaction::TokenKeyLength() + 1);
    }
    FindCandidate(data, n, bLast);
    if (m_candidateState != Found || m_bHitsOff)
        return;
    const int nCandidate = m_candidate.size();
    EachPlace(data + m_nHitsFrom, end, m_candidate,
              [&](const char* at)
              {
                  if (m_hits.size() == kMostPlaces)
                  {
                      m_bHitsOff = true;
                      return true;
                  }
                  m_hits.push_back(static_cast<int>(at - data));
                  return false;
              });
    m_nHitsFrom = std::max(m_nHitsFrom, n - nCandidate + 1);
}

void AnswerLine::TokenSearch::FindCandidate(const char* data, int n, bool bLast)
{
    if (m_candidateState != Waiting)
        return;
    // Decided once the reach after the first key has come, or the whole body.
    if (m_keys.empty() || (!bLast && n - m_keys.front() < kCandidateReach))
    {
        if (bLast)
            m_candidateState = None;
        return;
    }
    m_candidateState = None;
    // The first key's value as the mask's pattern takes it, when quoted without an escape:
    // the token of most answers.
    const char* const key = data + m_keys.front();
    const char* value = nullptr;
    const char* valueEnd = nullptr;
    if (!Redaction::TokenValueAt(key, key + std::min(n - m_keys.front(), kCandidateReach), &value, &valueEnd))
        return;
    const int nQuoted = static_cast<int>(valueEnd - value);
    if (nQuoted > 2 && *value == '"' && valueEnd[-1] == '"' &&
        !std::memchr(value, '\\', static_cast<size_t>(nQuoted)))
    {
        m_candidate = QByteArray(value + 1, nQuoted - 2);
        m_candidateState = Found;
    }
}

bool AnswerLine::TokenSearch::KnowsPlacesOf(const QByteArray& token) const
{
    return !m_bHitsOff && m_candidateState == Found && m_candidate == token;
}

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

void AnswerLine::WriteMasked(int nLevel, const char* pszFormat, QByteArray& bytes, int nRoom,
                             const QString& strToken, bool bKnownPlain, TokenSearch* pSearch)
{
    if (!CVesperApi::IsLogging())
        return;
    const int nPrefix = PrefixLength(pszFormat);
    const int nFrom = qBound(0, nRoom, bytes.size());
    QByteArray token;
    const int n = bytes.size() - nFrom;
    const char* const data = bytes.constData() + nFrom;
    const bool bItself = bKnownPlain || DecodesToItself(data, n);
    if (nPrefix == 0 || !bItself || !TokenBytes(strToken, token))
    {
        const QString strAnswer = Decoded(data, n);
        bytes.clear();
        CVesperApi::DoWriteLog(nLevel, TextLine(pszFormat, Redaction::MaskToken(strAnswer, strToken)));
        return;
    }

    // What was found while the answer arrived, with its last bytes searched now.
    if (pSearch)
        pSearch->Search(data, n, true);
    const bool bKeysKnown = pSearch && !pSearch->m_bKeysOff;
    size_t nNextKey = 0;
    // The next value from p: tried at each key, in order, as Redaction::NextTokenValue does.
    auto nextValue = [&](const char* p, const char** ppValue, const char** ppValueEnd)
    {
        if (!bKeysKnown)
            return Redaction::NextTokenValue(p, data + n, ppValue, ppValueEnd);
        for (; nNextKey < pSearch->m_keys.size(); ++nNextKey)
        {
            const char* const key = data + pSearch->m_keys[nNextKey];
            if (key >= p && Redaction::TokenValueAt(key, data + n, ppValue, ppValueEnd))
                return true;
        }
        return false;
    };

    // Each value becomes the mask in quotes: the values are found first, then the bytes
    // between them moved once to where the line puts them.
    std::vector<Span> values;
    bool bMany = false;
    qint64 nGrowth = 0;
    qint64 nMostGrowth = 0;
    const char* value = nullptr;
    const char* valueEnd = nullptr;
    for (const char* p = data; nextValue(p, &value, &valueEnd); p = valueEnd)
    {
        nGrowth += MaskLength() - (valueEnd - value);
        nMostGrowth = std::max(nMostGrowth, nGrowth);
        bMany = bMany || values.size() == kMostValues;
        if (!bMany)
            values.push_back(Span{static_cast<int>(value - data), static_cast<int>(valueEnd - data)});
    }
    // Too long for one array: no line rather than one with the token.
    if (nFrom + n + nPrefix + nMostGrowth >= INT_MAX)
        return;
    const int nLineAt = bMany ? MaskMany(bytes, nFrom, nPrefix, nMostGrowth)
                              : MaskFew(bytes, nFrom, nPrefix, values, nGrowth);
    std::memcpy(bytes.data() + nLineAt, pszFormat, static_cast<size_t>(nPrefix));
    const char* const masked = bytes.constData() + nLineAt + nPrefix;
    const char* const end = bytes.constData() + bytes.size();

    // The token standing elsewhere too: the whole answer gives way to the mask alone.
    const bool bPlacesKnown = !bMany && pSearch && pSearch->KnowsPlacesOf(token);
    if (!token.isEmpty() && (bPlacesKnown ? InMaskedLine(masked, end, values, pSearch->m_hits, token)
                                          : Contains(masked, end, token)))
    {
        QByteArray line(pszFormat, nPrefix);
        line += "{\"token\":";
        line.resize(line.size() + MaskLength());
        WriteMask(line.data() + line.size() - MaskLength());
        line += '}';
        CVesperApi::DoWriteLogUtf8(nLevel, line);
        return;
    }
    // The line ends where the array does, at its terminating zero byte.
    CVesperApi::DoWriteLogUtf8(nLevel,
                               QByteArray::fromRawData(bytes.constData() + nLineAt, bytes.size() - nLineAt));
}
