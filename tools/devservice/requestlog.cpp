/*
 * Builds the complete stamped line first, then writes and flushes it under the lock, so threads
 * sharing a log can't mix their lines.
 */
#include "requestlog.h"

#include <chrono>
#include <ctime>

namespace devservice
{
void RequestLog::Line(const std::string& strText)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The part below one second, which time_t and strftime can't express.
    const long long nMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tmLocal{};
#if defined(_WIN32)
    localtime_s(&tmLocal, &t);
#else
    localtime_r(&t, &tmLocal);
#endif
    char szStamp[40];
    const size_t n = std::strftime(szStamp, sizeof szStamp, "%Y-%m-%d %H:%M:%S", &tmLocal);
    // Continues where strftime stopped; 7 milliseconds are padded to ".007 ".
    std::snprintf(szStamp + n, sizeof szStamp - n, ".%03lld ", nMs);

    const std::string strLine = szStamp + strText + "\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(strLine.data(), 1, strLine.size(), m_pOut);
    std::fflush(m_pOut);
}
} // namespace devservice
