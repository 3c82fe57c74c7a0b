#include "envelope.h"

#include "callerdata.h"
#include "scanner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <climits>
#include <cstring>

// The quick reader answers exactly what JudgeQt answers, or leaves the body to it.
//
// JudgeQt decodes the body from UTF-8, which stops at the first zero byte, drops one
// leading byte order mark and turns bad bytes into U+FFFD, encodes it back and hands it to
// Qt's JSON reader, which skips one more byte order mark. For a body that is valid UTF-8
// up to its first zero byte the round trip changes nothing else, so the quick reader scans
// strict JSON itself, checking the UTF-8 of each string on the way, without building anything:
// every strict JSON document within Qt's nesting limit is one that Qt's reader accepts,
// apart from numbers that overflow or round to zero, which are put to Qt's own number
// conversion. Left to JudgeQt: what Qt accepts beyond strict JSON (unknown escapes, ".5",
// "1."), what is not UTF-8, and top-level objects whose keys Qt may look up its own way
// (a key with escapes, or "code", "message" or "token" more than once). Raw control
// characters in strings are accepted, as Qt does. The few values read are converted the
// way Qt converts them. The scan itself is the Scanner's (scanner.h).
namespace
{
using namespace Judging;

inline bool StartsWithBom(const char* p, const char* end)
{
    return end - p >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
           static_cast<unsigned char>(p[2]) == 0xBF;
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

// The verdict on the body from `body` to end once the scan of its document from p has
// finished at docEnd; false when Qt's reader must decide.
bool Conclude(const Scanner& scanner, const char* body, const char* p, const char* docEnd, const char* end,
              stEnvelope& result)
{
    // The decoding stops at a zero byte: what follows the document there is not read.
    if (docEnd != end && *docEnd != 0)
        return false;
    // Before the document only blanks and byte order marks; in it no zero byte and nothing
    // that is not UTF-8, or the scan would not have finished.
    result.knownPlain = docEnd == end && !StartsWithBom(body, end);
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

// The verdict on the body from `body` to end, whose document starts at p with '{' or '[';
// end holds a zero byte. False when Qt's reader must decide.
bool Read(const char* body, const char* p, const char* end, stEnvelope& result)
{
    Scanner scanner(end);
    scanner.StartDocument(p);
    if (scanner.Run(nullptr) != Stop::Finished)
        return false;
    return Conclude(scanner, body, p, scanner.Position(), end, result);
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

// The bytes before a place to pause at: "}," as between the rows of a select.
const int kPauseLead = 2;

// A place to pause at in [from, last): a '{' right after "},", the last one there, or null.
// The scan stops there only if it reads a value there, so a place inside a string is just
// passed by.
const char* LastPause(const char* from, const char* last)
{
    for (const char* q = last - 1; q - from >= kPauseLead; --q)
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
        const char* const pause = LastPause(data + qMax(s.scanned, s.searched - kPauseLead), end);
        s.searched = body.size();
        if (!pause)
            return;
        // The scan stops at the pause or, when it fails or finishes first, leaves the body
        // to Judge: the byte after the body so far is its zero, not the answer's.
        if (s.scanner.Run(pause) != Stop::Boundary)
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

stEnvelope Envelope::Reader::Finish(const QByteArray& storage, int nFrom, Path* pPath)
{
    nFrom = qBound(0, nFrom, storage.size());
    const QByteArray body = QByteArray::fromRawData(storage.constData() + nFrom, storage.size() - nFrom);
    // The body must end where a storage of its own keeps its zero byte.
    if (storage.capacity() < storage.size())
        return Judge(body, pPath);
    // What was scanned must be the start of this body.
    if (!m_state || m_state->bOff || m_state->scanned == m_state->start || body.size() < m_state->received)
        return JudgeTerminated(body, pPath);
    State& s = *m_state;
    const char* const data = body.constData();
    const char* const end = data + body.size();
    s.scanner.Rebase(data - s.data, end);
    s.data = data;
    stEnvelope result;
    if (s.scanner.Run(nullptr) == Stop::Finished &&
        Conclude(s.scanner, data, data + s.start, s.scanner.Position(), end, result))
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
        return JudgeTerminated(QByteArray(body.constData(), body.size()), pPath);
    return JudgeTerminated(body, pPath);
}

stEnvelope Envelope::JudgeTerminated(const QByteArray& body, Path* pPath)
{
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
    if (Read(data, p, end, result))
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
