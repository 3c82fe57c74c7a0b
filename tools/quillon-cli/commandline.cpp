/*
 * Turns the arguments of one quillon command into checked values. The constructor receives the
 * command's option mask, its positional names and the name of its input, if it takes one. Parse
 * registers the matching options with Qt, fills the members from arguments or the environment, and
 * throws UsageError on misuse. Input then fetches the payload from the place Parse recorded, so it
 * must come after Parse; Help needs just the constructor's data.
 */
#include "commandline.h"

#include <QFile>
#include <QProcessEnvironment>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace
{
// One line of help, shown when its option matches the command's mask. Rows may share a value:
// OptUrl brings --url and --timeout, OptFtpLogin brings --user and --password.
struct OptionHelp
{
    unsigned option;
    const char* syntax;
    const char* text;
};

// Help prints the rows in this order. The defaults named in them are plain text, so a changed
// default has to be changed here too.
const OptionHelp kOptionHelp[] = {
    {CommandLine::OptUrl, "--url URL", "service address (default: $QUILLON_URL)"},
    {CommandLine::OptUrl, "--timeout MS", "time-out of each service exchange in ms (0: none; default 10000)"},
    {CommandLine::OptSerid, "--serid ID", "service identifier"},
    {CommandLine::OptType, "--type TYPE", "client type"},
    {CommandLine::OptToken, "--token TOKEN", "token from `quillon login` (default: $QUILLON_TOKEN)"},
    {CommandLine::OptTokenOptional, "--token TOKEN", "token, sent when given (default: $QUILLON_TOKEN)"},
    {CommandLine::OptIp, "--ip ADDRESS", "client address reported at login (default 127.0.0.1)"},
    {CommandLine::OptFtpLogin, "--user NAME", "FTP user name"},
    {CommandLine::OptFtpLogin, "--password PW", "FTP password (default: $QUILLON_FTP_PASSWORD)"},
    {CommandLine::OptCaCert, "--cacert FILE", "also trust the PEM CA certificates in FILE (default: $QUILLON_CACERT)"},
    {CommandLine::OptBuffer, "--buffer-size N", "result buffer in bytes, K or M suffix allowed (default 16M)"},
    {CommandLine::OptPretty, "--pretty", "indent a JSON result"},
    {CommandLine::OptProgress, "--progress", "say on standard error when a request is still under way"},
    {CommandLine::OptVerbose, "-v, --verbose", "show the network and TLS reasons of a failure on standard error"},
};

QString Env(const char* name)
{
    // An unset variable and an empty one both come back as an empty string, so callers treat them
    // alike.
    return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name));
}
} // namespace

CommandLine::CommandLine(const QString& command, const QString& summary, unsigned options,
                         const QStringList& positionals, const QString& input)
    : m_command(command), m_summary(summary), m_options(options), m_positionals(positionals), m_input(input)
{
}

