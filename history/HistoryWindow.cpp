#include "history/HistoryWindow.h"

#include "shell/CalendarDays.h"
#include "base/Clock.h"
#include "shell/ErrorHandling.h"
#include "history/HistoryLine.h"
#include "collect/FigureOutcome.h"
#include "collect/sources/OptionalSources.h"
#include "db/FigureChange.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

namespace korvalis {

namespace {

const QString kDayFormat = QStringLiteral("dd.MM.yyyy");
constexpr qint64 kMsPerDay = 86'400'000;

// A day on the time axis: noon UTC, so that the axis, which writes its labels in local
// time, shows the same day in any time zone. Worked out from the day number, as a
// conversion through the time zone for each of thousands of days would cost more than
// the rest of drawing the chart.
qreal dayPosition(const QDate &day)
{
    static const qint64 epoch = QDate(1970, 1, 1).toJulianDay();
    return qreal((day.toJulianDay() - epoch) * kMsPerDay + kMsPerDay / 2);
}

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

} // namespace

// ---------------------------------------------------------------- the table

class HistoryModel : public QAbstractTableModel {
public:
    HistoryModel(const std::vector<db::DayRow> &rows, const QHash<QDate, db::DayFailures> &failures, QObject *parent)
        : QAbstractTableModel(parent)
        , m_rows(rows)
        , m_failures(failures)
    {
    }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    // Newest first.
    const db::DayRow &rowAt(int r) const { return m_rows[m_rows.size() - 1 - size_t(r)]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : 1 + db::kFigureCount;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return QVariant();
        if (role == Qt::DisplayRole)
            return cellText(index.row(), index.column());
        if (role == Qt::TextAlignmentRole && index.column() > 0)
            return int(Qt::AlignCenter);
        if ((role == Qt::ForegroundRole || role == Qt::ToolTipRole) && index.column() > 0) {
            // A figure that was not read: greyed, and why in its tooltip.
            const int figure = index.column() - 1;
            const auto found = m_failures.constFind(rowAt(index.row()).day);
            if (found == m_failures.constEnd() || !found->figureFailed(figure))
                return QVariant();
            if (role == Qt::ForegroundRole)
                return QColor(140, 140, 140);
            return QStringLiteral("Не получено: ")
                + collect::reasonText(collect::failureFromCode(found->code(figure)), found->detail(figure))
                + QStringLiteral(" (на графике пропуск)");
        }
        return QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        return section == 0 ? QStringLiteral("Дата") : db::figureCaption(db::Figure(section - 1));
    }
    QString cellText(int row, int column) const
    {
        const db::DayRow &r = rowAt(row);
        return column == 0 ? r.day.toString(kDayFormat) : r.figures.value(column - 1);
    }

private:
    const std::vector<db::DayRow> &m_rows;
    const QHash<QDate, db::DayFailures> &m_failures;
};

// ---------------------------------------------------------------- one figure's chart

// A point of a chart: a stored day's figure, and its value where it is a number.
struct ChartPoint {
    QDate day;
    QString text;
    std::optional<double> value;
};

class HistoryChart : public QObject {
public:
    // One of the six.
    HistoryChart(db::Figure figure, QWidget *parent)
        : HistoryChart(db::figureCaption(figure), db::smallerIsBetter(figure),
                       QStringLiteral("HistoryChart%1").arg(int(figure)), parent)
    {
        m_figure = figure;
    }
    // Any figure, by its caption and direction.
    HistoryChart(const QString &caption, bool smallerIsBetter, const QString &name, QWidget *parent)
    {
        m_chart = new QChart;
        m_chart->setAnimationOptions(QChart::NoAnimation);
        m_chart->legend()->hide();
        m_chart->setTitle(caption);
        QFont title = m_chart->titleFont();
        title.setBold(true);
        m_chart->setTitleFont(title);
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
        m_y->setReverse(smallerIsBetter);
        m_chart->addAxis(m_x, Qt::AlignBottom);
        m_chart->addAxis(m_y, Qt::AlignLeft);
        m_line = new HistoryLine(m_chart, m_x, m_y);
        // How many labels fit depends on the chart's size.
        QObject::connect(m_chart, &QChart::plotAreaChanged, this, [this] { placeTicks(); });

        view = new QChartView(m_chart, parent);
        view->setObjectName(name);
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(180, 140);
        // Lives as long as its view.
        setParent(view);
        m_viewport = view->viewport();
        m_viewport->installEventFilter(this);
    }

