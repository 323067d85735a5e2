// The module of the history window's charts (korvalis_charts): Qt Charts' axes, grid and
// titles around one line item of our own per figure (HistoryLine). Loaded with the first
// history window; it links Qt and nothing of the program's.
#include "history/FigureChart.h"
#include "history/HistoryLine.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineF>
#include <QToolTip>
#include <QWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

namespace korvalis {

namespace {

// The days the time axis shows, `ticks` of them, whole days `step` apart from `first`.
struct DayTicks {
    QDate first;
    int step = 1;
    int ticks = 2;
    QDate last() const { return first.addDays(qint64(step) * (ticks - 1)); }
};

// Whole days for the time axis over the range from `from` to `to` with at most `fit`
// labels: as many as fit, each day once. The axis is widened by as few days as it takes
// for its days to be whole steps apart. A range of a few days, one day the least, shows
// a day more each side where they fit, so that its points stand clear of the axes.
DayTicks dayTicks(QDate from, QDate to, int fit)
{
    if (from >= to || from.daysTo(to) + 3 <= fit) {
        from = from.addDays(-1);
        to = std::max(to, from.addDays(1)).addDays(1);
    }
    const qint64 days = from.daysTo(to);
    const qint64 most = std::max(1, fit - 1);
    const qint64 step = (days + most - 1) / most;
    const qint64 steps = (days + step - 1) / step;
    const qint64 extra = steps * step - days;
    return {from.addDays(-(extra / 2)), int(step), int(steps) + 1};
}

// The value axis of figures that are never negative: from 0 up to a whole number of
// round steps (1, 2, 2.5 or 5 times a power of ten; whole numbers for whole figures) at
// or above the highest value, with at most `fit` labels, each value once.
struct ValueTicks {
    double max = 1;
    int ticks = 2;
    int decimals = 0;
};

ValueTicks valueTicks(double high, bool whole, int fit)
{
    const double most = std::max(1, fit - 1);
    const double least = std::max(high, whole ? 1.0 : 1e-9) / most;
    double magnitude = std::pow(10.0, std::floor(std::log10(least)));
    double step = 0;
    int decimals = 0;
    for (;;) {
        for (const double m : {1.0, 2.0, 2.5, 5.0}) {
            const double candidate = m * magnitude;
            if (whole && (candidate < 1 || candidate != std::floor(candidate)))
                continue;
            if (candidate >= least * (1 - 1e-9)) {
                step = candidate;
                break;
            }
        }
        if (step > 0)
            break;
        magnitude *= 10;
    }
    if (!whole) {
        // Enough places for the step: 0.25 needs two, 0.5 one.
        while (decimals < 6 && std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
            ++decimals;
    }
    const int steps = std::max(1, int(std::ceil(high / step - 1e-9)));
    return {steps * step, steps + 1, decimals};
}

class HistoryChart : public QObject, public FigureChart {
public:
    HistoryChart(const QString &title, bool reverse, TipText tip, QWidget *parent)
        : m_tip(tip)
    {
        m_chart = new QChart;
        m_chart->setAnimationOptions(QChart::NoAnimation);
        m_chart->legend()->hide();
        m_chart->setTitle(title);
        QFont titleFont = m_chart->titleFont();
        titleFont.setBold(true);
        m_chart->setTitleFont(titleFont);
        m_chart->setMargins(QMargins(2, 2, 2, 2));
        m_chart->setBackgroundRoundness(0);

        QFont labels = parent->font();
        labels.setPointSizeF(std::max(6.0, labels.pointSizeF() * 0.85));
        m_x = new QDateTimeAxis;
        m_x->setFormat(QStringLiteral("dd.MM.yy"));
        m_x->setLabelsFont(labels);
        m_y = new QValueAxis;
        m_y->setLabelsFont(labels);
        // A smaller rank is the better one: it goes up.
        m_y->setReverse(reverse);
        m_chart->addAxis(m_x, Qt::AlignBottom);
        m_chart->addAxis(m_y, Qt::AlignLeft);
        m_line = new HistoryLine(m_chart, m_x, m_y);
        // How many labels fit depends on the chart's size.
        QObject::connect(m_chart, &QChart::plotAreaChanged, this, [this] { placeTicks(); });

        m_view = new QChartView(m_chart, parent);
        m_view->setRenderHint(QPainter::Antialiasing);
        m_view->setMinimumSize(180, 140);
        // Lives as long as its view.
        setParent(m_view);
        m_viewport = m_view->viewport();
        m_viewport->installEventFilter(this);
    }

    QWidget *widget() const override { return m_view; }
    QChartView *view() const override { return m_view; }

    void setPoints(FigurePoints points) override
    {
        m_points = std::move(points);
        placeTicks();
        // Points are worth showing while they are few enough to tell apart.
        const bool dots = m_points.positions.size() <= 62;
        m_line->setRuns(std::move(m_points.runs), dots);
        m_points.runs.clear();
    }

    // Labels that are distinct and fit: whole days on the time axis, round steps from 0
    // on the value axis (no figure is ever negative).
    void placeTicks()
    {
        const QFontMetrics metrics(m_x->labelsFont());
        const QRectF plot = m_chart->plotArea();
        const int dayWidth = metrics.horizontalAdvance(QStringLiteral("00.00.00")) + metrics.averageCharWidth() * 3;
        const int daysFit = plot.width() > 0 ? std::max(2, int(plot.width()) / dayWidth + 1) : 3;
        const DayTicks days = dayTicks(m_points.from, m_points.to, daysFit);
        const QDateTime min = QDateTime::fromMSecsSinceEpoch(qint64(chartDayPosition(days.first)));
        const QDateTime max = QDateTime::fromMSecsSinceEpoch(qint64(chartDayPosition(days.last())));
        if (m_x->tickCount() != days.ticks)
            m_x->setTickCount(days.ticks);
        if (m_x->min() != min || m_x->max() != max)
            m_x->setRange(min, max);

        const int valuesFit = plot.height() > 0 ? std::clamp(int(plot.height()) / (metrics.height() * 2) + 1, 2, 6) : 5;
        const ValueTicks values = valueTicks(m_points.high, m_points.whole, valuesFit);
        if (m_y->tickCount() != values.ticks)
            m_y->setTickCount(values.ticks);
        if (m_y->min() != 0 || m_y->max() != values.max)
            m_y->setRange(0, values.max);
        const QString format = QStringLiteral("%.%1f").arg(values.decimals);
        if (m_y->labelFormat() != format)
            m_y->setLabelFormat(format);
    }

    // The mouse resting near a drawn point shows its day and figure; moved along the
    // line, the tip follows from point to point.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The type first: events also come while the view is being destroyed.
        if (event->type() != QEvent::ToolTip || watched != m_viewport)
            return QObject::eventFilter(watched, event);
        const auto *help = static_cast<QHelpEvent *>(event);
        const QString text = textAt(m_chart->mapFromScene(m_view->mapToScene(help->pos())));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, m_view);
        return true;
    }

