#ifndef QUILLON_SERVICEFAILURES_H
#define QUILLON_SERVICEFAILURES_H

#include <QString>

#include <vector>

// The failures of the service calls as data: one catalogue row per operation and fault with
// its code and text, and per operation the argument checks in the order they run. An
// operation's failures are its rows; the reference pages list the same rows.
class ServiceFailures
{
public:
    enum Operation
    {
        Any, // the texts the operations share
        Init,
        ServiceList,
        ServiceInfo,
        Channels,
        DatabaseInfo,
        Login,
        Call,
    };

    enum Fault
    {
        UrlEmpty,
        Unbound,
        SeridEmpty,
        ClientTypeEmpty,
        TokenEmpty,
        BufferUnder16,
        BadArguments,
        TokenChars,
        SeridInvalid,
        ClientTypeInvalid,
        Timeout,
        Failed, // the fallback of an exchange that failed; the code is the exchange's
        ParseError,
        NotObject,
        NoCode,
        TooSmall,
    };

    struct stRow
    {
        Operation op;
        Fault fault;
        int nCode; // 0 for Failed: the network error, the service's code or ERV_FAIL
        const char* pszText;
    };

    // The row of op for fault, else the shared one; null when neither exists.
    static const stRow* Find(Operation op, Fault fault);
    static QString Text(Operation op, Fault fault);
    // Records the failure before any exchange (status 200) and returns its code.
    static int Record(Operation op, Fault fault);
    // The answer did not fit: "(size<=length)" in the texts that have room for them.
    static int RecordTooSmall(Operation op, int nSize, qint64 nLength);

    // The argument checks of op, named by the fault each reports, in the order they run.
    static const std::vector<Fault>& ArgumentChecks(Operation op);
    // Every row op can record: its own, and the shared ones its checks use.
    static std::vector<stRow> RowsOf(Operation op);

private:
    ServiceFailures() = delete;
};

#endif