    // Draws the rows' figures from `from` to `to`. A figure that is no number leaves a
    // gap: the line stops before it and goes on after it.
    void setRows(const std::vector<db::DayRow> &rows, const QHash<QDate, db::DayFailures> &failures,
                 const QDate &from, const QDate &to)
    {
        std::vector<ChartPoint> points;
        points.reserve(rows.size());
        const int column = int(m_figure);
        for (const db::DayRow &row : rows) {
            const QString text = row.figures.value(column);
            // A failure is no figure; a read 0 is one (where the day kept how it was read).
            const auto found = failures.constFind(row.day);
            const db::Obtained obtained =
                found == failures.constEnd() ? db::Obtained::Unknown : db::obtainedOf(*found, column);
            points.push_back({row.day, text, db::comparableValue(m_figure, text, obtained)});
        }
        setPoints(points, from, to);
    }

    void setPoints(const std::vector<ChartPoint> &points, const QDate &from, const QDate &to)
    {
        m_positions.clear();
        m_values.clear();
        m_texts.clear();
        m_days.clear();

        std::vector<QPolygonF> runs;
        QPolygonF current;
        double high = 0;
        bool whole = true;
        for (const ChartPoint &point : points) {
            const QDate &day = point.day;
            const QString &text = point.text;
            const std::optional<double> &value = point.value;
            if (!value) {
                if (!current.isEmpty())
                    runs.push_back(std::exchange(current, QPolygonF()));
                continue;
            }
            const qreal x = dayPosition(day);
            current.append(QPointF(x, *value));
            high = m_positions.empty() ? *value : std::max(high, *value);
            whole = whole && *value == std::floor(*value);
            m_positions.push_back(x);
            m_values.push_back(*value);
            m_texts.push_back(text);
            m_days.push_back(day);
        }
        if (!current.isEmpty())
            runs.push_back(std::move(current));

        // The time axis spans the range, the same on every chart.
        m_from = from.isValid() ? from : Clock::today();
        m_to = to.isValid() ? to : m_from;
        m_high = m_positions.empty() ? 0 : high;
        m_whole = whole;
        placeTicks();
        // Points are worth showing while they are few enough to tell apart.
        m_line->setRuns(std::move(runs), m_positions.size() <= 62);
    }

    // Labels that are distinct and fit: whole days on the time axis, round steps from 0
    // on the value axis (no figure is ever negative).
    void placeTicks()
    {
        const QFontMetrics metrics(m_x->labelsFont());
        const QRectF plot = m_chart->plotArea();
        const int dayWidth = metrics.horizontalAdvance(QStringLiteral("00.00.00")) + metrics.averageCharWidth() * 3;
        const int daysFit = plot.width() > 0 ? std::max(2, int(plot.width()) / dayWidth + 1) : 3;
        const DayTicks days = dayTicks(m_from, m_to, daysFit);
        const QDateTime min = QDateTime::fromMSecsSinceEpoch(qint64(dayPosition(days.first)));
        const QDateTime max = QDateTime::fromMSecsSinceEpoch(qint64(dayPosition(days.last())));
        if (m_x->tickCount() != days.ticks)
            m_x->setTickCount(days.ticks);
        if (m_x->min() != min || m_x->max() != max)
            m_x->setRange(min, max);

        const int valuesFit = plot.height() > 0 ? std::clamp(int(plot.height()) / (metrics.height() * 2) + 1, 2, 6) : 5;
        const ValueTicks values = valueTicks(m_high, m_whole, valuesFit);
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
        const QString text = textAt(m_chart->mapFromScene(view->mapToScene(help->pos())));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, view);
        return true;
    }

    // The tooltip text of the drawn point nearest to a position in the chart, when it is
    // within a few pixels.
    QString textAt(const QPointF &position) const
    {
        if (m_positions.empty())
            return QString();
        const qreal x = m_line->valueXAt(position);
        const auto it = std::lower_bound(m_positions.begin(), m_positions.end(), x);
        size_t i = size_t(it - m_positions.begin());
        if (i == m_positions.size() || (i > 0 && x - m_positions[i - 1] < m_positions[i] - x))
            i = i == 0 ? 0 : i - 1;
        const QPointF drawn = m_line->positionOf(QPointF(m_positions[i], m_values[i]));
        if (QLineF(drawn, position).length() > kReach)
            return QString();
        return HistoryWindow::pointText(m_days[i], m_texts[i]);
    }

