#include "envelope.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <simdjson.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#include <immintrin.h>
#define QUILLON_SSE2 1
#endif
#if defined(_MSC_VER)
#include <intrin.h>
#define QUILLON_INLINE __forceinline
#else
#define QUILLON_INLINE __attribute__((always_inline)) inline
#endif

// The quick reader answers exactly what JudgeQt answers, or leaves the body to it.
//
// JudgeQt decodes the body from UTF-8, which stops at the first zero byte, drops one
// leading byte order mark and turns bad bytes into U+FFFD, encodes it back and hands it to
// Qt's JSON reader, which skips one more byte order mark. For a body that is valid UTF-8
// up to its first zero byte the round trip changes nothing else, so the quick reader checks
// that (simdjson's validator) and then scans strict JSON itself, without building anything:
// every strict JSON document within Qt's nesting limit is one that Qt's reader accepts,
// apart from numbers that overflow or round to zero, which are put to Qt's own number
// conversion. Left to JudgeQt: what Qt accepts beyond strict JSON (unknown escapes, ".5",
// "1."), what is not UTF-8, and top-level objects whose keys Qt may look up its own way
// (a key with escapes, or "code", "message" or "token" more than once). Raw control
// characters in strings are accepted, as Qt does. The few values read are converted the
// way Qt converts them.
namespace
{
// The deepest nesting of arrays and objects that Qt's reader accepts.
const int kMaxDepth = 1024;
// A number without exponent and at most this long can neither overflow nor round to zero.
const long kPlainNumberLength = 300;

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool IsJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool StartsWithBom(const char* p, const char* end)
{
    return end - p >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
           static_cast<unsigned char>(p[2]) == 0xBF;
}

inline const char* SkipSpace(const char* p)
{
    // The byte at the end is a zero, which stops the loop.
    while (IsJsonSpace(*p))
        ++p;
    return p;
}

inline int LowestBit(uint64_t mask)
{
#if defined(_MSC_VER)
    unsigned long index;
    _BitScanForward64(&index, mask);
    return static_cast<int>(index);
#else
    return __builtin_ctzll(mask);
#endif
}

// One escape at p (a backslash): the position after it, or null. Only the escapes of JSON
// are taken; Qt's reader takes any escaped character as itself, which is left to it.
inline const char* SkipEscape(const char* p, const char* end)
{
    switch (p[1])
    {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        return p + 2;
    case 'u':
        if (end - p < 6 || !IsHexDigit(p[2]) || !IsHexDigit(p[3]) || !IsHexDigit(p[4]) || !IsHexDigit(p[5]))
            return nullptr;
        return p + 6;
    default:
        return nullptr;
    }
}

// A string from after its opening quote, byte by byte: the position after its closing
// quote, or null. A zero byte ends the decoded body inside the string: null too.
inline const char* SkipStringTail(const char* p, const char* end, bool& bEscaped)
{
    for (;;)
    {
        while (p < end && *p != '"' && *p != '\\' && *p != 0)
            ++p;
        if (p == end || *p == 0)
            return nullptr;
        if (*p == '"')
            return p + 1;
        bEscaped = true;
        p = SkipEscape(p, end);
        if (!p)
            return nullptr;
    }
}

// A string from after its opening quote: the position after its closing quote, or null.
// The quotes, and the backslashes and zero bytes, of 16 bytes from p are found at once, as
// bit masks: most keys and values are shorter. Inline in the scan.
QUILLON_INLINE const char* SkipString(const char* p, const char* end, bool& bEscaped)
{
#ifdef QUILLON_SSE2
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i zero = _mm_setzero_si128();
    for (;;)
    {
        // Nothing may be read past the end.
        if (end - p < 16)
            return SkipStringTail(p, end, bEscaped);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
        const unsigned stops = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, zero))));
        // A quote before any backslash ends the string; this is the common case.
        if (quotes != 0 && (stops == 0 || (quotes & (0 - quotes)) < (stops & (0 - stops))))
            return p + LowestBit(quotes) + 1;
        if (stops != 0)
        {
            const char* const stop = p + LowestBit(stops);
            // A zero byte: the decoded body ends inside the string.
            if (*stop == 0)
                return nullptr;
            bEscaped = true;
            p = SkipEscape(stop, end);
            if (!p)
                return nullptr;
            continue;
        }
        p += 16;
    }
#else
    return SkipStringTail(p, end, bEscaped);
#endif
}

