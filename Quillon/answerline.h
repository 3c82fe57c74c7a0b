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

    // Writes the line of the answer that follows nRoom free bytes in `bytes` (nRoom as Room
    // gave it, or 0). The answer stays where it lies; the room may then hold the line's first
    // bytes. bKnownPlain: the caller knows that the answer decodes to itself (the judge found
    // it so); otherwise that is checked here.
    static void Write(int nLevel, const char* pszFormat, QByteArray& bytes, int nRoom,
                      bool bKnownPlain = false);
    // Writes the line of a login answer that follows nRoom free bytes in `bytes`, with its
    // token masked as Redaction::MaskToken masks it. Builds the line in `bytes`, which the
    // caller no longer needs.
    static void WriteMasked(int nLevel, const char* pszFormat, QByteArray& bytes, int nRoom,
                            const QString& strToken, bool bKnownPlain = false);

    // Whether decoding from UTF-8 gives these very bytes back: valid UTF-8 without a zero
    // byte and without a byte order mark at the start (the decoding drops one there).
    static bool DecodesToItself(const char* p, int n);

private:
    AnswerLine() = delete;
};

#endif
