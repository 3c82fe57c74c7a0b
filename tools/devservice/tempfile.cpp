#include "tempfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace devservice
{
TempFile::~TempFile()
{
    if (!m_strPath.empty())
        std::remove(m_strPath.c_str());
}

bool TempFile::Create(const std::string& strPrefix, const std::string& strSuffix, std::string& strError)
{
    const char* pszDir = std::getenv("TMPDIR");
    std::string strTemplate = (pszDir && *pszDir) ? pszDir : "/tmp";
    if (strTemplate.back() != '/')
        strTemplate += '/';
    strTemplate += strPrefix + "XXXXXX" + strSuffix;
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
} // namespace devservice
