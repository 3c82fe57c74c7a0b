/*
 * Writes results to standard output and everything else to standard error, and hands back exit
 * statuses that a handler can return directly. LibraryFailure fetches the library's record, prints
 * the error line, and then follows one branch of hints chosen by the code. Causes collected by
 * Reasons take precedence over the guesses at the end of that chain.
 */
#include "output.h"

#include "jsonindent.h"
#include "quillon.h"
#include "reasons.h"

#include <cstdio>
#include <vector>

namespace
{
void Err(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

// Service messages may be long (a database's own error text), so read generously.
bool LastError(int& code, QString& message)
{
    // Zero-filled and offered one byte short, so the text stays terminated even when the library
    // fills all it was given.
    std::vector<char> buf(64 * 1024, '\0');
    code = 0;
    if (DBGetLastError(buf.data(), static_cast<int>(buf.size()) - 1, &code) != 0)
        return false;
    message = QString::fromUtf8(buf.data());
    return true;
}
} // namespace

void Output::Result(const QByteArray& bytes, bool text, bool pretty)
{
    QByteArray out = pretty ? JsonIndent::Indent(bytes) : bytes;
    // "ok" gets a newline, "ok\n" stays as it is.
    if (text && !out.endsWith('\n'))
        out += '\n';
    fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    fflush(stdout);
}

bool Output::HasLastError()
{
    int code = 0;
    QString message;
    return LastError(code, message);
}

int Output::LibraryFailure(Attempt attempt, int code, const QString& fallback, int bufferSize)
{
    QString message;
    if (!LastError(code, message))
        message = fallback;
    // The message is inserted last, so a "%1" inside the service's own text is not taken for a
    // placeholder.
    Err(QStringLiteral("error %1: %2").arg(code).arg(message));

    // Code -3 has two causes that only the message tells apart: a result that did not fit, and a
    // buffer below the minimum size.
    const bool tooSmall = message.contains(QStringLiteral("缓存太小")) || message.contains(QStringLiteral("内存地址太小"));
    if (code == -3 && tooSmall)
    {
        Err(QStringLiteral("hint: the result did not fit in %1 bytes; run again with a larger --buffer-size")
                .arg(bufferSize));
        if (attempt == Database)
            Err(QStringLiteral("hint: the request was not re-sent, but the service has already carried it out"));
    }
    else if (code == -3)
        Err(QStringLiteral("hint: --buffer-size must be at least 16"));
    else if (code == -5)
    {
        Err(QStringLiteral("hint: no answer within the time-out; --timeout sets it in ms"));
        if (attempt == Database)
            Err(QStringLiteral("hint: the service may still carry the request out"));
    }
    else if (code == 1006 || code == 1007 || code == 1013 || code == 1015)
        Err(QStringLiteral("hint: log in with `quillon login` and pass the token with --token or QUILLON_TOKEN"));
    else if (code == 1010)
        Err(QStringLiteral("hint: the service runs only statements of the operation's own kind; use the "
                           "subcommand that matches the statement"));
    // The cause the library named; these guesses only where it said nothing.
    else if (NetworkHints())
        return Failure;
    else if (code == 6) // Qt's TLS handshake failure: the certificate was not accepted
        Err(QStringLiteral("hint: the service's certificate was refused; if a private CA signed it, "
                           "give that CA with --cacert or QUILLON_CACERT"));
    else if (attempt == Bind)
        Err(QStringLiteral("hint: is the service running at that address? (--url or QUILLON_URL)"));
    return Failure;
}

// Prints as well as answers: LibraryFailure uses the call as a branch condition, so its place in
// that chain decides when these hints appear.
bool Output::NetworkHints()
{
    const QStringList hints = Reasons::Hints();
    for (const QString& hint : hints)
        Err(hint);
    return !hints.isEmpty();
}

int Output::Failed(const QString& text)
{
    Err(QStringLiteral("error: %1").arg(text));
    return Failure;
}

int Output::UsageFailure(const QString& command, const QString& text)
{
    // Both values go in with one arg() call, so a percent sign in the first cannot swallow the
    // second.
    Err(QStringLiteral("quillon%1: %2").arg(command.isEmpty() ? QString() : QLatin1Char(' ') + command, text));
    Err(QStringLiteral("Run 'quillon %1--help' for usage.").arg(command.isEmpty() ? QString() : command + QLatin1Char(' ')));
    return Usage;
}

void Output::Note(const QString& text)
{
    Err(QStringLiteral("quillon: %1").arg(text));
}