// Whether the digits before the exponent are not all zero.
bool HasNonZeroDigit(const char* p, const char* end)
{
    for (; p < end && *p != 'e' && *p != 'E'; ++p)
    {
        if (*p >= '1' && *p <= '9')
            return true;
    }
    return false;
}

inline bool IsIntegerText(const char* p, const char* end)
{
    for (; p < end; ++p)
    {
        if (*p == '.' || *p == 'e' || *p == 'E')
            return false;
    }
    return true;
}

// Qt's reader on one number: an integer text that fits in 64 bits is kept as an integer,
// anything else must convert to a finite double without underflow.
bool QtNumber(const char* p, const char* end, bool& bInteger, qlonglong& n, double& d)
{
    const QByteArray text = QByteArray::fromRawData(p, static_cast<int>(end - p));
    bool ok = false;
    bInteger = false;
    if (IsIntegerText(p, end))
    {
        n = text.toLongLong(&ok);
        if (ok)
        {
            bInteger = true;
            return true;
        }
    }
    d = text.toDouble(&ok);
    return ok && std::isfinite(d) && !(d == 0 && HasNonZeroDigit(p, end));
}

// A strict JSON number: moves p past it.
bool SkipNumber(const char*& p)
{
    const char* const start = p;
    if (*p == '-')
        ++p;
    if (*p == '0')
    {
        ++p;
    }
    else if (*p >= '1' && *p <= '9')
    {
        while (IsDigit(*p))
            ++p;
    }
    else
    {
        return false;
    }
    if (*p == '.')
    {
        ++p;
        if (!IsDigit(*p))
            return false;
        while (IsDigit(*p))
            ++p;
    }
    bool bPlain = true;
    if (*p == 'e' || *p == 'E')
    {
        bPlain = false;
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (!IsDigit(*p))
            return false;
        while (IsDigit(*p))
            ++p;
    }
    if (bPlain && p - start <= kPlainNumberLength)
        return true;
    bool bInteger;
    qlonglong n;
    double d;
    return QtNumber(start, p, bInteger, n, d);
}

// One UTF-8 sequence, known to be valid; moves p past it.
inline uint DecodeUtf8(const char*& p)
{
    const unsigned char c = static_cast<unsigned char>(*p++);
    if (c < 0x80)
        return c;
    int nMore = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    uint cp = c & (0x3Fu >> nMore);
    while (nMore-- > 0)
        cp = (cp << 6) | (static_cast<unsigned char>(*p++) & 0x3Fu);
    return cp;
}

inline uint HexValue(char c)
{
    return IsDigit(c) ? static_cast<uint>(c - '0') : static_cast<uint>((c | 0x20) - 'a' + 10);
}

// The text of a string as Qt's reader keeps it. Without escapes it goes through
// QString::fromUtf8 (which drops a leading byte order mark); with escapes it is built unit
// by unit, so that a leading mark stays and a lone surrogate escape is kept as it is.
QString Text(const char* p, const char* end, bool bEscaped)
{
    if (!bEscaped)
        return QString::fromUtf8(p, static_cast<int>(end - p));
    QString text;
    text.reserve(static_cast<int>(end - p));
    while (p < end)
    {
        if (*p != '\\')
        {
            const uint cp = DecodeUtf8(p);
            if (QChar::requiresSurrogates(cp))
            {
                text += QChar(QChar::highSurrogate(cp));
                text += QChar(QChar::lowSurrogate(cp));
            }
            else
            {
                text += QChar(static_cast<ushort>(cp));
            }
            continue;
        }
        const char c = p[1];
        p += 2;
        switch (c)
        {
        case 'b':
            text += QChar(0x08);
            break;
        case 'f':
            text += QChar(0x0C);
            break;
        case 'n':
            text += QChar(0x0A);
            break;
        case 'r':
            text += QChar(0x0D);
            break;
        case 't':
            text += QChar(0x09);
            break;
        case 'u':
            text += QChar(static_cast<ushort>((HexValue(p[0]) << 12) | (HexValue(p[1]) << 8) | (HexValue(p[2]) << 4) |
                                              HexValue(p[3])));
            p += 4;
            break;
        default: // '"', '\\', '/'
            text += QLatin1Char(c);
            break;
        }
    }
    return text;
}

// A member of the top-level object that the verdict reads.
struct Member
{
    enum Kind
    {
        Missing,
        Number,
        String,
        Other
    };

    Kind kind = Missing;
    const char* begin = nullptr; // the number, or the string between its quotes
    const char* end = nullptr;
    bool bEscaped = false;
};

