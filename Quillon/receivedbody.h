#ifndef QUILLON_RECEIVEDBODY_H
#define QUILLON_RECEIVEDBODY_H

#include <QByteArray>

#include <memory>

class QIODevice;

// What an exchange keeps of an answer's body, taken from the reply while it arrives: at
// most one byte more than the caller can take, and decoded here when the service sent it
// compressed, so that neither a claimed length nor a compression ratio decides how much
// memory the host spends. Runs in the exchange's slots: throws nothing.
class ReceivedBody
{
public:
    enum State
    {
        Reading,
        Over,   // longer than the caller can take: the rest is left unread
        Corrupt // compressed, and not decodable
    };

    // nMost: the most bytes (after decoding) the caller can take; below 0 for no bound.
    // nRoom: bytes kept free in front of the body for the caller, not counted as body.
    explicit ReceivedBody(qint64 nMost, int nRoom = 0);
    ~ReceivedBody();
    ReceivedBody(const ReceivedBody&) = delete;
    ReceivedBody& operator=(const ReceivedBody&) = delete;

    // The answer's headers: whether its body is kept (else read and dropped), whether it
    // comes gzip or deflate encoded, and its announced length (below 0 when none).
    void Start(bool bKeep, bool bEncoded, qint64 nAnnounced);
    // Takes what the reply holds now; false once the state is no longer Reading.
    bool Take(QIODevice* pReply);

    State state() const { return m_state; }
    // The room and the body so far: the same array each time, grown (it may have moved).
    const QByteArray& bytes() const { return m_bytes; }
    // The body alone, a view of bytes() until the next Take.
    QByteArray body() const;
    // What was read from the reply, before decoding.
    qint64 rawBytes() const { return m_nRaw; }
    bool decoded() const { return static_cast<bool>(m_inflater); }

private:
    struct Inflater;

    bool Decode(const char* data, qint64 n);
    // Makes room for up to nWanted more bytes within the bound: how many there are.
    qint64 Room(qint64 nWanted);
    qint64 BodySize() const { return m_bytes.size() - m_nRoom; }

    const bool m_bBounded;
    const int m_nRoom;
    const qint64 m_nMost;
    bool m_bKeep = true;
    qint64 m_nAnnounced = -1;
    State m_state = Reading;
    QByteArray m_bytes;
    QByteArray m_raw; // a read of the reply, when it is not kept as it is
    qint64 m_nRaw = 0;
    std::unique_ptr<Inflater> m_inflater;
};

#endif
