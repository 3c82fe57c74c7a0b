#ifndef QUILLON_ENVELOPE_H
#define QUILLON_ENVELOPE_H

#include <QByteArray>
#include <QString>

#include <cstddef>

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

    // How a large body is cut into pieces that are scanned side by side.
    struct Split
    {
        size_t minBytes; // no piece is shorter
        int maxCount;    // at most this many pieces
        bool bThreads;   // each piece after the first on a thread of its own; else one by one
    };

    // The verdict of Qt's JSON reader on the body decoded from UTF-8 and encoded back,
    // reached without building a document where that can be done exactly; every answer
    // that the quick reader cannot vouch for goes to JudgeQt. Large bodies are scanned in
    // pieces on as many threads as the machine has, up to four.
    static stEnvelope Judge(const QByteArray& body, Path* pPath = nullptr);
    // The same verdict, with the body cut as given; for the tests and the benchmarks.
    static stEnvelope Judge(const QByteArray& body, const Split& split, Path* pPath = nullptr);
    static Split DefaultSplit();
    // Qt's reader itself: the reference for Judge, and its fallback.
    static stEnvelope JudgeQt(const QByteArray& body);

private:
    Envelope() = delete;
};

#endif