enum TopKey
{
    NoKey = -1,
    CodeKey,
    MessageKey,
    TokenKey
};

// An unescaped key, which Qt compares by its bytes.
TopKey Classify(const char* p, const char* end)
{
    static const char* const kNames[] = {"code", "message", "token"};
    const size_t n = static_cast<size_t>(end - p);
    for (int k = 0; k < 3; ++k)
    {
        if (n == std::strlen(kNames[k]) && std::memcmp(p, kNames[k], n) == 0)
            return static_cast<TopKey>(k);
    }
    return NoKey;
}

// How a scan stopped.
enum class Stop
{
    Failed,   // not strict JSON, or beyond what the quick reader vouches for
    Finished, // the outermost array or object closed; blanks after it skipped
    Boundary  // at the boundary it was given, about to read a value
};

inline bool IsDelimiter(char c)
{
    switch (c)
    {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ',':
    case ':':
    case '{':
    case '}':
    case '[':
    case ']':
    case '"':
        return true;
    default:
        return false;
    }
}

// The bytes of 64 that are of each kind, one bit each.
struct Block
{
    uint64_t quote = 0;
    uint64_t stop = 0;   // backslashes and zero bytes
    uint64_t space = 0;
    uint64_t open = 0;   // '{' and '['
    uint64_t close = 0;  // '}' and ']'
    uint64_t object = 0; // bit 5 set, which tells '{' and '}' from '[' and ']'
    uint64_t comma = 0;
    uint64_t colon = 0;
    uint64_t digit = 0;
};

#if defined(__AVX512BW__)
QUILLON_INLINE void Sort(const char* src, Block& k)
{
    const __m512i v = _mm512_loadu_si512(src);
    const __m512i lower = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
    k.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
    k.stop = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')) | _mm512_testn_epi8_mask(v, v);
    k.space = _mm512_cmpeq_epi8_mask(v, _mm512_shuffle_epi8(_mm512_set4_epi32(0x80800d80, 0x800a0980, 0x80808080, 0x80808020), v));
    k.open = _mm512_cmpeq_epi8_mask(lower, _mm512_set1_epi8('{'));
    k.close = _mm512_cmpeq_epi8_mask(lower, _mm512_set1_epi8('}'));
    k.object = _mm512_test_epi8_mask(v, _mm512_set1_epi8(0x20));
    k.comma = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(','));
    k.colon = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(':'));
    k.digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
}
#elif defined(__AVX2__)
inline uint64_t Bits(__m256i m, int shift)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m))) << shift;
}

QUILLON_INLINE void Sort(const char* src, Block& k)
{
    for (int i = 0; i < 64; i += 32)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        // '[' and ']' differ from '{' and '}' by bit 5 alone.
        const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
        const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
        k.quote |= Bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), i);
        k.stop |= Bits(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')), _mm256_cmpeq_epi8(v, _mm256_setzero_si256())), i);
        k.space |= Bits(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')))),
                        i);
        k.open |= Bits(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8('{')), i);
        k.close |= Bits(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8('}')), i);
        k.object |= Bits(_mm256_slli_epi16(v, 2), i);
        k.comma |= Bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')), i);
        k.colon |= Bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(':')), i);
        k.digit |= Bits(_mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d), i);
    }
}
#elif defined(QUILLON_SSE2)
inline uint64_t Bits(__m128i m, int shift)
{
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << shift;
}

QUILLON_INLINE void Sort(const char* src, Block& k)
{
    for (int i = 0; i < 64; i += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // '[' and ']' differ from '{' and '}' by bit 5 alone.
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        k.quote |= Bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), i);
        k.stop |= Bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_setzero_si128())), i);
        k.space |= Bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))),
                        i);
        k.open |= Bits(_mm_cmpeq_epi8(lower, _mm_set1_epi8('{')), i);
        k.close |= Bits(_mm_cmpeq_epi8(lower, _mm_set1_epi8('}')), i);
        k.object |= Bits(_mm_slli_epi16(v, 2), i);
        k.comma |= Bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), i);
        k.colon |= Bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')), i);
        k.digit |= Bits(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d), i);
    }
}
#else
QUILLON_INLINE void Sort(const char* src, Block& k)
{
    for (int i = 0; i < 64; ++i)
    {
        const char c = src[i];
        const uint64_t bit = 1ull << i;
        if (c == '"')
            k.quote |= bit;
        if (c == '\\' || c == 0)
            k.stop |= bit;
        if (IsJsonSpace(c))
            k.space |= bit;
        if ((c | 0x20) == '{')
            k.open |= bit;
        if ((c | 0x20) == '}')
            k.close |= bit;
        if (c & 0x20)
            k.object |= bit;
        if (c == ',')
            k.comma |= bit;
        if (c == ':')
            k.colon |= bit;
        if (IsDigit(c))
            k.digit |= bit;
    }
}
#endif

