#ifndef QUILLON_DEVSERVICE_OPTIONS_H
#define QUILLON_DEVSERVICE_OPTIONS_H

#include <string>

namespace devservice
{
// The command line of quillon-devservice.
class Options
{
public:
    std::string host = "127.0.0.1";
    int port = 8765;
    std::string dbPath; // empty: a fresh temporary database
    long long tokenTtl = 3600;
    std::string tlsCert; // both set: serve HTTPS
    std::string tlsKey;
    bool help = false;
    bool version = false;

    // False with a one-line reason in strError when the command line is not usable.
    bool Parse(int argc, char** argv, std::string& strError);

    static const char* Usage();

private:
    bool ParseListen(const std::string& strValue, std::string& strError);
};
} // namespace devservice

#endif
