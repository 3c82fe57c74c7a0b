/*
 * Looks the first argument up in one static table, parses the rest with the options of that row,
 * and returns what the row's handler returns as the exit status. Handlers that talk to the service
 * share one path: Bind, then a ResultBuffer, then the library call, then Finish, which prints the
 * answer or reports the failure. The web file, FTP and pinyin handlers skip Bind, since they take
 * their address as an argument or need none. Verbosity and the CA file are set up before the
 * handler runs. An InputError thrown on the way through a handler ends in Run.
 */
#include "commands.h"

#include "commandline.h"
#include "output.h"
#include "quillon.h"
#include "reasons.h"
#include "trust.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace
{
using Handler = int (*)(const CommandLine&);

// One row of Table. Handlers read `positionals` by index, so their order in the row and in the
// handler must agree; an empty `input` means that the command takes no trailing text.
struct Command
{
    const char* name;
    const char* summary;
    unsigned options;
    QStringList positionals;
    const char* input;
    Handler run;
};

// The commands that speak HTTP take --cacert and --verbose.
const unsigned kHttp = CommandLine::OptCaCert | CommandLine::OptVerbose;
const unsigned kService = CommandLine::OptUrl | kHttp;
// Request reads the service id, type and token without checking them; these bits make the parser
// demand all three first.
const unsigned kRequest = kService | CommandLine::OptSerid | CommandLine::OptType | CommandLine::OptToken |
                          CommandLine::OptBuffer | CommandLine::OptPretty | CommandLine::OptProgress;

// A caller buffer, cleared: the library writes no terminating zero.
class ResultBuffer
{
public:
    // A size that cannot be allocated becomes an InputError, so Run reports it with the number of
    // bytes instead of letting bad_alloc reach main.
    explicit ResultBuffer(int size)
    {
        try
        {
            m_bytes.assign(static_cast<size_t>(size), '\0');
        }
        catch (const std::bad_alloc&)
        {
            throw InputError{QStringLiteral("cannot allocate a result buffer of %1 bytes").arg(size)};
        }
    }
    char* data() { return m_bytes.data(); }
    int size() const { return static_cast<int>(m_bytes.size()); }
    // Stops at the first zero byte, or at the end when the library filled the whole buffer: "abc"
    // in a 16-byte buffer gives 3 bytes.
    QByteArray text() const { return QByteArray(m_bytes.data(), static_cast<int>(strnlen(m_bytes.data(), m_bytes.size()))); }
    // For content that may itself hold zero bytes, so the length comes from the caller; `n` must
    // lie between 0 and size().
    QByteArray first(int64_t n) const { return QByteArray(m_bytes.data(), static_cast<int>(n)); }

private:
    std::vector<char> m_bytes;
};

// The result is a temporary that lives until the end of the full expression: U8(x).constData() may
// go straight into a call, but must not be kept in a pointer variable.
QByteArray U8(const QString& s)
{
    return s.toUtf8();
}

// Starts the module and binds the address; 0 or the exit status of the failure.
int Bind(const CommandLine& cl)
{
    const int rc = DBInit(U8(cl.Url()).constData());
    if (rc != 0)
        return Output::LibraryFailure(Output::Bind, rc, QStringLiteral("binding the service address failed"), 0);
    // Set only when --timeout was given, so that otherwise the library's own setting stays in
    // force.
    if (cl.HasTimeout())
        SetHttpTimeOut(cl.Timeout());
    return 0;
}

// `pretty` says whether the command's answer may be indented, cl.Pretty() whether the user asked
// for it; both must hold. The buffer's size goes along with a failure so that a hint can name the
// size that was too small.
int Finish(int rc, const ResultBuffer& buf, const CommandLine& cl, Output::Attempt attempt, bool pretty)
{
    if (rc != 0)
        return Output::LibraryFailure(attempt, rc, QStringLiteral("the call failed without a recorded reason"),
                                      buf.size());
    Output::Result(buf.text(), true, pretty && cl.Pretty());
    return Output::Success;
}

int ServerList(const CommandLine& cl)
{
    if (const int status = Bind(cl))
        return status;
    ResultBuffer buf(cl.BufferSize());
    // `buf` is passed by reference and read only inside Finish, so the library call has filled it
    // by then, whatever the order in which the arguments are evaluated.
    return Finish(DBGetServerList(buf.data(), buf.size()), buf, cl, Output::Query, true);
}

int ServerInfo(const CommandLine& cl)
{
    if (const int status = Bind(cl))
        return status;
    ResultBuffer buf(cl.BufferSize());
    // Without --token the library gets an empty string here, not a null pointer.
    const int rc = DBGetServerInfo(U8(cl.Serid()).constData(), U8(cl.Token()).constData(), buf.data(), buf.size());
    return Finish(rc, buf, cl, Output::Query, true);
}

int Channels(const CommandLine& cl)
{
    if (const int status = Bind(cl))
        return status;
    ResultBuffer buf(cl.BufferSize());
    return Finish(DBGetChannelList(U8(cl.Serid()).constData(), buf.data(), buf.size()), buf, cl, Output::Query,
                  true);
}

int DbInfo(const CommandLine& cl)
{
    if (const int status = Bind(cl))
        return status;
    ResultBuffer buf(cl.BufferSize());
    const int rc = DoGetDBInfo(U8(cl.Serid()).constData(), U8(cl.Token()).constData(), buf.data(), buf.size());
    return Finish(rc, buf, cl, Output::Query, true);
}

int Login(const CommandLine& cl)
{
    if (const int status = Bind(cl))
        return status;
    ResultBuffer buf(cl.BufferSize());
    const QByteArray ip = U8(cl.Ip());
    // A missing --ip is passed as a null pointer rather than as an empty string.
    const int rc = DBLogin(cl.Ip().isEmpty() ? nullptr : ip.constData(), U8(cl.Serid()).constData(),
                           U8(cl.Type()).constData(), buf.data(), buf.size());
    // Must come before Finish, which would describe a result of 1 without a record only as a
    // failure with no reason. With a record, Finish reports the library's own message.
    if (rc == 1 && !Output::HasLastError())
        return Output::Failed(QStringLiteral("the service accepted the login but sent no token"));
    return Finish(rc, buf, cl, Output::Query, false);
}

// The parameter is there only to fit the library's callback type. The note goes to standard error,
// so standard output still holds nothing but the answer.
void ShowProgress(QWidget*)
{
    Output::Note(QStringLiteral("the request is still under way, waiting for the service..."));
}

// `operatorType` is the number in the command's table row, from 1 for select to 7 for transaction.
int Request(const CommandLine& cl, int operatorType)
{
    // Read before Bind, so that unreadable input ends the command before the library is started.
    const QByteArray request = cl.Input();
    if (const int status = Bind(cl))
        return status;
    ResultBuffer buf(cl.BufferSize());
    // Converted once for both calls below, which take the same arguments except for the last two
    // of the progress variant.
    const QByteArray serid = U8(cl.Serid()), type = U8(cl.Type()), token = U8(cl.Token());
    const int rc = cl.Progress()
                       ? DBDoProgressInterface(serid.constData(), type.constData(), token.constData(), operatorType,
                                               request.constData(), buf.data(), buf.size(), nullptr, &ShowProgress)
                       : DBDoInterface(serid.constData(), type.constData(), token.constData(), operatorType,
                                       request.constData(), buf.data(), buf.size());
    // Database, unlike Query, makes a failure report warn that the request may have been carried
    // out although its answer was lost.
    return Finish(rc, buf, cl, Output::Database, true);
}

// The file exports return 0 both for a failure and for nothing to report; only some
// failures leave a record.
int FileFailure(const QString& what, int bufferSize)
{
    // With a record present, LibraryFailure takes code and message from it, so the 0 and the empty
    // text passed here are not shown.
    if (Output::HasLastError())
        return Output::LibraryFailure(Output::File, 0, QString(), bufferSize);
    // The status is kept while the hints are printed, so that they follow the error line.
    const int status = Output::Failed(what + QStringLiteral(" (the library reports no reason to its caller)"));
    Output::NetworkHints();
    return status;
}

int FileSize(const CommandLine& cl)
{
    const int64_t n = DoGetHttpFileSize(U8(cl.Positional(0)).constData());
    if (n <= 0)
        return FileFailure(QStringLiteral("no size: the server refused the request or sent no Content-Length"), 0);
    // The cast picks one overload of number(); where int64_t is a long, the call would be
    // ambiguous without it.
    Output::Result(QByteArray::number(static_cast<qlonglong>(n)), true, false);
    return Output::Success;
}

int Fetch(const CommandLine& cl)
{
    ResultBuffer buf(cl.BufferSize());
    const int64_t n = DoGetHttpFileContent(U8(cl.Positional(0)).constData(), buf.data(), buf.size());
    // An empty file gives 0 just as a refused request can, which is why the message names both.
    if (n <= 0)
        return FileFailure(QStringLiteral("nothing received: the file is empty, or the server refused the request"),
                           buf.size());
    // Passed as non-text, so no newline is added and a redirected download keeps its exact bytes
    // unless --pretty indents it.
    Output::Result(buf.first(n), false, cl.Pretty());
    return Output::Success;
}

// Shared end of the upload and delete commands. It returns no data, so even the success message is
// a note on standard error.
int Uploaded(int rc, const QString& what)
{
    if (rc != 0)
        return Output::Failed(what + QStringLiteral(" failed (the library reports FTP failures by their result "
                                                     "only; the reason goes to its log)"));
    Output::Note(what + QStringLiteral(" done"));
    return Output::Success;
}

int FtpPut(const CommandLine& cl)
{
    // The length is passed beside the pointer, so a zero byte in the content does not mark its
    // end.
    const QByteArray content = cl.Input();
    return Uploaded(DoUploadFtpFileContent(content.constData(), content.size(), U8(cl.Positional(0)).constData()),
                    QStringLiteral("upload of %1 bytes").arg(content.size()));
}

int FtpPutFile(const CommandLine& cl)
{
    // Index 0 is the local file and index 1 the address, as in the table row.
    return Uploaded(DoUploadFtpFile(U8(cl.Positional(0)).constData(), U8(cl.Positional(1)).constData()),
                    QStringLiteral("upload"));
}

int CurlPut(const CommandLine& cl)
{
    const QByteArray content = cl.Input();
    // The login comes from --user and --password here, while the ftp-put commands carry it in the
    // address.
    return Uploaded(DoCurlUploadFtpFileContent(U8(cl.User()).constData(), U8(cl.Password()).constData(),
                                               content.constData(), content.size(),
                                               U8(cl.Positional(0)).constData()),
                    QStringLiteral("upload of %1 bytes").arg(content.size()));
}

int CurlPutFile(const CommandLine& cl)
{
    return Uploaded(DoCurlUploadFtpFile(U8(cl.User()).constData(), U8(cl.Password()).constData(),
                                        U8(cl.Positional(0)).constData(), U8(cl.Positional(1)).constData()),
                    QStringLiteral("upload"));
}

int CurlDelete(const CommandLine& cl)
{
    return Uploaded(DoCurlDeleteFtpFile(U8(cl.User()).constData(), U8(cl.Password()).constData(),
                                        U8(cl.Positional(0)).constData()),
                    QStringLiteral("delete"));
}

int Pinyin(const CommandLine& cl)
{
    const QByteArray text = cl.Input();
    ResultBuffer buf(cl.BufferSize());
    // The library's result is only tested against 0, so the message names the buffer limits as the
    // likely cause.
    if (DoWord2Pyjc(text.constData(), buf.data(), buf.size()) != 0)
        return Output::Failed(QStringLiteral("conversion failed (the buffer must be at least 9 bytes and larger "
                                             "than the result; see --buffer-size)"));
    Output::Result(buf.text(), true, false);
    return Output::Success;
}

// Builds one request row. `kind` is pasted into the lambda as a literal, so nothing is captured
// and the lambda still converts to the plain function pointer Handler. REQUEST("insert", 4, ...)
// yields a row whose handler calls Request(cl, 4).
#define REQUEST(name, kind, what)                                                                   \
    {                                                                                                 \
        name, what, kRequest, {}, "REQUEST", [](const CommandLine& cl) { return Request(cl, kind); } \
    }

// Built on the first call and never changed afterwards, so pointers to its rows, as Find returns
// them, stay valid until the program ends.
const std::vector<Command>& Table()
{
    using CL = CommandLine;
    // The order of the rows is the order in which the general help lists the commands.
    static const std::vector<Command> table = {
        {"serverlist", "List the services (the address probe's answer).", kService | CL::OptBuffer | CL::OptPretty,
         {}, "", &ServerList},
        {"serverinfo", "Show a service's information.",
         kService | CL::OptSerid | CL::OptTokenOptional | CL::OptBuffer | CL::OptPretty, {}, "", &ServerInfo},
        {"channels", "List a service's channels.", kService | CL::OptSerid | CL::OptBuffer | CL::OptPretty, {}, "",
         &Channels},
        {"dbinfo", "Show a service's database information.",
         kService | CL::OptSerid | CL::OptToken | CL::OptBuffer | CL::OptPretty, {}, "", &DbInfo},
        {"login", "Log in and print the token.", kService | CL::OptSerid | CL::OptType | CL::OptIp | CL::OptBuffer,
         {}, "", &Login},
        REQUEST("select", 1, "Run a select request; prints the service's answer."),
        REQUEST("update", 2, "Run an update request."),
        REQUEST("delete", 3, "Run a delete request."),
        REQUEST("insert", 4, "Run an insert request."),
        REQUEST("procedure", 5, "Run a stored procedure request."),
        REQUEST("batch", 6, "Run a batch of statements, each on its own."),
        REQUEST("transaction", 7, "Run a batch of statements as one transaction."),
        {"filesize", "Print the size of a file on a web server (HEAD).", kHttp, {QStringLiteral("ADDRESS")}, "",
         &FileSize},
        {"fetch", "Write the content of a file on a web server to standard output.",
         kHttp | CL::OptBuffer | CL::OptPretty, {QStringLiteral("ADDRESS")}, "", &Fetch},
        {"ftp-put", "Upload text to an FTP address (credentials in the address: ftp://user:pw@host/path).", 0,
         {QStringLiteral("ADDRESS")}, "CONTENT", &FtpPut},
        {"ftp-put-file", "Upload a local file to an FTP address (credentials in the address).", 0,
         {QStringLiteral("LOCALFILE"), QStringLiteral("ADDRESS")}, "", &FtpPutFile},
        {"curl-put", "Upload text to an FTP address through libcurl; missing directories are created.",
         CL::OptFtpLogin, {QStringLiteral("ADDRESS")}, "CONTENT", &CurlPut},
        {"curl-put-file", "Upload a local file to an FTP address through libcurl.", CL::OptFtpLogin,
         {QStringLiteral("LOCALFILE"), QStringLiteral("ADDRESS")}, "", &CurlPutFile},
        {"curl-delete", "Delete a file on an FTP server through libcurl.", CL::OptFtpLogin,
         {QStringLiteral("ADDRESS")}, "", &CurlDelete},
        {"pinyin", "Print the pinyin initials of Chinese text.", CL::OptBuffer, {}, "TEXT", &Pinyin},
    };
    return table;
}

// Exact, case-sensitive match; null for an unknown name, which callers must check.
const Command* Find(const QString& name)
{
    for (const Command& c : Table())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// Gives a fresh parser for the row, used both to parse a command and to print its help without
// parsing.
CommandLine Line(const Command& c)
{
    return CommandLine(QString::fromLatin1(c.name), QString::fromUtf8(c.summary), c.options, c.positionals,
                       QString::fromLatin1(c.input));
}
} // namespace

QString Commands::Overview()
{
    QString text = QStringLiteral("Usage: quillon COMMAND [options] [arguments]\n"
                                  "Drives the Quillon library the way a host application does.\n\nCommands:\n");
    // The width of -15 aligns names to the left in 15 columns. The longest, "curl-put-file", has
    // 13 characters and leaves two spaces; a name of 15 or more would run into its summary.
    for (const Command& c : Table())
        text += QStringLiteral("  %1%2\n").arg(QString::fromLatin1(c.name), -15).arg(QString::fromUtf8(c.summary));
    text += QStringLiteral("\nResults go to standard output; failures print \"error <code>: <message>\" to standard\n"
                           "error and exit with 1, usage errors with 2. 'quillon COMMAND --help' shows a command's "
                           "options.\n"
                           "-v or --verbose (before the command, or after it on the HTTP commands) also shows the\n"
                           "network and TLS reasons of a failure; 'quillon --version' prints the version.\n");
    return text;
}

int Commands::Run(const QStringList& given)
{
    // --verbose may also come before the command.
    QStringList args = given;
    bool verbose = false;
    // Strips leading flags only: "-v select ..." leaves "select" in front, where the command name
    // is expected.
    while (!args.isEmpty() && (args.constFirst() == QLatin1String("--verbose") || args.constFirst() == QLatin1String("-v")))
    {
        verbose = true;
        args.removeFirst();
    }
    Reasons::SetVerbose(verbose);
    // Counts only as the sole remaining argument; followed by anything else, "--version" is looked
    // up as a command and refused.
    if (args.size() == 1 && args.constFirst() == QLatin1String("--version"))
    {
        fputs("quillon " QUILLON_VERSION_STRING "\n", stdout);
        return Output::Success;
    }
    // A missing command is a usage error, so the overview goes to standard error here, but to
    // standard output when help was asked for.
    if (args.isEmpty())
    {
        Output::Note(QStringLiteral("no command given"));
        fputs(Overview().toUtf8().constData(), stderr);
        return Output::Usage;
    }
    const QString name = args.constFirst();
    if (name == QLatin1String("help") || name == QLatin1String("--help") || name == QLatin1String("-h"))
    {
        if (args.size() > 1)
        {
            if (const Command* c = Find(args.at(1)))
            {
                fputs(Line(*c).Help().toUtf8().constData(), stdout);
                return Output::Success;
            }
            // No command name is passed, so the pointer to help reads 'quillon --help' and not the
            // help of a command that does not exist.
            return Output::UsageFailure(QString(), QStringLiteral("unknown command \"%1\"").arg(args.at(1)));
        }
        fputs(Overview().toUtf8().constData(), stdout);
        return Output::Success;
    }
    const Command* command = Find(name);
    if (!command)
        return Output::UsageFailure(QString(), QStringLiteral("unknown command \"%1\"").arg(name));

    CommandLine cl = Line(*command);
    try
    {
        if (!cl.Parse(args.mid(1)))
        {
            fputs(cl.Help().toUtf8().constData(), stdout);
            return Output::Success;
        }
    }
    catch (const UsageError& e)
    {
        // With the name given, the pointer leads to the help of this command, such as 'quillon
        // select --help'.
        return Output::UsageFailure(name, e.text);
    }
    try
    {
        // Only ever switches on, so a -v given before the command is not undone when none follows
        // it.
        if (cl.Verbose())
            Reasons::SetVerbose(true);
        // Must precede the handler, whose connections need the CA. Reasons gets the same path only
        // to word its hints.
        if (!cl.CaCert().isEmpty())
        {
            Trust::AddCaFile(cl.CaCert());
            Reasons::SetCaFile(cl.CaCert());
        }
        return command->run(cl);
    }
    catch (const InputError& e)
    {
        return Output::Failed(e.text);
    }
}
