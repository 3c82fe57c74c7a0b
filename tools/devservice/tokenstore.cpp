#include "tokenstore.h"

#include <openssl/rand.h>

#include <climits>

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
    // OpenSSL's generator, seeded from the system's source on Linux and on Windows alike.
    return nCount <= static_cast<size_t>(INT_MAX) && RAND_bytes(pOut, static_cast<int>(nCount)) == 1;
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
