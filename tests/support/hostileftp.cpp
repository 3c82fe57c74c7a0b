/*
 * Plays a scripted FTP dialogue that goes wrong in one chosen way and records what the client did.
 * The control listener runs converse() for a connection, which either floods or drips a greeting,
 * or answers commands one by one. For the behaviours that allow uploads, a data listener collects
 * the bytes and signals the control dialogue through m_gotData. The scripts and the test's getters
 * share the counters and texts under m_mutex, which is never held while sending or waiting.
 */
#include "hostileftp.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace
{
// The PASV reply in converse() spells out the last number of this address itself, so both have to
// change together.
const char* const kElsewhere = "127.0.0.2";

// "user quill" gives "USER"; a line without a space is taken whole, since find() then returns
// npos. The unsigned char parameter keeps toupper() defined for bytes above 127.
std::string verbOf(const std::string& line)
{
    std::string verb = line.substr(0, line.find(' '));
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
    return verb;
}

// Appends whole pieces until the size is reached, so a chunk ends at a line end and may run over:
// the 59-byte greeting line is repeated 1111 times, giving 65549 bytes for 65536. The piece must
// not be empty, or the loop would not end.
std::string repeated(const std::string& piece, size_t bytes)
{
    std::string s;
    while (s.size() < bytes)
        s += piece;
    return s;
}
} // namespace

HostileFtpServer::HostileFtpServer(Behaviour behaviour) : m_behaviour(behaviour)
{
    try
    {
        if (behaviour == PassiveElsewhere || behaviour == QuitUnanswered || behaviour == HomeDirectory)
        {
            // The listener elsewhere takes the same port on the other address, which another
            // program may hold there.
            for (int attempt = 0; attempt < 20 && !m_data; ++attempt)
            {
                // Each attempt makes a new data listener and then tries its port on the other
                // address. If that throws, this listener is dropped and the next attempt begins;
                // m_data is set only once both are in place, which also ends the loop.
                std::unique_ptr<RawServer> data(new RawServer(
                    [this](RawServer::Connection& c)
                    {
                        // Reads without the lock, so the getters stay responsive during an upload.
                        // The flag is set together with the bytes, so stored() is complete before
                        // the client can see the 226 reply.
                        const std::string bytes = c.readToEnd();
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_stored += bytes;
                        m_gotData = true;
                    }));
                try
                {
                    if (behaviour == PassiveElsewhere)
                        m_elsewhere.reset(new RawServer([](RawServer::Connection& c) { c.hold(); }, kElsewhere,
                                                        data->port()));
                    m_data = std::move(data);
                }
                catch (const std::runtime_error&)
                {
                }
            }
            if (!m_data)
                throw std::runtime_error(std::string("cannot listen on ") + kElsewhere);
        }
        // Started last, because a client may connect at once and PASV needs m_data.
        m_control.reset(new RawServer([this](RawServer::Connection& c) { converse(c); }));
    }
    catch (const std::runtime_error& e)
    {
        m_problem = e.what();
    }
}

HostileFtpServer::~HostileFtpServer()
{
    // The control dialogue goes first, as it reads the port of m_data.
    m_control.reset();
    m_elsewhere.reset();
    m_data.reset();
}

std::string HostileFtpServer::address(const std::string& path, const std::string& userInfo) const
{
    return "ftp://" + userInfo + "127.0.0.1:" + std::to_string(m_control ? m_control->port() : 0) + "/" + path;
}

std::vector<std::string> HostileFtpServer::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::string HostileFtpServer::stored() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stored;
}

size_t HostileFtpServer::elsewhereConnections() const
{
    // The second listener exists for PassiveElsewhere alone; other behaviours report 0.
    return m_elsewhere ? m_elsewhere->connections() : 0;
}

size_t HostileFtpServer::bytesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

bool HostileFtpServer::sendCounted(RawServer::Connection& c, const std::string& bytes)
{
    // Sends before locking, so a client that stops reading cannot block bytesSent(). Only
    // successful sends count: "220 " and two chunks of 65536 make 131076.
    if (!c.send(bytes))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent += bytes.size();
    return true;
}

void HostileFtpServer::flood(RawServer::Connection& c, const std::string& start, const std::string& chunk)
{
    if (!sendCounted(c, start))
        return;
    // Until the client gives up and closes, or the server stops.
    while (sendCounted(c, chunk))
    {
    }
}

