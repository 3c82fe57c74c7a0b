/*
 * Answers HTTP requests with one kind of endless, false or badly framed response, chosen when the
 * server is built. RawServer runs the constructor's lambda for each connection; it reads one
 * request and passes the request line to Serve, which answers the address probe with an empty list
 * and otherwise switches on m_kind. The endless kinds loop until a send fails, as it does once the
 * client has gone or stop() has shut the socket down. The compressed kinds share one gzip stream,
 * built once per process.
 */
#include "hostileserver.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace
{
const std::string kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=utf-8\r\n";

// Frames the data as one HTTP/1.1 chunk, with its size in hex: 26 bytes get the size line "1a".
// Empty data would give "0" and a blank line, which ends a chunked body, so an endless stream must
// not pass any.
std::string chunk(const std::string& data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// About 64 KiB of rows, each a complete value after a comma.
const std::string& rows()
{
    static const std::string block = []
    {
        std::string s;
        // The size is tested before each row, so the block ends after a whole row, the first to
        // reach 65536 bytes. Ids start again at 0 whenever the block is repeated.
        for (int i = 0; s.size() < 64 * 1024; ++i)
            s += "{\"id\":" + std::to_string(i) + ",\"name\":\"张三\",\"memo\":null},";
        return s;
    }();
    return block;
}

// Sends `first`, then `repeat` in chunks (or plain) until the peer goes away.
void sendForEver(RawServer::Connection& c, const std::string& first, const std::string& repeat, bool bChunked)
{
    if (!c.send(bChunked ? chunk(first) : first))
        return;
    // Framed once before the loop, so each round sends the same bytes without building them again.
    const std::string piece = bChunked ? chunk(repeat) : repeat;
    while (c.send(piece))
    {
    }
}

struct Bomb
{
    std::string start;
    std::string repeat;
};

// With a flush after each MiB the stream is byte-aligned there, and once the window holds
// nothing but 'a', every further MiB compresses to the same bytes.
Bomb makeBomb()
{
    z_stream zs{};
    // MAX_WBITS + 16 selects the gzip wrapper instead of the zlib one. The stream is not ended
    // with Z_FINISH, so no trailer is written and a decoder goes on expecting data.
    if (deflateInit2(&zs, 9, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const std::string text = std::string("{\"code\":0,\"data\":\"") + std::string(1024 * 1024, 'a');
    const std::string more(1024 * 1024, 'a');
    // Each call continues the same z_stream, so a part may refer back to text of the part before
    // it and decodes only in that order.
    auto compress = [&zs](const std::string& in)
    {
        std::string out;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        char buf[65536];
        // A full buffer means deflate may hold more output, so the loop goes on until a call
        // leaves room.
        do
        {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, Z_SYNC_FLUSH);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
        return out;
    };
    Bomb bomb;
    bomb.start = compress(text);
    // The second MiB belongs to the start, so that what is repeated follows a window without the
    // JSON opening. The start decodes to that 18-byte opening and 2 MiB of 'a'.
    bomb.start += compress(more);
    bomb.repeat = compress(more);
    const std::string again = compress(more);
    deflateEnd(&zs);
    if (again != bomb.repeat)
        throw std::runtime_error("the bomb's repeated part is not stable");
    return bomb;
}

const Bomb& bomb()
{
    static const Bomb b = makeBomb();
    return b;
}
} // namespace

const char* const HostileServer::kSoundAnswer = "{\"code\":0,\"data\":[1,2,3]}";

const std::string& HostileServer::BombStart()
{
    return bomb().start;
}

const std::string& HostileServer::BombRepeat()
{
    return bomb().repeat;
}

// m_kind has to be set before m_server, whose constructor starts the thread that may call Serve at
// once. readRequest() comes before requestLine() because it fills it in; an empty request means
// the connection ended before a whole one arrived.
HostileServer::HostileServer(Kind kind)
    : m_kind(kind), m_server(
                        [this](RawServer::Connection& c)
                        {
                            if (c.readRequest().empty())
                                return;
                            Serve(c, c.requestLine());
                        })
{
    bomb(); // made before any client waits for it
}

void HostileServer::Serve(RawServer::Connection& c, const std::string& requestLine)
{
    // Tested before the kind, so a client that asks for its server list first gets past that step
    // and meets the hostile answer afterwards.
    if (requestLine.find("/getserverlist") != std::string::npos)
    {
        c.send(RawServer::answer(200, "[]"));
        return;
    }
    switch (m_kind)
    {
    case GzipBomb:
    {
        // 64 MiB of text a chunk: few large writes, which a loaded machine (and wine's server
        // of every socket call) keeps up with.
        std::string repeats;
        for (int i = 0; i < 64; ++i)
            repeats += BombRepeat();
        c.send(kJsonHead + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n");
        sendForEver(c, BombStart(), repeats, true);
        return;
    }
    case GzipBombWithLength:
    {
        const size_t nLength = 10 * 1024 * 1024;
        c.send(kJsonHead + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(nLength) +
               "\r\n\r\n");
        // Filled past 10485760 bytes and then cut to exactly that, so the claimed length is true
        // although the gzip stream inside has no end.
        std::string body = BombStart();
        while (body.size() < nLength)
            body += BombRepeat();
        body.resize(nLength);
        c.send(body);
        c.hold();
        return;
    }
    case EndlessRows:
        c.send(kJsonHead + "Transfer-Encoding: chunked\r\n\r\n");
        sendForEver(c, "{\"code\":0,\"message\":\"\",\"data\":[", rows(), true);
        return;
    case EndlessWithLength:
        c.send(kJsonHead + "Content-Length: 8000000000\r\n\r\n");
        sendForEver(c, "{\"code\":0,\"data\":[", rows(), false);
        return;
    case ClaimedLength:
        c.send(kJsonHead + "Content-Length: 2000000000\r\n\r\n{\"code\":0,");
        // Keeps the connection open, so the client meets silence and not an early end of the body.
        c.hold();
        return;
    case ErrorCodeFirst:
        c.send(kJsonHead + "Transfer-Encoding: chunked\r\n\r\n");
        sendForEver(c, "{\"code\":1006,\"message\":\"no token\",\"data\":[", rows(), true);
        return;
    case HtmlPage:
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n");
        sendForEver(c, "<!DOCTYPE html><html><body>", std::string(64 * 1024, 'x'), true);
        return;
    case HeaderFlood:
    {
        std::string head = kJsonHead;
        for (int i = 0; i < 500; ++i)
            head += "X-Flood-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
        // 25 bytes, counted correctly below, so that the number of header lines is the only
        // unusual thing.
        const std::string body = kSoundAnswer;
        c.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
               body);
        return;
    }
    case EndlessHeaders:
    {
        // The blank line that would end the header is not sent, so the client does not get as far
        // as a body.
        c.send(kJsonHead);
        std::string lines;
        for (int i = 0; i < 1000; ++i)
            lines += "X-More: " + std::to_string(i) + "\r\n";
        sendForEver(c, lines, lines, false);
        return;
    }
    case EndlessContinue:
    {
        std::string again;
        for (int i = 0; i < 1000; ++i)
            again += "HTTP/1.1 100 Continue\r\n\r\n";
        sendForEver(c, again, again, false);
        return;
    }
    case TwoLengths:
        // The body has 12 bytes, ten of JSON and two spaces, so either length can be met: 10 gives
        // the bare JSON, 12 the same with trailing blanks.
        c.send(kJsonHead + "Content-Length: 10\r\nContent-Length: 12\r\n\r\n{\"code\":0}  ");
        c.hold();
        return;
    case NegativeLength:
        c.send(kJsonHead + "Content-Length: -1\r\nConnection: close\r\n\r\n");
        return;
    case UnparsableLength:
        c.send(kJsonHead + "Content-Length: 12abc\r\nConnection: close\r\n\r\n");
        return;
    }
}