    QChartView *view = nullptr;

private:
    static constexpr qreal kReach = 8; // pixels

    db::Figure m_figure = db::Figure::Tic;
    // What the axes show: the range's days, the highest value, whether all are whole.
    QDate m_from;
    QDate m_to;
    double m_high = 0;
    bool m_whole = true;
    QChart *m_chart = nullptr;
    QDateTimeAxis *m_x = nullptr;
    QValueAxis *m_y = nullptr;
    HistoryLine *m_line = nullptr;
    QWidget *m_viewport = nullptr;
    // The drawn points in day order: position, value, stored text and day.
    std::vector<qreal> m_positions;
    std::vector<qreal> m_values;
    std::vector<QString> m_texts;
    std::vector<QDate> m_days;
};

// ---------------------------------------------------------------- the window

HistoryWindow::HistoryWindow(db::Connection &connection, qint64 siteId, const QString &url, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_query(connection)
    , m_siteId(siteId)
    , m_url(url)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("История: ") + url);
    build();
    refresh();
}

HistoryWindow::~HistoryWindow() = default;

QString HistoryWindow::pointText(const QDate &day, const QString &figure)
{
    return day.toString(kDayFormat) + QStringLiteral(": ") + db::groupedDigits(figure.trimmed());
}

void HistoryWindow::build()
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    auto dateEdit = [this, &russian](const char *name) {
        auto *edit = new QDateEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setLocale(russian);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(kDayFormat);
        // The stored days bound the range, but not the field's own range: that one refuses
        // the keys of every day on the way to a typed one that lies beyond it (typing
        // 01.12.2026 over 15.12.2025 passes 01.12.2025). A typed day counts when the user
        // is done with it (Enter, leaving the field), and is brought within the stored
        // days then (rangeEdited); the calendar offers only those.
        edit->setKeyboardTracking(false);
        // The site's own days in bold.
        new CalendarDays(edit->calendarWidget(), [this](const QDate &from, const QDate &to) {
            return m_query.connection().isOpen() ? db::storedDays(m_query, from, to, m_siteId)
                                                 : std::vector<QDate>();
        });
        // After the marks' filter, so that it runs first: the edit gives its calendar the
        // edit's own range each time it opens it.
        edit->calendarWidget()->installEventFilter(this);
        edit->installEventFilter(this); // the dots typed between day, month and year
        return edit;
    };
    FromEdit = dateEdit("FromEdit");
    ToEdit = dateEdit("ToEdit");
    DaysLabel = new QLabel(this);
    DaysLabel->setObjectName(QStringLiteral("DaysLabel"));

    auto *range = new QHBoxLayout;
    range->addWidget(new QLabel(QStringLiteral("с"), this));
    range->addWidget(FromEdit);
    range->addSpacing(8);
    range->addWidget(new QLabel(QStringLiteral("по"), this));
    range->addWidget(ToEdit);
    range->addSpacing(16);
    range->addWidget(DaysLabel);
    range->addStretch(1);

    auto *charts = new QWidget(this);
    auto *grid = new QGridLayout(charts);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    for (int k = 0; k < db::kFigureCount; ++k) {
        m_charts[size_t(k)] = new HistoryChart(db::Figure(k), charts);
        Charts[size_t(k)] = m_charts[size_t(k)]->view;
        grid->addWidget(Charts[size_t(k)], k / 3, k % 3);
    }
    m_chartArea = charts;
    m_chartGrid = grid;

    m_model = new HistoryModel(m_rows, m_failures, this);
    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("HistoryTable"));
    Table->setModel(m_model);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setWordWrap(false);
    Table->verticalHeader()->hide();
    // Rows of one height: the view then never measures thousands of them.
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    // The columns share the width; stretching measures no cell.
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    Table->horizontalHeader()->setMinimumSectionSize(40);
    Table->installEventFilter(this);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("HistorySplitter"));
    splitter->addWidget(charts);
    splitter->addWidget(Table);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setChildrenCollapsible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(range);
    layout->addWidget(splitter, 1);
    resize(920, 680);

    connect(FromEdit, &QDateEdit::dateChanged, this, guarded(this, [this] { rangeEdited(true); }));
    connect(ToEdit, &QDateEdit::dateChanged, this, guarded(this, [this] { rangeEdited(false); }));
}

