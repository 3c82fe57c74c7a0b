#ifndef QUILLON_CLI_COMMANDLINE_H
#define QUILLON_CLI_COMMANDLINE_H

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// Wrong use of the command line: reported with a pointer to --help, exit status 2.
struct UsageError
{
    QString text;
};

// A failure that is not the library's: unreadable input and the like, exit status 1.
struct InputError
{
    QString text;
};

// The options of one subcommand: which it takes, their values, and its help text.
class CommandLine
{
public:
    enum Option : unsigned
    {
        OptUrl = 1u << 0,           // --url (or QUILLON_URL), --timeout
        OptSerid = 1u << 1,         // --serid, required
        OptType = 1u << 2,          // --type, required
        OptToken = 1u << 3,         // --token (or QUILLON_TOKEN), required
        OptTokenOptional = 1u << 4, // --token, sent only when given
        OptIp = 1u << 5,            // --ip
        OptBuffer = 1u << 6,        // --buffer-size
        OptPretty = 1u << 7,        // --pretty
        OptProgress = 1u << 8,      // --progress
        OptFtpLogin = 1u << 9,      // --user, --password (or QUILLON_FTP_PASSWORD)
        OptCaCert = 1u << 10,       // --cacert (or QUILLON_CACERT)
        OptVerbose = 1u << 11,      // -v, --verbose
    };

    static constexpr int kDefaultBufferSize = 16 * 1024 * 1024;

    // `positionals` are the fixed arguments; `input`, when not empty, names the trailing
    // text argument that may also come from --file or standard input ("-").
    CommandLine(const QString& command, const QString& summary, unsigned options, const QStringList& positionals,
                const QString& input);

    // Parses the arguments that follow the subcommand. False when --help was asked for.
    bool Parse(const QStringList& args);
    QString Help() const;
    QString Command() const { return m_command; }

    QString Url() const { return m_url; }
    bool HasTimeout() const { return m_hasTimeout; }
    int Timeout() const { return m_timeout; }
    QString Serid() const { return m_serid; }
    QString Type() const { return m_type; }
    QString Token() const { return m_token; }
    QString Ip() const { return m_ip; }
    QString User() const { return m_user; }
    QString Password() const { return m_password; }
    // A PEM file of CA certificates to trust besides the system's, or "".
    QString CaCert() const { return m_caCert; }
    int BufferSize() const { return m_bufferSize; }
    bool Pretty() const { return m_pretty; }
    bool Progress() const { return m_progress; }
    bool Verbose() const { return m_verbose; }
    QString Positional(int index) const { return m_values.value(index); }
    // The input text: the trailing argument, the named file, or all of standard input.
    QByteArray Input() const;

private:
    static int ParseSize(const QString& text);

    QString m_command;
    QString m_summary;
    unsigned m_options;
    QStringList m_positionals;
    QString m_input;

    QString m_url;
    bool m_hasTimeout = false;
    int m_timeout = 0;
    QString m_serid;
    QString m_type;
    QString m_token;
    QString m_ip;
    QString m_user;
    QString m_password;
    QString m_caCert;
    int m_bufferSize = kDefaultBufferSize;
    bool m_pretty = false;
    bool m_progress = false;
    bool m_verbose = false;
    QStringList m_values;
    QString m_inputArgument;
    QString m_inputFile;
};

#endif