void HostileFtpServer::converse(RawServer::Connection& c)
{
    switch (m_behaviour)
    {
    case EndlessGreetingLine:
        return flood(c, "220 ", std::string(65536, 'a'));
    case EndlessMultiLineGreeting:
        return flood(c, "", repeated("220-Welcome, and welcome again, to this endless greeting.\r\n", 65536));
    case GreetingByteBySecond:
    {
        // 1004 bytes without a line end, one per second, last almost 17 minutes, so a timeout that
        // restarts with each byte would not end the wait soon.
        const std::string line = "220 " + std::string(1000, 'z');
        for (size_t i = 0; i < line.size() && sendCounted(c, line.substr(i, 1)) && c.idle(1000); ++i)
        {
        }
        return;
    }
    case EndlessReplyToPass:
    case PassiveElsewhere:
    case QuitUnanswered:
    case HomeDirectory:
        break;
    }

    if (!sendCounted(c, "220 Ready.\r\n"))
        return;
    std::string line;
    while (c.readLine(line))
    {
        {
            // Recorded before the reply goes out, so a client that has its answer finds the
            // command in commands(). The block releases the mutex before sendCounted(), which
            // locks it again and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(line);
        }
        // The order of the tests below counts: the special cases of PASS and QUIT stand before the
        // plain ones. Only the verb ignores case; the missing file is recognised by the exact line
        // "DELE missing.txt".
        const std::string verb = verbOf(line);
        std::string reply;
        if (verb == "USER")
            reply = "331 Password required.\r\n";
        else if (verb == "PASS" && m_behaviour == EndlessReplyToPass)
            return flood(c, "", repeated("230-You are logged in, and there is more to say about it.\r\n", 65536));
        else if (verb == "PASS")
            reply = "230 Logged in.\r\n";
        else if (verb == "PWD")
            reply = m_behaviour == HomeDirectory ? "257 \"/home/quill\" is the current directory.\r\n"
                                                 : "257 \"/\" is the current directory.\r\n";
        else if (verb == "TYPE")
            reply = "200 Type set.\r\n";
        else if (verb == "ALLO")
            reply = "202 No storage allocation necessary.\r\n";
        else if (verb == "HELP")
            reply = "214 USER PASS PWD TYPE PASV ALLO STOR QUIT\r\n";
        else if (verb == "CWD")
            reply = "250 Directory changed.\r\n";
        else if (verb == "DELE")
            reply = line == "DELE missing.txt" ? "550 No such file.\r\n" : "250 Deleted.\r\n";
        else if (verb == "PASV")
        {
            // The port is sent as two bytes: 40123 becomes "156,187", as 156 * 256 + 187 = 40123.
            // Both listeners share the port, so only the address differs.
            const int port = m_data->port();
            reply = std::string("227 Entering Passive Mode (127,0,0,") +
                    (m_behaviour == PassiveElsewhere ? "2," : "1,") + std::to_string(port >> 8) + "," +
                    std::to_string(port & 255) + ").\r\n";
        }
        else if (verb == "STOR")
        {
            {
                // The data comes only after the 150 reply.
                std::lock_guard<std::mutex> lock(m_mutex);
                // A flag left over from an earlier upload would bring the 226 reply before the new
                // data had arrived.
                m_gotData = false;
            }
            if (!sendCounted(c, "150 Opening data connection.\r\n"))
                return;
            bool got = false;
            // Up to 200 waits of 50 ms. The flag rises only when the data connection has ended, so
            // an upload still running after ten seconds gets 425, as does one sent to the other
            // address.
            for (int waited = 0; waited < 10000 && !got; waited += 50)
            {
                if (!c.idle(50))
                    return;
                std::lock_guard<std::mutex> lock(m_mutex);
                got = m_gotData;
            }
            reply = got ? "226 Transfer complete.\r\n" : "425 No data connection.\r\n";
        }
        else if (verb == "QUIT" && m_behaviour == QuitUnanswered)
        {
            // Keeps the connection open without a reply, so the client has to give up by itself;
            // the QUIT is already recorded.
            c.hold();
            return;
        }
        else if (verb == "QUIT")
        {
            sendCounted(c, "221 Goodbye.\r\n");
            return;
        }
        else
            // EPSV among them: the client has to use PASV.
            reply = "502 Command not implemented.\r\n";
        if (!sendCounted(c, reply))
            return;
    }
}
