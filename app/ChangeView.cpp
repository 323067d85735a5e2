/*
 * Adds the comparison and notices commands to the list's pop-up menu and keeps one piece of state,
 * m_against: the day the marks compare with, where an invalid date means each site's previous
 * stored day. chooseDay asks for a day; compareWith, comparePrevious and showDay set the state.
 * Each then calls showNote, which keeps the two checkable commands and the header note in step,
 * and the setters then call the window's refill. afterRun asks the notices module which notice is
 * due after a run and sends it through a notifier made on first need, and the notice's action ends
 * in showDay.
 */
#include "app/ChangeView.h"

#include "app/SiteItem.h"
#include "base/Clock.h"
#include "collect/CollectionRun.h"
#include "collect/sources/SourceSettings.h"
#include "db/SiteStatements.h"
#include "dialogs/NoticesDialog.h"
#include "notices/RunNotices.h"
#include "shell/CalendarDays.h"
#include "shell/ErrorHandling.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace korvalis {

ChangeView::ChangeView(ChangeViewControls controls)
    : m_c(std::move(controls))
{
    // Beside the program's name and version, clear of the description below them.
    m_note = new QLabel(m_c.headerBand);
    m_note->setObjectName(QStringLiteral("CompareNote"));
    m_note->setStyleSheet(QStringLiteral("color: rgb(0, 70, 160); background: transparent;"));
    m_note->move(230, 13);
    m_note->hide();
    QWidget *window = m_c.window;
    auto command = [&](const char *name, const QString &caption, std::function<void()> run) {
        QAction *a = m_c.menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        QObject::connect(a, &QAction::triggered, window, guarded(window, std::move(run)));
        return a;
    };
    m_c.menu->addSeparator()->setObjectName(QStringLiteral("NoticesSeparator"));
    command("Notices1", QStringLiteral("Уведомления…"), [this] { openNoticesDialog(); });
    m_compareDay = command("CompareDay1", QStringLiteral("Сравнить с днём…"), [this] { chooseDay(); });
    m_comparePrevious =
        command("ComparePrevious1", QStringLiteral("Сравнивать с предыдущим днём"), [this] { comparePrevious(); });
    m_compareDay->setCheckable(true);
    m_comparePrevious->setCheckable(true);
    // With m_against still invalid, this checks "Сравнивать с предыдущим днём" and hides the note.
    showNote();
}

ChangeView::~ChangeView() = default;

void ChangeView::setNotifier(std::unique_ptr<notices::DesktopNotifier> notifier)
{
    m_notifier = std::move(notifier);
    m_notifierTried = true;
}

void ChangeView::setDayAsker(std::function<std::optional<QDate>(const QDate &)> asker)
{
    m_asker = std::move(asker);
}

std::optional<QDate> ChangeView::askDay(const QDate &shown)
{
    if (m_asker)
        return m_asker(shown);
    QDialog dialog(m_c.window);
    dialog.setObjectName(QStringLiteral("CompareDayDialog"));
    dialog.setWindowTitle(QStringLiteral("Сравнить с днём"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("День, с которым сравнить показатели дня %1:")
                                     .arg(shown.toString(QStringLiteral("dd.MM.yyyy"))),
                                 &dialog));
    auto *calendar = new QCalendarWidget(&dialog);
    calendar->setObjectName(QStringLiteral("CompareCalendar"));
    calendar->setLocale(m_c.picker->locale()); // month and day names as the picker shows them
    calendar->setDateRange(m_c.picker->minimumDate(), m_c.picker->maximumDate());
    // The calendar opens on the day last compared with, otherwise on the day before the shown one:
    // shown 10.03.2024 preselects 09.03.2024.
    calendar->setSelectedDate(m_against.isValid() ? m_against : shown.addDays(-1));
    db::Connection *connection = m_c.connection;
    // The callback captures the connection pointer, not this, and gives an empty list while the
    // connection is closed, so the calendar then marks no day.
    new CalendarDays(calendar, [connection](const QDate &from, const QDate &to) {
        db::Query q(*connection);
        return connection->isOpen() ? db::storedDays(q, from, to) : std::vector<QDate>();
    });
    layout->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Double-clicking a day or pressing Enter on it accepts the dialog as OK does.
    QObject::connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return calendar->selectedDate();
}

