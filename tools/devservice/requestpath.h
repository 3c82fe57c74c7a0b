#ifndef QUILLON_DEVSERVICE_REQUESTPATH_H
#define QUILLON_DEVSERVICE_REQUESTPATH_H

#include <string>
#include <vector>

namespace devservice
{
// The path of a request target, split into percent-decoded segments.
class RequestPath
{
public:
    // "/demo/info/" gives {"demo", "info", ""}; a target that does not start with "/" gives {}.
    // Each segment is decoded on its own, so "%2F" stays inside its segment.
    static std::vector<std::string> Segments(const std::string& strTarget);
    // Decodes %XX escapes; a malformed escape is kept as it is. "+" stays "+".
    static std::string Decode(const std::string& strText);
    // The target without its query, with control bytes replaced, fit for a log line.
    static std::string ForLog(const std::string& strTarget);
};
} // namespace devservice

#endif
