#ifndef QUILLON_CURLEVENTLOOP_H
#define QUILLON_CURLEVENTLOOP_H

#include <QTimer>

#include <curl/curl.h>

class QEventLoop;

// Runs libcurl transfers on the caller's thread inside a local event loop that delivers all
// of the host's events, user input included, so that its windows stay usable meanwhile.
// One multi handle per object: transfers run one after the other reuse its connections.
class CurlEventLoop
{
public:
    enum Outcome
    {
        Finished,   // the transfer ended; its result is in res
        Stalled,    // nothing moved for the bound: the transfer was left unfinished
        NotStarted, // libcurl could not take it
    };

    // Starts the no-progress bound (0 or less: none); it runs across the transfers.
    explicit CurlEventLoop(int nStallMs);
    // Closes the connections still open.
    ~CurlEventLoop();
    CurlEventLoop(const CurlEventLoop&) = delete;
    CurlEventLoop& operator=(const CurlEventLoop&) = delete;

    // Runs the transfer of the easy handle to its end or to the bound.
    Outcome Run(CURL* handle, CURLcode& res);
    // Data moved: the bound starts again. Safe from inside libcurl's callbacks.
    void Progress();
    // The socket of the connection the last transfer left open for the next one, until
    // this object ends; CURL_SOCKET_BAD when there is none.
    curl_socket_t OpenConnection() const { return m_openSocket; }

private:
    void Drive();

    CURLM* m_pMulti;
    CURL* m_pHandle = nullptr;
    CURLcode m_res = CURLE_OK;
    curl_socket_t m_openSocket = CURL_SOCKET_BAD;
    bool m_bDone = false;
    bool m_bStalled = false;
    QEventLoop* m_pLoop = nullptr;
    QTimer m_tick;
    QTimer m_stall;
};

#endif
