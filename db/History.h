#pragma once
// The stored history of a range of days, read for the history export: either in the
// order the rows were stored (one pass over the file, fast) or site by site. Each read
// is a statement of its own that ends before the caller goes on, so the caller may let
// other handlers run (and write) between two reads.
#include "db/Database.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <array>
#include <functional>
#include <vector>

namespace korvalis::db {

struct HistorySite {
    qint64 id = 0;
    QString url;
};

// What a history export reads, taken before it starts.
struct HistoryPlan {
    QDate from;
    QDate to;
    // The rows of the range lie between these ids (both included); rows stored after the
    // plan was made have greater ids and are left out. firstRowId > lastRowId: no rows.
    qint64 firstRowId = 1;
    qint64 lastRowId = 0;
    std::vector<HistorySite> sites; // every listed site, in the table's order
    std::vector<QDate> days;        // the days with rows in the range, ascending
};

HistoryPlan planHistory(Connection &c, const QDate &from, const QDate &to);

// One stored row: its id, its site's id, the day as stored ("yyyy-MM-dd") and the six
// figures in the metric set's order (Null as the empty text); texts UTF-8, valid only
// during the call.
struct HistoryRowView {
    qint64 rowId = 0;
    qint64 site = 0;
    QByteArrayView day;
    std::array<QByteArrayView, 6> figures;
};

using HistoryRowFn = std::function<void(const HistoryRowView &)>;

// Up to maxRows rows of the range in the order they were stored (by id), from the first
// row after afterRowId on. Returns the id to go on after, or 0 when the range is done.
qint64 readStoredRows(Connection &c, const HistoryPlan &plan, qint64 afterRowId, int maxRows, const HistoryRowFn &fn);

// The number of rows in the range.
qint64 countRows(Connection &c, const HistoryPlan &plan);

// Whether the site has a row in the range.
bool siteHasRows(Connection &c, const HistoryPlan &plan, qint64 siteId);

// Every row of the site in the range, by day; rows of one day (never written by the
// program itself) in the order they were stored.
void readSiteHistory(Connection &c, const HistoryPlan &plan, qint64 siteId, const HistoryRowFn &fn);

} // namespace korvalis::db
