// The byte form: lines joined again with CR LF after each, a NUL ends the text, and the
// result is valid UTF-16 whatever the bytes.
#include "FuzzSupport.h"
#include "collect/HttpClient.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = collect::decodeByteForm(body);
    fuzz::check(fuzz::validUtf16(text), "byte form gave an unpaired surrogate");
    fuzz::check(!text.contains(QChar(0)), "byte form kept a NUL");
    fuzz::check(text.isEmpty() || text.endsWith(QStringLiteral("\r\n")), "byte form text without a final CR LF");
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r')
            fuzz::check(i + 1 < text.size() && text[i + 1] == u'\n', "lone CR in the byte form");
        if (text[i] == u'\n')
            fuzz::check(i > 0 && text[i - 1] == u'\r', "lone LF in the byte form");
    }
    return 0;
}
