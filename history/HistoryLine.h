#pragma once
// One figure's line in a history chart, with gaps: each run of days whose figure is a
// number is drawn as a line of its own, a lone day as a dot. Qt Charts' own line series
// cannot break a line, and one series per run costs a graphics item, a domain and a
// stroked outline each: with a service that fails now and then, hundreds per chart.
// This item draws every run on the chart's plot area, placed by the chart's axes.
#include <QGraphicsItem>
#include <QPolygonF>
#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
class QDateTimeAxis;
class QValueAxis;
QT_END_NAMESPACE

namespace korvalis {

class HistoryLine : public QGraphicsItem {
public:
    HistoryLine(QChart *chart, QDateTimeAxis *x, QValueAxis *y);

    // Runs of points in the axes' values (x: milliseconds since the epoch), oldest first.
    void setRuns(std::vector<QPolygonF> runs, bool dotEveryPoint);
    const std::vector<QPolygonF> &runs() const { return m_runs; }

    // A value's place in the chart, by the axes' ranges and direction.
    QPointF positionOf(const QPointF &value) const;
    // The x value (milliseconds) at a place in the chart.
    qreal valueXAt(const QPointF &position) const;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    QChart *m_chart;
    QDateTimeAxis *m_x;
    QValueAxis *m_y;
    QRectF m_plot;
    qreal m_x0; // the time axis's range in milliseconds
    qreal m_x1;
    std::vector<QPolygonF> m_runs;
    bool m_dots = false;
};

} // namespace korvalis
