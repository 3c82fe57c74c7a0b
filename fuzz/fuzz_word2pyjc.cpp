// Pinyin initials with arbitrary bytes and buffer sizes: never a byte past the size,
// nothing written on failure, a result strictly shorter than the buffer.
#include "fuzzcheck.h"
#include "word2pyjc.h"

#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
bool isInitial(QChar ch)
{
    return ch >= QLatin1Char('A') && ch <= QLatin1Char('Z') && ch != QLatin1Char('I') &&
           ch != QLatin1Char('V');
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool nullWord = in.ConsumeProbability<float>() < 0.02f;
    const bool nullBuffer = in.ConsumeProbability<float>() < 0.02f;
    // Mostly small and near the result's length, sometimes zero or negative.
    const int nsize = in.ConsumeIntegralInRange<int>(-16, 4096);
    const std::string word = in.ConsumeRemainingBytesAsString();

    ProbeBuffer a(nsize, 0xAA);
    ProbeBuffer b(nsize, 0x55);
    // The text ends at its first zero byte, as a C string does.
    const char* pszWord = nullWord ? nullptr : word.c_str();
    const int ra = CWord2Pyjc::Word2Pyjc(pszWord, nullBuffer ? nullptr : a.data(), nsize);
    const int rb = CWord2Pyjc::Word2Pyjc(pszWord, nullBuffer ? nullptr : b.data(), nsize);
    FUZZ_CHECK(ra == rb);
    FUZZ_CHECK(ra == 0 || ra == 1);

    const long n = writtenPrefix(a, b);
    FUZZ_CHECK(n >= 0);
    if (ra != 0)
    {
        FUZZ_CHECK(n == 0);
        return 0;
    }
    FUZZ_CHECK(!nullWord && !nullBuffer && nsize > 8);
    FUZZ_CHECK(n < nsize);

    // One letter or the code unit itself for every code unit of the text.
    const QString text = QString::fromUtf8(word.c_str());
    const QString result = QString::fromUtf8(a.data(), static_cast<int>(n));
    FUZZ_CHECK(result.toUtf8() == QByteArray(a.data(), static_cast<int>(n)));
    FUZZ_CHECK(result.size() == text.size());
    for (int i = 0; i < text.size(); ++i)
    {
        const ushort u = text.at(i).unicode();
        if (u >= 0x4E00 && u <= 0x9FA5)
            FUZZ_CHECK(isInitial(result.at(i)));
        else
            FUZZ_CHECK(result.at(i) == text.at(i));
    }
    return 0;
}
