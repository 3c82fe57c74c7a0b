#ifndef QUILLON_ANSWERLINE_H
#define QUILLON_ANSWERLINE_H

#include <QByteArray>
#include <QString>

// The log lines that carry a whole service answer. Each is the UTF-8 of its format with "%1"
// filled with the answer decoded from UTF-8 (to its first zero byte, bad bytes as U+FFFD).
// For an answer that decodes to itself, those bytes are the format's text before "%1"
// followed by the answer as received: the line is then built where the answer lies, without
// a decoded copy. Any other answer takes the way through text, which gives the same bytes.
class AnswerLine
{
public:
    // Room to keep in front of an answer for its line: the bytes of the format before "%1",
    // when that ends the format and is its only placeholder, and a log library takes lines;
    // 0 otherwise.
    static int Room(const char* pszFormat);
    class Check;

    // Writes the line of the answer that follows nRoom free bytes in `bytes` (nRoom as Room
    // gave it, or 0), then takes the room away: `bytes` holds the answer alone. `pCheck`, when
    // given, was told of the answer while it arrived.
    static void Write(int nLevel, const char* pszFormat, QByteArray& bytes, int nRoom,
                      Check* pCheck = nullptr);
    // Writes the line of a login answer, with its token masked as Redaction::MaskToken masks
    // it. Builds the line in `bytes`, which the caller no longer needs.
    static void WriteMasked(int nLevel, const char* pszFormat, QByteArray& bytes, const QString& strToken,
                            Check* pCheck = nullptr);

    // Whether decoding from UTF-8 gives these very bytes back: valid UTF-8 without a zero
    // byte and without a byte order mark at the start (the decoding drops one there).
    static bool DecodesToItself(const char* p, int n);

private:
    AnswerLine() = delete;
};

// DecodesToItself for an answer while it arrives: told of the answer so far after each read,
// it checks what came while that is still in the cache, and leaves little for the end.
class AnswerLine::Check
{
public:
    // The answer so far: the same bytes each time, grown (they may have moved). Throws nothing.
    void Received(const QByteArray& body);
    // DecodesToItself for the whole answer, which begins with what was received.
    bool Finish(const char* p, int n);

private:
    int m_nChecked = 0;
    bool m_bBad = false;
};

#endif
