#pragma once
// One figure's chart in the history window. Qt Charts, and the OpenGL libraries it brings,
// live in a module of their own (korvalis_charts, HistoryChart.cpp) that is loaded with the
// first history window: the main window's first frame needs none of them. The window works
// out what a chart shows; the module only draws it, and so shares no state with the program.
#include <QDate>
#include <QPolygonF>
#include <QString>
#include <vector>

class QWidget;
QT_BEGIN_NAMESPACE
class QChartView;
QT_END_NAMESPACE

namespace korvalis {

// What one chart shows over the range from `from` to `to`.
struct FigurePoints {
    // Runs of numbers between gaps, as (day position, value); a day's position is
    // chartDayPosition's.
    std::vector<QPolygonF> runs;
    // Every drawn point in day order: position, value, stored text and day.
    std::vector<qreal> positions;
    std::vector<qreal> values;
    std::vector<QString> texts;
    std::vector<QDate> days;
    QDate from;
    QDate to;
    double high = 0;    // the highest value, 0 when there is none
    bool whole = true;  // every value a whole number
};

// A day on the time axis: noon UTC, so that the axis, which writes its labels in local
// time, shows the same day in any time zone. Worked out from the day number, as a
// conversion through the time zone for each of thousands of days would cost more than
// the rest of drawing the chart.
inline qreal chartDayPosition(const QDate &day)
{
    constexpr qint64 kMsPerDay = 86'400'000;
    constexpr qint64 kEpoch = 2440588; // 1970-01-01
    return qreal((day.toJulianDay() - kEpoch) * kMsPerDay + kMsPerDay / 2);
}

class FigureChart {
public:
    // The tooltip text of a drawn point.
    using TipText = QString (*)(const QDate &day, const QString &figure);

    // The chart's view, as a widget and as what it is (for whoever links Qt Charts); the
    // chart lives as long as its view.
    virtual QWidget *widget() const = 0;
    virtual QChartView *view() const = 0;
    virtual void setPoints(FigurePoints points) = 0;

protected:
    ~FigureChart() = default;
};

// A chart titled `title` in a view made a child of `parent`; a figure whose smaller value
// is the better one has its value axis upside down. Loads the module on first use; throws
// std::runtime_error when it cannot be loaded.
FigureChart *makeFigureChart(const QString &title, bool reverse, FigureChart::TipText tip, QWidget *parent);

} // namespace korvalis
