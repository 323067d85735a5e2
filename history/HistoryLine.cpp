#include "history/HistoryLine.h"

#include <QDateTime>
#include <QPainter>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QValueAxis>

namespace korvalis {

namespace {
const QColor kLineColor(32, 96, 192);
constexpr qreal kLineWidth = 1;
constexpr qreal kDotRadius = 2.5;
} // namespace

HistoryLine::HistoryLine(QChart *chart, QDateTimeAxis *x, QValueAxis *y)
    : QGraphicsItem(chart)
    , m_chart(chart)
    , m_x(x)
    , m_y(y)
    , m_plot(chart->plotArea())
    , m_x0(qreal(x->min().toMSecsSinceEpoch()))
    , m_x1(qreal(x->max().toMSecsSinceEpoch()))
{
    setZValue(10); // over the grid, under nothing else
    QObject::connect(chart, &QChart::plotAreaChanged, chart, [this](const QRectF &plot) {
        prepareGeometryChange();
        m_plot = plot;
    });
    // The range kept as numbers: reading it back from the axis converts through the
    // local time zone, which the C library looks up on the disk each time.
    QObject::connect(x, &QDateTimeAxis::rangeChanged, chart, [this](const QDateTime &min, const QDateTime &max) {
        m_x0 = qreal(min.toMSecsSinceEpoch());
        m_x1 = qreal(max.toMSecsSinceEpoch());
        update();
    });
    QObject::connect(y, &QValueAxis::rangeChanged, chart, [this] { update(); });
    QObject::connect(y, &QValueAxis::reverseChanged, chart, [this] { update(); });
}

void HistoryLine::setRuns(std::vector<QPolygonF> runs, bool dotEveryPoint)
{
    m_runs = std::move(runs);
    m_dots = dotEveryPoint;
    update();
}

QPointF HistoryLine::positionOf(const QPointF &value) const
{
    const qreal x0 = m_x0;
    const qreal x1 = m_x1;
    const qreal y0 = m_y->min();
    const qreal y1 = m_y->max();
    const qreal fx = x1 > x0 ? (value.x() - x0) / (x1 - x0) : 0.5;
    qreal fy = y1 > y0 ? (value.y() - y0) / (y1 - y0) : 0.5;
    if (m_y->isReverse())
        fy = 1 - fy;
    return QPointF(m_plot.left() + fx * m_plot.width(), m_plot.bottom() - fy * m_plot.height());
}

qreal HistoryLine::valueXAt(const QPointF &position) const
{
    const qreal x0 = m_x0;
    const qreal x1 = m_x1;
    if (m_plot.width() <= 0)
        return x0;
    return x0 + (position.x() - m_plot.left()) / m_plot.width() * (x1 - x0);
}

QRectF HistoryLine::boundingRect() const
{
    const qreal margin = kDotRadius + kLineWidth;
    return m_plot.adjusted(-margin, -margin, margin, margin);
}

void HistoryLine::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (m_runs.empty() || m_plot.isEmpty())
        return;
    painter->save();
    painter->setClipRect(boundingRect());
    painter->setRenderHint(QPainter::Antialiasing);
    // A cosmetic pen of one pixel: the painter's fast path for lines. A wider pen goes
    // through the general stroker, which for a day-by-day line of a year took longer
    // than everything else in the window.
    QPen pen(kLineColor, kLineWidth);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    QPolygonF placed;
    for (const QPolygonF &run : m_runs) {
        placed.resize(run.size());
        for (qsizetype i = 0; i < run.size(); ++i)
            placed[i] = positionOf(run[i]);
        if (placed.size() > 1)
            painter->drawPolyline(placed);
        if (placed.size() == 1 || m_dots) {
            painter->save();
            painter->setPen(Qt::NoPen);
            painter->setBrush(kLineColor);
            for (const QPointF &p : std::as_const(placed))
                painter->drawEllipse(p, kDotRadius, kDotRadius);
            painter->restore();
        }
    }
    painter->restore();
}

} // namespace korvalis
