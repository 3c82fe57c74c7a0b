#ifndef QUILLON_TESTS_FTPSERVER_H
#define QUILLON_TESTS_FTPSERVER_H

#include <memory>
#include <string>
#include <vector>

class QProcess;
class QTemporaryDir;
namespace platform
{
class HostProgram;
}

// A real FTP server (pyftpdlib) on 127.0.0.1, port chosen by the OS, with one user and a
// temporary home that the test reads directly. Stopped by the destructor.
class FtpServer
{
public:
    static const char* const kUser;
    static const char* const kPassword;
    // Logs in with kPassword too, but may not store anything.
    static const char* const kReadOnlyUser;

    FtpServer();
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Empty when the server runs; otherwise why it does not.
    const std::string& problem() const { return m_problem; }
    int port() const { return m_port; }

    // "ftp://127.0.0.1:PORT/" followed by path.
    std::string address(const std::string& path = std::string()) const;
    // The same with "user:password@" in front of the host.
    std::string addressWithLogin(const std::string& path = std::string(), const std::string& user = kUser,
                                 const std::string& password = kPassword) const;

    // The server's home directory and what it holds, paths relative to it.
    std::string home() const;
    bool isFile(const std::string& path) const;
    bool isDir(const std::string& path) const;
    std::string read(const std::string& path) const;
    void write(const std::string& path, const std::string& bytes) const;
    void makeDir(const std::string& path) const;
    // Empty files "entry-0.txt" ... in dir, made on the server's side in one go (under wine
    // each file made from the test program would be a round trip through the wine server).
    void makeEntries(const std::string& dir, int count) const;
    // Entry names of a directory, as raw bytes, sorted.
    std::vector<std::string> names(const std::string& dir = std::string()) const;

    // What the server received: "CONNECT" for each connection, then each command line
    // as sent (the password of PASS masked).
    std::vector<std::string> journal() const;
    size_t connections() const;

    void stop();
    // Ends the server at once, as a crash would; safe from another thread.
    void kill() const;

private:
#if defined(_WIN32)
    // The server runs on the Linux side, and so is its disk read there: names are raw bytes.
    std::string onDisk(const std::string& op, const std::string& path,
                       const std::string& bytes = std::string()) const;
    std::unique_ptr<platform::HostProgram> m_host;
#endif
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    std::string m_problem;
    int m_port = 0;
    // Taken once it runs, so that kill() from another thread touches no QProcess.
    long long m_pid = 0;
};

// Listens on 127.0.0.1 and never accepts: connections complete in the kernel and then
// hear nothing, like a server that has stalled.
class SilentServer
{
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return m_port; }
    std::string address(const std::string& path = std::string()) const;

private:
    int m_fd = -1;
    int m_port = 0;
};

#endif
