/*
 * Keeps the optional sources' columns after the six figures in the main list and marks their
 * changes. optionalColumns() turns the enabled sources in the settings into one column per figure;
 * SourceColumns::apply() lays those columns out with their captions and stored or fitting widths,
 * and widens the window when they need more room. markOptionalChanges() adds the optional columns'
 * moves to a SiteItem's existing marks. OptionalMarks does this for a whole fill, caching each
 * previous day's figures. SourceColumns creates its settings and keyring on first use and shares
 * them with the runs, page roads and dialog it builds, and runForToday() and markToday() do
 * nothing while apply() has set no columns.
 */
#include "app/SourceColumns.h"

#include "app/ChangeMarks.h"
#include "app/FailureLook.h"
#include "app/SiteItem.h"
#include "base/Clock.h"
#include "collect/FigureOutcome.h"
#include "collect/sources/OptionalRun.h"
#include "db/DayChanges.h"
#include "collect/sources/OptionalSources.h"
#include "collect/sources/PageRoads.h"
#include "collect/sources/SourceKeys.h"
#include "collect/sources/SourceSettings.h"
#include "db/SiteStatements.h"
#include "dialogs/SourcesDialog.h"
#include "shell/EventPump.h"

#include <QHeaderView>
#include <QScreen>
#include <QLocale>
#include <QSettings>
#include <QTreeWidget>

