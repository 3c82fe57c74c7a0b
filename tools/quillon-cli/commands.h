#ifndef QUILLON_CLI_COMMANDS_H
#define QUILLON_CLI_COMMANDS_H

#include <QStringList>

// The subcommands, one per family of the library's exports.
class Commands
{
public:
    // Runs the subcommand named first in `args`; the result is the exit status.
    static int Run(const QStringList& given);

private:
    static QString Overview();
};

#endif
