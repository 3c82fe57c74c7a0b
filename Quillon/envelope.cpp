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
#define QUILLON_SSE2 1
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLON_AVX2 1
#endif
#endif
#if defined(_MSC_VER)
#include <intrin.h>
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
// quote, or null.
inline const char* SkipStringTail(const char* p, const char* end, bool& bEscaped)
{
    for (;;)
    {
        while (p < end && *p != '"' && *p != '\\')
            ++p;
        if (p == end)
            return nullptr;
        if (*p == '"')
            return p + 1;
        bEscaped = true;
        p = SkipEscape(p, end);
        if (!p)
            return nullptr;
    }
}

// Whether c may end a number or a literal: a blank, a structural character or a quote.
inline bool EndsScalar(char c)
{
    switch (c)
    {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '{':
    case '}':
    case '[':
    case ']':
    case ':':
    case ',':
    case '"':
    case '\0':
        return true;
    default:
        return false;
    }
}

// The bytes of one 64-byte block that matter to the structure, one bit per byte.
struct BlockMasks
{
    uint64_t quotes;
    uint64_t backslashes;
    uint64_t blanks;
    uint64_t operators; // { } [ ] : , (and two control characters, which the walk refuses)
};

// What goes on from one block into the next, and whether a bad escape was found.
struct Carry
{
    uint64_t escaped = 0;  // 1 when the block begins with an escaped byte
    uint64_t inString = 0; // all ones while a string goes on
    uint64_t scalar = 0;   // 1 when a number or literal goes on
    bool bBad = false;
};

// Bit i of the result: the parity of bits 0..i of x.
inline uint64_t PrefixXor(uint64_t x)
{
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The tokens are written one by one on purpose: vectorized, their stores cost more than they save.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-tree-slp-vectorize", "no-tree-loop-vectorize")
#endif

#if defined(__GNUC__) || defined(__clang__)
#define QUILLON_INLINE __attribute__((always_inline)) inline
#else
#define QUILLON_INLINE inline
#endif

// The tokens of the block at offset `at` of doc: where each structural character, opening
// quote and number or literal begins. Checks the escapes of its strings: false at a bad one.
QUILLON_INLINE bool TokenMask(const BlockMasks& m, Carry& carry, const char* doc, size_t at, const char* end,
                              uint64_t& tokens)
{
    // Which bytes follow an odd run of backslashes; a run may go on from the block before.
    const uint64_t kEven = 0x5555555555555555ULL;
    const uint64_t backslashes = m.backslashes & ~carry.escaped;
    const uint64_t follows = (backslashes << 1) | carry.escaped;
    const uint64_t oddStarts = backslashes & ~kEven & ~follows;
    const uint64_t evenRuns = oddStarts + backslashes;
    carry.escaped = evenRuns < oddStarts ? 1 : 0;
    const uint64_t escaped = (kEven ^ (evenRuns << 1)) & follows;

    const uint64_t quotes = m.quotes & ~escaped;
    // Set from an opening quote up to, not including, its closing quote.
    const uint64_t inString = PrefixXor(quotes) ^ carry.inString;
    carry.inString = static_cast<uint64_t>(static_cast<int64_t>(inString) >> 63);

    uint64_t escapes = backslashes & ~escaped & inString;
    while (escapes != 0)
    {
        if (!SkipEscape(doc + at + static_cast<size_t>(LowestBit(escapes)), end))
        {
            carry.bBad = true;
            return false;
        }
        escapes &= escapes - 1;
    }

    const uint64_t outside = ~inString;
    const uint64_t scalars = outside & ~(m.operators | m.blanks | quotes);
    const uint64_t scalarStarts = scalars & ~((scalars << 1) | carry.scalar);
    carry.scalar = scalars >> 63;
    tokens = (m.operators & outside) | (quotes & inString) | scalarStarts;
    return true;
}

// Writes the offsets of the tokens to out; returns the new end. Eight at a time without
// asking how many: fewer mispredicted branches than one by one. The entries past the count
// are written but not counted; the top bit keeps them defined.
QUILLON_INLINE uint32_t* Flatten(uint64_t tokens, size_t at, uint32_t* out)
{
    const uint64_t kTop = uint64_t(1) << 63;
    const uint32_t base = static_cast<uint32_t>(at);
    const int count = __builtin_popcountll(tokens);
    uint32_t* o = out;
    do
    {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#endif
        for (int k = 0; k < 8; ++k)
        {
            o[k] = base + static_cast<uint32_t>(LowestBit(tokens | kTop));
            tokens &= tokens - 1;
        }
        o += 8;
    } while (tokens != 0);
    return out + count;
}

// Indexes nBlocks whole blocks, read from `bytes`, which are those at offset `at` of doc (or
// a copy of them); returns the new end of out, or null.
using IndexFn = uint32_t* (*)(const char* bytes, const char* doc, size_t at, size_t nBlocks, const char* end,
                              Carry& carry, uint32_t* out);

#ifdef QUILLON_SSE2
inline uint64_t Bits16(__m128i m, int i)
{
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * i);
}