namespace korvalis {

namespace {
// As narrow as the narrower of the six, or as wide as the caption needs.
constexpr int kOptionalColumnWidth = 62;
const QString kNotAskedHeaderTip = QStringLiteral("Не запрашивается: сервис выключен в окне «Источники…»");
} // namespace

// Columns follow the enabled sources in their order, and each source's figures in theirs; the key
// is the figure's Latin-1 key, which also names the stored width.
std::vector<OptionalColumn> optionalColumns(const QSettings &settings)
{
    std::vector<OptionalColumn> columns;
    for (const collect::OptionalSource *s : collect::enabledSources(settings))
        for (const collect::OptionalFigure &f : s->figures)
            columns.push_back({s, &f, QString::fromLatin1(f.key)});
    return columns;
}

// Optional column k comes after the caption and the six figures, so k = 0 is column 7 and k = 2 is
// column 9.
int optionalColumnIndex(int k)
{
    return SiteItem::kTexts + k;
}

void showOptionalFailure(QTreeWidgetItem *item, int k, const QByteArray &code, const QString &detail)
{
    const int column = optionalColumnIndex(k);
    item->setData(column, Qt::ForegroundRole, failureColor());
    item->setData(column, Qt::ToolTipRole, failureToolTip(collect::failureFromCode(code), detail));
}

OptionalMarks::OptionalMarks(db::Connection &c, const std::vector<OptionalColumn> &columns)
    : m_connection(c)
    , m_columns(columns)
{
}

void OptionalMarks::mark(QTreeWidgetItem *item, qint64 siteId, const QDate &previousDay, const db::OptionalDay *day)
{
    // Without today's optional figures, or without a previous stored day, the item keeps whatever
    // marks it has.
    if (!day || !previousDay.isValid())
        return;
    // Each previous day's optional figures are read once and cached in m_days, so sites sharing a
    // previous day share one read.
    auto stored = m_days.constFind(previousDay);
    if (stored == m_days.constEnd())
        stored = m_days.insert(previousDay, db::optionalFiguresOfDay(m_connection, previousDay));
    const auto before = stored->constFind(siteId);
    // A site with nothing stored on the previous day is compared with an empty day; the earlier
    // reading is looked up only when optionalMove calls for it.
    markOptionalChanges(item, m_columns, previousDay, before != stored->constEnd() ? *before : db::OptionalDay(), *day,
                        [&](const QString &key) { return db::earlierReadOptional(m_connection, siteId, key, previousDay); });
}

void markOptionalChanges(QTreeWidgetItem *item, const std::vector<OptionalColumn> &columns, const QDate &previousDay,
                         const db::OptionalDay &before, const db::OptionalDay &day, const EarlierOptional &earlier)
{
    // Only a SiteItem can hold marks; any other item is left as it is.
    auto *site = dynamic_cast<SiteItem *>(item);
    if (!site)
        return;
    std::unique_ptr<ChangeMarks> marks;
    for (int k = 0; k < int(columns.size()); ++k) {
        const collect::OptionalFigure &figure = *columns[size_t(k)].figure;
        const QString &key = columns[size_t(k)].key;
        const std::optional<db::OptionalMove> m =
            db::optionalMove(day.value(key), &before, key, previousDay, figure.smallerIsBetter,
                             [&]() -> std::optional<db::EarlierOptional> { return earlier ? earlier(key) : std::nullopt; });
        if (!m)
            continue;
        // The marks are made on the first column that moved, starting from a copy of the item's
        // own marks, because setMarks replaces them whole and the six figures' marks must survive.
        // The three vectors cover every column, so index k is always in range.
        if (!marks) {
            marks = site->marks() ? std::make_unique<ChangeMarks>(*site->marks()) : std::make_unique<ChangeMarks>();
            marks->previousDay = previousDay;
            marks->optionalChanges.resize(columns.size());
            marks->optionalPrevious.resize(columns.size());
            marks->optionalPreviousDays.resize(columns.size());
        }
        marks->optionalChanges[size_t(k)] = m->change;
        marks->optionalPrevious[size_t(k)] = m->beforeValue;
        marks->optionalPreviousDays[size_t(k)] = m->beforeDay;
    }
    // When no column moved, the item's marks stay untouched.
    if (marks)
        site->setMarks(std::move(marks));
}

SourceColumns::SourceColumns(QTreeWidget *list, QWidget *window)
    : m_list(list)
    , m_window(window)
{
    // The connection is kept so the destructor can break it: the lambda captures this, and the
    // header may outlive the object.
    m_resized = QObject::connect(list->header(), &QHeaderView::sectionResized, list,
                                 [this](int column, int oldWidth, int newWidth) { columnResized(column, oldWidth, newWidth); });
}

SourceColumns::~SourceColumns()
{
    QObject::disconnect(m_resized);
}

namespace {
QString widthKey(const QString &figureKey)
{
    return QStringLiteral("Columns/%1").arg(figureKey);
}
} // namespace

// A width the user gave an optional column is kept for the next start.
void SourceColumns::columnResized(int column, int oldWidth, int newWidth)
{
    // k counts from the first optional column. While apply() sets widths itself, m_settingWidths
    // keeps them from being stored as the user's and from being added to m_width a second time.
    const int k = column - optionalColumnIndex(0);
    if (m_settingWidths || k < 0 || k >= int(m_columns.size()))
        return;
    // m_width stays the total width of the optional columns, which apply() compares against to
    // decide whether the window grows.
    m_width += newWidth - oldWidth;
    settings().setValue(widthKey(m_columns[size_t(k)].key), newWidth);
}

void SourceColumns::growWindow(int by)
{
    const QScreen *screen = m_window->screen();
    // A window that is maximized or full screen, or that has no screen, keeps its size.
    if (!screen || m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QRect room = screen->availableGeometry();
    const int frameExtra = m_window->frameGeometry().width() - m_window->width();
    // The frame must fit the available width. Example: window 800, frame extra 10, room 1000, by
    // 300 gives min(1100, 990) = 990.
    const int width = std::min(m_window->width() + by, room.width() - frameExtra);
    if (width <= m_window->width())
        return;
    m_window->resize(width, m_window->height());
    // Kept on the screen: moved left by as much as it now passes its right edge.
    const QRect frame = m_window->frameGeometry();
    // Example: with the frame's right edge at 1100 and the room's at 1023, the window moves 77 to
    // the left, but never past the room's left edge.
    if (frame.right() > room.right())
        m_window->move(std::max(room.left(), frame.left() - (frame.right() - room.right())), frame.top());
}

QSettings &SourceColumns::settings()
{
    // The settings are made on first use and reused by every later caller, including the dialog.
    if (!m_settings)
        m_settings = collect::userSettings();
    return *m_settings;
}

collect::Keyring &SourceColumns::keyring()
{
    if (!m_keyring)
        m_keyring = collect::systemKeyring();
    return *m_keyring;
}

void SourceColumns::setKeyring(std::unique_ptr<collect::Keyring> keyring)
{
    m_keyring = std::move(keyring);
}

bool SourceColumns::apply()
{
    QSettings &s = settings();
    s.sync(); // korvalis-cli may have turned a source on or off since
    const std::array<bool, 6> six = collect::sixOn(s);
    // Header columns 1 to 6 are the six figures; a figure that is on gets an empty tip, which
    // clears an earlier one.
    for (int k = 0; k < 6; ++k)
        m_list->headerItem()->setToolTip(k + 1, six[size_t(k)] ? QString() : kNotAskedHeaderTip);
    std::vector<OptionalColumn> wanted = optionalColumns(s);
    // At the start the stored window size holds the columns the user had.
    const bool starting = !std::exchange(m_applied, true);
    // With the same columns as before, nothing is laid out again, the widths and the window stay
    // as they are, and the call returns false.
    if (wanted == m_columns)
        return false;
    m_columns = std::move(wanted);
    const int before = m_width;
    m_settingWidths = true;
    // Seven fixed columns plus one per optional figure; a shorter list drops the surplus columns.
    m_list->setColumnCount(optionalColumnIndex(int(m_columns.size())));
    m_width = 0;
    for (int k = 0; k < int(m_columns.size()); ++k) {
        const int column = optionalColumnIndex(k);
        m_list->headerItem()->setText(column, m_columns[size_t(k)].figure->caption);
        m_list->headerItem()->setTextAlignment(column, Qt::AlignCenter);
        const int stored = s.value(widthKey(m_columns[size_t(k)].key)).toInt();
        // A stored width counts only from 20 up and is capped at 1000. Example: a stored 5 is
        // ignored, and the column gets 62 or its caption's size hint, whichever is wider.
        const int width = stored >= 20 ? std::min(stored, 1000)
                                       : std::max(kOptionalColumnWidth, m_list->header()->sectionSizeHint(column));
        m_list->setColumnWidth(column, width);
        m_width += width;
    }
    m_settingWidths = false;
    // The window only grows, and never at the start, where its stored size already fits the
    // columns.
    if (!starting && m_width > before)
        growWindow(m_width - before);
    return true;
}

std::unique_ptr<collect::OptionalRun> SourceColumns::runForToday(std::function<void(const QString &)> status,
                                                                 collect::KeyPace *pace)
{
    if (m_columns.empty())
        return nullptr;
    collect::OptionalRunSetup setup = collect::optionalRunSetup(settings(), keyring(), Clock::today());
    setup.pace = pace;
    auto run = std::make_unique<collect::OptionalRun>(std::move(setup));
    // Sizes are formatted in the Russian locale with one decimal; when the total is not above
    // zero, only the amount received so far is shown. The pump lets the window repaint during the
    // download.
    run->listProgress = [status = std::move(status)](const collect::OptionalSource &source, qint64 got, qint64 total) {
        const QLocale russian(QLocale::Russian, QLocale::Russia);
        QString text = source.title + QStringLiteral(": загрузка списка, ")
            + russian.formattedDataSize(got, 1, QLocale::DataSizeTraditionalFormat);
        if (total > 0)
            text += QStringLiteral(" из ") + russian.formattedDataSize(total, 1, QLocale::DataSizeTraditionalFormat);
        status(text);
        EventPump::pump();
    };
    return run;
}

std::array<bool, 6> SourceColumns::sixOn()
{
    return collect::sixOn(settings());
}

std::unique_ptr<collect::PageRoads> SourceColumns::pageRoads(collect::KeyPace *pace)
{
    collect::PageRoadSetup setup = collect::pageRoadSetup(settings(), keyring());
    setup.pace = pace;
    // When the first two roads are both Road::Page, no PageRoads is made and the caller gets null.
    if (setup.roads[0] == collect::Road::Page && setup.roads[1] == collect::Road::Page)
        return nullptr;
    return std::make_unique<collect::PageRoads>(std::move(setup));
}

void SourceColumns::markToday(QTreeWidgetItem *item, db::Query &q, qint64 siteId) const
{
    if (m_columns.empty())
        return;
    const QDate today = Clock::today();
    // Today's marks compare with the site's previous stored day; a site without one gets none.
    const db::DayWithPrevious stored = db::figuresWithPrevious(q, siteId, today);
    if (!stored.previous)
        return;
    const QDate before = stored.previous->day;
    // One read covers the whole range from the previous day to today, and its two ends are then
    // picked out; without optional figures stored today, the item stays unmarked.
    const QMap<QDate, db::OptionalDay> days = db::siteOptionalFigures(q, siteId, before, today);
    const auto then = days.constFind(before);
    const auto now = days.constFind(today);
    if (now != days.constEnd())
        markOptionalChanges(item, m_columns, before, then != days.constEnd() ? *then : db::OptionalDay(), *now,
                            [&](const QString &key) { return db::earlierReadOptional(q.connection(), siteId, key, before); });
}

bool SourceColumns::openDialog()
{
    // The dialog is made once, parented to the window, and reused; it reaches the settings and
    // keyring through these callbacks, so it shares the objects made on first use.
    if (!m_dialog)
        m_dialog = new SourcesDialog([this]() -> QSettings & { return settings(); },
                                     [this]() -> collect::Keyring & { return keyring(); }, m_window);
    return m_dialog->exec() == QDialog::Accepted;
}

} // namespace korvalis
