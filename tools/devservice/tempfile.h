#ifndef QUILLON_DEVSERVICE_TEMPFILE_H
#define QUILLON_DEVSERVICE_TEMPFILE_H

#include <string>

namespace devservice
{
// A new, empty file of its own in the temporary directory, removed when this object goes.
class TempFile
{
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates "<tmpdir>/<prefix>XXXXXX<suffix>"; false with the reason in strError.
    bool Create(const std::string& strPrefix, const std::string& strSuffix, std::string& strError);
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};
} // namespace devservice

#endif