// Bit i of the result: the parity of bits 0..i.
inline uint64_t PrefixXor(uint64_t x)
{
#if defined(__PCLMUL__)
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0)));
#endif
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// Bits 0..i.
inline uint64_t UpTo(int i)
{
    return i >= 63 ? ~0ull : (2ull << i) - 1;
}

// Bits below i.
inline uint64_t Below(int i)
{
    return i >= 64 ? ~0ull : (1ull << i) - 1;
}

// For each bit of x, the first token after it, over blocks: what follows a token of the
// block's end is found in the next block.
class Follower
{
public:
    explicit Follower(uint64_t shiftIn = 0) : m_shiftIn(shiftIn) {}

    uint64_t Next(uint64_t x, uint64_t tokens)
    {
        const uint64_t after = (x << 1) | m_shiftIn;
        m_shiftIn = x >> 63;
        // A carry added into a run of bytes that are not tokens comes out at the token
        // after the run.
        const uint64_t gaps = ~tokens;
#ifdef QUILLON_SSE2
        unsigned long long with;
        m_carry = _addcarry_u64(m_carry, after & gaps, gaps, &with);
#else
        const uint64_t a = after & gaps;
        const uint64_t sum = a + gaps;
        const uint64_t with = sum + m_carry;
        m_carry = (sum < a) | (with < sum);
#endif
        return (after | with) & tokens;
    }

private:
    uint64_t m_shiftIn;
    unsigned char m_carry = 0;
};

// A scan of strict JSON that can stop at a given place and be taken up again, also after
// more of the body has come. It reads from its position to a zero byte, which every body
// has at its end.
//
// It goes 64 bytes at a time. Where the strings are and where each token begins are found
// for all 64 at once as bit masks, and so is the grammar, from the token that follows each
// token: after '{' a key or '}', after a key ':', after a value ',' or a closing bracket,
// and so on. Only brackets (for the nesting), numbers and literals, and the members of the
// top-level object are looked at one by one.
class Scanner
{
public:
    explicit Scanner(const char* end) : m_end(end) {}

    // From the start of a document, which is '{' or '['.
    void StartDocument(const char* p)
    {
        m_p = p;
        m_bRootObject = *p == '{';
    }

    // Reads on until it fails, finishes or reaches the boundary (a value's first byte).
    Stop Run(const char* boundary);

    const char* Position() const { return m_p; }
    const Member& Found(TopKey key) const { return m_members[key]; }

    // The body has moved by delta bytes (it grows while it arrives); end is its end now,
    // where a zero byte stands.
    void Rebase(ptrdiff_t delta, const char* end)
    {
        m_end = end;
        if (m_p)
            m_p += delta;
        for (Member& member : m_members)
        {
            if (member.begin)
            {
                member.begin += delta;
                member.end += delta;
            }
        }
    }

private:
    Stop Leave(const char* p, Stop stop)
    {
        m_p = p;
        return stop;
    }

    bool Scalar(const char* p, Member* member) const;
    bool ReadTopKey(const char* quote);
    bool ReadTopValue(const char* p);

    const char* m_end;
    const char* m_p = nullptr;
    int m_depth = 0;
    bool m_bRootObject = false;
    TopKey m_pending = NoKey;
    Member m_members[3];
    char m_stack[kMaxDepth];
};

// A number, true, false or null from p, which must end where a token or a blank begins.
bool Scanner::Scalar(const char* p, Member* member) const
{
    const char* const begin = p;
    const char c = *p;
    if (c == '-' || IsDigit(c))
    {
        if (!SkipNumber(p) || !IsDelimiter(*p))
            return false;
        if (member)
            *member = Member{Member::Number, begin, p, false};
        return true;
    }
    if (c == 't' && m_end - p >= 4 && std::memcmp(p, "true", 4) == 0)
        p += 4;
    else if (c == 'f' && m_end - p >= 5 && std::memcmp(p, "false", 5) == 0)
        p += 5;
    else if (c == 'n' && m_end - p >= 4 && std::memcmp(p, "null", 4) == 0)
        p += 4;
    else
        return false;
    if (!IsDelimiter(*p))
        return false;
    if (member)
        *member = Member{Member::Other, nullptr, nullptr, false};
    return true;
}

