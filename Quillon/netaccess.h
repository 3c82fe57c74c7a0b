#ifndef QUILLON_NETACCESS_H
#define QUILLON_NETACCESS_H

#include "namreply.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

class QWidget;

// One blocking HTTP exchange on the caller's thread, waiting in a local event loop.
// Returns false only when nothing was sent (empty address) or the time-out fired;
// both are already recorded in the last-error store and `reply` is left untouched.
//
// nMostBytes is the most bytes of a 200 answer's body (decoded) the caller can take: the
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

    static bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QJsonObject& params,
                       const QString& token, int timeout, bool sync, qint64 nMostBytes = kWholeBody,
                       const BodyReader* bodyReader = nullptr);

    // With nRoom, `reply.bytes` begins with that many bytes kept free for the caller (a log
    // line in front of the body, built in place) and the body follows; the room counts
    // neither towards the bound nor as body, and the body reader is told of the body alone.
    static bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                       const QString& token, int timeout, bool sync, const BodyReader* bodyReader = nullptr,
                       qint64 nMostBytes = kWholeBody, int nRoom = 0);
    // Progress form: calls showprogress(progress) once, at the first 500 ms tick after
    // two whole seconds, and never after a time-out.
    static bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                       const QString& token, int timeout, QWidget* progress, ShowProgress showprogress,
                       const BodyReader* bodyReader = nullptr, qint64 nMostBytes = kWholeBody);

private:
    NetAccess() = delete;

    static bool Exchange(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                         const QString& token, int timeout, bool sync, const Progress* progress,
                         const BodyReader* bodyReader, qint64 nMostBytes, int nRoom);
};

#endif
