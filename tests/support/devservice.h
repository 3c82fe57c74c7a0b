#ifndef QUILLON_TESTS_DEVSERVICE_H
#define QUILLON_TESTS_DEVSERVICE_H

#include "platform.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

// The reference service as the real program, on a loopback port the OS picks, with a
// database of its own; stopped with the object. Under wine the runner's helper starts the
// Linux program (the program argument is not used there).
class DevService
{
public:
    explicit DevService(const QString& program, const QStringList& extra = {})
    {
#if defined(_WIN32)
        (void)program;
        std::vector<std::string> command{
            "devservice", "--listen", "127.0.0.1:0", "--db",
            platform::hostPath(m_dir.filePath(QStringLiteral("test.sqlite")).toStdString())};
        for (const QString& e : extra)
        {
            // Paths on a drive are named as the Linux side sees them.
            const bool drivePath = e.size() > 2 && e[1] == QLatin1Char(':');
            command.push_back(drivePath ? platform::hostPath(e.toStdString()) : e.toStdString());
        }
        std::string text;
        if (m_host.start(command).empty())
            m_host.readLine(text, 10000);
        const QString line = QString::fromStdString(text).trimmed();
#else
        m_process.setProgram(program);
        m_process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                           QStringLiteral("--db"),
                                           m_dir.filePath(QStringLiteral("test.sqlite"))} +
                               extra);
        m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr.log")));
        m_process.start();
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000))
        {
        }
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
#endif
        const QString prefix = QStringLiteral("listening on ");
        if (line.startsWith(prefix))
            m_url = line.mid(prefix.size()).toStdString();
    }
    ~DevService()
    {
#if defined(_WIN32)
        m_host.stop();
#endif
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
        {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Empty when the service did not start.
    const std::string& url() const
    {
        return m_url;
    }
    // What the service wrote to standard error so far; stops it first when `stop`, so that
    // every line is there. Always empty under wine, where the runner's helper keeps it.
    std::string log(bool stop = false)
    {
        if (stop)
        {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
        QFile file(m_dir.filePath(QStringLiteral("stderr.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
#if defined(_WIN32)
    platform::HostProgram m_host;
#endif
    std::string m_url;
};

#endif
