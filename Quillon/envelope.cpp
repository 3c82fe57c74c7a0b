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
#endif
#if defined(_MSC_VER)
#include <intrin.h>
#define QUILLON_INLINE __forceinline
#define QUILLON_NOINLINE __declspec(noinline)
#else
#define QUILLON_INLINE __attribute__((always_inline)) inline
#define QUILLON_NOINLINE __attribute__((noinline))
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

// Finds the ends of strings. The quotes and backslashes of one 64-byte block are found at
// once, as bit masks, and kept for all the strings that begin in it: answers are mostly
// short keys and values, many to a block.
class StringEnds
{
public:
    StringEnds(const char* data, const char* end) : m_data(data), m_end(end) {}

    // A string from after its opening quote: the position after its closing quote, or null.
    // Inline in the scan, as most strings end in the block already loaded.
    QUILLON_INLINE const char* Skip(const char* p, bool& bEscaped)
    {
#ifdef QUILLON_SSE2
        for (;;)
        {
            const size_t offset = static_cast<size_t>(p - m_data);
            const size_t block = offset & ~static_cast<size_t>(63);
            // The last, partial block is not loaded: nothing may be read past the end.
            if (m_end - m_data - static_cast<ptrdiff_t>(block) < 64)
                return SkipStringTail(p, m_end, bEscaped);
            if (block != m_block)
                Load(block);
            const unsigned shift = static_cast<unsigned>(offset & 63);
            const uint64_t quotes = m_quotes >> shift;
            const uint64_t backslashes = m_backslashes >> shift;
            // A quote before any backslash ends the string; this is the common case.
            if (quotes != 0 && (backslashes == 0 || (quotes & (0 - quotes)) < (backslashes & (0 - backslashes))))
                return p + LowestBit(quotes) + 1;
            if (backslashes != 0)
            {
                bEscaped = true;
                p = SkipEscape(p + LowestBit(backslashes), m_end);
                if (!p)
                    return nullptr;
                continue;
            }
            p = m_data + block + 64;
        }
#else
        return SkipStringTail(p, m_end, bEscaped);
#endif
    }

private:
#ifdef QUILLON_SSE2
    QUILLON_NOINLINE void Load(size_t block)
    {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        uint64_t quotes = 0;
        uint64_t backslashes = 0;
        for (int i = 0; i < 4; ++i)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_data + block + 16 * i));
            quotes |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))))
                      << (16 * i);
            backslashes |=
                static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash))))
                << (16 * i);
        }
        m_block = block;
        m_quotes = quotes;
        m_backslashes = backslashes;
    }
#endif

    const char* const m_data;
    const char* const m_end;
    size_t m_block = SIZE_MAX;
    uint64_t m_quotes = 0;
    uint64_t m_backslashes = 0;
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

// Scans the document in [p, end) (a zero byte at end), which starts with '{' or '['.
// False when it must go to Qt's reader.
bool Scan(const char* p, const char* const end, Member (&members)[3])
{
    StringEnds strings(p, end);
    char stack[kMaxDepth];
    int depth = 0;
    bool bRootObject = *p == '{';
    TopKey pending = NoKey;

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
                p = SkipSpace(p + 1);
                if (*p == (c == '{' ? '}' : ']'))
                {
                    --depth;
                    ++p;
                    state = AfterValue;
                }
                else
                {
                    state = c == '{' ? Key : Value;
                }
                break;
            }
            if (c == '"')
            {
                const char* const begin = ++p;
                bool bEscaped = false;
                p = strings.Skip(p, bEscaped);
                if (!p)
                    return false;
                if (member)
                    *member = Member{Member::String, begin, p - 1, bEscaped};
            }
            else if (c == '-' || IsDigit(c))
            {
                const char* const begin = p;
                if (!SkipNumber(p))
                    return false;
                if (member)
                    *member = Member{Member::Number, begin, p, false};
            }
            else if (c == 't' && end - p >= 4 && std::memcmp(p, "true", 4) == 0)
            {
                p += 4;
                if (member)
                    *member = Member{Member::Other, nullptr, nullptr, false};
            }
            else if (c == 'f' && end - p >= 5 && std::memcmp(p, "false", 5) == 0)
            {
                p += 5;
                if (member)
                    *member = Member{Member::Other, nullptr, nullptr, false};
            }
            else if (c == 'n' && end - p >= 4 && std::memcmp(p, "null", 4) == 0)
            {
                p += 4;
                if (member)
                    *member = Member{Member::Other, nullptr, nullptr, false};
            }
            else
            {
                return false;
            }
            state = AfterValue;
            break;
        }
        case AfterValue:
        {
            p = SkipSpace(p);
            if (depth == 0)
                return p == end;
            const char open = stack[depth - 1];
            if (*p == ',')
            {
                p = SkipSpace(p + 1);
                state = open == '{' ? Key : Value;
            }
            else if (*p == (open == '{' ? '}' : ']'))
            {
                --depth;
                ++p;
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
            const char* const begin = ++p;
            bool bEscaped = false;
            p = strings.Skip(p, bEscaped);
            if (!p)
                return false;
            if (depth == 1 && bRootObject)
            {
                // Qt sorts the keys of an object to find them, and which of duplicate keys
                // survives its sorting depends on their neighbours; keys with escapes it
                // compares in a way of its own. Both are left to it.
                if (bEscaped)
                    return false;
                pending = Classify(begin, p - 1);
                if (pending != NoKey && members[pending].kind != Member::Missing)
                    return false;
            }
            p = SkipSpace(p);
            if (*p != ':')
                return false;
            p = SkipSpace(p + 1);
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
