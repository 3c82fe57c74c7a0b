#include "envelope.h"

#include "callerdata.h"

#include <QJsonArray>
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
    // Most tokens have no blank before them.
    if (static_cast<unsigned char>(*p) > ' ')
        return p;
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

// Guesses of keys. The objects of an array mostly have the same keys in the same order, so
// the key at the same place of the object before, at the same depth, is tried first: its
// bytes and the closing quote compared at once, the scan need not wait for where the key
// ends. A guess holds a key without escapes, so bytes that match are that very key. The
// colon right after the key is part of the guess.
struct KeyGuess
{
#ifdef QUILLON_SSE2
    __m128i bytes;
#endif
    unsigned mask; // the bytes that must match: the key's, its quote's and the colon's
    int length;
};

class KeyGuesses
{
public:
    static const int kDepths = 8;
    static const int kPlaces = 32;
    // A mask that no comparison of 16 bytes satisfies: a place where nothing is guessed.
    static const unsigned kNever = 1u << 16;

    KeyGuesses()
    {
        for (auto& row : m_guesses)
        {
            // Before anything is learnt, each place guesses the empty key, which is exact too.
            for (KeyGuess& guess : row)
                Set(guess, "\":", 0);
            row[kPlaces].mask = kNever;
        }
        m_none.mask = kNever;
        m_none.length = 0;
#ifdef QUILLON_SSE2
        m_none.bytes = _mm_setzero_si128();
#endif
    }

    // The guess for the first key of an object at depth (the top-level object is 1).
    KeyGuess* First(int depth, bool bTop) { return depth < kDepths && !bTop ? m_guesses[depth] : &m_none; }
    KeyGuess* None() { return &m_none; }

    // Whether the key from p (after its opening quote) is the one guessed. At least 16
    // bytes must follow p.
    static QUILLON_INLINE bool Match(const KeyGuess& guess, const char* p)
    {
#ifdef QUILLON_SSE2
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, guess.bytes)));
        return (same & guess.mask) == guess.mask;
#else
        (void)guess;
        (void)p;
        return false;
#endif
    }

    // The key [begin, begin + length), without escapes and followed by its quote and a
    // colon, as the guess.
    static void Learn(KeyGuess& guess, const char* begin, ptrdiff_t length)
    {
        if (length <= 14)
            Set(guess, begin, length);
    }

private:
    static void Set(KeyGuess& guess, const char* begin, ptrdiff_t length)
    {
#ifdef QUILLON_SSE2
        char bytes[16] = {};
        std::memcpy(bytes, begin, static_cast<size_t>(length) + 2); // with the quote and colon
        guess.bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        guess.mask = (1u << (length + 2)) - 1;
#else
        (void)begin;
        guess.mask = kNever;
#endif
        guess.length = static_cast<int>(length);
    }

    KeyGuess m_guesses[kDepths][kPlaces + 1]; // each row ends with a place that guesses nothing
    KeyGuess m_none;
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

