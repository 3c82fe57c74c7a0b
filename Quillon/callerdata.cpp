/*
 * Bounds what passes between the host's raw buffers and Qt's types: reads end at a zero byte,
 * writes at the buffer's size.
 */
#include "callerdata.h"

#include <cstring>

QString CallerData::FromUtf8(const char* psz)
{
    return psz ? QString::fromUtf8(psz) : QString();
}

QString CallerData::FromUtf8(const QByteArray& bytes)
{
    // The length cap keeps the scan inside an array that holds no zero byte.
    return QString::fromUtf8(bytes.constData(),
                             static_cast<int>(qstrnlen(bytes.constData(), static_cast<uint>(bytes.size()))));
}

bool CallerData::CopyOut(const QByteArray& bytes, char* pBuffer, int nSize, Fit fit)
{
    const int n = bytes.size();
    // With nSize 10, ten bytes pass under FillsBuffer, but LeavesOneFree takes nine at most.
    if (fit == FillsBuffer ? n > nSize : n >= nSize)
        return false;
    if (n > 0)
        std::memcpy(pBuffer, bytes.constData(), static_cast<size_t>(n));
    return true;
}
