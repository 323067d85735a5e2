// The Search API's answer: JSON whose rawData is base64 XML (the first byte chooses whether
// the rest is the whole answer or the XML to wrap). A figure read is digits; anything else
// is a failure with its reason.
#include "FuzzSupport.h"
#include "collect/sources/SourceAnswers.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QByteArray body = (data[0] & 1) ? rest : QByteArray(R"({"rawData":")") + rest.toBase64() + "\"}";
    const collect::FigureOutcome o = collect::parseSearchApi(body);
    if (o.failed()) {
        fuzz::check(o.figure.isEmpty(), "a failure with a figure");
        fuzz::check(!o.detail.isEmpty(), "a failure without a reason");
    } else {
        fuzz::check(!o.figure.isEmpty() && o.figure.size() <= 20, "a figure empty or too long");
        for (QChar c : o.figure)
            fuzz::check(c >= u'0' && c <= u'9', "a figure not of digits");
    }
    return 0;
}
