/*
 * Reads the figure texts the sources stored as numbers and compares two readings. parseNumber does
 * the reading for every entry point; figureValue adds the rule that a 0 TIC or PageRank is unread;
 * comparableValue picks none, the plain reading or figureValue by how the figure was obtained;
 * valueChange turns two readings into a direction and whether it is better, inverted for Alexa.
 * groupedDigits only formats a plain number for display.
 */
#include "db/FigureChange.h"

#include <iterator>

namespace korvalis::db {

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Blanks that may stand between groups of digits: space, no-break space, thin spaces.
bool isGroupBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\u00A0' || u == u'\u2009' || u == u'\u202F';
}

bool isDecimalMark(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char(',');
}

// Runs once per figure in a refill with marks, so it reads the text in place: no copy,
// no pattern.
std::optional<double> parseNumber(QStringView text)
{
    // Blanks at both ends are trimmed first; a text that is empty or all blank is no number.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
    if (begin == end)
        return std::nullopt;

    double whole = 0;
    double fraction = 0;
    double scale = 1;
    bool digits = false;
    bool inFraction = false;
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text.at(i);
        if (isDigit(c)) {
            const int d = c.unicode() - u'0';
            if (inFraction) {
                // Each fraction digit weighs a tenth of the one before it: "3,25" gives 3 + 0.2 +
                // 0.05.
                scale /= 10;
                fraction += d * scale;
            } else {
                whole = whole * 10 + d;
            }
            digits = true;
        } else if (isGroupBlank(c) && !inFraction && i > begin && i + 1 < end && isDigit(text.at(i - 1))
                   && isDigit(text.at(i + 1))) {
            // A blank is skipped only with a digit on each side in the whole part, so "1 230"
            // reads 1230, while a doubled blank or a blank after the decimal mark ends in no
            // number.
            continue; // "1 230 000"
        } else if (isDecimalMark(c) && !inFraction && i > begin && i + 1 < end && isDigit(text.at(i - 1))
                   && isDigit(text.at(i + 1))) {
            // One mark between two digits starts the fraction; a second mark, or one at either end
            // as in ".5" or "5.", makes the text no number.
            inFraction = true;
        } else {
            // Any other character fails the whole text, signs included: "-3" and "12%" are no
            // number.
            return std::nullopt;
        }
    }
    if (!digits)
        return std::nullopt;
    return whole + fraction;
}

} // namespace

QString figureCaption(Figure figure)
{
    static const char *const captions[kFigureCount] = {"тИЦ", "PR", "YA страницы", "G страницы", "Alexa", "XT траст"};
    const int k = int(figure);
    // A figure outside the six gives an empty caption.
    return k >= 0 && k < kFigureCount ? QString::fromUtf8(captions[k]) : QString();
}

std::optional<double> figureValue(Figure figure, QStringView text)
{
    const std::optional<double> value = parseNumber(text);
    // Any text reading 0, "0,0" as well, counts as unread for these two figures.
    if (value && *value == 0 && (figure == Figure::Tic || figure == Figure::PageRank))
        return std::nullopt; // not read
    return value;
}

std::optional<double> comparableValue(Figure figure, QStringView text, Obtained obtained)
{
    switch (obtained) {
    case Obtained::Failed:
        return std::nullopt;
    case Obtained::Read:
        // A read figure skips figureValue, so a 0 TIC or PageRank counts as a real value here.
        return parseNumber(text);
    case Obtained::Unknown:
        break;
    }
    return figureValue(figure, text);
}

std::optional<double> comparableValue(Figure figure, QByteArrayView utf8, Obtained obtained)
{
    char16_t buffer[32];
    // Short text of plain ASCII bytes is widened into the stack buffer one byte per code unit and
    // read without allocating; a text over 32 bytes, or one holding a byte of 0x80 or above such
    // as a no-break space, goes through a QString instead.
    if (utf8.size() <= qsizetype(std::size(buffer))) {
        qsizetype i = 0;
        for (; i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80; ++i)
            buffer[i] = char16_t(utf8[i]);
        if (i == utf8.size())
            return comparableValue(figure, QStringView(buffer, i), obtained);
    }
    return comparableValue(figure, QStringView(QString::fromUtf8(utf8)), obtained);
}

bool smallerIsBetter(Figure figure)
{
    return figure == Figure::Alexa;
}

Change figureChange(Figure figure, QStringView previous, QStringView current)
{
    const std::optional<double> before = figureValue(figure, previous);
    // An unreadable earlier figure gives no change without reading the current one.
    if (!before)
        return {};
    return valueChange(figure, before, figureValue(figure, current));
}

Change valueChange(Figure figure, std::optional<double> before, std::optional<double> now)
{
    if (!before || !now || *now == *before)
        return {};
    const bool up = *now > *before;
    // Better is the direction XOR smallerIsBetter: an Alexa rank from 500 to 400 is Down and
    // better, a TIC from 10 to 20 is Up and better.
    return Change{up ? Direction::Up : Direction::Down, up != smallerIsBetter(figure)};
}

QString groupedDigits(const QString &text)
{
    qsizetype digitsEnd = 0;
    while (digitsEnd < text.size() && isDigit(text.at(digitsEnd)))
        ++digitsEnd;
    if (digitsEnd == 0)
        return text;
    // Only a plain number is regrouped: digits, then nothing or a decimal mark and digits.
    if (digitsEnd < text.size()) {
        // A trailing mark as in "123." or any other character after the digits leaves the text as
        // it was.
        if (!isDecimalMark(text.at(digitsEnd)) || digitsEnd + 1 == text.size())
            return text;
        for (qsizetype i = digitsEnd + 1; i < text.size(); ++i)
            if (!isDigit(text.at(i)))
                return text;
    }
    QString out;
    out.reserve(text.size() + digitsEnd / 3);
    for (qsizetype i = 0; i < digitsEnd; ++i) {
        // A blank goes before each digit whose count of digits still to come is a multiple of
        // three: with 7 digits that is before positions 1 and 4, giving "1 230 000"; a fraction
        // such as ",5" is appended unchanged.
        if (i > 0 && (digitsEnd - i) % 3 == 0)
            out.append(QLatin1Char(' '));
        out.append(text.at(i));
    }
    out.append(QStringView(text).mid(digitsEnd));
    return out;
}

} // namespace korvalis::db