// A key of the top-level object at its opening quote: false when it is left to Qt.
bool Scanner::ReadTopKey(const char* quote)
{
    bool bEscaped = false;
    const char* const after = SkipString(quote + 1, m_end, bEscaped);
    // Qt sorts the keys of an object to find them, and which of duplicate keys survives its
    // sorting depends on their neighbours; keys with escapes it compares in a way of its
    // own. Both are left to it.
    if (!after || bEscaped)
        return false;
    m_pending = Classify(quote + 1, after - 1);
    return m_pending == NoKey || m_members[m_pending].kind == Member::Missing;
}

// A value of the top-level object at its first byte, kept when the verdict reads it.
bool Scanner::ReadTopValue(const char* p)
{
    Member* const member = m_pending != NoKey ? &m_members[m_pending] : nullptr;
    if (*p == '{' || *p == '[')
    {
        if (member)
            *member = Member{Member::Other, nullptr, nullptr, false};
        return true;
    }
    if (*p != '"')
        return Scalar(p, member);
    if (member)
    {
        bool bEscaped = false;
        const char* const after = SkipString(p + 1, m_end, bEscaped);
        if (!after)
            return false;
        *member = Member{Member::String, p + 1, after - 1, bEscaped};
    }
    return true;
}

// Whether the scalar from bit i of the block is a number or literal that is surely valid;
// false when Scalar must say. The scalar's bytes are the run of them from i, which ends
// where a token or a blank begins.
QUILLON_INLINE bool PlainScalar(const char* src, int i, uint64_t scalars, uint64_t digits)
{
    const uint64_t rest = ~scalars >> i;
    if (rest == 0)
        return false; // it runs on into the next block
    const int length = LowestBit(rest);
    const char c = src[i];
    if (IsDigit(c) || c == '-')
    {
        const uint64_t run = (((1ull << (length - 1)) << 1) - 1) << i;
        uint64_t others = run & ~digits;
        int first = i; // the first digit
        if (c == '-')
        {
            others &= others - 1;
            ++first;
        }
        const int last = i + length - 1;
        if (first > last)
            return false;
        // No leading zero before more digits; one dot at most, between digits.
        if (others == 0)
            return src[first] != '0' || first == last;
        if ((others & (others - 1)) != 0)
            return false;
        const int dot = LowestBit(others);
        return src[dot] == '.' && dot > first && dot < last && (src[first] != '0' || dot == first + 1);
    }
    if (length == 4)
        return std::memcmp(src + i, "true", 4) == 0 || std::memcmp(src + i, "null", 4) == 0;
    return length == 5 && std::memcmp(src + i, "false", 5) == 0;
}

