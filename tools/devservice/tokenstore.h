#ifndef QUILLON_DEVSERVICE_TOKENSTORE_H
#define QUILLON_DEVSERVICE_TOKENSTORE_H

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace devservice
{
// Login tokens: random, bound to one service and one client type, valid for a fixed
// lifetime counted from the login.
class TokenStore
{
public:
    enum class Check
    {
        Valid,
        Unknown,         // never issued, issued for another service, or long forgotten
        OtherClientType, // issued for this service but another client type
        Expired
    };

    explicit TokenStore(std::chrono::seconds ttl) : m_ttl(ttl) {}

    // False when the system's random source cannot be read.
    bool Issue(const std::string& strSerid, const std::string& strClientType, std::string& strToken);
    // An empty strClientType accepts a token of any client type of the service.
    Check Verify(const std::string& strToken, const std::string& strSerid, const std::string& strClientType) const;
    std::chrono::seconds Ttl() const { return m_ttl; }

private:
    using Clock = std::chrono::steady_clock;
    struct Grant
    {
        std::string serid;
        std::string clientType;
        Clock::time_point expires;
    };

    static bool RandomBytes(unsigned char* pOut, size_t nCount);
    void Forget(Clock::time_point now);

    const std::chrono::seconds m_ttl;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Grant> m_grants;
};
} // namespace devservice

#endif
