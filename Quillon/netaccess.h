#ifndef QUILLON_NETACCESS_H
#define QUILLON_NETACCESS_H

#include "publicdef.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

// One blocking HTTP exchange on the caller's thread, waiting in a local event loop.
// Returns false only when nothing was sent (empty address) or the time-out fired;
// both are already recorded in the last-error store and `reply` is left untouched.
class NetAccess
{
public:
    // The host's progress callback and the widget it is given.
    struct Progress
    {
        QWidget* widget;
        FunShowProgress show;
    };

    // Told of the body so far after each read while the rest is still arriving (the same
    // array each time, grown); must throw nothing.
    using BodyReader = std::function<void(const QByteArray&)>;

    static bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QJsonObject& params,
                       const QString& token, int timeout, bool sync, const BodyReader* bodyReader = nullptr);

    // With nRoom, `reply.bytes` begins with that many bytes kept free for the caller (a log
    // line in front of the body, built in place) and the body follows; the body reader is
    // told of the body alone.
    static bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                       const QString& token, int timeout, bool sync, const BodyReader* bodyReader = nullptr,
                       int nRoom = 0);
    // Progress form: calls showprogress(progress) once, at the first 500 ms tick after
    // two whole seconds, and never after a time-out.
    static bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                       const QString& token, int timeout, QWidget* progress, FunShowProgress showprogress,
                       const BodyReader* bodyReader = nullptr);

private:
    NetAccess() = delete;

    static bool Exchange(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& params,
                         const QString& token, int timeout, bool sync, const Progress* progress,
                         const BodyReader* bodyReader, int nRoom);
};

#endif
