// Taking a request URL apart: whatever the text, an accepted URL gives an authority of
// host characters and a target that starts with "/" and holds no control character and
// no fragment, and the two put back together are the URL without its fragment.
#include "FuzzSupport.h"
#include "collect/HttpClient.h"

#include <cctype>

using namespace korvalis;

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
        fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "control character in the target");
    QByteArray withoutFragment = url.mid(7);
    if (const qsizetype hash = withoutFragment.indexOf('#'); hash >= 0)
        withoutFragment.truncate(hash);
    const QByteArray rebuilt = parts.authority + parts.target;
    fuzz::check(rebuilt == withoutFragment || rebuilt == withoutFragment.left(parts.authority.size()) + "/"
                    + withoutFragment.mid(parts.authority.size()),
                "authority and target do not make up the URL");
    return 0;
}
