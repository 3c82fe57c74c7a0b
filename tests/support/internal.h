#ifndef QUILLON_TESTS_INTERNAL_H
#define QUILLON_TESTS_INTERNAL_H

// For tests that link the internal classes instead of the shared library.
#include "lasterror.h"
#include "platform.h"
#include "vesperapi.h"

#include <QCoreApplication>

#include <string>
#include <utility>

// Loads the stand-in log library as start-up does.
inline void loadTestLog()
{
    CVesperApi::Load(QCoreApplication::applicationDirPath() + "/" + platform::logLibraryFile());
    CVesperApi::DoInitial(QStringLiteral("Quillon"));
}

// The stored code and message, read the way a host reads them.
inline std::pair<int, std::string> storedError()
{
    char buf[4096] = {0};
    int code = 12345;
    if (LastError::GetLastError(buf, sizeof buf - 1, &code) != 0)
        return {code, std::string()};
    return {code, std::string(buf)};
}

#endif
