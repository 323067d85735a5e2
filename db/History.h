#pragma once
// The stored history of a range of days, read site by site for the history export.
// Each read is a statement of its own that ends before the caller goes on, so the caller
// may let other handlers run (and write) between two sites.
#include "db/Database.h"

#include <QByteArrayView>
#include <QDate>
#include <array>
#include <functional>
#include <vector>

namespace korvalis::db {

struct HistorySite {
    qint64 id = 0;
    QString url;
    qint64 rows = 0; // rows of the site in the range
};

// What a history export will write, taken before it starts.
struct HistoryPlan {
    QDate from;
    QDate to;
    qint64 lastRowId = 0;            // rows stored after the plan was made are left out
    qint64 rows = 0;                 // rows in the range, all sites
    std::vector<HistorySite> sites;  // sites with rows in the range, in the table's order
    std::vector<QDate> days;         // the days with rows in the range, ascending
};

HistoryPlan planHistory(Connection &c, const QDate &from, const QDate &to);

// One stored row: the day as stored ("yyyy-MM-dd") and the six figures in the metric
// set's order (Null as the empty text), all UTF-8, valid only during the call.
struct HistoryRowView {
    QByteArrayView day;
    std::array<QByteArrayView, 6> figures;
};

// Calls fn for every row of the site within the plan, by day; rows of one day (never
// written by the program itself) in the order they were stored.
void readSiteHistory(Connection &c, const HistoryPlan &plan, qint64 siteId,
                     const std::function<void(const HistoryRowView &)> &fn);

} // namespace korvalis::db