inline BlockMasks MasksSse2(const char* p)
{
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // Setting bit 5 folds '[' onto '{' and ']' onto '}'.
    const __m128i bit5 = _mm_set1_epi8(0x20);
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i comma = _mm_set1_epi8(',');
    BlockMasks m = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i folded = _mm_or_si128(v, bit5);
        m.quotes |= Bits16(_mm_cmpeq_epi8(v, quote), i);
        m.backslashes |= Bits16(_mm_cmpeq_epi8(v, backslash), i);
        m.blanks |= Bits16(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, cr))),
                           i);
        m.operators |= Bits16(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, comma))),
                              i);
    }
    return m;
}
#else
inline BlockMasks MasksPortable(const char* p)
{
    BlockMasks m = {0, 0, 0, 0};
    for (int i = 0; i < 64; ++i)
    {
        const uint64_t bit = uint64_t(1) << i;
        switch (p[i])
        {
        case '"':
            m.quotes |= bit;
            break;
        case '\\':
            m.backslashes |= bit;
            break;
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            m.blanks |= bit;
            break;
        case '{':
        case '}':
        case '[':
        case ']':
        case ':':
        case ',':
            m.operators |= bit;
            break;
        default:
            break;
        }
    }
    return m;
}
#endif

uint32_t* IndexBaseline(const char* bytes, const char* doc, size_t at, size_t nBlocks, const char* end,
                        Carry& carry, uint32_t* out)
{
    for (size_t b = 0; b < nBlocks && out; ++b, at += 64, bytes += 64)
    {
#ifdef QUILLON_SSE2
        const BlockMasks m = MasksSse2(bytes);
#else
        const BlockMasks m = MasksPortable(bytes);
#endif
        uint64_t tokens;
        if (!TokenMask(m, carry, doc, at, end, tokens))
            return nullptr;
        out = Flatten(tokens, at, out);
    }
    return out;
}

#ifdef QUILLON_AVX2
__attribute__((target("avx2"))) inline uint64_t Bits32(__m256i m, int i)
{
    return static_cast<uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m))) << (32 * i);
}

__attribute__((target("avx2"))) inline BlockMasks MasksAvx2(const char* p)
{
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i space = _mm256_set1_epi8(' ');
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i bit5 = _mm256_set1_epi8(0x20);
    const __m256i open = _mm256_set1_epi8('{');
    const __m256i close = _mm256_set1_epi8('}');
    const __m256i colon = _mm256_set1_epi8(':');
    const __m256i comma = _mm256_set1_epi8(',');
    BlockMasks m = {0, 0, 0, 0};
    for (int i = 0; i < 2; ++i)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
        const __m256i folded = _mm256_or_si256(v, bit5);
        m.quotes |= Bits32(_mm256_cmpeq_epi8(v, quote), i);
        m.backslashes |= Bits32(_mm256_cmpeq_epi8(v, backslash), i);
        m.blanks |= Bits32(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, tab)),
                                           _mm256_or_si256(_mm256_cmpeq_epi8(v, newline), _mm256_cmpeq_epi8(v, cr))),
                           i);
        m.operators |=
            Bits32(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(folded, open), _mm256_cmpeq_epi8(folded, close)),
                                   _mm256_or_si256(_mm256_cmpeq_epi8(v, colon), _mm256_cmpeq_epi8(v, comma))),
                   i);
    }
    return m;
}

