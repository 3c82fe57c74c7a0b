/*
 * Checks a PEM certificate against the clock and against the host a service listens on, and
 * returns readable warnings about what would make clients refuse it. CertificateWarnings loads the
 * certificate, compares its validity dates with the current time, then asks OpenSSL whether it
 * covers the host. The helpers above it turn dates, addresses and alternative names into text for
 * those messages. No state is kept between calls, and OpenSSL objects that need freeing are held
 * by unique_ptr.
 */
#include "certcheck.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace devservice
{
namespace
{
// The free function is a template argument, so the deleter holds no data and the pointer needs no
// deleter passed at construction.
template <typename T, void (*Free)(T*)> struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

std::string Day(const ASN1_TIME* pTime)
{
    std::tm tm{};
    if (!ASN1_TIME_to_tm(pTime, &tm))
        return "an unreadable date";
    char sz[32];
    std::strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return sz;
}

// Four bytes give dotted decimal and sixteen give eight hex groups without "::" shortening, so ::1
// reads 0:0:0:0:0:0:0:1. Any other length gives an empty text.
std::string IpText(const ASN1_OCTET_STRING* pIp)
{
    const unsigned char* p = ASN1_STRING_get0_data(pIp);
    const int n = ASN1_STRING_length(pIp);
    char sz[64] = "";
    if (n == 4)
        std::snprintf(sz, sizeof sz, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    else if (n == 16)
    {
        std::string s;
        for (int i = 0; i < 16; i += 2)
        {
            char part[8];
            std::snprintf(part, sizeof part, "%s%x", i ? ":" : "", (p[i] << 8) | p[i + 1]);
            s += part;
        }
        return s;
    }
    return sz;
}

// "DNS:localhost IP:127.0.0.1", or the subject's common name when there are none.
std::string Names(X509* pCert)
{
    std::string strNames;
    // The decoded list belongs to the caller, hence NamesPtr. It is null when the certificate has
    // no such extension, which the loop condition allows for.
    NamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(pCert, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i)
    {
        const GENERAL_NAME* pName = sk_GENERAL_NAME_value(names.get(), i);
        std::string strName;
        if (pName->type == GEN_DNS)
            strName = "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(pName->d.dNSName)),
                                           static_cast<size_t>(ASN1_STRING_length(pName->d.dNSName)));
        else if (pName->type == GEN_IPADD)
            strName = "IP:" + IpText(pName->d.iPAddress);
        // Kinds of name other than DNS and IP leave strName empty and are skipped.
        if (!strName.empty())
            strNames += (strNames.empty() ? "" : " ") + strName;
    }
    if (!strNames.empty())
        return strNames;
    char szCn[256] = "";
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(pCert), NID_commonName, szCn, sizeof szCn) > 0)
        return "only the common name " + std::string(szCn);
    return "no host at all";
}

// The any-address: clients reach it by names the service cannot know.
bool IsAnyAddress(const std::string& strHost)
{
    return strHost == "0.0.0.0" || strHost == "::" || strHost == "*";
}

// Looks only at the characters, to choose which OpenSSL check applies. A malformed address such as
// 999.1 counts as an IP address and then fails to match.
bool IsIpAddress(const std::string& strHost)
{
    return strHost.find(':') != std::string::npos ||
           strHost.find_first_not_of("0123456789.") == std::string::npos;
}
} // namespace

// An empty list means that nothing was found to warn about, or that the file could not be opened
// or parsed.
std::vector<std::string> CertificateWarnings(const std::string& strCertFile, const std::string& strHost)
{
    std::vector<std::string> warnings;
    std::FILE* pFile = std::fopen(strCertFile.c_str(), "rb");
    if (!pFile)
        return warnings;
    // Reads the first certificate in the file; any that follow it are not examined.
    X509Ptr cert(PEM_read_X509(pFile, nullptr, nullptr, nullptr));
    std::fclose(pFile);
    if (!cert)
        return warnings;

    const std::string strWhich = "warning: the certificate in " + strCertFile;
    // The comparison is negative for a time in the past, positive for one in the future and 0 on
    // error, so an error adds no warning.
    if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0)
        warnings.push_back(strWhich + " expired on " + Day(X509_get0_notAfter(cert.get())) +
                           "; clients will refuse it");
    if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0)
        warnings.push_back(strWhich + " is not valid before " + Day(X509_get0_notBefore(cert.get())) +
                           "; clients will refuse it until then");
    if (!IsAnyAddress(strHost))
    {
        // Both checks return 1 for a match, 0 for none and a negative value on error, so comparing
        // with 1 counts an error as not covered.
        const bool bCovered = IsIpAddress(strHost)
                                  ? X509_check_ip_asc(cert.get(), strHost.c_str(), 0) == 1
                                  : X509_check_host(cert.get(), strHost.c_str(), strHost.size(), 0, nullptr) == 1;
        if (!bCovered)
            warnings.push_back(strWhich + " does not name " + strHost + " (it names " + Names(cert.get()) +
                               "); clients that connect to " + strHost + " will refuse it");
    }
    return warnings;
}
} // namespace devservice