// Whether Qt's reader takes the number [start, p): it may overflow or round to zero.
bool PutToQt(const char* start, const char* p)
{
    bool bInteger;
    qlonglong n;
    double d;
    return QtNumber(start, p, bInteger, n, d);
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
    if ((*p | 0x20) != 'e')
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

// A scan of strict JSON that can stop at a given place and be taken up again, also after
// more of the body has come. It reads from its position to a zero byte, which every body
// has at its end.
class Scanner
{
public:
    enum State
    {
        Value,
        AfterValue,
        Key,
        TopValue // the value of "code", "message" or "token" in the top-level object
    };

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
    Stop Leave(const char* p, int depth, State state, KeyGuess* guess, Stop stop)
    {
        m_p = p;
        m_depth = depth;
        m_state = state;
        m_guess = guess;
        return stop;
    }

    const char* m_end;
    const char* m_p = nullptr;
    int m_depth = 0;
    State m_state = Value;
    bool m_bRootObject = false;
    Member m_members[3];
    KeyGuesses m_guesses;
    KeyGuess* m_guess = m_guesses.None(); // the guess for the next key of the innermost object
    Member* m_member = nullptr;           // where the top-level value that comes is kept
    KeyGuess* m_outer[KeyGuesses::kDepths]; // the guess of each enclosing object, by depth
    char m_stack[kMaxDepth];
};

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

Stop Scanner::Run(const char* const boundary)
{
    const char* p = m_p;
    int depth = m_depth;
    State state = m_state;
    KeyGuess* guess = m_guess;
    const char* const end = m_end;
    // Keys are guessed where 16 bytes can be read.
    const char* const guessEnd = end - m_p >= 16 ? end - 16 : m_p;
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
            if ((c | 0x20) != '{')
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
            if ((c | 0x20) == '{')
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

// Reads the first bytes of a longer answer as Qt's reader reads a whole document, building
// nothing, to learn what they settle whatever follows: that the answer cannot parse, or its
// top-level "code". Qt's reader sees the body decoded from UTF-8 and encoded back, so a
// byte that is not UTF-8 stands for U+FFFD: text like any other inside a string, and a
// character that no rule takes anywhere else. The bytes hold no zero byte before the end.
class PrefixReader
{
public:
    enum Outcome
    {
        Open,   // all of it can begin a document that Qt's reader takes
        Refused // no document that begins so is taken
    };

    PrefixReader(const char* p, const char* end) : m_p(p), m_end(end) {}

    // From the first '{' or '['.
    Outcome Run();

    const Member& Found(TopKey key) const { return m_members[key]; }
    // A top-level key with escapes, which may stand for any name.
    bool HasEscapedTopKey() const { return m_bEscapedTopKey; }

private:
    enum Want
    {
        Value,
        ValueOrEnd, // after '['
        KeyOrEnd,   // after '{'
        Key,        // after a comma in an object
        Colon,
        CommaOrEnd
    };
    // What one token read: Refused and Open end the reading; Done goes on after it.
    enum Step
    {
        Done,
        StepOpen,
        StepRefused
    };

    Step String(const char*& p, bool& bEscaped) const;
    Step Number(const char*& p) const;
    Step Literal(const char*& p) const;

    const char* m_p;
    const char* const m_end;
    Member m_members[3];
    bool m_bEscapedTopKey = false;
    char m_stack[kMaxDepth];
};

PrefixReader::Step PrefixReader::String(const char*& p, bool& bEscaped) const
{
    const char* q = p + 1;
    for (;;)
    {
        while (q < m_end && *q != '"' && *q != '\\')
            ++q;
        if (q == m_end)
            return StepOpen;
        if (*q == '"')
        {
            p = q + 1;
            return Done;
        }
        bEscaped = true;
        if (q + 1 == m_end)
            return StepOpen;
        const unsigned char c = static_cast<unsigned char>(q[1]);
        if (c == 'u')
        {
            for (int i = 2; i < 6; ++i)
            {
                if (q + i == m_end)
                    return StepOpen;
                if (!IsHexDigit(q[i]))
                    return StepRefused;
            }
            q += 6;
        }
        else if (c >= 0x80)
        {
            // Qt takes the escaped byte alone, and what follows it is no UTF-8 of its own.
            return q + 2 == m_end ? StepOpen : StepRefused;
        }
        else
        {
            q += 2; // any other character stands for itself
        }
    }
}

PrefixReader::Step PrefixReader::Number(const char*& p) const
{
    // Qt's reader takes the longest run of this shape and converts it.
    const char* q = p;
    if (q < m_end && *q == '-')
        ++q;
    if (q < m_end && *q == '0')
        ++q;
    else
        while (q < m_end && IsDigit(*q))
            ++q;
    if (q < m_end && *q == '.')
    {
        ++q;
        while (q < m_end && IsDigit(*q))
            ++q;
    }
    if (q < m_end && (*q == 'e' || *q == 'E'))
    {
        ++q;
        if (q < m_end && (*q == '-' || *q == '+'))
            ++q;
        while (q < m_end && IsDigit(*q))
            ++q;
    }
    if (q == m_end)
        return StepOpen;
    if (!PutToQt(p, q))
        return StepRefused;
    p = q;
    return Done;
}

PrefixReader::Step PrefixReader::Literal(const char*& p) const
{
    const char* const word = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
    const ptrdiff_t n = static_cast<ptrdiff_t>(std::strlen(word));
    const ptrdiff_t nHave = qMin(n, m_end - p);
    if (std::memcmp(p, word, static_cast<size_t>(nHave)) != 0)
        return StepRefused;
    if (nHave < n)
        return StepOpen;
    p += n;
    return Done;
}

PrefixReader::Outcome PrefixReader::Run()
{
    const char* p = m_p;
    int depth = 0;
    Want want = Value;
    Member* member = nullptr; // the top-level member whose value comes next
    for (;;)
    {
        while (p < m_end && IsJsonSpace(*p))
            ++p;
        if (p == m_end)
            return Open;
        const char c = *p;
        const char* const begin = p;
        Step step = Done;
        switch (want)
        {
        case Colon:
            if (c != ':')
                return Refused;
            ++p;
            want = Value;
            continue;
        case CommaOrEnd:
            if (c == ',')
            {
                ++p;
                want = m_stack[depth - 1] == '{' ? Key : Value;
                continue;
            }
            if (c != m_stack[depth - 1] + 2) // '}' or ']'
                return Refused;
            break;
        case KeyOrEnd:
        case Key:
        {
            if (c == '}' && want == KeyOrEnd)
                break;
            if (c != '"')
                return Refused;
            bool bEscaped = false;
            step = String(p, bEscaped);
            if (step != Done)
                return step == StepOpen ? Open : Refused;
            member = nullptr;
            if (depth == 1 && m_stack[0] == '{')
            {
                if (bEscaped)
                    m_bEscapedTopKey = true;
                const TopKey key = bEscaped ? NoKey : Classify(begin + 1, p - 1);
                // Of repeated keys Qt keeps the last.
                if (key != NoKey)
                    member = &m_members[key];
            }
            want = Colon;
            continue;
        }
        case ValueOrEnd:
            if (c == ']')
                break;
            Q_FALLTHROUGH();
        case Value:
            if (c == '{' || c == '[')
            {
                if (depth == kMaxDepth)
                    return Refused;
                if (member)
                    *member = Member{Member::Other, nullptr, nullptr, false};
                member = nullptr;
                m_stack[depth++] = c;
                ++p;
                want = c == '{' ? KeyOrEnd : ValueOrEnd;
                continue;
            }
            if (c == '"')
            {
                bool bEscaped = false;
                step = String(p, bEscaped);
                if (step == Done && member)
                    *member = Member{Member::String, begin + 1, p - 1, bEscaped};
            }
            else if (c == 't' || c == 'f' || c == 'n')
            {
                step = Literal(p);
                if (step == Done && member)
                    *member = Member{Member::Other, nullptr, nullptr, false};
            }
            else if (c == ',' || c == ':' || c == '}' || c == ']')
            {
                return Refused;
            }
            else
            {
                step = Number(p);
                if (step == Done && member)
                    *member = Member{Member::Number, begin, p, false};
            }
            if (step != Done)
                return step == StepOpen ? Open : Refused;
            member = nullptr;
            want = CommaOrEnd;
            continue;
        }
        // The innermost array or object ends here.
        ++p;
        if (--depth > 0)
        {
            want = CommaOrEnd;
            continue;
        }
        // Only blanks may follow the document.
        while (p < m_end && IsJsonSpace(*p))
            ++p;
        return p == m_end ? Open : Refused;
    }
}

// Moves p to where a longer answer's document begins, as DocumentStart finds it, or to the
// end when all so far could still be marks and blanks; Refused when Qt's reader refuses
// what stands there.
PrefixReader::Outcome PrefixStart(const char*& p, const char* end)
{
    static const char kBom[] = "\xEF\xBB\xBF";
    for (int i = 0; i < 2 && p < end; ++i)
    {
        if (StartsWithBom(p, end))
        {
            p += 3;
        }
        else if (end - p < 3 && std::memcmp(p, kBom, static_cast<size_t>(end - p)) == 0)
        {
            p = end; // a mark cut short
            return PrefixReader::Open;
        }
        else
        {
            break;
        }
    }
    while (p < end && IsJsonSpace(*p))
        ++p;
    if (p == end)
        return PrefixReader::Open;
    return *p == '{' || *p == '[' ? PrefixReader::Open : PrefixReader::Refused;
}

// The service's "message" as Qt's reader gives it: its bytes go through the same decoding.
QString QtText(const Member& member)
{
    if (member.kind != Member::String)
        return QString();
    const QByteArray raw = QByteArray::fromRawData(member.begin, static_cast<int>(member.end - member.begin));
    if (!member.bEscaped)
        return QString::fromUtf8(raw);
    const QByteArray doc = QString::fromUtf8(QByteArray("[\"") + raw + "\"]").toUtf8();
    return QJsonDocument::fromJson(doc).array().at(0).toString();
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
    int scanned = 0;  // where the scan pauses, from the body's start
    int searched = 0; // before here, no place to pause at is left
    int start = 0;    // where the document begins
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
        // Each byte is searched once, also in an answer with no place to pause at.
        const char* const pause = LastPause(data + qMax(s.scanned, s.searched - 2), end);
        s.searched = body.size();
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
    // Decoding and re-encoding ends the body at its first zero byte and turns bytes that are
    // not UTF-8 into U+FFFD before parsing.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(CallerData::FromUtf8(body).toUtf8(), &parseError);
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

bool Envelope::JudgePrefix(const QByteArray& prefix, stEnvelope& result)
{
    result = stEnvelope();
    const char* const data = prefix.constData();
    // The decoding stops at a zero byte: the document then ends within what arrived.
    const void* const zero = std::memchr(data, 0, static_cast<size_t>(prefix.size()));
    if (zero)
    {
        const stEnvelope whole = Judge(QByteArray(data, static_cast<int>(static_cast<const char*>(zero) - data)));
        if (whole.verdict == stEnvelope::ParseError)
            return true;
        if (whole.verdict != stEnvelope::Object || !whole.hasCode || whole.code == 0)
            return false;
        result = whole;
        return true;
    }
    const char* const end = data + prefix.size();
    const char* p = data;
    if (PrefixStart(p, end) == PrefixReader::Refused)
        return true;
    if (p == end)
        return false;
    PrefixReader reader(p, end);
    if (reader.Run() == PrefixReader::Refused)
        return true;
    const Member& code = reader.Found(CodeKey);
    int nCode = 0;
    if (*p != '{' || reader.HasEscapedTopKey() || code.kind == Member::Missing ||
        (code.kind == Member::Number && !WholeInt(code, nCode)) || nCode == 0)
        return false;
    result.verdict = stEnvelope::Object;
    result.hasCode = true;
    result.code = nCode;
    result.message = QtText(reader.Found(MessageKey));
    return true;
}
