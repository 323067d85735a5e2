#pragma once
// What the main window does with changes beyond its marks: the marks compared with a chosen
// day instead of each site's previous stored day ("Сравнить с днём…", "Сравнивать с
// предыдущим днём", a note in the header band saying which day), the thresholds and the
// notices' switch ("Уведомления…"), and the desktop notice after a run, whose action shows
// that day here with the changes marked.
#include <QDate>
#include <QHash>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QDateEdit;
class QLabel;
class QMenu;
class QTreeWidget;
class QWidget;
class NoticesDialog;

namespace korvalis {

namespace db {
class Connection;
}
namespace collect {
struct RunTally;
}
namespace notices {
class DesktopNotifier;
}

struct ChangeViewControls {
    QWidget *window = nullptr;
    QWidget *headerBand = nullptr; // where the comparison's note goes
    QMenu *menu = nullptr;         // the list's pop-up menu: the commands go at its end
    QDateEdit *picker = nullptr;
    QAction *showChanges = nullptr; // "Показывать изменения"
    db::Connection *connection = nullptr;
    std::function<void()> refill;
};

// The figures a round of asking again asks (the list's rows and their figures), by site id;
// nothing for the day's run (no rows given).
std::optional<QHash<qint64, int>> askedSites(const QTreeWidget *list, const std::vector<std::pair<int, int>> &again);

class ChangeView {
public:
    // Appends "Уведомления…", "Сравнить с днём…" and "Сравнивать с предыдущим днём" (named
    // Notices1, CompareDay1, ComparePrevious1) behind a separator of their own.
    explicit ChangeView(ChangeViewControls controls);
    ~ChangeView();

    // The day the marks compare with; invalid: each site's previous stored day.
    QDate against() const { return m_against; }
    // "Сравнить с днём…": asks for the day (through the asker, a calendar by default).
    void chooseDay();
    // Compares with `day` (invalid: with the previous day), turning the marks on.
    void compareWith(const QDate &day);
    void comparePrevious();

    // "Уведомления…".
    void openNoticesDialog();
    NoticesDialog *noticesDialog() const;

    // After a run of the window: the notice that is due, if any. After a round of asking
    // again, only of the figures it asked (askedSites).
    void afterRun(const collect::RunTally &tally, std::optional<QHash<qint64, int>> askedAgain = std::nullopt);
    // Shows `day` with the marks against each site's day before (the notice's action, and
    // `korvalis --day`), bringing the window to the front.
    void showDay(const QDate &day);

    // Seams for tests: the notifier (the module's by default) and the day asked for.
    void setNotifier(std::unique_ptr<notices::DesktopNotifier> notifier);
    void setDayAsker(std::function<std::optional<QDate>(const QDate &shown)> asker);

private:
    void showNote();
    std::optional<QDate> askDay(const QDate &shown);

    ChangeViewControls m_c;
    QAction *m_compareDay = nullptr;
    QAction *m_comparePrevious = nullptr;
    QDate m_against;
    QLabel *m_note = nullptr;
    QPointer<NoticesDialog> m_dialog;
    std::unique_ptr<notices::DesktopNotifier> m_notifier; // kept: the action arrives later
    bool m_notifierTried = false;
    std::function<std::optional<QDate>(const QDate &)> m_asker;
};

} // namespace korvalis
