#include "scanner.h"

#include <QByteArray>

#include <cmath>
#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

// The scan of strict JSON that the quick judge runs, token by token and building nothing; its
// states, invariants, pause rule and sizes are in docs/internals/judging.md.
namespace
{
using namespace Judging;

// A number without exponent and at most this long can neither overflow nor round to zero:
// it is below 1e300 and, unless zero, at least 1e-299, far within a double's range (about
// 1.8e308 down to 4.9e-324), so Qt's conversion need not be asked.
const long kPlainNumberLength = 300;

#ifdef QUILLON_SSE2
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
#endif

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

// Whether [p, end) is UTF-8: no stray continuation byte, no sequence cut short, overlong,
// a surrogate or above U+10FFFF, as simdjson's check has it; for the short strings checked
// here, calling that check made judging some 9% slower. Only strings can hold such bytes,
// as anything else the scan takes is ASCII, so a check of each string that has them checks
// the whole document.
bool IsUtf8(const unsigned char* p, const unsigned char* end)
{
    while (p < end)
    {
        const unsigned c = *p;
        if (c < 0x80)
        {
            ++p;
            continue;
        }
        ptrdiff_t n;
        unsigned lowest = 0x80, highest = 0xBF; // what the byte after the first may be
        if (c >= 0xC2 && c <= 0xDF)
        {
            n = 2;
        }
        else if (c >= 0xE0 && c <= 0xEF)
        {
            n = 3;
            if (c == 0xE0)
                lowest = 0xA0;
            else if (c == 0xED)
                highest = 0x9F;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            n = 4;
            if (c == 0xF0)
                lowest = 0x90;
            else if (c == 0xF4)
                highest = 0x8F;
        }
        else
        {
            return false;
        }
        if (end - p < n || p[1] < lowest || p[1] > highest)
            return false;
        for (ptrdiff_t i = 2; i < n; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += n;
    }
    return true;
}

inline bool IsUtf8(const char* p, const char* end)
{
    return IsUtf8(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
}

#ifdef QUILLON_SSE2
inline unsigned Mask(__m128i bytes)
{
    return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

// Whether the bytes of v under the mask inside, a whole string, are ASCII and sequences of
// three bytes led by E1 to EC, EE or EF (the Chinese characters of most answers), which are
// UTF-8 whatever their other two bytes. False leaves the string to the full check.
QUILLON_INLINE bool IsPlainWide(__m128i v, unsigned high, unsigned inside)
{
    const auto each = [](int c) { return _mm_set1_epi8(static_cast<char>(c)); };
    const unsigned cont = Mask(_mm_cmplt_epi8(v, each(0xC0))) & inside; // 0x80 to 0xBF
    const unsigned lead = Mask(_mm_cmpeq_epi8(_mm_and_si128(v, each(0xF0)), each(0xE0))) & inside;
    const unsigned odd =
        Mask(_mm_or_si128(_mm_cmpeq_epi8(v, each(0xE0)), _mm_cmpeq_epi8(v, each(0xED)))) & inside;
    return (high & inside) == (lead | cont) && cont == ((lead << 1) | (lead << 2)) && odd == 0;
}
#endif

// A string from after its opening quote, byte by byte: the position after its closing
// quote, or null. A zero byte ends the decoded body inside the string: null too, as are
// bytes that are not UTF-8 from begin, where the string starts.
inline const char* SkipStringTail(const char* begin, const char* p, const char* end, bool& bEscaped)
{
    for (;;)
    {
        while (p < end && *p != '"' && *p != '\\' && *p != 0)
            ++p;
        if (p == end || *p == 0)
            return nullptr;
        if (*p == '"')
            return IsUtf8(begin, p) ? p + 1 : nullptr;
        bEscaped = true;
        p = SkipEscape(p, end);
        if (!p)
            return nullptr;
    }
}

// A string from after its opening quote: the position after its closing quote, or null.
// The quotes, and the backslashes and zero bytes, of 16 bytes from p are found at once, as
// bit masks: most keys and values are shorter. Bytes from 0x80 up are found with them, and
// only a string that has some is checked as UTF-8. Inline in the scan.
QUILLON_INLINE const char* SkipString(const char* p, const char* end, bool& bEscaped)
{
#ifdef QUILLON_SSE2
    // One SSE2 register; most keys and values end within it.
    const int kBlock = 16;
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i zero = _mm_setzero_si128();
    const char* const begin = p;
    unsigned wide = 0; // bytes from 0x80 up before where the scan of the string stands
    for (;;)
    {
        // Nothing may be read past the end.
        if (end - p < kBlock)
            return SkipStringTail(begin, p, end, bEscaped);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned quotes = Mask(_mm_cmpeq_epi8(v, quote));
        const unsigned stops = Mask(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, zero)));
        const unsigned high = Mask(v);
        const unsigned firstQuote = quotes & (0 - quotes);
        // A quote before any backslash ends the string; this is the common case.
        if (quotes != 0 && (stops == 0 || firstQuote < (stops & (0 - stops))))
        {
            const char* const closing = p + LowestBit(quotes);
            const unsigned inside = firstQuote - 1;
            if ((wide | (high & inside)) == 0)
                return closing + 1;
            // Bytes of the string before p are ASCII, so no sequence began before p.
            if (wide == 0 && IsPlainWide(v, high, inside))
                return closing + 1;
            return IsUtf8(begin, closing) ? closing + 1 : nullptr;
        }
        if (stops != 0)
        {
            const char* const stop = p + LowestBit(stops);
            // A zero byte: the decoded body ends inside the string.
            if (*stop == 0)
                return nullptr;
            wide |= high & ((stops & (0 - stops)) - 1);
            bEscaped = true;
            p = SkipEscape(stop, end);
            if (!p)
                return nullptr;
            continue;
        }
        wide |= high;
        p += kBlock;
    }
#else
    return SkipStringTail(p, p, end, bEscaped);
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

// A strict JSON number: moves p past it.
QUILLON_INLINE bool SkipNumber(const char*& p)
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
    if ((*p | 0x20) != 'e') // no exponent
        return p - start <= kPlainNumberLength || PutToQt(start, p);
    ++p;
    if (*p == '+' || *p == '-')
        ++p;
    if (!IsDigit(*p))
        return false;
    while (IsDigit(*p))
        ++p;
    return PutToQt(start, p);
}

// true, false or null from p: moves p past it.
QUILLON_INLINE bool SkipLiteral(const char*& p, const char* end)
{
    const char c = *p;
    if (c == 't' && end - p >= 4 && std::memcmp(p, "true", 4) == 0)
        p += 4;
    else if (c == 'f' && end - p >= 5 && std::memcmp(p, "false", 5) == 0)
        p += 5;
    else if (c == 'n' && end - p >= 4 && std::memcmp(p, "null", 4) == 0)
        p += 4;
    else
        return false;
    return true;
}

// A string, number or literal from p: moves p past it. What it was goes to member, if any;
// the scan passes none but for the values the verdict reads.
QUILLON_INLINE bool SkipScalar(const char*& p, const char* end, Member* member)
{
    const char* const begin = p;
    const char c = *p;
    if (c == '"')
    {
        bool bEscaped = false;
        const char* const after = SkipString(p + 1, end, bEscaped);
        if (!after)
            return false;
        p = after;
        if (member)
            *member = Member{Member::String, begin + 1, after - 1, bEscaped};
        return true;
    }
    if (c == '-' || IsDigit(c))
    {
        if (!SkipNumber(p))
            return false;
        if (member)
            *member = Member{Member::Number, begin, p, false};
        return true;
    }
    if (!SkipLiteral(p, end))
        return false;
    if (member)
        *member = Member{Member::Other, nullptr, nullptr, false};
    return true;
}

} // namespace

namespace Judging
{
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

// Whether Qt's reader takes the number [start, p): it may overflow or round to zero.
bool PutToQt(const char* start, const char* p)
{
    bool bInteger;
    qlonglong n;
    double d;
    return QtNumber(start, p, bInteger, n, d);
}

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

// One loop over the grammar's states, long on purpose: the position, depth, state, key guess
// and innermost bracket stay in registers from token to token instead of passing through
// memory at each call. One label per place in the grammar took more instructions and was no
// faster; a second copy without the boundary check ran some 15% slower, laid out worse by
// the compiler (docs/internals/judging.md).
Stop Scanner::Run(const char* const boundary)
{
    const char* p = m_p;
    int depth = m_depth;
    State state = m_state;
    KeyGuess* guess = m_guess;
    const char* const end = m_end;
    // Keys are guessed where the bytes of a guess can be read.
    const char* const guessEnd = end - m_p >= KeyGuesses::kBytes ? end - KeyGuesses::kBytes : m_p;
    // The innermost array or object, and what comes after a comma in it.
    char open = depth > 0 ? m_stack[depth - 1] : 0;
    State afterComma = open == '{' ? Key : Value;

    for (;;)
    {
        switch (state)
        {
        case Value:
        {
            const char c = *p;
            const char* const begin = p;
            if (SkipScalar(p, end, nullptr))
            {
                state = AfterValue;
                break;
            }
            if ((c | 0x20) != '{') // neither '[' nor '{'
            {
                if (!IsJsonSpace(c))
                    return Leave(begin, depth, state, guess, Stop::Failed);
                p = SkipSpace(begin);
                break;
            }
            // A boundary is always at a '{'.
            if (p == boundary)
                return Leave(p, depth, state, guess, Stop::Boundary);
            if (depth == kMaxDepth)
                return Leave(p, depth, state, guess, Stop::Failed);
            p = SkipSpace(p + 1);
            if (*p == c + 2) // '}' or ']': empty
            {
                ++p;
                if (depth == 0)
                    return Leave(SkipSpace(p), depth, AfterValue, guess, Stop::Finished);
                state = AfterValue;
                break;
            }
            if (depth < KeyGuesses::kDepths)
                m_outer[depth] = guess;
            m_stack[depth++] = c;
            open = c;
            if (c == '{')
            {
                guess = m_guesses.First(depth, depth == 1 && m_bRootObject);
                afterComma = state = Key;
            }
            else
            {
                afterComma = Value;
            }
            break;
        }
        case AfterValue:
        {
            if (*p == ',')
            {
                ++p;
                // A key after a comma is mostly the one guessed: read at once, without a
                // round through the Key state, as that state reads it.
                if (afterComma == Key && *p == '"' && p + 1 < guessEnd && KeyGuesses::Match(*guess, p + 1))
                {
                    p += 1 + guess->length + 2;
                    ++guess;
                    state = Value;
                    break;
                }
                state = afterComma;
            }
            else if (*p == open + 2) // '}' or ']'
            {
                ++p;
                if (--depth == 0)
                    return Leave(SkipSpace(p), depth, state, guess, Stop::Finished);
                guess = depth < KeyGuesses::kDepths ? m_outer[depth] : m_guesses.None();
                open = m_stack[depth - 1];
                afterComma = open == '{' ? Key : Value;
            }
            else if (IsJsonSpace(*p))
            {
                p = SkipSpace(p);
            }
            else
            {
                return Leave(p, depth, state, guess, Stop::Failed);
            }
            break;
        }
        case Key:
        {
            if (*p != '"')
            {
                if (!IsJsonSpace(*p))
                    return Leave(p, depth, state, guess, Stop::Failed);
                p = SkipSpace(p);
                break;
            }
            const char* const begin = ++p;
            if (p < guessEnd && KeyGuesses::Match(*guess, p))
            {
                // The guess ends with the colon.
                p = begin + guess->length + 2;
                ++guess;
                state = Value;
                break;
            }
            bool bEscaped = false;
            p = SkipString(p, end, bEscaped);
            if (!p)
                return Leave(begin, depth, state, guess, Stop::Failed);
            if (guess->mask != KeyGuesses::kNever)
            {
                if (!bEscaped && *p == ':')
                    KeyGuesses::Learn(*guess, begin, p - 1 - begin);
                ++guess;
            }
            state = Value;
            // The top-level object's keys are never guessed.
            if (depth == 1 && m_bRootObject)
            {
                // Qt sorts the keys of an object to find them, and which of duplicate keys
                // survives its sorting depends on their neighbours; keys with escapes it
                // compares in a way of its own. Both are left to it.
                if (bEscaped)
                    return Leave(p, depth, state, guess, Stop::Failed);
                const TopKey topKey = Classify(begin, p - 1);
                if (topKey != NoKey)
                {
                    if (m_members[topKey].kind != Member::Missing)
                        return Leave(p, depth, state, guess, Stop::Failed);
                    m_member = &m_members[topKey];
                    state = TopValue;
                }
            }
            p = SkipSpace(p);
            if (*p != ':')
                return Leave(p, depth, state, guess, Stop::Failed);
            ++p;
            break;
        }
        case TopValue:
        {
            const char c = *p;
            Member& member = *m_member;
            if (IsJsonSpace(c))
            {
                p = SkipSpace(p);
                break;
            }
            if ((c | 0x20) == '{') // '[' or '{'
            {
                member = Member{Member::Other, nullptr, nullptr, false};
                state = Value; // which reads it
                break;
            }
            if (!SkipScalar(p, end, &member))
                return Leave(p, depth, state, guess, Stop::Failed);
            state = AfterValue;
            break;
        }
        }
    }
}

} // namespace Judging