void HistoryWindow::refresh()
{
    const db::DaySpan span = db::siteDays(m_query, m_siteId);
    const bool had = m_span.first.isValid();
    m_settingRange = true;
    if (!span.first.isValid()) {
        const QDate today = Clock::today();
        FromEdit->setDate(today);
        ToEdit->setDate(today);
        FromEdit->setEnabled(false);
        ToEdit->setEnabled(false);
    } else {
        const QDate from = !had || FromEdit->date() <= m_span.first ? span.first
                                                                     : std::clamp(FromEdit->date(), span.first, span.last);
        const QDate to = !had || ToEdit->date() >= m_span.last ? span.last
                                                                 : std::clamp(ToEdit->date(), span.first, span.last);
        FromEdit->setDate(from);
        ToEdit->setDate(std::max(from, to));
        FromEdit->setEnabled(true);
        ToEdit->setEnabled(true);
    }
    m_settingRange = false;
    m_span = span;
    reload();
}

void HistoryWindow::rangeEdited(bool fromEdited)
{
    if (m_settingRange)
        return;
    m_settingRange = true;
    // A day beyond the stored ones goes to the nearest of them.
    if (m_span.first.isValid()) {
        for (QDateEdit *edit : {FromEdit, ToEdit})
            if (const QDate day = std::clamp(edit->date(), m_span.first, m_span.last); day != edit->date())
                edit->setDate(day);
    }
    if (FromEdit->date() > ToEdit->date()) {
        // The other end follows, so that the range never turns inside out.
        if (fromEdited)
            ToEdit->setDate(FromEdit->date());
        else
            FromEdit->setDate(ToEdit->date());
    }
    m_settingRange = false;
    reload();
}

void HistoryWindow::reload()
{
    const QDate from = FromEdit->date();
    const QDate to = ToEdit->date();
    QMap<QDate, db::OptionalDay> optional;
    if (m_span.first.isValid()) {
        m_rows = db::siteHistory(m_query, m_siteId, from, to);
        m_failures = db::siteFailures(m_query, m_siteId, from, to);
        optional = db::siteOptionalFigures(m_query, m_siteId, from, to);
    } else {
        m_rows.clear();
        m_failures.clear();
    }
    m_model->reset();
    for (HistoryChart *chart : m_charts)
        chart->setRows(m_rows, m_failures, from, to);
    addOptionalCharts(optional);
    for (size_t k = 0; k < m_optionalCharts.size(); ++k) {
        // Every stored day is a point; one without the figure, or where it failed, a gap.
        const QString key = m_optionalKeys[k];
        std::vector<ChartPoint> points;
        points.reserve(m_rows.size());
        for (const db::DayRow &row : m_rows) {
            const db::OptionalValue v = optional.value(row.day).value(key);
            points.push_back({row.day, v.text,
                              v.failed() ? std::nullopt : db::figureValue(db::Figure::YandexPages, v.text)});
        }
        m_optionalCharts[k]->setPoints(points, from, to);
    }
    DaysLabel->setText(QStringLiteral("Дней: %1").arg(m_rows.size()));
}

// A chart for each optional figure the site has among the days read, after the six and in
// the sources' order; a chart once made stays while the window lives.
void HistoryWindow::addOptionalCharts(const QMap<QDate, db::OptionalDay> &days)
{
    if (days.isEmpty())
        return;
    for (const collect::OptionalSource *source : collect::optionalSources()) {
        for (const collect::OptionalFigure &figure : source->figures) {
            const QString key = QString::fromLatin1(figure.key);
            if (m_optionalKeys.contains(key))
                continue;
            const bool has = std::any_of(days.begin(), days.end(), [&](const db::OptionalDay &d) { return d.contains(key); });
            if (!has)
                continue;
            auto *chart = new HistoryChart(figure.caption, figure.smallerIsBetter, QStringLiteral("HistoryChart_") + key,
                                           m_chartArea);
            const int at = db::kFigureCount + int(m_optionalCharts.size());
            m_chartGrid->addWidget(chart->view, at / 3, at % 3);
            m_optionalKeys << key;
            m_optionalCharts.push_back(chart);
            OptionalCharts.push_back(chart->view);
        }
    }
}

