// Extraction of one source (chosen at build time by KORVALIS_FUZZ_SOURCE, 0..5) from any
// answer, with the bounds the rules give on every figure.
#include "FuzzSupport.h"
#include "collect/Sources.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString answer = fuzz::textFrom(data, size);
    const QString figure = [&] {
        switch (KORVALIS_FUZZ_SOURCE) {
        case 0: return collect::extractTic(answer);
        case 1: return collect::extractPageRank(answer);
        case 2: return collect::extractYandexPages(answer);
        case 3: return collect::extractGooglePages(answer);
        case 4: return collect::extractAlexa(answer);
        default: return collect::extractXtool(answer);
        }
    }();
    switch (KORVALIS_FUZZ_SOURCE) {
    case 0: // no length limit, but never more than the answer, and "0" for an empty one
        if (answer.isEmpty())
            fuzz::check(figure == QStringLiteral("0"), "TIC of an empty answer is not 0");
        else
            fuzz::check(answer.contains(figure) && !figure.contains(u'"'), "TIC figure not a quote-free piece of its answer");
        break;
    case 1:
        fuzz::check(figure.size() == 1, "PageRank figure is not one character");
        fuzz::check(figure != QStringLiteral(" "), "PageRank figure is a space");
        break;
    case 2:
        fuzz::check(figure.size() <= 12, "Yandex figure over 12");
        fuzz::check(figure != QStringLiteral("10"), "Yandex figure 10");
        fuzz::check(!figure.contains(u' '), "Yandex figure with a space");
        break;
    case 3:
        fuzz::check(figure.size() <= 12, "Google figure over 12");
        break;
    default:
        fuzz::check(!figure.isEmpty() && figure.size() <= 12, "Alexa/XTool figure empty or over 12");
        break;
    }
    return 0;
}
