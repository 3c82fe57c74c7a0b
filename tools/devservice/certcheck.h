#ifndef QUILLON_DEVSERVICE_CERTCHECK_H
#define QUILLON_DEVSERVICE_CERTCHECK_H

#include <string>
#include <vector>

namespace devservice
{
// What clients will refuse in the certificate the service is about to present: a
// warning line each for a certificate that has expired, is not valid yet, or does not
// name the host the service listens on. Nothing for a file it cannot read (the server
// itself refuses to start then).
std::vector<std::string> CertificateWarnings(const std::string& strCertFile, const std::string& strHost);
} // namespace devservice

#endif
