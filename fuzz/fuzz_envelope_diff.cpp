// The quick judging of a service answer against Qt's reader: for any bytes, Envelope::Judge
// and Envelope::JudgeQt reach the same verdict with the same fields, and so does the
// judging in pieces (cut at every chance, scanned one by one), by the same path.
#include "envelope.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace
{
bool same(const stEnvelope& a, const stEnvelope& b)
{
    // QString's == treats a null and an empty text alike, as the callers do.
    return a.verdict == b.verdict && a.hasToken == b.hasToken && a.token == b.token && a.hasCode == b.hasCode &&
           a.code == b.code && a.message == b.message;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    Envelope::Path path;
    const stEnvelope quick = Envelope::Judge(body, &path);
    const stEnvelope reference = Envelope::JudgeQt(body);
    if (!same(quick, reference))
    {
        std::fprintf(stderr, "path %d: verdict %d/%d code %d/%d has %d/%d token %d/%d\n", path, quick.verdict,
                     reference.verdict, quick.code, reference.code, quick.hasCode, reference.hasCode, quick.hasToken,
                     reference.hasToken);
    }
    FUZZ_CHECK(same(quick, reference));
    Envelope::Path piecesPath;
    const stEnvelope pieces = Envelope::Judge(body, Envelope::Split{1, 6, false}, &piecesPath);
    FUZZ_CHECK(same(pieces, reference));
    FUZZ_CHECK(piecesPath == path);
    return 0;
}
