#include "curleventloop.h"

#include "curlftptransfer.h"

#include <QElapsedTimer>
#include <QEventLoop>

namespace
{
// libcurl is given its turn this often; a turn ends after kTurnMs at most, so that the
// host's events wait no longer than that.
const int kTickMs = 5;
const int kTurnMs = 20;
} // namespace

CurlEventLoop::CurlEventLoop(int nStallMs) : m_pMulti(CurlFtpTransfer::CurlStarted() ? curl_multi_init() : nullptr)
{
    // libcurl is driven by turns, not by its socket and timer callbacks: in some states of
    // an FTP transfer it asks for neither, and its own waits rely on waking up regularly.
    m_tick.setTimerType(Qt::PreciseTimer);
    m_tick.setInterval(kTickMs);
    QObject::connect(&m_tick, &QTimer::timeout, [this]() { Drive(); });
    if (nStallMs > 0)
    {
        m_stall.setSingleShot(true);
        m_stall.setInterval(nStallMs);
        QObject::connect(&m_stall, &QTimer::timeout,
                         [this]()
                         {
                             m_bStalled = true;
                             if (m_pLoop)
                                 m_pLoop->quit();
                         });
        m_stall.start();
    }
}

CurlEventLoop::~CurlEventLoop()
{
    if (m_pMulti)
        curl_multi_cleanup(m_pMulti);
}

CurlEventLoop::Outcome CurlEventLoop::Run(CURL* handle, CURLcode& res)
{
    if (m_bStalled)
        return Stalled;
    if (!m_pMulti || curl_multi_add_handle(m_pMulti, handle) != CURLM_OK)
        return NotStarted;
    m_pHandle = handle;
    m_bDone = false;
    QEventLoop eventLoop;
    m_pLoop = &eventLoop;
    m_tick.start();
    eventLoop.exec(QEventLoop::AllEvents);
    m_tick.stop();
    m_pLoop = nullptr;
    // Known only while the handle is still attached; a transfer cut short closes its
    // connection, and a closed socket's number may soon belong to someone else.
    m_openSocket = m_bDone ? CurlFtpTransfer::FtpControlConnection(handle) : CURL_SOCKET_BAD;
    curl_multi_remove_handle(m_pMulti, handle);
    m_pHandle = nullptr;
    if (!m_bDone)
        return Stalled;
    res = m_res;
    return Finished;
}

void CurlEventLoop::Progress()
{
    if (m_stall.isActive())
        m_stall.start();
}

void CurlEventLoop::Drive()
{
    if (!m_pHandle || m_bDone)
        return;
    QElapsedTimer turn;
    turn.start();
    int ready = 0;
    do
    {
        int running = 0;
        curl_multi_perform(m_pMulti, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_pMulti, &left))
        {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_pHandle)
            {
                m_res = msg->data.result;
                m_bDone = true;
            }
        }
        if (m_bDone)
        {
            m_pLoop->quit();
            return;
        }
        // Without waiting: whether a socket can go on at once.
        ready = 0;
        curl_multi_wait(m_pMulti, nullptr, 0, 0, &ready);
    } while (ready > 0 && turn.elapsed() < kTurnMs);
}
