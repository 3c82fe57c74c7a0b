#ifndef QUILLON_ANSWERLINE_H
#define QUILLON_ANSWERLINE_H

#include <QByteArray>
#include <QString>

#include <vector>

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
    class TokenSearch;

    // Writes the line of a login answer that follows nRoom free bytes in `bytes`, with its
    // token masked as Redaction::MaskToken masks it. Builds the line in `bytes`, which the
    // caller no longer needs. pSearch: what was found of the answer while it arrived, or null.
    static void WriteMasked(int nLevel, const char* pszFormat, QByteArray& bytes, int nRoom,
                            const QString& strToken, bool bKnownPlain = false,
                            TokenSearch* pSearch = nullptr);

    // Whether decoding from UTF-8 gives these very bytes back: valid UTF-8 without a zero
    // byte and without a byte order mark at the start (the decoding drops one there).
    static bool DecodesToItself(const char* p, int n);

private:
    AnswerLine() = delete;
};

// What the masked line of a login answer reads the whole answer for, looked for while the
// answer arrives, in the bytes just read: where the token's key stands, and where the value
// after its first place stands (the token, in most answers). At the end only the last bytes
// are left to read, and the value is compared with the token found by the judge; what is not
// known this way is read for again.
class AnswerLine::TokenSearch
{
public:
    // Bytes received before the first search, and between two.
    static const int kStep = 256 * 1024;

    explicit TokenSearch(int nStep = kStep) : m_nStep(nStep > 0 ? nStep : 1) {}

    // The body received so far: the same array each time, grown (it may have moved). Throws
    // nothing.
    void Received(const QByteArray& body);

private:
    friend class AnswerLine;

    // Searches the bytes of [data, data + n) not yet searched; bLast once the body is whole.
    void Search(const char* data, int n, bool bLast);
    void FindCandidate(const char* data, int n, bool bLast);
    // Whether the places found of the first value are every place of `token`.
    bool KnowsPlacesOf(const QByteArray& token) const;

    const int m_nStep;
    int m_nSearched = 0;     // the body's size at the last search
    bool m_bKeysOff = false; // more keys than are kept, or not the same body
    bool m_bHitsOff = false;
    std::vector<int> m_keys; // where the token's key stands, from the body's start
    int m_nKeysFrom = 0;     // a key starting before here is in m_keys
    enum
    {
        Waiting,
        Found,
        None
    } m_candidateState = Waiting;
    QByteArray m_candidate;
    std::vector<int> m_hits; // the places of m_candidate
    int m_nHitsFrom = 0;
};

#endif
