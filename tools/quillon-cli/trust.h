#ifndef QUILLON_CLI_TRUST_H
#define QUILLON_CLI_TRUST_H

#include <QString>

// Extra certificate authorities for one run of the client.
namespace Trust
{
// Adds the PEM CA certificates in the file to Qt's default SSL configuration, which every
// request of the library starts from, next to the system's own; verification stays on.
// Throws InputError when the file cannot be read or holds no certificate.
void AddCaFile(const QString& path);
} // namespace Trust

#endif