QString HistoryWindow::selectedText() const
{
    QModelIndexList selected = Table->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    lines.reserve(selected.size());
    for (const QModelIndex &index : selected) {
        QStringList cells;
        for (int c = 0; c < m_model->columnCount(); ++c)
            cells << m_model->cellText(index.row(), c);
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void HistoryWindow::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// A dot typed into a range's field moves on to the next part of the day, as the user
// means it, and never further: after two digits of the day or the month the field has
// moved on by itself, and that dot is taken as said already. Qt's own handling would move
// on from there once more, and would take the half-typed day as the field's day
// meanwhile (which the range would then bring within the stored days).
bool HistoryWindow::typedSeparator(QDateEdit *edit, const QKeyEvent *key)
{
    static const QString separators = QStringLiteral(".,/");
    if (key->text().size() != 1 || !separators.contains(key->text()) || key->modifiers() & ~Qt::KeypadModifier)
        return false;
    const int index = edit->currentSectionIndex();
    const QDateTimeEdit::Section section = edit->currentSection();
    const QString typed = edit->sectionText(section);
    const auto *line = edit->findChild<QLineEdit *>();
    const bool movedOn = index > 0 && line && line->hasSelectedText() && line->selectedText() == typed;
    if (movedOn || index < 0 || index + 1 >= edit->sectionCount())
        return true;
    if (typed.size() == 1 && typed.at(0).isDigit()) {
        // One digit of a day or a month ("1."): typed again with its zero, the part is
        // full and the field moves on by itself, keeping it. Moved on from as it is, the
        // field would go back to the part's earlier digits.
        edit->setSelectedSection(section);
        for (const QChar digit : {QChar(u'0'), typed.at(0)}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + digit.digitValue(), Qt::NoModifier, QString(digit));
            QCoreApplication::sendEvent(edit, &press);
        }
    } else {
        edit->setSelectedSection(edit->sectionAt(index + 1));
    }
    return true;
}

bool HistoryWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == FromEdit || watched == ToEdit))
        return typedSeparator(static_cast<QDateEdit *>(watched), static_cast<QKeyEvent *>(event))
            || QWidget::eventFilter(watched, event);
    // A range's calendar opens on the stored days only.
    if (event->type() == QEvent::Show && m_span.first.isValid()
        && (watched == FromEdit->calendarWidget() || watched == ToEdit->calendarWidget()))
        static_cast<QCalendarWidget *>(watched)->setDateRange(m_span.first, m_span.last);
    // The view's own copy takes only the current cell: whole rows are wanted.
    if (watched == Table && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copySelection();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- one window per site

HistoryWindows::HistoryWindows(QWidget *owner, db::Connection &connection)
    : m_owner(owner)
    , m_connection(connection)
{
}

HistoryWindows::~HistoryWindows()
{
    for (const QPointer<HistoryWindow> &w : std::as_const(m_windows))
        delete w.data();
}

HistoryWindow *HistoryWindows::windowFor(qint64 siteId) const
{
    return m_windows.value(siteId).data();
}

HistoryWindow *HistoryWindows::show(qint64 siteId, const QString &url)
{
    HistoryWindow *w = windowFor(siteId);
    if (!w) {
        w = new HistoryWindow(m_connection, siteId, url, m_owner);
        m_windows.insert(siteId, w);
        // Over the main window, as far as the screen allows.
        QRect frame(QPoint(), w->size());
        frame.moveCenter(m_owner->frameGeometry().center());
        if (const QScreen *screen = m_owner->screen()) {
            const QRect room = screen->availableGeometry();
            frame.moveLeft(std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() - frame.width())));
            frame.moveTop(std::clamp(frame.top(), room.top(), std::max(room.top(), room.bottom() - frame.height())));
        }
        w->move(frame.topLeft());
    }
    if (w->isMinimized())
        w->showNormal();
    else
        w->show();
    w->raise();
    w->activateWindow();
    return w;
}

void HistoryWindows::rowStored(qint64 siteId)
{
    // After the run's step, not inside it: the window's own trouble must not stop a run.
    if (HistoryWindow *w = windowFor(siteId))
        QTimer::singleShot(0, w, guarded(w, [w] { w->refresh(); }));
}

void HistoryWindows::sitesDeleted()
{
    db::Query q(m_connection);
    q.setSql(QStringLiteral("SELECT 1 FROM web WHERE id=?1;"));
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        HistoryWindow *w = it.value().data();
        bool gone = !w;
        if (w) {
            q.bind(1, db::Value(it.key()));
            q.open();
            gone = q.recordCount() == 0;
        }
        if (gone) {
            if (w)
                w->close();
            it = m_windows.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace korvalis
