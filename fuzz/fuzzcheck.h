#ifndef QUILLON_FUZZ_FUZZCHECK_H
#define QUILLON_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// A broken property is a finding: report it and abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (!(cond))                                                                                         \
        {                                                                                                    \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// A caller buffer of exactly `size` bytes on the heap, so AddressSanitizer sees a write past
// it. Filled twice with different markers, it tells which bytes a call really wrote.
class ProbeBuffer
{
public:
    ProbeBuffer(int size, unsigned char fill)
        : m_bytes(size > 0 ? static_cast<size_t>(size) : 0, fill), m_fill(fill)
    {
    }
    char* data() { return m_bytes.empty() ? nullptr : reinterpret_cast<char*>(m_bytes.data()); }
    size_t size() const { return m_bytes.size(); }
    bool written(size_t i) const { return m_bytes[i] != m_fill; }
    unsigned char at(size_t i) const { return m_bytes[i]; }

private:
    std::vector<unsigned char> m_bytes;
    unsigned char m_fill;
};

// Of two runs of the same call with buffers of different fills: the length of the written
// prefix, or -1 when the written bytes are not one prefix or differ between the runs.
inline long writtenPrefix(const ProbeBuffer& a, const ProbeBuffer& b)
{
    size_t n = 0;
    while (n < a.size() && (a.written(n) || b.written(n)))
        ++n;
    for (size_t i = 0; i < n; ++i)
    {
        if (a.at(i) != b.at(i))
            return -1;
    }
    for (size_t i = n; i < a.size(); ++i)
    {
        if (a.written(i) || b.written(i))
            return -1;
    }
    return static_cast<long>(n);
}

#endif
