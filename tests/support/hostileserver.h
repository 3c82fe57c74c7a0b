#ifndef QUILLON_TESTS_HOSTILESERVER_H
#define QUILLON_TESTS_HOSTILESERVER_H

#include "rawserver.h"

#include <string>

// A service on loopback that answers the address probe soundly and every other request in
// one hostile way: more than any caller can take, claims it does not keep, framing a careful
// client refuses, or headers that never end. What it sends without end it sends until the
// client goes away or the server stops.
class HostileServer
{
public:
    enum Kind
    {
        GzipBomb,           // gzip, chunked: a JSON string of 'a's that expands a thousandfold, endless
        GzipBombWithLength, // the same with the Content-Length of its 10 MiB compressed
        EndlessRows,        // chunked: {"code":0,"data":[ then rows without end
        EndlessWithLength,  // Content-Length: 8000000000, then rows without end
        ClaimedLength,      // Content-Length: 2000000000, ten bytes, then silence
        ErrorCodeFirst,     // chunked: {"code":1006,"message":"…","data":[ then rows without end
        HtmlPage,           // chunked: an HTML page without end, status 200
        HeaderFlood,        // 500 header lines, then a small sound answer
        EndlessHeaders,     // header lines without end
        EndlessContinue,    // "100 Continue" without end
        TwoLengths,         // Content-Length: 10 and Content-Length: 12
        NegativeLength,     // Content-Length: -1
        UnparsableLength,   // Content-Length: 12abc
    };

    explicit HostileServer(Kind kind);

    // "http://127.0.0.1:PORT/"
    std::string url() const { return m_server.url(); }
    void stop() { m_server.stop(); }

    // The small answer of the header flood, as sent.
    static const char* const kSoundAnswer;

    // A gzip stream that never ends: its first part, then a part that may be repeated for
    // ever, each repetition one more MiB of 'a' inside the JSON string.
    static const std::string& BombStart();
    static const std::string& BombRepeat();

private:
    void Serve(RawServer::Connection& c, const std::string& requestLine);

    const Kind m_kind;
    RawServer m_server;
};

#endif
