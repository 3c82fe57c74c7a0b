/*
 * Lets a thread sleep until the process is asked to end, then tells it who asked. On Windows the
 * console handler and Raise leave a name in a mutex-guarded global that Wait watches; elsewhere
 * the constructor blocks the signals and Wait collects them with sigwait.
 */
#include "stopsignal.h"

#if defined(_WIN32)
#include <windows.h>

#include <condition_variable>
#include <mutex>
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

namespace devservice
{
#if defined(_WIN32)
namespace
{
std::mutex g_mutex;
std::condition_variable g_asked;
std::string g_strWhat;

void Ask(const char* pszWhat)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The first request keeps its name. An empty string means nobody has asked yet, which is
        // what Wait tests.
        if (g_strWhat.empty())
            g_strWhat = pszWhat;
    }
    g_asked.notify_all();
}

BOOL WINAPI OnConsoleEvent(DWORD nEvent)
{
    Ask(nEvent == CTRL_C_EVENT ? "Ctrl-C" : nEvent == CTRL_BREAK_EVENT ? "Ctrl-Break" : "the console closing");
    // TRUE marks the event as handled; for Ctrl-C the default handler would otherwise end the
    // process at once.
    return TRUE;
}
} // namespace

StopSignal::StopSignal()
{
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

std::string StopSignal::Wait()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_asked.wait(lock, []() { return !g_strWhat.empty(); });
    return g_strWhat;
}

void StopSignal::Raise()
{
    Ask("its own end");
}
#else
namespace
{
sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

StopSignal::StopSignal()
{
    const sigset_t set = StopSignals();
    // New threads inherit this mask. An unblocked SIGTERM would end the process before sigwait
    // could take it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a closed connection then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
}

std::string StopSignal::Wait()
{
    const sigset_t set = StopSignals();
    int nSignal = 0;
    sigwait(&set, &nSignal);
    return nSignal == SIGINT ? "SIGINT" : "SIGTERM";
}

void StopSignal::Raise()
{
    kill(getpid(), SIGTERM);
}
#endif
} // namespace devservice
