// The judging of a service answer: arbitrary bytes in, one stable verdict out.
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
    return a.verdict == b.verdict && a.hasToken == b.hasToken && a.token == b.token &&
           a.hasCode == b.hasCode && a.code == b.code && a.message == b.message;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const stEnvelope first = Envelope::Judge(body);

    // Nothing but the body decides: a second look, and a deep copy, judge the same.
    FUZZ_CHECK(same(first, Envelope::Judge(body)));
    const QByteArray copy(body.constData(), body.size());
    FUZZ_CHECK(same(first, Envelope::Judge(copy)));

    // Bytes that are not UTF-8 become U+FFFD before parsing, so the repaired body is judged
    // alike; unless it starts with a byte-order mark, which decoding drops once more.
    const QByteArray repaired = QString::fromUtf8(body).toUtf8();
    if (!repaired.startsWith("\xEF\xBB\xBF"))
    {
        FUZZ_CHECK(same(first, Envelope::Judge(repaired)));
    }

    // Only an object carries members; a missing member reads as its default.
    if (first.verdict != stEnvelope::Object)
    {
        FUZZ_CHECK(!first.hasToken && !first.hasCode);
    }
    if (!first.hasCode)
    {
        FUZZ_CHECK(first.code == 0);
    }
    if (!first.hasToken)
    {
        FUZZ_CHECK(first.token.isEmpty());
    }
    // The message is read only for a refusal.
    if (first.code == 0)
    {
        FUZZ_CHECK(first.message.isEmpty());
    }
    // An object is never judged from a body without its opening brace.
    if (first.verdict == stEnvelope::Object)
    {
        FUZZ_CHECK(body.contains('{'));
    }
    return 0;
}
