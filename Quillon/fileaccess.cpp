#include "fileaccess.h"

// Placeholder until the file transfers land.
CBuffer::CBuffer() : m_data(nullptr), m_nTotalSize(0), m_nPos(0), m_nLast(0) {}
size_t read_data_content(void*, size_t, size_t, void*) { return 0; }
size_t read_data(void*, size_t, size_t, void*) { return 0; }
int64_t FileAccess::GetHttpFileSize(QString, int) { return 0; }
int64_t FileAccess::GetHttpFileContent(QString, char*, int, int) { return 0; }
int FileAccess::UploadFtpFileContent(const char*, int, const char*) { return 1; }
int FileAccess::UploadFtpFile(const char*, const char*) { return 1; }
int FileAccess::CurlUploadFtpFileContent(const char*, const char*, const char*, int, const char*) { return 1; }
int FileAccess::CurlUploadFtpFile(const char*, const char*, const char*, const char*) { return 1; }
int FileAccess::CurlDeleteFtpFile(const char*, const char*, const char*) { return 1; }
QString FileAccess::ToSpecialEncoding(const QString& s) { return s; }
QString FileAccess::FromSpecialEncoding(const QString& s) { return s; }
