// quillon: a command-line host of the Quillon library.
#include "commands.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace
{
// The library writes some answers as Qt debug messages; they would clutter standard error.
void QuietDebug(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillon"));
    if (qEnvironmentVariableIsEmpty("QUILLON_DEBUG"))
        qInstallMessageHandler(&QuietDebug);
    try
    {
        return Commands::Run(QCoreApplication::arguments().mid(1));
    }
    catch (const std::exception& e)
    {
        fprintf(stderr, "quillon: %s\n", e.what());
        return 1;
    }
}
