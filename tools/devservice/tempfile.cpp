/*
 * Reserves an empty file under a fresh name and deletes it on destruction. Create closes the file
 * at once and keeps just its path, for others to open. m_strPath is set on success alone, so a
 * non-empty path tells the destructor there is something to remove.
 */
#include "tempfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(_WIN32)
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace devservice
{
#if defined(_WIN32)
TempFile::~TempFile()
{
    // The error_code overload reports failure without a filesystem exception, which must not leave
    // a destructor.
    std::error_code ec;
    if (!m_strPath.empty())
        std::filesystem::remove(std::filesystem::u8path(m_strPath), ec);
}

bool TempFile::Create(const std::string& strPrefix, const std::string& strSuffix, std::string& strError)
{
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    // Only a name already taken leads to another round. If the directory lookup failed, the loop
    // is skipped and ec supplies the message.
    for (int nTry = 0; !ec && nTry < 100; ++nTry)
    {
        unsigned char bytes[4];
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            break;
        // Eight hex digits and the NUL fit easily: bytes 0a ff 00 1c give "0aff001c".
        char szName[16];
        std::snprintf(szName, sizeof szName, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
        const std::filesystem::path path = dir / std::filesystem::u8path(strPrefix + szName + strSuffix);
        // Created exclusively, so that nobody else's file is ever reused.
        const int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0)
        {
            _close(fd);
            m_strPath = path.u8string();
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    strError = "cannot create a temporary file in " + dir.u8string() + ": " +
               (ec ? ec.message() : std::string(std::strerror(errno)));
    return false;
}
#else
TempFile::~TempFile()
{
    if (!m_strPath.empty())
        std::remove(m_strPath.c_str());
}

bool TempFile::Create(const std::string& strPrefix, const std::string& strSuffix, std::string& strError)
{
    const char* pszDir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also guarantees that back() has a character to look
    // at.
    std::string strTemplate = (pszDir && *pszDir) ? pszDir : "/tmp";
    if (strTemplate.back() != '/')
        strTemplate += '/';
    // The X's must stand directly before the suffix, because mkstemps finds them by the suffix
    // length it is given.
    strTemplate += strPrefix + "XXXXXX" + strSuffix;
    // mkstemps writes the chosen letters over the X's, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> name(strTemplate.begin(), strTemplate.end());
    name.push_back('\0');
    // mkstemps creates the file exclusively, so nobody else's file is ever reused.
    const int fd = mkstemps(name.data(), static_cast<int>(strSuffix.size()));
    if (fd < 0)
    {
        strError = "cannot create a temporary file from " + strTemplate + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    m_strPath = name.data();
    return true;
}
#endif
} // namespace devservice
