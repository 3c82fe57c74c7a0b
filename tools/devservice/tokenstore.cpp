#include "tokenstore.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace devservice
{
namespace
{
// How long an expired token is still answered as expired before it counts as unknown;
// keeps the store from growing without bound on a long-running service.
constexpr std::chrono::hours kExpiredMemory(24);
constexpr size_t kTokenBytes = 32;
} // namespace

bool TokenStore::RandomBytes(unsigned char* pOut, size_t nCount)
{
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t nDone = 0;
    while (nDone < nCount)
    {
        const ssize_t n = ::read(fd, pOut + nDone, nCount - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    ::close(fd);
    return nDone == nCount;
}

void TokenStore::Forget(Clock::time_point now)
{
    for (auto it = m_grants.begin(); it != m_grants.end();)
    {
        if (now - it->second.expires > kExpiredMemory)
            it = m_grants.erase(it);
        else
            ++it;
    }
}

bool TokenStore::Issue(const std::string& strSerid, const std::string& strClientType, std::string& strToken)
{
    unsigned char bytes[kTokenBytes];
    if (!RandomBytes(bytes, sizeof bytes))
        return false;
    static const char kHex[] = "0123456789abcdef";
    strToken.clear();
    for (unsigned char b : bytes)
    {
        strToken += kHex[b >> 4];
        strToken += kHex[b & 0x0f];
    }
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    Forget(now);
    m_grants[strToken] = Grant{strSerid, strClientType, now + m_ttl};
    return true;
}

TokenStore::Check TokenStore::Verify(const std::string& strToken, const std::string& strSerid,
                                     const std::string& strClientType) const
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_grants.find(strToken);
    if (it == m_grants.end() || it->second.serid != strSerid)
        return Check::Unknown;
    if (!strClientType.empty() && it->second.clientType != strClientType)
        return Check::OtherClientType;
    if (now >= it->second.expires)
        return Check::Expired;
    return Check::Valid;
}
} // namespace devservice
