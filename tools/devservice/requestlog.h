#ifndef QUILLON_DEVSERVICE_REQUESTLOG_H
#define QUILLON_DEVSERVICE_REQUESTLOG_H

#include <cstdio>
#include <mutex>
#include <string>

namespace devservice
{
// Whole lines to standard error, one writer at a time, each prefixed with the local time.
// Callers never hand it a token or a request body.
class RequestLog
{
public:
    explicit RequestLog(std::FILE* pOut = stderr) : m_pOut(pOut) {}

    void Line(const std::string& strText);

private:
    std::FILE* m_pOut;
    std::mutex m_mutex;
};
} // namespace devservice

#endif