// IndexBaseline with AVX2 and the bit-counting instructions; only used where the processor has them.
__attribute__((target("avx2,popcnt,bmi"))) uint32_t* IndexAvx2(const char* bytes, const char* doc, size_t at,
                                                               size_t nBlocks, const char* end, Carry& carry,
                                                               uint32_t* out)
{
    for (size_t b = 0; b < nBlocks && out; ++b, at += 64, bytes += 64)
    {
        uint64_t tokens;
        if (!TokenMask(MasksAvx2(bytes), carry, doc, at, end, tokens))
            return nullptr;
        out = Flatten(tokens, at, out);
    }
    return out;
}
#endif

#ifdef QUILLON_AVX2
// One comparison per class and block, straight into a bit mask.
__attribute__((target("avx512f,avx512bw"))) inline BlockMasks MasksAvx512(const char* p)
{
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i folded = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
    BlockMasks m;
    m.quotes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
    m.backslashes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
    m.blanks = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')) |
               _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
    m.operators = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('{')) |
                  _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('}')) |
                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(':')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(','));
    return m;
}

__attribute__((target("avx512f,avx512bw,avx2,popcnt,bmi"))) uint32_t* IndexAvx512(const char* bytes, const char* doc,
                                                                                 size_t at, size_t nBlocks,
                                                                                 const char* end, Carry& carry,
                                                                                 uint32_t* out)
{
    for (size_t b = 0; b < nBlocks && out; ++b, at += 64, bytes += 64)
    {
        uint64_t tokens;
        if (!TokenMask(MasksAvx512(bytes), carry, doc, at, end, tokens))
            return nullptr;
        // Sixteen offsets at a time, packed by the mask.
        const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        for (int i = 0; i < 4; ++i)
        {
            const __mmask16 part = static_cast<__mmask16>(tokens >> (16 * i));
            const __m512i offsets = _mm512_add_epi32(lanes, _mm512_set1_epi32(static_cast<int>(at) + 16 * i));
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(part, offsets));
            out += __builtin_popcount(part);
        }
    }
    return out;
}
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

IndexFn ChooseIndex()
{
#ifdef QUILLON_AVX2
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
        return IndexAvx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
        return IndexAvx2;
#endif
    return IndexBaseline;
}

// The structure of a document, chunk by chunk ahead of the walk: where each token starts.
// Each token is then found without waiting for the end of the one before. Strings are
// checked here as a whole: every escape in them must be one of JSON's, and the last one
// must end.
class Structure
{
public:
    Structure(const char* doc, const char* end) : m_doc(doc), m_end(end), m_size(static_cast<size_t>(end - doc))
    {
        static const IndexFn index = ChooseIndex();
        m_index = index;
    }

    struct Span
    {
        const uint32_t* begin;
        const uint32_t* end;
    };

    // The offsets of the next tokens; none once the end of the document is reached.
    Span Fill()
    {
        return Refill() ? Span{m_tokens, m_tokens + m_count} : Span{m_tokens, m_tokens};
    }

    // Once the end was reached: whether every string ended and every escape was JSON's.
    bool Clean() const
    {
        return !m_carry.bBad && m_carry.inString == 0;
    }

private:
    static const size_t kChunkBlocks = 64;