// Returns false when help is asked for, before any required option is checked, so --help works
// without a service address. After a UsageError some members may already be filled, so the object
// should not be used.
bool CommandLine::Parse(const QStringList& args)
{
    QCommandLineParser parser;
    // With this mode -serid is read like --serid rather than as the letters s, e, r, i, d.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption url(QStringLiteral("url"), QString(), QStringLiteral("URL"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("MS"));
    const QCommandLineOption serid(QStringLiteral("serid"), QString(), QStringLiteral("ID"));
    const QCommandLineOption type(QStringLiteral("type"), QString(), QStringLiteral("TYPE"));
    const QCommandLineOption token(QStringLiteral("token"), QString(), QStringLiteral("TOKEN"));
    const QCommandLineOption ip(QStringLiteral("ip"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption user(QStringLiteral("user"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption password(QStringLiteral("password"), QString(), QStringLiteral("PW"));
    const QCommandLineOption cacert(QStringLiteral("cacert"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption buffer(QStringLiteral("buffer-size"), QString(), QStringLiteral("N"));
    const QCommandLineOption pretty(QStringLiteral("pretty"));
    const QCommandLineOption progress(QStringLiteral("progress"));
    const QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")});
    const QCommandLineOption file(QStringLiteral("file"), QString(), QStringLiteral("F"));

    // An option outside the mask is not registered, so Qt rejects it as unknown. Qt also warns
    // when asked about an unregistered option, which is why the reads further down repeat the mask
    // tests.
    parser.addOption(help);
    if (m_options & OptUrl)
        parser.addOptions({url, timeout});
    if (m_options & OptSerid)
        parser.addOption(serid);
    if (m_options & OptType)
        parser.addOption(type);
    if (m_options & (OptToken | OptTokenOptional))
        parser.addOption(token);
    if (m_options & OptIp)
        parser.addOption(ip);
    if (m_options & OptFtpLogin)
        parser.addOptions({user, password});
    if (m_options & OptCaCert)
        parser.addOption(cacert);
    if (m_options & OptBuffer)
        parser.addOption(buffer);
    if (m_options & OptPretty)
        parser.addOption(pretty);
    if (m_options & OptProgress)
        parser.addOption(progress);
    if (m_options & OptVerbose)
        parser.addOption(verbose);
    if (!m_input.isEmpty())
        parser.addOption(file);

    // Qt takes the first element for the program name and skips it; without m_command there, the
    // first real argument would be lost. parse() also leaves error handling to us, where process()
    // would exit.
    if (!parser.parse(QStringList{m_command} + args))
        throw UsageError{parser.errorText()};
    if (parser.isSet(help))
        return false;

    // Qt collects the values of a repeated option, so --url a --url b is caught here instead of
    // one silently winning. An absent option yields an empty string.
    const auto single = [&](const QCommandLineOption& option) {
        const QStringList values = parser.values(option);
        if (values.size() > 1)
            throw UsageError{QStringLiteral("--%1 given more than once").arg(option.names().constFirst())};
        return values.value(0);
    };

    if (m_options & OptUrl)
    {
        // An option that is present beats the environment even when empty: --url "" is an error,
        // not a fallback to QUILLON_URL.
        m_url = parser.isSet(url) ? single(url) : Env("QUILLON_URL");
        if (m_url.isEmpty())
            throw UsageError{QStringLiteral("no service address: give --url or set QUILLON_URL")};
        if (parser.isSet(timeout))
        {
            bool ok = false;
            m_timeout = single(timeout).toInt(&ok);
            // toInt also clears ok for trailing text and overflow, so "10s" is refused.
            // m_hasTimeout then tells an explicit time-out from an untouched one.
            if (!ok || m_timeout < 0)
                throw UsageError{QStringLiteral("--timeout wants milliseconds, 0 or more")};
            m_hasTimeout = true;
        }
    }
    if (m_options & OptSerid)
    {
        m_serid = single(serid);
        // Presence is what counts: --serid "" passes and leaves m_serid empty. --type and --user
        // follow the same rule.
        if (!parser.isSet(serid))
            throw UsageError{QStringLiteral("--serid is required")};
    }
    if (m_options & OptType)
    {
        m_type = single(type);
        if (!parser.isSet(type))
            throw UsageError{QStringLiteral("--type is required")};
    }
    if (m_options & (OptToken | OptTokenOptional))
    {
        // --token "" counts as given, while an empty QUILLON_TOKEN does not. With OptTokenOptional
        // a missing token is no error and m_token stays empty.
        const bool given = parser.isSet(token) || !Env("QUILLON_TOKEN").isEmpty();
        m_token = parser.isSet(token) ? single(token) : Env("QUILLON_TOKEN");
        if ((m_options & OptToken) && !given)
            throw UsageError{QStringLiteral("no token: give --token or set QUILLON_TOKEN (see `quillon login`)")};
    }
    if (m_options & OptIp)
        m_ip = single(ip);
    if (m_options & OptFtpLogin)
    {
        m_user = single(user);
        if (!parser.isSet(user))
            throw UsageError{QStringLiteral("--user is required")};
        m_password = parser.isSet(password) ? single(password) : Env("QUILLON_FTP_PASSWORD");
    }
    if (m_options & OptCaCert)
    {
        m_caCert = parser.isSet(cacert) ? single(cacert) : Env("QUILLON_CACERT");
        // Only an explicit empty name is refused; without the option, an unset QUILLON_CACERT just
        // leaves m_caCert empty.
        if (parser.isSet(cacert) && m_caCert.isEmpty())
            throw UsageError{QStringLiteral("--cacert wants a file name")};
    }
    if ((m_options & OptBuffer) && parser.isSet(buffer))
    {
        m_bufferSize = ParseSize(single(buffer));
        if (m_bufferSize <= 0)
            throw UsageError{QStringLiteral("--buffer-size wants a byte count from 1 to %1").arg(INT_MAX)};
    }
    m_pretty = (m_options & OptPretty) && parser.isSet(pretty);
    m_progress = (m_options & OptProgress) && parser.isSet(progress);
    m_verbose = (m_options & OptVerbose) && parser.isSet(verbose);

    QStringList values = parser.positionalArguments();
    // The names from position values.size() on are the ones not supplied: with two names and one
    // value, the message lists the second.
    if (values.size() < m_positionals.size())
        throw UsageError{QStringLiteral("missing %1").arg(m_positionals.mid(values.size()).join(QLatin1Char(' ')))};
    m_values = values.mid(0, m_positionals.size());
    // What is left after the named positionals can only be the input, so a command without one
    // accepts no leftovers.
    values = values.mid(m_positionals.size());
    if (!m_input.isEmpty())
    {
        m_inputFile = single(file);
        // Refuses two leftover arguments, or one together with --file, so that Input never has to
        // choose between sources.
        if (values.size() > 1 || (values.size() == 1 && parser.isSet(file)))
            throw UsageError{QStringLiteral("give %1 once: as an argument, with --file, or \"-\" for standard input")
                                 .arg(m_input)};
        if (values.isEmpty() && !parser.isSet(file))
            throw UsageError{QStringLiteral("missing %1 (an argument, --file F, or \"-\" for standard input)")
                                 .arg(m_input)};
        m_inputArgument = values.value(0);
        if (parser.isSet(file) && m_inputFile.isEmpty())
            throw UsageError{QStringLiteral("--file wants a file name")};
    }
    else if (!values.isEmpty())
    {
        throw UsageError{QStringLiteral("unexpected argument \"%1\"").arg(values.constFirst())};
    }
    return true;
}

QByteArray CommandLine::Input() const
{
    // Without --file, an argument other than "-" is itself the payload, not a file name.
    if (m_inputFile.isEmpty() && m_inputArgument != QLatin1String("-"))
        return m_inputArgument.toUtf8();
    // An empty m_inputFile here means that the argument was "-"; --file - leads to standard input
    // as well.
    if (m_inputFile.isEmpty() || m_inputFile == QLatin1String("-"))
    {
        // The C stream, not QFile: on Windows QFile reports the end of a pipe as an error.
        QByteArray bytes;
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, stdin)) > 0)
            bytes.append(chunk, static_cast<int>(n));
        // fread returns 0 both at the end and on failure; ferror tells them apart, so truncated
        // input is not passed on as complete.
        if (ferror(stdin))
            throw InputError{QStringLiteral("cannot read standard input: %1")
                                 .arg(QString::fromLocal8Bit(strerror(errno)))};
        return bytes;
    }
    QFile in;
    in.setFileName(m_inputFile);
    if (!in.open(QIODevice::ReadOnly))
        throw InputError{QStringLiteral("cannot read %1: %2").arg(m_inputFile, in.errorString())};
    const QByteArray bytes = in.readAll();
    // readAll returns whatever it got even when reading breaks off, so the error state has to be
    // checked separately.
    if (in.error() != QFileDevice::NoError)
        throw InputError{QStringLiteral("cannot read %1: %2").arg(in.fileName(), in.errorString())};
    return bytes;
}

QString CommandLine::Help() const
{
    QString text = QStringLiteral("Usage: quillon %1 [options]").arg(m_command);
    for (const QString& p : m_positionals)
        text += QLatin1Char(' ') + p;
    if (!m_input.isEmpty())
        text += QStringLiteral(" [%1 | - | --file F]").arg(m_input);
    text += QStringLiteral("\n%1\n\nOptions:\n").arg(m_summary);
    const auto line = [&](const char* syntax, const char* what) {
        // The negative width pads on the right to 18 columns: "--url URL" gets nine spaces. A
        // longer syntax would not be cut, but would push its text out of line.
        text += QStringLiteral("  %1%2\n").arg(QString::fromUtf8(syntax), -18).arg(QString::fromUtf8(what));
    };
    for (const OptionHelp& o : kOptionHelp)
        if (m_options & o.option)
            line(o.syntax, o.text);
    if (!m_input.isEmpty())
        line("--file F", "read the input from file F (\"-\" as the argument: standard input)");
    line("-h, --help", "show this help");
    return text;
}

// Reads a positive byte count with an optional K or M in either case; "16M" gives 16 * 1048576 =
// 16777216. Whatever cannot be used gives -1, which Parse turns into a usage error.
int CommandLine::ParseSize(const QString& text)
{
    QString digits = text.trimmed();
    qint64 unit = 1;
    if (digits.endsWith(QLatin1Char('K'), Qt::CaseInsensitive))
        unit = 1024;
    else if (digits.endsWith(QLatin1Char('M'), Qt::CaseInsensitive))
        unit = 1024 * 1024;
    if (unit != 1)
        digits.chop(1);
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    // Dividing the limit avoids overflow in the product. For M the limit is 2147483647 / 1048576 =
    // 2047, so "2047M" is accepted and "2048M" refused.
    if (!ok || n <= 0 || n > INT_MAX / unit)
        return -1;
    return static_cast<int>(n * unit);
}
