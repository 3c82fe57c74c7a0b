// The last-error store with arbitrary messages, codes and buffer sizes.
#include "fuzzcheck.h"
#include "lasterror.h"

#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int nError =
        in.PickValueInArray<int>({0, 1, -2, -3, -5, -101, 1001, 1002, 1003, 1008, 1016, 1017, 42}) +
        (in.ConsumeBool() ? 0 : in.ConsumeIntegral<int>() % 7);
    const int statusCode = in.ConsumeIntegral<int>();
    const bool withDefault = in.ConsumeBool();
    const bool nullCode = in.ConsumeProbability<float>() < 0.05f;
    const int nLen = in.ConsumeIntegralInRange<int>(-8, 512);
    const std::string strDefault = in.ConsumeRandomLengthString(64);
    const std::string strMessage = in.ConsumeRemainingBytesAsString();

    const QString message = QString::fromUtf8(strMessage.data(), static_cast<int>(strMessage.size()));
    const QString fallback =
        withDefault ? QString::fromUtf8(strDefault.data(), static_cast<int>(strDefault.size())) : QString();
    FUZZ_CHECK(LastError::SetErrorInfo(message, nError, fallback, statusCode) == nError);
    // Without a fallback the text is kept as given; with one, only the service's codes translate.
    QString stored = fallback;
    if (fallback.isEmpty() || nError == 1002 || nError == 1008)
        stored = message;
    else if (nError >= 1001 && nError <= 1016)
        stored = LastError::GetErrorMsg(message, nError, fallback);
    const QByteArray expected = stored.toUtf8();

    ProbeBuffer a(nLen, 0xAA);
    ProbeBuffer b(nLen, 0x55);
    int codeA = 0x5A5A5A5A;
    int codeB = 0x5A5A5A5A;
    const int ra = LastError::GetLastError(a.data(), nLen, nullCode ? nullptr : &codeA);
    const int rb = LastError::GetLastError(b.data(), nLen, nullCode ? nullptr : &codeB);
    FUZZ_CHECK(ra == rb);
    const long n = writtenPrefix(a, b);
    FUZZ_CHECK(n >= 0);

    const bool fits = !expected.isEmpty() && !nullCode && expected.size() <= nLen;
    if (!fits)
    {
        // Refused: neither the buffer nor the code is touched.
        FUZZ_CHECK(ra == 1);
        FUZZ_CHECK(n == 0);
        FUZZ_CHECK(codeA == 0x5A5A5A5A && codeB == 0x5A5A5A5A);
        return 0;
    }
    FUZZ_CHECK(ra == 0);
    FUZZ_CHECK(codeA == nError && codeB == nError);
    // Exactly the message, no terminator; a message of nLen bytes fills the buffer.
    FUZZ_CHECK(n == expected.size());
    FUZZ_CHECK(QByteArray(a.data(), static_cast<int>(n)) == expected);
    return 0;
}
