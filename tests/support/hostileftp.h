#ifndef QUILLON_TESTS_HOSTILEFTP_H
#define QUILLON_TESTS_HOSTILEFTP_H

#include "rawserver.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// An FTP server on 127.0.0.1 that behaves as a hostile or broken one would, in one way
// chosen at the start. It takes any login, and deletes any file but "missing.txt".
class HostileFtpServer
{
public:
    enum Behaviour
    {
        // A normal dialogue, but the PASV reply names 127.0.0.2 (where a second listener
        // on the same port counts who comes) instead of the server's own address.
        PassiveElsewhere,
        // "220 " and then bytes without a line end, as fast as the client reads.
        EndlessGreetingLine,
        // "220-" lines without a last line.
        EndlessMultiLineGreeting,
        // A normal greeting; USER is answered with 331, PASS with "230-" lines without end.
        EndlessReplyToPass,
        // A greeting line that never ends, one byte a second.
        GreetingByteBySecond,
        // A normal dialogue, but QUIT is never answered.
        QuitUnanswered,
        // Not hostile: a normal dialogue in which PWD names "/home/quill", as servers do that
        // log their users in to their home directories.
        HomeDirectory,
    };

    explicit HostileFtpServer(Behaviour behaviour);
    ~HostileFtpServer();
    HostileFtpServer(const HostileFtpServer&) = delete;
    HostileFtpServer& operator=(const HostileFtpServer&) = delete;

    // Empty when the server runs; otherwise why it does not.
    const std::string& problem() const { return m_problem; }
    // "ftp://" + userInfo (with its "@") + "127.0.0.1:PORT/" + path.
    std::string address(const std::string& path, const std::string& userInfo = std::string()) const;

    // The command lines of the control connections, in order.
    std::vector<std::string> commands() const;
    // What arrived on the passive data connection at the server's own address.
    std::string stored() const;
    // Connections that reached the address named in the PASV reply.
    size_t elsewhereConnections() const;
    // Bytes of replies sent; a flood counts here.
    size_t bytesSent() const;

private:
    void converse(RawServer::Connection& c);
    void flood(RawServer::Connection& c, const std::string& start, const std::string& chunk);
    bool sendCounted(RawServer::Connection& c, const std::string& bytes);

    Behaviour m_behaviour;
    std::string m_problem;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::string m_stored;
    bool m_gotData = false;
    size_t m_sent = 0;
    // Declared last: their scripts use the members above until they are stopped.
    std::unique_ptr<RawServer> m_data;
    std::unique_ptr<RawServer> m_elsewhere;
    std::unique_ptr<RawServer> m_control;
};

#endif
