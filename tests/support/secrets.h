#ifndef QUILLON_TESTS_SECRETS_H
#define QUILLON_TESTS_SECRETS_H

#include <string>

// Tokens and passwords a test uses. Every test program (support/qtmain.cpp) watches what
// reaches the log library, Qt's message stream and its own standard output and error, and
// fails at its end when any declared secret appears there; the report names where, never
// the secret itself.
namespace secrets
{
// Declares the text a secret and hands it back:  const std::string token = secret("tk-...");
const std::string& secret(const std::string& text);
void declare(const std::string& text);
// Declared on sight by the fixtures (a "Token" header the fake service received, a token it
// handed out, an FTP password); texts shorter than this are too common to tell apart.
const size_t kMinimumSeen = 8;
void seen(const std::string& text);

// Called by main(): before the tests, and with RUN_ALL_TESTS()'s result at the end.
void startWatching();
int finish(int result);
} // namespace secrets

using secrets::secret;

#endif
