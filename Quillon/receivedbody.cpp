#include "receivedbody.h"

#include <QIODevice>

#include <zlib.h>

#include <climits>

namespace
{
// The most a QByteArray holds, with room for its terminating zero byte.
const qint64 kMaxBytes = INT_MAX - 64;
// Without a bound, an announced length is trusted this far when reserving.
const qint64 kClaimReserve = 64 * 1024 * 1024;
// The first block of a body that grows without an announced length.
const qint64 kFirstBlock = 64 * 1024;
// Compressed bytes kept for a second try as raw deflate while nothing has been decoded; a
// stream that has decoded to nothing after more than this is not tried again.
const int kRetryBytes = 64 * 1024;
} // namespace

// Decodes gzip, zlib and raw deflate streams as Qt's own decoding does: the kind found from
// the first bytes, raw deflate tried when they are neither, and whatever follows the end of
// the stream ignored.
struct ReceivedBody::Inflater
{
    Inflater() { bReady = inflateInit2(&stream, MAX_WBITS + 32) == Z_OK; }
    ~Inflater() { inflateEnd(&stream); }

    bool TryRawDeflate()
    {
        inflateEnd(&stream);
        stream = z_stream();
        bTriedRaw = true;
        bReady = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
        return bReady;
    }

    z_stream stream{};
    bool bReady = false;
    bool bTriedRaw = false;
    bool bEnded = false;
    bool bDecoded = false; // some output came
    QByteArray firstBytes; // the input until the first output, for the raw deflate try
};

ReceivedBody::ReceivedBody(qint64 nMost, int nRoom)
    : m_bBounded(nMost >= 0), m_nRoom(qMax(nRoom, 0)),
      m_nMost(nMost < 0 || nMost > kMaxBytes - 1 - m_nRoom ? kMaxBytes - 1 - m_nRoom : nMost)
{
    if (m_nRoom > 0)
        m_bytes.resize(m_nRoom);
}

ReceivedBody::~ReceivedBody() = default;

QByteArray ReceivedBody::body() const
{
    if (m_nRoom == 0)
        return m_bytes;
    return QByteArray::fromRawData(m_bytes.constData() + m_nRoom, static_cast<int>(BodySize()));
}

void ReceivedBody::Start(bool bKeep, bool bEncoded, qint64 nAnnounced)
{
    m_bKeep = bKeep;
    m_nAnnounced = nAnnounced;
    if (bKeep && bEncoded && !m_inflater)
        m_inflater.reset(new Inflater);
}

bool ReceivedBody::Take(QIODevice* pReply)
{
    try
    {
        if (m_state != Reading)
            return false;
        const qint64 nAvailable = pReply->bytesAvailable();
        if (nAvailable <= 0)
            return true;
        // One byte more than is buffered: only a read that empties the reply's buffer tells
        // its network thread that it may read on.
        const qint64 nAsk = qMin<qint64>(nAvailable + 1, kMaxBytes);
        if (m_bKeep && !m_inflater)
        {
            if (BodySize() == 0 && m_nAnnounced >= nAvailable)
            {
                // Never more than the caller can take, whatever the service claims.
                const qint64 nClaim = qMin(m_nAnnounced + 1, m_nMost + 1);
                m_bytes.reserve(m_nRoom + static_cast<int>(m_bBounded ? nClaim : qMin(nClaim, kClaimReserve)));
            }
            const int nOld = m_bytes.size();
            const qint64 nRoom = Room(nAsk);
            m_bytes.resize(nOld + static_cast<int>(nRoom));
            const qint64 nRead = pReply->read(m_bytes.data() + nOld, nRoom);
            m_bytes.resize(nOld + static_cast<int>(qMax<qint64>(nRead, 0)));
            m_nRaw += qMax<qint64>(nRead, 0);
            if (BodySize() > m_nMost)
                m_state = Over;
            return m_state == Reading;
        }
        m_raw.resize(static_cast<int>(nAsk));
        const qint64 nRead = pReply->read(m_raw.data(), nAsk);
        if (nRead <= 0)
            return true;
        m_nRaw += nRead;
        return !m_bKeep || Decode(m_raw.constData(), nRead);
    }
    catch (...)
    {
        return false;
    }
}

qint64 ReceivedBody::Room(qint64 nWanted)
{
    const qint64 nSize = BodySize();
    const qint64 nLimit = m_nMost + 1; // the byte past the bound shows that it was passed
    const qint64 nNeed = qMin(nSize + nWanted, nLimit);
    if (m_nRoom + nNeed > m_bytes.capacity())
        m_bytes.reserve(m_nRoom + static_cast<int>(qMin(qMax(qMax(nNeed, 2 * nSize), kFirstBlock), nLimit)));
    return nNeed - nSize;
}

bool ReceivedBody::Decode(const char* data, qint64 n)
{
    Inflater& inflater = *m_inflater;
    if (inflater.bEnded)
        return true;
    if (!inflater.bReady)
    {
        m_state = Corrupt;
        return false;
    }
    if (!inflater.bTriedRaw && !inflater.bDecoded)
        inflater.firstBytes.append(data, static_cast<int>(n));
    z_stream& zs = inflater.stream;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(n);
    while (zs.avail_in > 0)
    {
        const int nOld = m_bytes.size();
        const qint64 nRoom = Room(qMax<qint64>(qint64(zs.avail_in) * 4, kFirstBlock));
        if (nRoom <= 0)
        {
            m_state = Over;
            return false;
        }
        m_bytes.resize(nOld + static_cast<int>(nRoom));
        zs.next_out = reinterpret_cast<Bytef*>(m_bytes.data() + nOld);
        zs.avail_out = static_cast<uInt>(nRoom);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        const qint64 nMade = nRoom - zs.avail_out;
        m_bytes.resize(nOld + static_cast<int>(nMade));
        if (nMade > 0)
            inflater.bDecoded = true;
        if (ret == Z_DATA_ERROR && !inflater.bDecoded && !inflater.bTriedRaw &&
            !inflater.firstBytes.isEmpty())
        {
            // Neither gzip nor zlib: everything so far once more, as raw deflate.
            if (!inflater.TryRawDeflate())
            {
                m_state = Corrupt;
                return false;
            }
            zs.next_in = reinterpret_cast<Bytef*>(inflater.firstBytes.data());
            zs.avail_in = static_cast<uInt>(inflater.firstBytes.size());
            continue;
        }
        if (ret == Z_STREAM_END)
        {
            inflater.bEnded = true;
            break;
        }
        if (ret != Z_OK)
        {
            m_state = Corrupt;
            return false;
        }
        if (BodySize() > m_nMost)
        {
            m_state = Over;
            return false;
        }
    }
    if (inflater.bDecoded || inflater.firstBytes.size() > kRetryBytes)
    {
        // Decoding has begun, or has found nothing for too long to be tried again.
        if (!inflater.bDecoded)
            inflater.bTriedRaw = true;
        inflater.firstBytes.clear();
        inflater.firstBytes.squeeze();
    }
    if (BodySize() > m_nMost)
        m_state = Over;
    return m_state == Reading;
}
