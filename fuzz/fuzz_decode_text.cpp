// The text form: any Content-Type against any body. The decoded text is always valid
// UTF-16, and without a charset anywhere it is the bytes one for one.
#include "FuzzSupport.h"
#include "collect/HttpClient.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<QByteArray> parts = fuzz::split(data, size, 2);
    const QByteArray &contentType = parts[0];
    const QByteArray &body = parts[1];
    const QString text = collect::decodeTextForm(body, contentType);
    fuzz::check(fuzz::validUtf16(text), "text form gave an unpaired surrogate");
    if (!contentType.toLower().contains("charset") && !body.toLower().contains("charset"))
        fuzz::check(text == QString::fromLatin1(body), "no charset named, yet not byte for byte");
    return 0;
}
