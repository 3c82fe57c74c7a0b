/*
 * Runs an FTP server script as a child process over a temporary directory and gives tests its
 * address as well as direct access to its files. The constructor starts the script, waits for the
 * line that carries the port, and keeps either that port or the reason for the failure, so
 * problem() has to be checked before anything else is used. On Windows both the server and the
 * disk access go through host programs; elsewhere they use QProcess and std::filesystem. What
 * clients sent is read back from a journal file. A second, smaller class only holds a listening
 * socket.
 */
#include "ftpserver.h"

#include "platform.h"
#include "secrets.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

#ifndef QUILLON_TEST_SUPPORT_DIR
#error "QUILLON_TEST_SUPPORT_DIR must name the directory of ftpserver.py"
#endif

const char* const FtpServer::kUser = "quill";
const char* const FtpServer::kPassword = "Pw-7f3kQ9z";
const char* const FtpServer::kReadOnlyUser = "reader";

namespace
{
const char* const kPython = "/usr/bin/python3";
const int kStartMs = 15000;
} // namespace

// Each failure sets m_problem and returns with m_port still 0. Both members exist by then, so the
// destructor can call stop() however far the start got.
FtpServer::FtpServer() : m_dir(new QTemporaryDir), m_process(new QProcess)
{
    // No log line, Qt message or test output may ever show the password.
    secrets::declare(kPassword);
    if (!m_dir->isValid())
    {
        m_problem = "cannot create a temporary directory";
        return;
    }
    fs::create_directories(home());
    // The journal lies beside home, not in it, so names() never lists it and clients do not see it
    // among their files.
    const QString journalPath = m_dir->filePath("journal");
#if defined(_WIN32)
    m_host.reset(new platform::HostProgram);
    m_problem = m_host->start({"ftpserver", platform::hostPath(home()), kUser, kPassword,
                               platform::hostPath(journalPath.toStdString())});
    if (!m_problem.empty())
        return;
    std::string line;
    // rfind with position 0 tests the prefix only: the line has to begin with "PORT ", and the
    // number starts at index 5.
    if (!m_host->readLine(line, kStartMs) || line.rfind("PORT ", 0) != 0)
    {
        m_problem = "FTP server did not start: " + line;
        return;
    }
    m_port = std::atoi(line.c_str() + 5);
    return;
#endif
    // Errors go to a file of their own, which keeps the port line on standard output clean and
    // leaves text to quote when the start fails.
    m_process->setStandardErrorFile(m_dir->filePath("server.err"));
    m_process->start(kPython, QStringList{QStringLiteral(QUILLON_TEST_SUPPORT_DIR "/ftpserver.py"),
                                          QString::fromStdString(home()), kUser, kPassword, journalPath});
    if (!m_process->waitForStarted(kStartMs))
    {
        m_problem = "cannot start " + std::string(kPython) + ": " + m_process->errorString().toStdString();
        return;
    }
    // The script prints its port once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    QByteArray out;
    // The line may arrive in pieces, so output is collected until a line end shows up. Short waits
    // let the loop notice an early exit of the script instead of sitting out the full 15 seconds.
    while (!out.contains('\n') && std::chrono::steady_clock::now() < deadline)
    {
        if (m_process->state() != QProcess::Running)
            break;
        m_process->waitForReadyRead(100);
        out += m_process->readAllStandardOutput();
    }
    if (!out.startsWith("PORT ") || !out.contains('\n'))
    {
        std::ifstream err(m_dir->filePath("server.err").toStdString());
        std::stringstream text;
        text << err.rdbuf();
        m_problem = "FTP server did not start: " + text.str();
        return;
    }
    // For "PORT 40123\n" the line end is at index 10, so mid(5, 5) yields "40123"; trimmed() drops
    // a carriage return if there is one.
    m_port = out.mid(5, out.indexOf('\n') - 5).trimmed().toInt();
    m_pid = m_process->processId();
}

FtpServer::~FtpServer()
{
    stop();
}

