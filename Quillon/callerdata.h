#ifndef QUILLON_CALLERDATA_H
#define QUILLON_CALLERDATA_H

#include <QByteArray>
#include <QString>

// The host's side of every call: its text arguments decoded, its results copied into the
// buffers it lends. Nothing is ever terminated: the host's buffer holds the bytes alone.
class CallerData
{
public:
    // How much of the host's buffer the bytes may take.
    enum Fit
    {
        FillsBuffer,   // every byte of the buffer may be used (the last-error message)
        LeavesOneFree, // at least one byte must stay unused (every other answer)
    };

    // NUL-terminated UTF-8; a null pointer gives a null string.
    static QString FromUtf8(const char* psz);
    // UTF-8 up to the first zero byte, as the host reads its buffer: Qt 5's reading of a
    // byte array, which Qt 6 no longer stops there.
    static QString FromUtf8(const QByteArray& bytes);
    // Copies the bytes when they fit by the rule; false, with nothing written, when not.
    static bool CopyOut(const QByteArray& bytes, char* pBuffer, int nSize, Fit fit);

private:
    CallerData() = delete;
};

#endif
