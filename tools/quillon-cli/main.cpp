// quillon: a command-line host of the Quillon library.
#include "commands.h"
#include "reasons.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv)
{
#if defined(_WIN32)
    // Bytes go out as they are: a token that a script reads must not end in CR.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillon"));
    Reasons::Listen(!qEnvironmentVariableIsEmpty("QUILLON_DEBUG"));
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
