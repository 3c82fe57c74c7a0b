#ifndef QUILLON_ENVELOPE_H
#define QUILLON_ENVELOPE_H

#include <QByteArray>
#include <QString>

#include <memory>

// What the checks of a service answer found: body in, verdict out, no side effects.
struct stEnvelope
{
    enum Verdict
    {
        ParseError, // not one valid JSON document
        NotObject,  // valid JSON, but its top level is not an object
        Object
    };

    Verdict verdict = ParseError;
    bool hasToken = false;
    QString token; // "token" as text; empty when it is not a string
    bool hasCode = false;
    int code = 0;    // "code" as a whole number; 0 for any other value
    QString message; // "message" as text; empty when missing or not a string
    // The body is known to decode from UTF-8 to itself (valid UTF-8 without a zero byte or
    // a leading byte order mark), as the quick reader found it; false when not known.
    bool knownPlain = false;
};

class Envelope
{
public:
    // How a verdict was reached; for the tests and the benchmarks.
    enum Path
    {
        Quick,    // by the quick reader
        Reference // by JudgeQt
    };

    // The verdict of Qt's JSON reader on the body decoded from UTF-8 and encoded back,
    // reached without building a document where that can be done exactly; every answer
    // that the quick reader cannot vouch for goes to JudgeQt.
    static stEnvelope Judge(const QByteArray& body, Path* pPath = nullptr);
    // Qt's reader itself: the reference for Judge, and its fallback.
    static stEnvelope JudgeQt(const QByteArray& body);
    // What the first bytes of a longer answer settle, whatever follows them: that it does
    // not parse (verdict ParseError), or a top-level "code" that is not 0 (verdict Object,
    // with the code and, when it arrived too, the message). False when they settle neither.
    static bool JudgePrefix(const QByteArray& prefix, stEnvelope& result);

    class Reader;

private:
    Envelope() = delete;
    // Judge on a body followed by a zero byte.
    static stEnvelope JudgeTerminated(const QByteArray& body, Path* pPath);
};

// Judges a body while it arrives. Told of the body so far after each read, it scans what is
// complete, on the caller's thread between reads, so that little is left to do when the
// last byte has come. Its verdict and path are Judge's; anything unusual leaves the whole
// body to Judge at the end.
class Envelope::Reader
{
public:
    // The bytes received between two pauses of the scan. A body below it is judged whole at
    // the end, in a small part of a round trip; above it, one pause per step keeps the calls
    // few while Qt's network thread reads on (up to 1 MiB ahead), and leaves about a step and
    // the last read to judge after the last byte.
    static const int kStep = 256 * 1024;

    // It pauses at most once per step of bytes received, and not for a body below that.
    explicit Reader(int nStep = kStep);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The body received so far: the same array each time, grown (it may have moved), with
    // its terminating zero byte. Throws nothing.
    void Received(const QByteArray& body);
    // The verdict on the whole body, which begins with what was received. The body is
    // `storage` from nFrom to its end (nFrom > 0 where room is kept in front of it).
    stEnvelope Finish(const QByteArray& storage, int nFrom = 0, Path* pPath = nullptr);

private:
    struct State;
    const int m_nStep;
    std::unique_ptr<State> m_state;
};

#endif
