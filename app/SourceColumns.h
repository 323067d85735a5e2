#pragma once
// The main list's columns after the six: one per figure of each optional source turned on,
// in the table's order, and "Источники…", which turns them on and off (and the six too:
// the column of one turned off stays, its header saying it is not asked). With none on the
// list keeps its seven columns exactly as designed.
#include "db/OptionalFigures.h"

#include <QDate>
#include <QMetaObject>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QSettings;
class QTreeWidget;
class QWidget;
class QTreeWidgetItem;
class SourcesDialog;

namespace korvalis {

namespace collect {
class KeyPace;
class Keyring;
class OptionalRun;
class PageRoads;
struct OptionalFigure;
struct OptionalSource;
} // namespace collect

// A figure of an optional source shown as a column of the list.
struct OptionalColumn {
    const collect::OptionalSource *source = nullptr;
    const collect::OptionalFigure *figure = nullptr;
    QString key; // the figure's key, as the data file keeps it
    bool operator==(const OptionalColumn &) const = default;
};

// The figures of the sources turned on, in the order the run writes them (after the six).
std::vector<OptionalColumn> optionalColumns(const QSettings &settings);
// The list's column of optional figure k.
int optionalColumnIndex(int k);

// Optional figure k of the item not obtained: greyed, with its reason in the tooltip.
void showOptionalFailure(QTreeWidgetItem *item, int k, const QByteArray &code, const QString &detail);

// The latest day before the previous stored day on which an optional figure (by key) was read.
using EarlierOptional = std::function<std::optional<db::EarlierOptional>(const QString &key)>;

// Adds to the item's marks those of the optional figures that changed from `before` (the
// site's previous stored day) to `now`; a figure not obtained today gets none, and one not
// obtained on the previous day compares with the one `earlier` finds.
void markOptionalChanges(QTreeWidgetItem *item, const std::vector<OptionalColumn> &columns, const QDate &previousDay,
                         const db::OptionalDay &before, const db::OptionalDay &now, const EarlierOptional &earlier);

// The change marks of the optional figures against the site's previous stored day, each
// earlier day read once for every site.
class OptionalMarks {
public:
    OptionalMarks(db::Connection &c, const std::vector<OptionalColumn> &columns);
    void mark(QTreeWidgetItem *item, qint64 siteId, const QDate &previousDay, const db::OptionalDay *day);

private:
    db::Connection &m_connection;
    const std::vector<OptionalColumn> &m_columns;
    QHash<QDate, QHash<qint64, db::OptionalDay>> m_days;
};

class SourceColumns {
public:
    SourceColumns(QTreeWidget *list, QWidget *window);
    ~SourceColumns();

    // Follows the stored settings: true when the columns changed. Columns added after the
    // first time widen the window by as much as they take, as far as the screen has room; a
    // column gets the width the user last gave it.
    bool apply();
    // The optional part of a run of today for the sources turned on (their keys read from
    // the keyring now), telling a list's download through `status`; null when none is on.
    // pace: the keyed sources' pace shared with a server's collectors; null: their own.
    std::unique_ptr<collect::OptionalRun> runForToday(std::function<void(const QString &)> status,
                                                      collect::KeyPace *pace = nullptr);
    // Which of the six a run asks, as the settings stood at the last apply().
    std::array<bool, 6> sixOn();
    // The roads of the two page counts as set now (keys read from the keyring now); null
    // when both go by the search page.
    std::unique_ptr<collect::PageRoads> pageRoads(collect::KeyPace *pace = nullptr);
    // After a run stored a site's day: the optional figures' marks against its day before.
    void markToday(QTreeWidgetItem *item, db::Query &q, qint64 siteId) const;
    // "Источники…"; true when the user pressed OK.
    bool openDialog();

    const std::vector<OptionalColumn> &columns() const { return m_columns; }
    // The width the optional columns take together.
    int width() const { return m_width; }

    // The keyring the dialog writes keys to (the desktop's unless a test put another).
    void setKeyring(std::unique_ptr<collect::Keyring> keyring);
    SourcesDialog *dialog() const { return m_dialog; }

    // The user's settings and the keyring, for the window's other source dialogs too.
    QSettings &settings();
    collect::Keyring &keyring();
    void growWindow(int by);
    void columnResized(int column, int oldWidth, int newWidth);

private:
    QTreeWidget *m_list;
    QWidget *m_window;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<collect::Keyring> m_keyring;
    SourcesDialog *m_dialog = nullptr;
    std::vector<OptionalColumn> m_columns;
    int m_width = 0;
    bool m_applied = false;       // the columns of the start are in place
    bool m_settingWidths = false; // the widths being set here, not by the user
    QMetaObject::Connection m_resized;
};

} // namespace korvalis
