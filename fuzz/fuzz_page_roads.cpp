// The page counts' roads: a Yandex.XML-compatible service's XML and DataForSEO's JSON
// envelope (the first byte chooses which, and DataForSEO's HTTP status). A figure read is
// digits; anything else is a failure with its reason.
#include "FuzzSupport.h"
#include "collect/sources/PageRoads.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    static constexpr long kStatuses[] = {200, 401, 402, 404, 429, 500};
    const collect::FigureOutcome o = (data[0] & 1)
        ? collect::parseYandexXml(body)
        : collect::parseDataForSeo(kStatuses[(data[0] >> 1) % std::size(kStatuses)], body);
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
