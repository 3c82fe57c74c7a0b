#ifndef QUILLON_ENVELOPE_H
#define QUILLON_ENVELOPE_H

#include <QByteArray>
#include <QString>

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
    static stEnvelope Judge(const QByteArray& body);

private:
    Envelope() = delete;
};

#endif
