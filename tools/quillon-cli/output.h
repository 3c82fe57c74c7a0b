#ifndef QUILLON_CLI_OUTPUT_H
#define QUILLON_CLI_OUTPUT_H

#include <QByteArray>
#include <QString>

// What the client writes: results on standard output, failures on standard error.
class Output
{
public:
    enum Status
    {
        Success = 0,
        Failure = 1,
        Usage = 2,
    };

    // What was attempted, for the hints that follow a failure.
    enum Attempt
    {
        Bind,     // binding the service address
        Query,    // a directory query or the login
        Database, // a database request: it may have run although its answer was lost
        File,     // HTTP file size and content
    };

    // The result bytes; `text` ends them with a newline, `pretty` indents JSON.
    static void Result(const QByteArray& bytes, bool text, bool pretty);
    // The failure recorded by the library: "error <code>: <message>" and hints. Where the
    // library recorded nothing, `code` and `fallback` stand in.
    static int LibraryFailure(Attempt attempt, int code, const QString& fallback, int bufferSize);
    // True when the library has a failure recorded.
    static bool HasLastError();
    // Hints that name the network or TLS cause the library gave (Reasons); false for none.
    static bool NetworkHints();
    // A failure that the library reports by its result only.
    static int Failed(const QString& text);
    static int UsageFailure(const QString& command, const QString& text);
    static void Note(const QString& text);
};

#endif