    // The tooltip text of the drawn point nearest to a position in the chart, when it is
    // within a few pixels.
    QString textAt(const QPointF &position) const
    {
        const std::vector<qreal> &positions = m_points.positions;
        if (positions.empty())
            return QString();
        const qreal x = m_line->valueXAt(position);
        const auto it = std::lower_bound(positions.begin(), positions.end(), x);
        size_t i = size_t(it - positions.begin());
        if (i == positions.size() || (i > 0 && x - positions[i - 1] < positions[i] - x))
            i = i == 0 ? 0 : i - 1;
        const QPointF drawn = m_line->positionOf(QPointF(positions[i], m_points.values[i]));
        if (QLineF(drawn, position).length() > kReach)
            return QString();
        return m_tip(m_points.days[i], m_points.texts[i]);
    }

private:
    static constexpr qreal kReach = 8; // pixels

    TipText m_tip;
    FigurePoints m_points; // what is drawn, its runs handed to the line
    QChart *m_chart = nullptr;
    QDateTimeAxis *m_x = nullptr;
    QValueAxis *m_y = nullptr;
    HistoryLine *m_line = nullptr;
    QChartView *m_view = nullptr;
    QWidget *m_viewport = nullptr;
};

} // namespace

} // namespace korvalis

// The module's one entry point.
extern "C" __attribute__((visibility("default"))) korvalis::FigureChart *
korvalis_figure_chart(const QString &title, bool reverse, korvalis::FigureChart::TipText tip, QWidget *parent)
{
    return new korvalis::HistoryChart(title, reverse, tip, parent);
}
