#ifndef QUILLON_TESTS_DEVSERVICE_H
#define QUILLON_TESTS_DEVSERVICE_H

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

// The reference service as the real program, on a loopback port the OS picks, with a
// database of its own; stopped with the object.
class DevService
{
public:
    explicit DevService(const QString& program, const QStringList& extra = {})
    {
        m_process.setProgram(program);
        m_process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                           QStringLiteral("--db"),
                                           m_dir.filePath(QStringLiteral("test.sqlite"))} +
                               extra);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000))
        {
        }
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        const QString prefix = QStringLiteral("listening on ");
        if (line.startsWith(prefix))
            m_url = line.mid(prefix.size()).toStdString();
    }
    ~DevService()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
        {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Empty when the service did not start.
    const std::string& url() const { return m_url; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    std::string m_url;
};

#endif
