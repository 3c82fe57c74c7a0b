#ifndef QUILLON_CLI_REASONS_H
#define QUILLON_CLI_REASONS_H

#include <QString>
#include <QStringList>

// What the library says about the network and TLS side of a failure, through its
// "quillon.network" logging category: kept to name the cause in the hints, and shown
// on standard error with --verbose.
namespace Reasons
{
// Turns the category on and takes Qt's messages; the library's other debug output is
// dropped unless `showDebug` (QUILLON_DEBUG).
void Listen(bool showDebug);
void SetVerbose(bool verbose);
// The CA file given with --cacert, for the hints.
void SetCaFile(const QString& path);
// A hint line per cause seen since the start, most telling first; empty when the
// library said nothing about the network.
QStringList Hints();
} // namespace Reasons

#endif
