#ifndef QUILLON_NETACCESS_H
#define QUILLON_NETACCESS_H

#include "namreply.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

class CShownAddress;
class QWidget;

// One blocking HTTP exchange on the caller's thread, waiting in a local event loop.
// Returns false only when nothing was sent (empty address) or the time-out fired;
// both are already recorded in the last-error store and `reply` is left untouched.
//
// Options::AtMost is the most bytes of a 200 answer's body (decoded) the caller can take: the
// exchange ends as soon as an answer is known to be longer, with stNAMReply::overLimit set
// and what arrived of it, at most one byte more, in `bytes`. With a bound, the bodies of
// other answers are read and dropped: no caller reads them.
class NetAccess
{
public:
    static constexpr qint64 kWholeBody = -1; // no bound: every body kept whole
    static constexpr qint64 kNoBody = -2;    // every body read and dropped

    // The host's progress callback, as the host declares it, and the widget it is given.
    using ShowProgress = void (*)(QWidget*);
    struct Progress
    {
        QWidget* widget;
        ShowProgress show;
    };

    // Told of the body so far after each read while the rest is still arriving (the same
    // array each time, grown); must throw nothing.
    using BodyReader = std::function<void(const QByteArray&)>;

    // How one exchange is made, beside its method, address and body.
    struct Options
    {
        Options(const QString& token, int timeout) : strToken(token), nTimeout(timeout) {}

        // False delivers the host's user input while the exchange waits.
        Options& Sync(bool bSyncWait)
        {
            bSync = bSyncWait;
            return *this;
        }
        // Calls show(widget) once, at the first 500 ms tick after two whole seconds, and never
        // after a time-out; waits as Sync(true) does, without room.
        Options& WithProgress(QWidget* widget, ShowProgress show)
        {
            progress = Progress{widget, show};
            bProgress = true;
            return *this;
        }
        Options& Reading(const BodyReader* reader)
        {
            bodyReader = reader;
            return *this;
        }
        Options& AtMost(qint64 nBytes)
        {
            nMostBytes = nBytes;
            return *this;
        }
        // `reply.bytes` begins with that many bytes kept free for the caller (a log line in
        // front of the body, built in place) and the body follows; the room counts neither
        // towards the bound nor as body, and the body reader is told of the body alone.
        // The address as the caller's own lines show it, so that it is made once per call.
        Options& Showing(const CShownAddress& shown)
        {
            pShown = &shown;
            return *this;
        }
        Options& WithRoom(int nBytes)
        {
            nRoom = nBytes > 0 ? nBytes : 0;
            return *this;
        }

        QString strToken; // sent in the "Token" header unless empty
        int nTimeout;     // milliseconds; 0 or less for none
        bool bSync = true;
        bool bProgress = false;
        Progress progress{nullptr, nullptr};
        const BodyReader* bodyReader = nullptr;
        qint64 nMostBytes = kWholeBody;
        int nRoom = 0;
        const CShownAddress* pShown = nullptr;
    };

    // The JSON body is sent compact; an empty object sends no body.
    static bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QJsonObject& params,
                       const Options& options);
    static bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                       const Options& options);

private:
    NetAccess() = delete;
};

#endif