    bool Refill()
    {
        m_count = 0;
        while (m_count == 0 && !m_carry.bBad && m_next < m_size)
        {
            size_t nBlocks = (m_size - m_next) / 64;
            if (nBlocks > kChunkBlocks)
                nBlocks = kChunkBlocks;
            uint32_t* out;
            if (nBlocks > 0)
            {
                out = m_index(m_doc + m_next, m_doc, m_next, nBlocks, m_end, m_carry, m_tokens);
                m_next += 64 * nBlocks;
            }
            else
            {
                // The last, partial block is read from a copy: nothing may be read past the end.
                char last[64];
                std::memset(last, ' ', sizeof last);
                std::memcpy(last, m_doc + m_next, m_size - m_next);
                out = m_index(last, m_doc, m_next, 1, m_end, m_carry, m_tokens);
                m_next = m_size;
            }
            if (!out)
                return false;
            m_count = static_cast<size_t>(out - m_tokens);
        }
        return m_count > 0;
    }

    const char* const m_doc;
    const char* const m_end;
    const size_t m_size;
    IndexFn m_index;
    size_t m_next = 0; // the first byte not yet indexed
    Carry m_carry;
    size_t m_count = 0;
    // Room for a token at every byte, and for those written past the last one.
    uint32_t m_tokens[kChunkBlocks * 64 + 16];
};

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

// Moves p past a run of digits; the byte at end is not one.
inline void SkipDigits(const char*& p, const char* end)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at once: a byte is a digit when it and it plus 6 both have 3 as their high
    // half. A carry between bytes starts at a byte that is no digit, so it cannot hide one.
    while (end - p >= 8)
    {
        uint64_t x;
        std::memcpy(&x, p, 8);
        const uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
        const uint64_t kThrees = 0x3030303030303030ULL;
        const uint64_t other = ((x & kHigh) ^ kThrees) | (((x + 0x0606060606060606ULL) & kHigh) ^ kThrees);
        if (other != 0)
        {
            p += LowestBit(other) / 8;
            return;
        }
        p += 8;
    }
#endif
    while (IsDigit(*p))
        ++p;
}

// A strict JSON number before end: moves p past it.
bool SkipNumber(const char*& p, const char* end)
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
        SkipDigits(p, end);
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
        SkipDigits(p, end);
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

