// Taking a request URL apart: whatever the text, an accepted URL gives an authority of
// host characters and a target that starts with "/" and holds no blank, control character,
// byte outside printable ASCII, fragment or other character a request target may not hold; and the target is the URL's
// rest with exactly those characters percent-encoded.
#include "FuzzSupport.h"
#include "collect/HttpClient.h"

#include <cctype>

using namespace korvalis;

namespace {
bool mayNotStandInTarget(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7f || QByteArrayView("\"<>\\^`{|}").contains(c);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray url(reinterpret_cast<const char *>(data), qsizetype(size));
    const collect::RequestParts parts = collect::splitRequestUrl(url);
    if (parts.authority.isEmpty()) {
        fuzz::check(parts.target.isEmpty(), "refused URL with a target");
        return 0;
    }
    fuzz::check(url.left(7).toLower() == "http://", "accepted a URL that is not http://");
    for (char c : parts.authority)
        fuzz::check(std::isalnum(static_cast<unsigned char>(c)) || QByteArrayView(".-_:[]").contains(c),
                    "odd character in the authority");
    fuzz::check(parts.target.startsWith('/'), "target without a leading /");
    fuzz::check(!parts.target.contains('#'), "fragment in the target");
    for (char c : parts.target)
        fuzz::check(!mayNotStandInTarget(c), "a character the target may not hold");

    QByteArray withoutFragment = url.mid(7);
    if (const qsizetype hash = withoutFragment.indexOf('#'); hash >= 0)
        withoutFragment.truncate(hash);
    fuzz::check(withoutFragment.startsWith(parts.authority), "authority is not the URL's start");
    QByteArray rest = withoutFragment.mid(parts.authority.size());
    if (!rest.startsWith('/'))
        rest.prepend('/');
    // Walk the rest and the target side by side: each character is either itself or, when
    // it may not stand in a target, its %XX.
    static const char hex[] = "0123456789ABCDEF";
    qsizetype t = 0;
    for (char c : rest) {
        if (mayNotStandInTarget(c)) {
            const auto u = static_cast<unsigned char>(c);
            const char encoded[3] = {'%', hex[u >> 4], hex[u & 15]};
            fuzz::check(parts.target.mid(t, 3) == QByteArrayView(encoded, 3), "character not encoded");
            t += 3;
        } else {
            fuzz::check(t < parts.target.size() && parts.target[t] == c, "target differs from the URL");
            ++t;
        }
    }
    fuzz::check(t == parts.target.size(), "target longer than the URL");
    return 0;
}
