#include "history/HistoryWindow.h"

#include "shell/CalendarDays.h"
#include "base/Clock.h"
#include "shell/ErrorHandling.h"
#include "shell/Hints.h"
#include "history/FigureChart.h"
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
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvalis {

namespace {

const QString kDayFormat = QStringLiteral("dd.MM.yyyy");
} // namespace

// ---------------------------------------------------------------- the table

// An optional figure's column after the six: its key and the main list's caption.
struct HistoryOptionalColumn {
    QString key;
    QString caption;
};

class HistoryModel : public QAbstractTableModel {
public:
    HistoryModel(const std::vector<db::DayRow> &rows, const QHash<QDate, db::DayFailures> &failures,
                 const QMap<QDate, db::OptionalDay> &optional, const std::vector<HistoryOptionalColumn> &columns,
                 QObject *parent)
        : QAbstractTableModel(parent)
        , m_rows(rows)
        , m_failures(failures)
        , m_optional(optional)
        , m_columns(columns)
    {
    }
    // Around a change of the rows or the columns the model reads.
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    // Newest first.
    const db::DayRow &rowAt(int r) const { return m_rows[m_rows.size() - 1 - size_t(r)]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : 1 + db::kFigureCount + int(m_columns.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return QVariant();
        if (role == Qt::DisplayRole)
            return cellText(index.row(), index.column());
        if (role == Qt::TextAlignmentRole && index.column() > 0)
            return int(Qt::AlignCenter);
        if ((role == Qt::ForegroundRole || role == Qt::ToolTipRole) && index.column() > db::kFigureCount) {
            // An optional figure not obtained: the same look and reason as in the main list.
            const db::OptionalValue v = optionalAt(index.row(), index.column());
            if (!v.failed())
                return QVariant();
            if (role == Qt::ForegroundRole)
                return QColor(140, 140, 140);
            return plainToolTip(QStringLiteral("Не получено: ")
                                + collect::reasonText(collect::failureFromCode(v.code), v.detail)
                                + QStringLiteral(" (на графике пропуск)"));
        }
        if ((role == Qt::ForegroundRole || role == Qt::ToolTipRole) && index.column() > 0) {
            // A figure that was not read: greyed, and why in its tooltip.
            const int figure = index.column() - 1;
            const auto found = m_failures.constFind(rowAt(index.row()).day);
            if (found == m_failures.constEnd() || !found->figureFailed(figure))
                return QVariant();
            // A service turned off is no failure: not greyed, and said as it is.
            if (found->code(figure) == collect::kNotAskedCode)
                return role == Qt::ForegroundRole
                    ? QVariant()
                    : QVariant(plainToolTip(collect::failureText(collect::Failure::NotAsked)
                                            + QStringLiteral(" (на графике пропуск)")));
            if (role == Qt::ForegroundRole)
                return QColor(140, 140, 140);
            return plainToolTip(QStringLiteral("Не получено: ")
                                + collect::reasonText(collect::failureFromCode(found->code(figure)), found->detail(figure))
                                + QStringLiteral(" (на графике пропуск)"));
        }
        return QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        if (section > db::kFigureCount)
            return m_columns[size_t(section - 1 - db::kFigureCount)].caption;
        return section == 0 ? QStringLiteral("Дата") : db::figureCaption(db::Figure(section - 1));
    }
    QString cellText(int row, int column) const
    {
        const db::DayRow &r = rowAt(row);
        if (column > db::kFigureCount)
            return optionalAt(row, column).text;
        return column == 0 ? r.day.toString(kDayFormat) : r.figures.value(column - 1);
    }

private:
    db::OptionalValue optionalAt(int row, int column) const
    {
        const auto day = m_optional.constFind(rowAt(row).day);
        if (day == m_optional.constEnd())
            return db::OptionalValue();
        return day->value(m_columns[size_t(column - 1 - db::kFigureCount)].key);
    }

    const std::vector<db::DayRow> &m_rows;
    const QHash<QDate, db::DayFailures> &m_failures;
    const QMap<QDate, db::OptionalDay> &m_optional;
    const std::vector<HistoryOptionalColumn> &m_columns;
};

// ---------------------------------------------------------------- one figure's chart

namespace {

// What a figure's chart shows of the rows from `from` to `to`: `valueOf(row, text)` gives
// the row's figure text and its value, where it is a number. A figure that is no number
// leaves a gap: the line stops before it and goes on after it.
template <class ValueOf>
FigurePoints pointsOf(const std::vector<db::DayRow> &rows, const QDate &from, const QDate &to, ValueOf valueOf)
{
    FigurePoints points;
    QPolygonF current;
    QString text;
    for (const db::DayRow &row : rows) {
        const std::optional<double> value = valueOf(row, text);
        if (!value) {
            if (!current.isEmpty())
                points.runs.push_back(std::exchange(current, QPolygonF()));
            continue;
        }
        const qreal x = chartDayPosition(row.day);
        current.append(QPointF(x, *value));
        points.high = points.positions.empty() ? *value : std::max(points.high, *value);
        points.whole = points.whole && *value == std::floor(*value);
        points.positions.push_back(x);
        points.values.push_back(*value);
        points.texts.push_back(text);
        points.days.push_back(row.day);
    }
    if (!current.isEmpty())
        points.runs.push_back(std::move(current));
    // The time axis spans the range, the same on every chart.
    points.from = from.isValid() ? from : Clock::today();
    points.to = to.isValid() ? to : points.from;
    return points;
}

FigurePoints figurePoints(db::Figure figure, const std::vector<db::DayRow> &rows,
                          const QHash<QDate, db::DayFailures> &failures, const QDate &from, const QDate &to)
{
    const int column = int(figure);
    return pointsOf(rows, from, to, [&](const db::DayRow &row, QString &text) {
        text = row.figures.value(column);
        // A failure is no figure; a read 0 is one (where the day kept how it was read).
        const auto found = failures.constFind(row.day);
        const db::Obtained obtained =
            found == failures.constEnd() ? db::Obtained::Unknown : db::obtainedOf(*found, column);
        return db::comparableValue(figure, text, obtained);
    });
}

// An optional figure: every stored day is a point; one without the figure, or where it
// failed, a gap. Any number counts, 0 included.
FigurePoints optionalPoints(const QString &key, const std::vector<db::DayRow> &rows,
                            const QMap<QDate, db::OptionalDay> &optional, const QDate &from, const QDate &to)
{
    return pointsOf(rows, from, to, [&](const db::DayRow &row, QString &text) -> std::optional<double> {
        const db::OptionalValue v = optional.value(row.day).value(key);
        text = v.text;
        return v.failed() ? std::nullopt : db::figureValue(db::Figure::YandexPages, v.text);
    });
}

} // namespace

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
        m_charts[size_t(k)] = makeFigureChart(db::figureCaption(db::Figure(k)), db::smallerIsBetter(db::Figure(k)),
                                              &HistoryWindow::pointText, charts);
        Charts[size_t(k)] = m_charts[size_t(k)]->view();
        QWidget *view = m_charts[size_t(k)]->widget();
        view->setObjectName(QStringLiteral("HistoryChart%1").arg(k));
        grid->addWidget(view, k / 3, k % 3);
    }
    m_chartArea = charts;
    m_chartGrid = grid;

    m_model = new HistoryModel(m_rows, m_failures, m_optional, m_optionalColumns, this);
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

    // Escape closes the window wherever the focus is in it, a date field's too.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { closeDroppingTyped(); });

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
    QMap<QDate, db::OptionalDay> &optional = m_optional;
    m_model->beginReset();
    if (m_span.first.isValid()) {
        m_rows = db::siteHistory(m_query, m_siteId, from, to);
        m_failures = db::siteFailures(m_query, m_siteId, from, to);
        optional = db::siteOptionalFigures(m_query, m_siteId, from, to);
    } else {
        m_rows.clear();
        m_failures.clear();
        optional.clear();
    }
    // The table's columns after the six: the optional figures the site has in the range.
    m_optionalColumns.clear();
    for (const collect::OptionalSource *source : collect::optionalSources())
        for (const collect::OptionalFigure &figure : source->figures) {
            const QString key = QString::fromLatin1(figure.key);
            if (std::any_of(optional.begin(), optional.end(), [&](const db::OptionalDay &d) { return d.contains(key); }))
                m_optionalColumns.push_back({key, figure.caption});
        }
    m_model->endReset();
    for (int k = 0; k < db::kFigureCount; ++k)
        m_charts[size_t(k)]->setPoints(figurePoints(db::Figure(k), m_rows, m_failures, from, to));
    addOptionalCharts(optional);
    for (size_t k = 0; k < m_optionalCharts.size(); ++k)
        m_optionalCharts[k]->setPoints(optionalPoints(m_optionalKeys[k], m_rows, optional, from, to));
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
            FigureChart *chart = makeFigureChart(figure.caption, figure.smallerIsBetter, &HistoryWindow::pointText,
                                                 m_chartArea);
            chart->widget()->setObjectName(QStringLiteral("HistoryChart_") + key);
            const int at = db::kFigureCount + int(m_optionalCharts.size());
            m_chartGrid->addWidget(chart->widget(), at / 3, at % 3);
            m_optionalKeys << key;
            m_optionalCharts.push_back(chart);
            OptionalCharts.push_back(chart->view());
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

// A day half typed into a range's field is dropped, not taken on the way out (the field
// takes it when it loses the focus).
void HistoryWindow::closeDroppingTyped()
{
    m_settingRange = true;
    for (QDateEdit *edit : {FromEdit, ToEdit})
        edit->setDate(edit->date());
    close();
    m_settingRange = false;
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
    if (event->type() == QEvent::KeyPress && (watched == FromEdit || watched == ToEdit)
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        closeDroppingTyped(); // should the field take the key before the shortcut does
        return true;
    }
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

void HistoryWindows::closeAll()
{
    for (const QPointer<HistoryWindow> &w : std::as_const(m_windows))
        if (w)
            w->close();
    m_windows.clear();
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
