#pragma once
// A site's history: one small chart per figure over the stored days and a table of every
// stored day, newest first, both limited to the "с" / "по" range. One window per site,
// not modal; it reads the data file through the main window's connection.
#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <array>
#include <vector>

class QAbstractItemModel;
class QDateEdit;
class QKeyEvent;
class QGridLayout;
class QLabel;
class QTableView;

QT_BEGIN_NAMESPACE
class QChartView;
QT_END_NAMESPACE

namespace korvalis {

class FigureChart;
class HistoryModel;
struct HistoryOptionalColumn;

class HistoryWindow : public QWidget {
public:
    HistoryWindow(db::Connection &connection, qint64 siteId, const QString &url, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    qint64 siteId() const { return m_siteId; }
    QString url() const { return m_url; }

    // Reads the site's days again (a row was stored): a range that reached the first or
    // the last stored day keeps reaching it.
    void refresh();

    // The rows in the range, oldest first, as read from the data file.
    const std::vector<db::DayRow> &rows() const { return m_rows; }
    // The selected rows of the table as tab-separated lines, in the table's order.
    QString selectedText() const;
    // The tooltip text of a chart's point.
    static QString pointText(const QDate &day, const QString &figure);

    QDateEdit *FromEdit = nullptr;
    QDateEdit *ToEdit = nullptr;
    QLabel *DaysLabel = nullptr;
    QTableView *Table = nullptr;
    std::array<QChartView *, 6> Charts{};
    // One per optional figure the site has stored, named "HistoryChart_" + its key.
    std::vector<QChartView *> OptionalCharts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void rangeEdited(bool fromEdited);
    void reload();
    void addOptionalCharts(const QMap<QDate, db::OptionalDay> &days);
    void copySelection() const;
    void closeDroppingTyped();
    static bool typedSeparator(QDateEdit *edit, const QKeyEvent *key);

    db::Query m_query;
    qint64 m_siteId;
    QString m_url;
    db::DaySpan m_span;
    std::vector<db::DayRow> m_rows;
    QHash<QDate, db::DayFailures> m_failures; // of the rows' days, where the file keeps them
    QMap<QDate, db::OptionalDay> m_optional;  // the optional figures of the rows' days
    std::vector<HistoryOptionalColumn> m_optionalColumns; // the table's columns after the six
    HistoryModel *m_model = nullptr;
    std::array<FigureChart *, 6> m_charts{};
    std::vector<FigureChart *> m_optionalCharts;
    QStringList m_optionalKeys; // their figures' keys
    QWidget *m_chartArea = nullptr;
    QGridLayout *m_chartGrid = nullptr;
    bool m_settingRange = false;
};

// The history windows of the main window: one per site, brought to the front when asked
// for again. The windows live as long as the owner at most.
class HistoryWindows {
public:
    HistoryWindows(QWidget *owner, db::Connection &connection);
    ~HistoryWindows();

    HistoryWindow *show(qint64 siteId, const QString &url);
    HistoryWindow *windowFor(qint64 siteId) const;
    // A collection run stored a row for the site: its window, if open, reads it in.
    void rowStored(qint64 siteId);
    // Sites were deleted: windows of sites that are gone close.
    void sitesDeleted();
    // The database was changed for another: every window closes.
    void closeAll();

private:
    QWidget *m_owner;
    db::Connection &m_connection;
    QHash<qint64, QPointer<HistoryWindow>> m_windows;
};

} // namespace korvalis
