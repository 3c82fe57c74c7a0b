#ifndef QUILLON_SCANNER_H
#define QUILLON_SCANNER_H

#include <QtGlobal>

#include <cstddef>
#include <cstring>

// The SSE2 paths are taken wherever the compiler has SSE2 (every x86-64); QUILLON_PORTABLE_JUDGE
// builds their portable twins instead, as on any other processor.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(QUILLON_PORTABLE_JUDGE)
#include <emmintrin.h>
#define QUILLON_SSE2 1
#endif
#if defined(_MSC_VER)
#define QUILLON_INLINE __forceinline
#else
#define QUILLON_INLINE __attribute__((always_inline)) inline
#endif

// The scan of strict JSON that the quick judge runs (docs/internals/judging.md): it reads a
// body token by token, builds nothing, keeps where the top-level "code", "message" and
// "token" stand, and can pause at a given place to take up again once more has come.
namespace Judging
{
// The deepest nesting of arrays and objects that Qt's reader accepts.
const int kMaxDepth = 1024;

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

// Qt's reader on one number: an integer text that fits in 64 bits is kept as an integer,
// anything else must convert to a finite double without underflow.
bool QtNumber(const char* p, const char* end, bool& bInteger, qlonglong& n, double& d);
// Whether Qt's reader takes the number [start, p): it may overflow or round to zero.
bool PutToQt(const char* start, const char* p);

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
TopKey Classify(const char* p, const char* end);

// How a scan stopped.
enum class Stop
{
    Failed,   // not strict JSON, or beyond what the quick reader vouches for
    Finished, // the outermost array or object closed; blanks after it skipped
    Boundary  // at the boundary it was given, about to read a value
};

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
    // Bytes compared at once: one SSE2 register.
    static const int kBytes = 16;
    // The longest key guessed: with its closing quote and the colon it fills the register.
    static const int kMaxKeyLength = kBytes - 2;
    // Objects guessed, by depth (the top-level object is 1): rows of a select and the
    // objects within them; what is deeper is read without guesses.
    static const int kDepths = 8;
    // Keys guessed per object: a row of up to this many columns; later keys are read
    // without guesses. The whole table, set afresh for every body judged, stays small.
    static const int kPlaces = 32;
    // A mask that no comparison of kBytes bytes satisfies: a place where nothing is guessed.
    static const unsigned kNever = 1u << kBytes;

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

    // Whether the key from p (after its opening quote) is the one guessed. At least kBytes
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
        if (length <= kMaxKeyLength)
            Set(guess, begin, length);
    }

private:
    static void Set(KeyGuess& guess, const char* begin, ptrdiff_t length)
    {
#ifdef QUILLON_SSE2
        char bytes[kBytes] = {};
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

} // namespace Judging

#endif
