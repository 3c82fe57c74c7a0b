#ifndef QUILLON_MESSAGES_H
#define QUILLON_MESSAGES_H

#include "vesperapi.h"

#include <QString>

// Each unit keeps its texts in one table: an enumeration Msg and a switch Text(Msg) that
// returns UTF-8 literals, both in the unit's anonymous namespace. These helpers reach the
// unit's table through the type of the text they are given.

template <typename M> QString Message(M m)
{
    return QString::fromUtf8(Text(m));
}

template <typename M> void LogMessage(int nLevel, M m)
{
    CVesperApi::Log(nLevel, [m]() { return Message(m); });
}

template <typename M> void LogMessage(int nLevel, M m, const QString& strArg)
{
    CVesperApi::Log(nLevel, [&]() { return Message(m).arg(strArg); });
}

#endif
