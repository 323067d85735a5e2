/*
 * Holds the header texts and parses figures that are plain decimal numbers into doubles, rejecting
 * any other text.
 */
#include "export/HistoryShared.h"

#include <charconv>

namespace korvalis::exporting {

namespace history {
const char *const kHeaders[8] = {"URL, адрес web сайта", "Дата", "тИЦ", "PR", "YA страницы",
                                 "G страницы", "Alexa", "XT траст"};
} // namespace history

std::optional<double> plainNumber(QByteArrayView figure)
{
    const qsizetype n = figure.size();
    qsizetype i = 0;
    int digits = 0;
    while (i < n && figure[i] >= '0' && figure[i] <= '9') {
        ++i;
        ++digits;
    }
    // An empty view stops on digits == 0 before figure[0] is read; "0" passes, "007" does not.
    if (digits == 0 || (figure[0] == '0' && digits > 1))
        return std::nullopt;
    if (i < n) {
        if (figure[i] != '.')
            return std::nullopt;
        ++i;
        int fraction = 0;
        while (i < n && figure[i] >= '0' && figure[i] <= '9') {
            ++i;
            ++fraction;
        }
        // "12." and "4.5x" fail here; "4.5" passes with digits 2.
        if (fraction == 0 || i < n)
            return std::nullopt;
        digits += fraction;
    }
    if (digits > 15)
        return std::nullopt;
    double value = 0;
    // std::from_chars ignores the locale, so '.' is always the decimal point.
    const auto [end, ec] = std::from_chars(figure.data(), figure.data() + n, value);
    if (ec != std::errc() || end != figure.data() + n)
        return std::nullopt;
    return value;
}

} // namespace korvalis::exporting
