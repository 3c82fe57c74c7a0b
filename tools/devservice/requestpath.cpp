/*
 * Cuts a raw request target into decoded path segments and makes a printable form of it for the
 * log. Segments drops the query, splits at literal slashes and only then decodes each piece;
 * ForLog leaves escapes undecoded.
 */
#include "requestpath.h"

namespace devservice
{
namespace
{
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string WithoutQuery(const std::string& strTarget)
{
    const size_t nEnd = strTarget.find_first_of("?#");
    return nEnd == std::string::npos ? strTarget : strTarget.substr(0, nEnd);
}
} // namespace

std::string RequestPath::Decode(const std::string& strText)
{
    std::string strOut;
    strOut.reserve(strText.size());
    for (size_t i = 0; i < strText.size(); ++i)
    {
        // Both digits must exist, so the "%" of a trailing "%4" is copied as it is.
        if (strText[i] == '%' && i + 2 < strText.size())
        {
            const int nHigh = HexValue(strText[i + 1]);
            const int nLow = HexValue(strText[i + 2]);
            if (nHigh >= 0 && nLow >= 0)
            {
                // For "%2F" this is 2 * 16 + 15 = 47, a slash. Output is not scanned again, so
                // "%252F" becomes "%2F".
                strOut += static_cast<char>(nHigh * 16 + nLow);
                i += 2;
                continue;
            }
        }
        strOut += strText[i];
    }
    return strOut;
}

std::vector<std::string> RequestPath::Segments(const std::string& strTarget)
{
    const std::string strPath = WithoutQuery(strTarget);
    std::vector<std::string> segments;
    if (strPath.empty() || strPath[0] != '/')
        return segments;
    size_t nStart = 1;
    while (true)
    {
        const size_t nSlash = strPath.find('/', nStart);
        // Without a further slash, npos as the length takes the rest. "/" alone gives one empty
        // segment.
        segments.push_back(Decode(strPath.substr(nStart, nSlash == std::string::npos ? nSlash : nSlash - nStart)));
        if (nSlash == std::string::npos)
            break;
        nStart = nSlash + 1;
    }
    return segments;
}

std::string RequestPath::ForLog(const std::string& strTarget)
{
    std::string strPath = WithoutQuery(strTarget);
    for (char& c : strPath)
    {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be masked as
        // control bytes.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return strPath;
}
} // namespace devservice
