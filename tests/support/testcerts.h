#ifndef QUILLON_TESTS_TESTCERTS_H
#define QUILLON_TESTS_TESTCERTS_H

#include <string>

// The certificates of the TLS tests (see make-test-certs.sh for what each one is): made
// with fresh keys into a temporary folder once per test program and removed at its end,
// or read from the folder that QUILLON_TEST_CERTS names, made beforehand where the
// openssl program is missing.
namespace testcerts
{
// The folder, or "" when the certificates could not be made (the reason went to stderr).
const std::string& folder();
// folder() + "/" + name, e.g. path("ca.pem").
std::string path(const std::string& name);
} // namespace testcerts

#endif
