// The quick judging of a service answer against Qt's reader: for any bytes, Envelope::Judge
// and Envelope::JudgeQt reach the same verdict with the same fields, and so does the
// judging while the body arrives (in chunks of a size taken from the input), by the same
// path; that a body decodes to itself is said only where it does. What a prefix of the
// body settles holds for the whole: a parse failure, and a top-level "code" where the body
// names "code" only once.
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
    // Said only of bytes that decode to themselves.
    const bool bPlain = !body.contains('\0') && QString::fromUtf8(body).toUtf8() == body;
    FUZZ_CHECK(!quick.knownPlain || bPlain);

    Envelope::Reader reader(1);
    const int nChunk = size > 0 ? 1 + data[0] % 7 : 1;
    QByteArray growing;
    if (size > 1 && (data[1] & 1))
        growing.reserve(body.size());
    for (int at = 0; at < body.size(); at += nChunk)
    {
        growing.append(body.constData() + at, qMin(nChunk, body.size() - at));
        reader.Received(growing);
    }
    Envelope::Path streamedPath;
    const stEnvelope streamed = reader.Finish(growing, 0, &streamedPath);
    FUZZ_CHECK(same(streamed, reference));
    FUZZ_CHECK(streamedPath == path);
    FUZZ_CHECK(streamed.knownPlain == quick.knownPlain);

    const bool bOneCode = body.count("\"code\"") == 1 && !body.contains('\\');
    for (int nCut = 0; nCut <= body.size(); nCut += nChunk * 5)
    {
        stEnvelope settled;
        if (!Envelope::JudgePrefix(body.left(nCut), settled))
            continue;
        if (settled.verdict == stEnvelope::ParseError)
            FUZZ_CHECK(reference.verdict == stEnvelope::ParseError);
        else if (reference.verdict == stEnvelope::Object && bOneCode)
            FUZZ_CHECK(reference.hasCode && reference.code == settled.code);
    }
    return 0;
}
