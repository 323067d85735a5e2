// ReplaceAll against a plain reference: left to right, non-overlapping, case-sensitive,
// the replacement never searched again, an empty pattern changes nothing.
#include "FuzzSupport.h"
#include "collect/TextOps.h"

using namespace korvalis;

namespace {
// The reference scans once, left to right: at each place it either takes a whole match, writes the
// replacement and jumps past it, or copies one character; "aaa" with "aa" to "b" gives "ba".
QString reference(const QString &text, const QString &pattern, const QString &replacement)
{
    // An empty pattern would match at every place without moving i, so the loop would never end.
    if (pattern.isEmpty())
        return text;
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        // mid stops at the text's end, so a tail shorter than the pattern never compares equal.
        if (QStringView(text).mid(i, pattern.size()) == pattern) {
            out += replacement;
            i += pattern.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<QByteArray> parts = fuzz::split(data, size, 3);
    auto text = [](const QByteArray &b) {
        return fuzz::textFrom(reinterpret_cast<const std::uint8_t *>(b.constData()), std::size_t(b.size()));
    };
    const QString t = text(parts[0]), p = text(parts[1]), r = text(parts[2]);
    // The three pieces serve as text, pattern and replacement, in that order.
    fuzz::check(collect::ReplaceAll(t, p, r) == reference(t, p, r), "ReplaceAll differs from the reference");
    return 0;
}