Stop Scanner::Run(const char* const boundary)
{
    const char* const end = m_end;
    int depth = m_depth;
    // A scan begins where no string, escape or scalar is open, and where a value comes: at
    // the document's start or at a pause.
    uint64_t inString = 0;     // all ones when the block before ended inside a string
    uint64_t escapedCarry = 0; // 1 when the block's first byte is escaped
    uint64_t scalarCarry = 0;  // 1 when the block before ended inside a scalar
    Follower afterOpenObject, afterObjectComma, afterColon(1), afterOpenArray, afterKey, afterValue;
    alignas(32) char tail[64];

    for (const char* b = m_p;; b += 64)
    {
        // The last block is read from a copy, padded with zeros: nothing past the body's
        // terminator is read.
        const char* src = b;
        const bool bTail = end - b < 63;
        if (bTail)
        {
            if (b > end)
                return Leave(b, Stop::Failed);
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, b, static_cast<size_t>(end - b) + 1);
            src = tail;
        }
        Block k;
        Sort(src, k);

        // A backslash escapes the next byte, unless it is escaped itself.
        uint64_t escaped = escapedCarry;
        uint64_t escapes = 0;
        uint64_t zeros = 0;
        escapedCarry = 0;
        for (uint64_t w = k.stop; w; w &= w - 1)
        {
            const int i = LowestBit(w);
            const uint64_t bit = 1ull << i;
            if (src[i] == 0)
            {
                zeros |= bit;
                continue;
            }
            if (escaped & bit)
                continue;
            escapes |= bit;
            if (i == 63)
                escapedCarry = 1;
            else
                escaped |= bit << 1;
        }
        const uint64_t quotes = k.quote & ~escaped;
        // Each string's bytes from its opening quote up to, not with, its closing quote.
        const uint64_t in = PrefixXor(quotes) ^ inString;
        inString = static_cast<uint64_t>(static_cast<int64_t>(in) >> 63);
        const uint64_t out = ~in;
        const uint64_t opens = k.open & out;
        const uint64_t closes = k.close & out;
        const uint64_t openObject = opens & k.object;
        const uint64_t closeObject = closes & k.object;
        const uint64_t openArray = opens & ~k.object;
        const uint64_t closeArray = closes & ~k.object;
        const uint64_t comma = k.comma & out;
        const uint64_t colon = k.colon & out;
        const uint64_t strings = quotes & in; // opening quotes
        const uint64_t brackets = opens | closes;
        const uint64_t scalars = ~(k.space | k.quote | brackets | comma | colon | in);
        const uint64_t scalarStarts = scalars & ~((scalars << 1) | scalarCarry);
        scalarCarry = scalars >> 63;
        // The tokens; zero bytes in strings are tokens that nothing may be followed by, and
        // so are the backslashes of escapes that JSON does not have.
        uint64_t bad = zeros & in;
        for (uint64_t e = escapes & in; e; e &= e - 1)
        {
            const int i = LowestBit(e);
            if (!SkipEscape(b + i, end))
                bad |= 1ull << i;
        }
        const uint64_t tokens = brackets | comma | colon | strings | scalarStarts | bad;

        // How far this block is read: to the boundary, or to where the document closes.
        int limit = 64; // tokens before it have their followers checked
        bool bPause = false;
        if (boundary && boundary - b < 64)
        {
            limit = static_cast<int>(boundary - b);
            bPause = true;
        }
        // The nesting, bracket by bracket: which bytes lie in an object, and which in the
        // top-level object.
        uint64_t inObject = 0;
        uint64_t inTop = 0;
        int segment = 0;
        bool bFinished = false;
        for (uint64_t w = brackets & Below(limit); w; w &= w - 1)
        {
            const int i = LowestBit(w);
            const uint64_t bytes = UpTo(i) & ~Below(segment);
            if (depth > 0 && m_stack[depth - 1] == '{')
            {
                inObject |= bytes;
                if (depth == 1)
                    inTop |= bytes;
            }
            segment = i + 1;
            const char c = src[i];
            if (c == '{' || c == '[')
            {
                if (depth == kMaxDepth)
                    return Leave(b + i, Stop::Failed);
                m_stack[depth++] = c;
                continue;
            }
            if (depth == 0 || m_stack[depth - 1] != (c == '}' ? '{' : '['))
                return Leave(b + i, Stop::Failed);
            if (--depth == 0)
            {
                limit = i;
                bFinished = true;
                bPause = false;
                break;
            }
        }
        if (!bFinished && depth > 0 && m_stack[depth - 1] == '{')
        {
            const uint64_t bytes = Below(limit) & ~Below(segment);
            inObject |= bytes;
            if (depth == 1)
                inTop |= bytes;
        }
        if (!m_bRootObject)
            inTop = 0;

        // The grammar, from what follows each token.
        const uint64_t before = Below(limit);                                   // tokens whose followers are checked
        const uint64_t upTo = limit < 64 ? UpTo(limit) : ~0ull;                 // followers checked
        const uint64_t values = strings | scalarStarts | openObject | openArray;
        const uint64_t afterOO = afterOpenObject.Next(openObject & before, tokens);
        const uint64_t afterOC = afterObjectComma.Next(comma & inObject & before, tokens);
        const uint64_t keys = strings & (afterOO | afterOC);
        uint64_t wrong = (afterOO & ~(strings | closeObject)) | (afterOC & ~strings);
        wrong |= afterColon.Next((colon | (comma & ~inObject)) & before, tokens) & ~values;
        wrong |= afterOpenArray.Next(openArray & before, tokens) & ~(values | closeArray);
        wrong |= afterKey.Next(keys & before, tokens) & ~colon;
        wrong |= afterValue.Next(((strings & ~keys) | scalarStarts | closes) & before, tokens) & ~(comma | closes);
        if (wrong & upTo)
            return Leave(b + LowestBit(wrong & upTo), Stop::Failed);
        for (uint64_t v = scalarStarts & before; v; v &= v - 1)
        {
            const int i = LowestBit(v);
            if (!PlainScalar(src, i, scalars, k.digit) && !Scalar(b + i, nullptr))
                return Leave(b + i, Stop::Failed);
        }
        // The members of the top-level object, token by token, in order.
        for (uint64_t t = tokens & inTop & before; t; t &= t - 1)
        {
            const int i = LowestBit(t);
            const uint64_t bit = 1ull << i;
            if (bit & keys)
            {
                if (!ReadTopKey(b + i))
                    return Leave(b + i, Stop::Failed);
            }
            else if ((bit & values) && !ReadTopValue(b + i))
            {
                return Leave(b + i, Stop::Failed);
            }
        }

        if (bFinished)
        {
            m_depth = 0;
            return Leave(SkipSpace(b + limit + 1), Stop::Finished);
        }
        if (bPause)
        {
            m_depth = depth;
            // The scan takes up again at a value: the boundary must be the first byte of one.
            return Leave(boundary, (tokens >> limit) & 1 ? Stop::Boundary : Stop::Failed);
        }
        if (bTail)
            return Leave(b, Stop::Failed);
    }
}

