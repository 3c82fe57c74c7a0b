#ifndef QUILLON_LASTERROR_H
#define QUILLON_LASTERROR_H

#include "messages.h"

#include <QString>

#include <mutex>

// Process-wide record of the most recent failure: a code and the message the host reads.
// Calls from any thread; the pair is always written and read as one under its lock.
class LastError
{
public:
    static int SetErrorInfo(const QString& strerror, int nError, const QString& strDefault, int statusCode);
    static QString GetErrorMsg(const QString& strerror, int nError, const QString& strDefault);
    // The first line SetErrorInfo writes, for a failure that reports through the log only.
    static void LogErrorInfo(const QString& strerror, int nError, int statusCode);
    static int GetLastError(char* pErro, int nLen, int* nErrorCode);

private:
    LastError() = delete;

    static std::mutex sm_mutex;
    static int m_nerror;
    static QString m_strerror;
};

// A failure found before any exchange: no fallback, status 200.
template <typename M> int RecordFailure(M m, int nCode)
{
    return LastError::SetErrorInfo(Message(m), nCode, QString(), 200);
}

#endif