void FtpServer::stop()
{
#if defined(_WIN32)
    if (m_host)
        m_host->stop();
#endif
    // Covers a failed start, a second call (the destructor always makes one) and Windows, where
    // m_process is never started.
    if (m_process->state() == QProcess::NotRunning)
        return;
    // The script ends when its input closes.
    m_process->closeWriteChannel();
    // Waits five seconds for a normal exit, then kills the process and waits again, so that the
    // temporary directory is not removed under a running server.
    if (!m_process->waitForFinished(5000))
    {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void FtpServer::kill() const
{
#if defined(_WIN32)
    if (m_host)
        m_host->kill();
#else
    // The check matters: m_pid is 0 until the start has succeeded, and ::kill with pid 0 would
    // signal the test program's own process group.
    if (m_pid > 0)
        ::kill(static_cast<pid_t>(m_pid), SIGKILL);
#endif
}

std::string FtpServer::address(const std::string& path) const
{
    return "ftp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::string FtpServer::addressWithLogin(const std::string& path, const std::string& user,
                                        const std::string& password) const
{
    return "ftp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::string FtpServer::home() const
{
    return m_dir->filePath("home").toStdString();
}

#if defined(_WIN32)
namespace
{
// The helper's words are hex, "-" for none.
std::string hex(const std::string& bytes)
{
    return bytes.empty() ? "-" : QByteArray::fromStdString(bytes).toHex().toStdString();
}

// fromHex skips characters that are not hex digits, so the "-" that stands for nothing decodes to
// an empty string.
std::string unhex(const std::string& text)
{
    return QByteArray::fromHex(QByteArray::fromStdString(text)).toStdString();
}
} // namespace

// Runs one host program per call and returns its decoded answer: a line "31" becomes "1", which
// isFile() and isDir() compare with. A program that cannot start gives an empty string, and a
// missing answer also fails the test.
std::string FtpServer::onDisk(const std::string& op, const std::string& path, const std::string& bytes) const
{
    platform::HostProgram call;
    if (!call.start({"disk", op, platform::hostPath(home()), hex(path), hex(bytes)}).empty())
        return std::string();
    std::string line;
    if (!call.readLine(line, kStartMs))
        ADD_FAILURE() << "the host side did not answer '" << op << "' for " << path;
    return unhex(line);
}

bool FtpServer::isFile(const std::string& path) const
{
    return onDisk("isfile", path) == "1";
}

bool FtpServer::isDir(const std::string& path) const
{
    return onDisk("isdir", path) == "1";
}

std::string FtpServer::read(const std::string& path) const
{
    return onDisk("read", path);
}

void FtpServer::write(const std::string& path, const std::string& bytes) const
{
    onDisk("write", path, bytes);
}

void FtpServer::makeDir(const std::string& path) const
{
    onDisk("mkdir", path);
}

void FtpServer::makeEntries(const std::string& dir, int count) const
{
    // The count travels in the place of the bytes, as decimal text: 12 is sent as hex "3132".
    onDisk("entries", dir, std::to_string(count));
}

std::vector<std::string> FtpServer::names(const std::string& dir) const
{
    std::vector<std::string> result;
    // Names are encoded twice. onDisk() decodes the whole answer, and each line is then decoded by
    // itself, so a name that contains a line end stays in one piece.
    std::istringstream lines(onDisk("names", dir));
    std::string name;
    while (std::getline(lines, name))
        result.push_back(unhex(name));
    return result;
}

#else
bool FtpServer::isFile(const std::string& path) const
{
    return fs::is_regular_file(fs::path(home()) / path);
}

bool FtpServer::isDir(const std::string& path) const
{
    return fs::is_directory(fs::path(home()) / path);
}

std::string FtpServer::read(const std::string& path) const
{
    std::ifstream in(fs::path(home()) / path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void FtpServer::write(const std::string& path, const std::string& bytes) const
{
    const fs::path p = fs::path(home()) / path;
    // Missing parent directories are made first, because ofstream creates only the file. An
    // existing file is replaced.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

void FtpServer::makeDir(const std::string& path) const
{
    fs::create_directories(fs::path(home()) / path);
}

void FtpServer::makeEntries(const std::string& dir, int count) const
{
    const fs::path d = fs::path(home()) / dir;
    fs::create_directories(d);
    for (int i = 0; i < count; ++i)
        std::ofstream(d / ("entry-" + std::to_string(i) + ".txt"));
}

std::vector<std::string> FtpServer::names(const std::string& dir) const
{
    std::vector<std::string> result;
    // With the error code, a directory that cannot be opened yields an empty list instead of an
    // exception.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(home()) / dir, ec))
        result.push_back(e.path().filename().native());
    // The iteration order of a directory is unspecified; sorting lets tests compare whole lists.
    std::sort(result.begin(), result.end());
    return result;
}

#endif

// Reads the file anew on each call, so the result is a snapshot that can grow between calls;
// without a file it is empty.
std::vector<std::string> FtpServer::journal() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_dir->filePath("journal").toStdString(), std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

size_t FtpServer::connections() const
{
    const std::vector<std::string> lines = journal();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), std::string("CONNECT")));
}

SilentServer::SilentServer()
{
    // Has to stay in the body: m_fd is declared before m_port, so as an initializer of m_fd the
    // call would run first and the default 0 would then overwrite the port.
    m_fd = platform::loopbackSocket(m_port, true);
}

SilentServer::~SilentServer()
{
    platform::closeSocket(m_fd);
}

std::string SilentServer::address(const std::string& path) const
{
    return "ftp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}
