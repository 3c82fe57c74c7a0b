// quillon-devservice: a local database service for trying the library end to end.
#include "certcheck.h"
#include "database.h"
#include "devservice.h"
#include "options.h"
#include "requestlog.h"
#include "stopsignal.h"
#include "tokenstore.h"

#include "quillonversion.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace devservice;

namespace
{
std::string UrlHost(const std::string& strHost)
{
    return strHost.find(':') != std::string::npos ? "[" + strHost + "]" : strHost;
}

// Compares the text only and resolves nothing, so another name for the local machine still gets
// the warning.
bool IsLoopback(const std::string& strHost)
{
    return strHost == "localhost" || strHost == "::1" || strHost.compare(0, 4, "127.") == 0;
}

// Runs the server on a second thread while this one waits for a stop. The result is the exit code:
// 1 when start-up or serving failed, otherwise 0.
int Serve(const Options& options)
{
    RequestLog log;

    StopSignal stop;

    // Without --db: SQLite's own temporary database, whose file leaves the folder as soon as
    // it is open, so a killed service leaves nothing behind either.
    const std::string strDb = options.dbPath.empty() ? "temporary database" : "database " + options.dbPath;
    std::string strError;
    Database db;
    bool bSeeded = false;
    if (!db.Open(options.dbPath, bSeeded, strError))
    {
        log.Line("quillon-devservice: cannot open " + strDb + ": " + strError);
        return 1;
    }
    log.Line(strDb + (bSeeded ? " (seeded with the demo schema)" : "") +
             (options.dbPath.empty() ? ", gone when the service stops" : ""));

    TokenStore tokens{std::chrono::seconds(options.tokenTtl)};
    // The service keeps references to the database, token store and log. They are declared before
    // it, so they are destroyed after it.
    DevService service(db, tokens, log, options.tlsCert, options.tlsKey);
    if (!service.Usable())
    {
        log.Line("quillon-devservice: cannot serve HTTPS with certificate " + options.tlsCert + " and key " +
                 options.tlsKey);
        return 1;
    }
    if (!options.tlsCert.empty())
        for (const std::string& strWarning : CertificateWarnings(options.tlsCert, options.host))
            log.Line(strWarning);
    const int nPort = service.Bind(options.host, options.port);
    if (nPort < 0)
    {
        log.Line("quillon-devservice: cannot listen on " + UrlHost(options.host) + ":" +
                 std::to_string(options.port));
        return 1;
    }
    if (!IsLoopback(options.host))
        log.Line("warning: listening beyond loopback; anyone who can reach this address can log in and run SQL");

    // Shared with the server thread: bStopping tells it that the end was asked for, bFailed
    // carries its result, and bEnded releases the polling loop below if Run returns without ever
    // serving.
    std::atomic<bool> bStopping(false);
    std::atomic<bool> bFailed(false);
    std::atomic<bool> bEnded(false);
    std::thread server([&]() {
        if (!service.Run())
            bFailed = true;
        // bFailed is stored before bEnded and before Raise, so the main thread sees the outcome
        // whichever of them lets it go on.
        bEnded = true;
        // The server ended on its own: wake the waiting main thread.
        if (!bStopping)
            stop.Raise();
    });
    // Announced once it serves, so that a stop right after the announcement reaches it.
    while (!service.Running() && !bEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    // Prints the bound port, not the requested one, so port 0 shows the system's choice.
    std::printf("listening on %s://%s:%d/\n", options.tlsCert.empty() ? "http" : "https",
                UrlHost(options.host).c_str(), nPort);
    // Standard output is usually fully buffered when piped; without the flush a script waiting for
    // this line could hang.
    std::fflush(stdout);

    const std::string strAsked = stop.Wait();
    bStopping = true;
    if (!bFailed)
        log.Line("stopping on " + strAsked);
    db.Interrupt();
    service.Stop();
    // The join must precede Close, so that the server thread has left Run before the database goes
    // away. Destroying a thread object that is still joinable would also terminate the process.
    server.join();
    db.Close();
    return bFailed ? 1 : 0;
}
} // namespace

// Exit code 2 is kept for an unusable command line. When both are given, --help wins over
// --version.
int main(int argc, char** argv)
{
    Options options;
    std::string strError;
    if (!options.Parse(argc, argv, strError))
    {
        std::fprintf(stderr, "quillon-devservice: %s\n%s", strError.c_str(), Options::Usage());
        return 2;
    }
    if (options.help)
    {
        std::fputs(Options::Usage(), stdout);
        return 0;
    }
    if (options.version)
    {
        std::fputs("quillon-devservice " QUILLON_VERSION_STRING "\n", stdout);
        return 0;
    }
    try
    {
        return Serve(options);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "quillon-devservice: %s\n", e.what());
        return 1;
    }
}