// QJsonValue::toInt(0) of a number: its value when whole and within int, otherwise 0.
bool WholeInt(const Member& member, int& nCode)
{
    bool bInteger;
    qlonglong n = 0;
    double d = 0;
    if (!QtNumber(member.begin, member.end, bInteger, n, d))
        return false;
    nCode = 0;
    if (bInteger)
    {
        if (n >= INT_MIN && n <= INT_MAX)
            nCode = static_cast<int>(n);
    }
    else if (d >= -2147483648.0 && d <= 2147483647.0 && static_cast<double>(static_cast<int>(d)) == d)
    {
        nCode = static_cast<int>(d);
    }
    return true;
}

QString MemberText(const Member& member)
{
    return member.kind == Member::String ? Text(member.begin, member.end, member.bEscaped) : QString();
}

// Where the answer's document begins, past byte order marks and blanks; null when Qt's
// reader would refuse it at once (it wants an array or an object first, and a bad byte
// there decodes to U+FFFD).
const char* DocumentStart(const char* p, const char* end)
{
    // One byte order mark goes with the decoding, one more with Qt's reader.
    if (StartsWithBom(p, end))
        p += 3;
    if (StartsWithBom(p, end))
        p += 3;
    p = SkipSpace(p);
    return p != end && (*p == '{' || *p == '[') ? p : nullptr;
}

// The verdict once the scan from p has finished at docEnd and [from, docEnd) is left to
// check as UTF-8; false when Qt's reader must decide.
bool Conclude(const Scanner& scanner, const char* p, const char* from, const char* docEnd, const char* end,
              stEnvelope& result)
{
    // The decoding stops at a zero byte: what follows the document there is not read.
    if (docEnd != end && *docEnd != 0)
        return false;
    if (!simdjson::validate_utf8(from, static_cast<size_t>(docEnd - from)))
        return false;
    if (*p == '[')
    {
        result.verdict = stEnvelope::NotObject;
        return true;
    }
    result.verdict = stEnvelope::Object;
    const Member& code = scanner.Found(CodeKey);
    if (code.kind != Member::Missing)
    {
        result.hasCode = true;
        if (code.kind == Member::Number && !WholeInt(code, result.code))
            return false;
        if (result.code != 0)
            result.message = MemberText(scanner.Found(MessageKey));
    }
    const Member& token = scanner.Found(TokenKey);
    if (token.kind != Member::Missing)
    {
        result.hasToken = true;
        result.token = MemberText(token);
    }
    return true;
}

// The verdict on [p, end), which starts with '{' or '[' and has a zero byte at end; false
// when Qt's reader must decide.
bool Read(const char* p, const char* end, stEnvelope& result)
{
    Scanner scanner(end);
    scanner.StartDocument(p);
    if (scanner.Run(nullptr) != Stop::Finished)
        return false;
    return Conclude(scanner, p, p, scanner.Position(), end, result);
}

// A place to pause at in [from, last): a '{' right after "},", the last one there, or null.
// The scan stops there only if it reads a value there, so a place inside a string is just
// passed by.
const char* LastPause(const char* from, const char* last)
{
    for (const char* q = last - 1; q - from >= 2; --q)
    {
        if (*q == '{' && q[-1] == ',' && q[-2] == '}')
            return q;
    }
    return nullptr;
}

} // namespace