// Scans the document in [doc, end) (a zero byte at end), which starts with '{' or '[', token
// by token. False when it must go to Qt's reader.
bool Scan(const char* const doc, const char* const end, Member (&members)[3])
{
    Structure structure(doc, end);
    // The tokens at hand, kept here rather than in the index so that they stay in registers.
    const uint32_t* token = nullptr;
    const uint32_t* last = nullptr;
    auto next = [&]() __attribute__((always_inline)) -> const char* {
        if (token == last)
        {
            const Structure::Span span = structure.Fill();
            token = span.begin;
            last = span.end;
            if (token == last)
                return end;
        }
        return doc + *token++;
    };
    char stack[kMaxDepth];
    int depth = 0;
    const bool bRootObject = *doc == '{';
    TopKey pending = NoKey;
    const char* p = next();

    enum State
    {
        Value,
        AfterValue,
        Key
    } state = Value;

    for (;;)
    {
        switch (state)
        {
        case Value:
        {
            // A member of the top-level object whose value the verdict reads.
            Member* member = depth == 1 && bRootObject && pending != NoKey ? &members[pending] : nullptr;
            const char c = *p;
            if (c == '{' || c == '[')
            {
                if (depth == kMaxDepth)
                    return false;
                if (member)
                    *member = Member{Member::Other, nullptr, nullptr, false};
                stack[depth++] = c;
                p = next();
                if (*p == (c == '{' ? '}' : ']'))
                {
                    --depth;
                    state = AfterValue;
                }
                else
                {
                    state = c == '{' ? Key : Value;
                }
                break;
            }
            // The index already vouches for strings; only the few the verdict reads are walked.
            if (c == '"')
            {
                if (member)
                {
                    bool bEscaped = false;
                    const char* const close = SkipStringTail(p + 1, end, bEscaped);
                    if (!close)
                        return false;
                    *member = Member{Member::String, p + 1, close - 1, bEscaped};
                }
                state = AfterValue;
                break;
            }
            const char* q = p;
            Member::Kind kind = Member::Other;
            if (c == '-' || IsDigit(c))
            {
                if (!SkipNumber(q, end))
                    return false;
                kind = Member::Number;
            }
            else if (c == 't' && end - p >= 4 && std::memcmp(p, "true", 4) == 0)
            {
                q += 4;
            }
            else if (c == 'f' && end - p >= 5 && std::memcmp(p, "false", 5) == 0)
            {
                q += 5;
            }
            else if (c == 'n' && end - p >= 4 && std::memcmp(p, "null", 4) == 0)
            {
                q += 4;
            }
            else
            {
                return false;
            }
            if (!EndsScalar(*q))
                return false;
            if (member)
                *member = kind == Member::Number ? Member{Member::Number, p, q, false}
                                                 : Member{Member::Other, nullptr, nullptr, false};
            state = AfterValue;
            break;
        }
        case AfterValue:
        {
            p = next();
            if (depth == 0)
                return p == end && structure.Clean();
            const char open = stack[depth - 1];
            if (*p == ',')
            {
                p = next();
                state = open == '{' ? Key : Value;
            }
            else if (*p == (open == '{' ? '}' : ']'))
            {
                --depth;
            }
            else
            {
                return false;
            }
            break;
        }
        case Key:
        {
            if (*p != '"')
                return false;
            if (depth == 1 && bRootObject)
            {
                bool bEscaped = false;
                const char* const close = SkipStringTail(p + 1, end, bEscaped);
                if (!close)
                    return false;
                // Qt sorts the keys of an object to find them, and which of duplicate keys
                // survives its sorting depends on their neighbours; keys with escapes it
                // compares in a way of its own. Both are left to it.
                if (bEscaped)
                    return false;
                pending = Classify(p + 1, close - 1);
                if (pending != NoKey && members[pending].kind != Member::Missing)
                    return false;
            }
            p = next();
            if (*p != ':')
                return false;
            p = next();
            state = Value;
            break;
        }
        }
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

// The verdict on [p, end), which starts with '{' or '[' and has a zero byte at end; false
// when Qt's reader must decide.
bool Read(const char* p, const char* end, stEnvelope& result)
{
    if (!simdjson::validate_utf8(p, static_cast<size_t>(end - p)))
        return false;
    Member members[3];
    if (!Scan(p, end, members))
        return false;
    if (*p == '[')
    {
        result.verdict = stEnvelope::NotObject;
        return true;
    }
    result.verdict = stEnvelope::Object;
    const Member& code = members[CodeKey];
    if (code.kind != Member::Missing)
    {
        result.hasCode = true;
        if (code.kind == Member::Number && !WholeInt(code, result.code))
            return false;
        if (result.code != 0)
            result.message = MemberText(members[MessageKey]);
    }
    const Member& token = members[TokenKey];
    if (token.kind != Member::Missing)
    {
        result.hasToken = true;
        result.token = MemberText(token);
    }
    return true;
}
} // namespace

stEnvelope Envelope::Judge(const QByteArray& body, Path* pPath)
{
    // The reader relies on the zero byte that ends a QByteArray's own storage; an array over
    // raw data (no capacity of its own) may have none, so it reads a copy.
    if (body.capacity() < body.size())
        return Judge(QByteArray(body.constData(), body.size()), pPath);
    const char* const data = body.constData();
    // The decoding stops at the first zero byte; without one the terminator ends the body.
    const char* end = static_cast<const char*>(std::memchr(data, 0, static_cast<size_t>(body.size())));
    if (!end)
        end = data + body.size();
    // One byte order mark goes with the decoding, one more with Qt's reader.
    const char* p = data;
    if (StartsWithBom(p, end))
        p += 3;
    if (StartsWithBom(p, end))
        p += 3;
    p = SkipSpace(p);

    stEnvelope result;
    if (p == end || (*p != '{' && *p != '['))
    {
        // Qt's reader wants an array or an object first (a bad byte there decodes to U+FFFD).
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