void ChangeView::chooseDay()
{
    const std::optional<QDate> day = askDay(m_c.picker->date());
    if (day)
        compareWith(*day);
    else
        showNote(); // the command's check follows the comparison, not the click
}

void ChangeView::compareWith(const QDate &day)
{
    // Picking the shown day itself would compare a day with itself, so it falls back to the
    // previous-day comparison: picker 10.03, chosen 10.03 gives an invalid date.
    m_against = day == m_c.picker->date() ? QDate() : day;
    // The comparison is what the marks show: they come on with it.
    m_c.showChanges->setChecked(true);
    showNote();
    // Refill comes last, after m_against and the marks' switch are set, so the fill reads the new
    // comparison.
    m_c.refill();
}

void ChangeView::comparePrevious()
{
    // Unlike compareWith, this leaves the marks' switch as it is.
    m_against = QDate();
    showNote();
    m_c.refill();
}

void ChangeView::showNote()
{
    // Exactly one of the two commands ends up checked.
    m_compareDay->setChecked(m_against.isValid());
    m_comparePrevious->setChecked(!m_against.isValid());
    if (!m_against.isValid()) {
        m_note->hide();
        return;
    }
    m_note->setText(QStringLiteral("сравнение с %1").arg(m_against.toString(QStringLiteral("dd.MM.yyyy"))));
    // adjustSize fits the label to its new text, and raise keeps it above the band's other
    // children.
    m_note->adjustSize();
    m_note->show();
    m_note->raise();
}

NoticesDialog *ChangeView::noticesDialog() const
{
    return m_dialog;
}

void ChangeView::openNoticesDialog()
{
    if (!m_dialog) {
        // The shared pointer is captured by the accessor, so the settings live as long as the
        // dialog; the dialog is made once and reused while the QPointer still holds it.
        auto settings = std::shared_ptr<QSettings>(collect::userSettings());
        m_dialog = new NoticesDialog([settings]() -> QSettings & { return *settings; }, m_c.window);
    }
    m_dialog->exec();
}

std::optional<QHash<qint64, int>> askedSites(const QTreeWidget *list, const std::vector<std::pair<int, int>> &again)
{
    if (again.empty())
        return std::nullopt;
    QHash<qint64, int> asked;
    // Rows that are not SiteItem are skipped, and figure bits of rows sharing a site are ORed:
    // 0b001 and 0b100 give 0b101.
    for (const auto &[row, figures] : again)
        if (const auto *site = dynamic_cast<const SiteItem *>(list->topLevelItem(row)))
            asked[site->siteId()] |= figures;
    return asked;
}

void ChangeView::afterRun(const collect::RunTally &tally, std::optional<QHash<qint64, int>> askedAgain)
{
    // With the connection closed, no notice is worked out.
    if (!m_c.connection->isOpen())
        return;
    notices::RunEnd end;
    end.day = Clock::today();
    end.nothingRead = tally.nothingRead();
    end.reason = (tally.failureLines() + tally.skippedLines()).join(QLatin1Char('\n'));
    end.askedAgain = std::move(askedAgain);
    const std::unique_ptr<QSettings> settings = collect::userSettings();
    const notices::DueNotice due = notices::dueNotice(*m_c.connection, *settings, end);
    if (due.kind == notices::DueNotice::Kind::None)
        return;
    // The default notifier is tried once: if it yields none, later runs return without trying
    // again, and setNotifier counts as that try.
    if (!m_notifierTried) {
        m_notifier = notices::desktopNotifier();
        m_notifierTried = true;
    }
    if (!m_notifier)
        return;
    QWidget *window = m_c.window;
    const bool shown = notices::sendNotice(*m_notifier, due, [this, window](const QDate &day) {
        runHandler(window, [&] { showDay(day); });
    });
    // Only a notice that sendNotice reports as shown is recorded as shown.
    if (shown)
        notices::noticeShown(*settings, due);
}

void ChangeView::showDay(const QDate &day)
{
    // The notice's day is shown against each site's previous day with the marks on, whatever
    // comparison was chosen before.
    m_against = QDate();
    m_c.showChanges->setChecked(true);
    showNote();
    m_c.picker->setDate(day);
    m_c.refill();
    // A minimized window is restored first, so raising and activating it brings it into view.
    if (m_c.window->isMinimized())
        m_c.window->showNormal();
    m_c.window->raise();
    m_c.window->activateWindow();
}

} // namespace korvalis