struct Envelope::Reader::State
{
    explicit State(const char* end) : scanner(end) {}

    Scanner scanner;
    const char* data = nullptr; // the body as last received
    int received = 0;
    int scanned = 0; // where the scan pauses, from the body's start
    int start = 0;   // where the document begins
    bool bOff = false;
};

Envelope::Reader::Reader(int nStep) : m_nStep(nStep > 0 ? nStep : 1) {}
Envelope::Reader::~Reader() = default;

void Envelope::Reader::Received(const QByteArray& body)
{
    try
    {
        if ((m_state && m_state->bOff) || body.size() < m_nStep)
            return;
        const char* const data = body.constData();
        const char* const end = data + body.size();
        if (!m_state)
        {
            const char* const p = DocumentStart(data, end);
            m_state.reset(new State(end));
            m_state->data = data;
            if (!p)
            {
                m_state->bOff = true;
                return;
            }
            m_state->start = static_cast<int>(p - data);
            m_state->scanned = m_state->start;
            m_state->scanner.StartDocument(p);
        }
        State& s = *m_state;
        if (body.size() < s.received)
        {
            s.bOff = true;
            return;
        }
        if (body.size() - s.scanned < m_nStep)
            return;
        s.scanner.Rebase(data - s.data, end);
        s.data = data;
        s.received = body.size();
        const char* const pause = LastPause(data + s.scanned, end);
        if (!pause)
            return;
        // The scan stops at the pause or, when it fails or finishes first, leaves the body
        // to Judge: the byte after the body so far is its zero, not the answer's.
        if (s.scanner.Run(pause) != Stop::Boundary ||
            !simdjson::validate_utf8(data + s.scanned, static_cast<size_t>(pause - (data + s.scanned))))
        {
            s.bOff = true;
            return;
        }
        s.scanned = static_cast<int>(pause - data);
    }
    catch (...)
    {
        if (m_state)
            m_state->bOff = true;
    }
}

stEnvelope Envelope::Reader::Finish(const QByteArray& body, Path* pPath)
{
    // What was scanned must be the start of this body, in a storage of its own.
    if (!m_state || m_state->bOff || m_state->scanned == m_state->start || body.size() < m_state->received ||
        body.capacity() < body.size())
        return Judge(body, pPath);
    State& s = *m_state;
    const char* const data = body.constData();
    const char* const end = data + body.size();
    s.scanner.Rebase(data - s.data, end);
    s.data = data;
    stEnvelope result;
    if (s.scanner.Run(nullptr) == Stop::Finished &&
        Conclude(s.scanner, data + s.start, data + s.scanned, s.scanner.Position(), end, result))
    {
        if (pPath)
            *pPath = Quick;
        return result;
    }
    if (pPath)
        *pPath = Reference;
    return JudgeQt(body);
}

stEnvelope Envelope::Judge(const QByteArray& body, Path* pPath)
{
    // The reader relies on the zero byte that ends a QByteArray's own storage; an array over
    // raw data (no capacity of its own) may have none, so it reads a copy.
    if (body.capacity() < body.size())
        return Judge(QByteArray(body.constData(), body.size()), pPath);
    const char* const data = body.constData();
    // The decoding stops at the first zero byte, which the scan finds on its way; the
    // terminator ends the body.
    const char* const end = data + body.size();
    const char* const p = DocumentStart(data, end);
    stEnvelope result;
    if (!p)
    {
        if (pPath)
            *pPath = Quick;
        return result;
    }
    if (Read(p, end, result))
    {
        if (pPath)
            *pPath = Quick;
        return result;
    }
    if (pPath)
        *pPath = Reference;
    return JudgeQt(body);
}

stEnvelope Envelope::JudgeQt(const QByteArray& body)
{
    stEnvelope result;
    // Decoding and re-encoding turns bytes that are not UTF-8 into U+FFFD before parsing.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return result;
    if (!doc.isObject())
    {
        result.verdict = stEnvelope::NotObject;
        return result;
    }
    result.verdict = stEnvelope::Object;
    const QJsonObject obj = doc.object();
    if (obj.contains(QLatin1String("token")))
    {
        result.hasToken = true;
        result.token = obj.value(QLatin1String("token")).toString();
    }
    if (obj.contains(QLatin1String("code")))
    {
        result.hasCode = true;
        result.code = obj.value(QLatin1String("code")).toInt(0);
        if (result.code != 0)
            result.message = obj.value(QLatin1String("message")).toString();
    }
    return result;
}
