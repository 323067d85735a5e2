#pragma once
// Which figures are numbers, and whether a figure got better or worse from one stored day
// to the next. Figures are kept as the texts the sources produced; this is the one place
// that reads them as numbers, for the history charts and the change marks.
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace korvalis::db {

// The six figures in their fixed order (the sub-item index of a list item).
enum class Figure { Tic = 0, PageRank = 1, YandexPages = 2, GooglePages = 3, Alexa = 4, Trust = 5 };
inline constexpr int kFigureCount = 6;

// The figure's column caption in the main list ("тИЦ", "PR", ...).
QString figureCaption(Figure figure);

// The figure's value when its text is a number: digits, optionally grouped by blanks,
// with at most one decimal point or comma, blanks around allowed. "?", "n/a", the empty
// text and anything else is no number; so is 0 for a TIC or a PageRank, which the
// sources give when they could not read one.
std::optional<double> figureValue(Figure figure, QStringView text);

// How a stored figure was obtained, as far as the file knows it.
enum class Obtained {
    Unknown, // stored before the program kept failures: 0 of a TIC or PageRank is no number
    Read,    // read by its rule from a real answer: a 0 is a figure like any other
    Failed,  // not read: no figure at all, whatever its text
};

// The value the marks and the charts compare: figureValue for a day stored before failures
// were kept, none for a failed figure, and any number (0 included) for a read one.
std::optional<double> comparableValue(Figure figure, QStringView text, Obtained obtained);

// The same from the text as the data file keeps it (UTF-8), read in place when it is short
// ASCII, as figures nearly always are.
std::optional<double> comparableValue(Figure figure, QByteArrayView utf8, Obtained obtained);

// A smaller value is better only for the Alexa rank.
bool smallerIsBetter(Figure figure);

enum class Direction { None, Up, Down };

struct Change {
    Direction direction = Direction::None; // of the value, not of the quality
    bool better = false;                   // meaningful only with a direction
    bool operator==(const Change &) const = default;
};

// From the figure of the previous stored day to the one of the day shown. No direction
// when either side is no number or both are equal.
Change figureChange(Figure figure, QStringView previous, QStringView current);
// The same between two values already read (none: no change).
Change valueChange(Figure figure, std::optional<double> previous, std::optional<double> current);

// A number's digits in groups of three for reading ("1230000" gives "1 230 000"); any
// other text comes back unchanged.
QString groupedDigits(const QString &text);

} // namespace korvalis::db
