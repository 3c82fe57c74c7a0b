/*
 * Provides one folder of test certificates per process, taken from the environment or filled by a
 * shell script on first use.
 */
#include "testcerts.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace testcerts
{
namespace
{
class Folder
{
public:
    Folder()
    {
        const char* given = std::getenv("QUILLON_TEST_CERTS");
        if (given && *given)
        {
            m_path = given;
            return;
        }
#ifdef _WIN32
        std::fprintf(stderr,
                     "test certificates: set QUILLON_TEST_CERTS to a folder made by make-test-certs.sh\n");
#else
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "quillon-certs-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
        if (ec || !::mkdtemp(&pattern[0]))
        {
            std::fprintf(stderr, "test certificates: no temporary folder\n");
            return;
        }
        m_path = pattern;
        m_made = true;
        const std::string command =
            "sh '" QUILLON_TEST_SUPPORT_DIR "/make-test-certs.sh' '" + m_path + "' >/dev/null";
        if (std::system(command.c_str()) != 0)
        {
            std::fprintf(stderr, "test certificates: %s failed\n", command.c_str());
            // A half-filled folder is not kept, and the cleared path tells callers that there are
            // no certificates.
            std::filesystem::remove_all(m_path, ec);
            m_path.clear();
        }
#endif
    }
    ~Folder()
    {
        std::error_code ec;
        // A folder named by the environment has m_made false and is left alone.
        if (m_made && !m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const
    {
        return m_path;
    }

private:
    std::string m_path;
    bool m_made = false;
};
} // namespace

const std::string& folder()
{
    // Built on the first call, even when threads race for it, and destroyed at normal exit, which
    // removes the folder.
    static const Folder made;
    return made.path();
}

std::string path(const std::string& name)
{
    return folder() + "/" + name;
}
} // namespace testcerts
