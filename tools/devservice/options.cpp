/*
 * Turns the argument vector into the fields of Options and holds the help text. Parse walks the
 * arguments once, takes a valued option as "--name value" or "--name=value", and checks the value
 * as it arrives; ParseListen splits the address and ParseNumber reads the digits. The rule that
 * spans two options, certificate and key, has to wait until the loop is over. The first error ends
 * parsing, and fields set by earlier arguments then keep their new values.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace devservice
{
namespace
{
// Whole decimal numbers only: "12abc", "", "+", " 5" are refused.
bool ParseNumber(const std::string& strText, long long& nValue)
{
    // The largest long long, 9223372036854775807, has 19 digits, so up to 18 digits can't
    // overflow. Longer text is refused even if it is only leading zeros.
    if (strText.empty() || strText.find_first_not_of("0123456789") != std::string::npos || strText.size() > 18)
        return false;
    errno = 0;
    nValue = std::strtoll(strText.c_str(), nullptr, 10);
    return errno == 0;
}
} // namespace

const char* Options::Usage()
{
    return "Usage: quillon-devservice [--listen HOST:PORT] [--db FILE] [--token-ttl SECONDS]\n"
           "                          [--tls-cert FILE --tls-key FILE] [--help] [--version]\n"
           "\n"
           "A local database service for trying Quillon end to end, backed by SQLite.\n"
           "\n"
           "  --listen HOST:PORT    address to listen on (default 127.0.0.1:8765);\n"
           "                        port 0 lets the system choose a free port\n"
           "  --db FILE             SQLite database file; a new or empty file is seeded with\n"
           "                        the demo schema (default: a fresh temporary database,\n"
           "                        removed when the service stops)\n"
           "  --token-ttl SECONDS   lifetime of a login token (default 3600)\n"
           "  --tls-cert FILE       serve HTTPS with this PEM certificate (or chain);\n"
           "                        needs --tls-key\n"
           "  --tls-key FILE        the PEM private key of that certificate\n"
           "  --help                show this help and exit\n"
           "  --version             print the version and exit\n"
           "\n"
           "Once listening it prints \"listening on http://HOST:PORT/\" (https:// with TLS) on\n"
           "standard output.\n"
           "One line per request goes to standard error, and one per TLS connection that ends\n"
           "without a request (a failed handshake, with its reason). At start it warns about a\n"
           "certificate that has expired, is not valid yet or does not name the listen host.\n"
           "Stop it with Ctrl-C or SIGTERM.\n";
}

bool Options::ParseListen(const std::string& strValue, std::string& strError)
{
    // The last colon separates the port, so the colons inside "[::1]:8765" stay with the host.
    const size_t nColon = strValue.rfind(':');
    if (nColon == std::string::npos)
    {
        strError = "--listen expects HOST:PORT, got \"" + strValue + "\"";
        return false;
    }
    std::string strHost = strValue.substr(0, nColon);
    // The host is stored bare, "::1" for "[::1]". Empty brackets leave an empty host, which is
    // refused below.
    if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']')
        strHost = strHost.substr(1, strHost.size() - 2);
    long long nPort = -1;
    // ParseNumber takes no sign, so only the upper bound needs a test; 0 passes and asks for a
    // free port.
    if (strHost.empty() || !ParseNumber(strValue.substr(nColon + 1), nPort) || nPort > 65535)
    {
        strError = "--listen expects HOST:PORT with a port from 0 to 65535, got \"" + strValue + "\"";
        return false;
    }
    // Assigned only once both halves have passed, so a refused value leaves the previous address
    // in place.
    host = strHost;
    port = static_cast<int>(nPort);
    return true;
}

bool Options::Parse(int argc, char** argv, std::string& strError)
{
    // Starts after the program name. When an option is repeated, the last value wins.
    for (int i = 1; i < argc; ++i)
    {
        std::string strArg = argv[i];
        // Parsing goes on after --help and --version, so a bad argument later in the line is still
        // refused.
        if (strArg == "--help" || strArg == "-h")
        {
            help = true;
            continue;
        }
        if (strArg == "--version")
        {
            version = true;
            continue;
        }
        std::string strName = strArg;
        std::string strValue;
        bool bHasValue = false;
        // Splits at the first "=", so the value may contain others: "--db=a=b.db" names the file
        // "a=b.db".
        const size_t nEq = strArg.find('=');
        if (strArg.compare(0, 2, "--") == 0 && nEq != std::string::npos)
        {
            strName = strArg.substr(0, nEq);
            strValue = strArg.substr(nEq + 1);
            bHasValue = true;
        }
        // The name is checked before a value is fetched, so an unknown last argument is reported
        // as unknown, not as lacking a value. "--help=x" also ends here, because the test above
        // wants an exact match.
        if (strName != "--listen" && strName != "--db" && strName != "--token-ttl" && strName != "--tls-cert" &&
            strName != "--tls-key")
        {
            strError = "unknown option \"" + strArg + "\"";
            return false;
        }
        if (!bHasValue)
        {
            if (i + 1 >= argc)
            {
                strError = strName + " needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like, and the increment keeps the loop
            // from reading it again as an option.
            strValue = argv[++i];
        }
        if (strName == "--listen")
        {
            if (!ParseListen(strValue, strError))
                return false;
        }
        else if (strName == "--db")
        {
            if (strValue.empty())
            {
                strError = "--db needs a file name";
                return false;
            }
            dbPath = strValue;
        }
        else if (strName == "--tls-cert" || strName == "--tls-key")
        {
            if (strValue.empty())
            {
                strError = strName + " needs a file name";
                return false;
            }
            (strName == "--tls-cert" ? tlsCert : tlsKey) = strValue;
        }
        else
        {
            long long nTtl = 0;
            // ParseNumber lets 0 through, hence the separate lower bound.
            if (!ParseNumber(strValue, nTtl) || nTtl < 1)
            {
                strError = "--token-ttl expects a whole number of seconds, at least 1, got \"" + strValue + "\"";
                return false;
            }
            tokenTtl = nTtl;
        }
    }
    // True when exactly one of the two is set; both or neither is fine.
    if (tlsCert.empty() != tlsKey.empty())
    {
        strError = "--tls-cert and --tls-key go together";
        return false;
    }
    return true;
}
} // namespace devservice
