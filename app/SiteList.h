#pragma once
// The main list: its columns, and filling it with every site and its figures of one day.
#include "app/SourceColumns.h"
#include "db/SiteStatements.h"

#include <QDate>
#include <QIcon>
#include <functional>
#include <memory>

class QTreeWidget;

namespace korvalis {

namespace db {
class Connection;
class DayFigures;
class Query;
} // namespace db

// The sites and the ids their figures are stored under, as a fill read them, and the state
// of the file it read them in: the next fill takes them again while nothing was committed
// to the file since, through this connection or any other.
struct SitesRead {
    std::vector<db::Site> sites;
    std::vector<qint64> figureIds;
    bool valid = false;
    quint64 generation = 0; // the connection's
    qint64 changes = 0;     // what the connection had written
    qint64 version = 0;     // the file's data version
};

struct ListFill {
    QTreeWidget *list = nullptr;
    db::Connection *connection = nullptr;
    db::Query *sitesQuery = nullptr; // the list of sites
    db::Query *dayQuery = nullptr;   // one site's day, where the fast read cannot take it
    QDate day;
    bool withMarks = false;
    // The day the marks compare with; invalid: each site's previous stored day.
    QDate against;
    bool withFailures = false; // failed figures greyed, with their reason
    QIcon icon;
    // The optional sources' columns after the six; none: the list as it always was.
    std::vector<OptionalColumn> optional;
    // A second connection to the same file, on which their figures are read on a thread of
    // their own while the fill reads the rest; null: read on `connection`, in turn.
    db::Connection *optionalConnection = nullptr;
    // The day's figures read before on `connection` (at the start), taken when they are the
    // day's; they are read again if the file changed since.
    std::unique_ptr<db::DayFigures> *figuresAhead = nullptr;
    // The sites as the last fill read them, kept for the next; null: read every time.
    SitesRead *sitesRead = nullptr;
    // Asked after events were processed: the fill gives up, to start over.
    std::function<bool()> restartRequested;
};

// Replaces the list's items with one per site; false when it gave up for a restart.
bool fillSiteList(const ListFill &fill);

// The earliest day the picker may show: the first stored day, or today with none stored.
// Throws when stored figures belong to a day after today (the clock is wrong).
QDate earliestPickableDay(db::Query &dayQuery, const QDate &today);

struct SiteListColumns {
    int figuresGrowth = 0;     // how much wider than designed the figure columns are
    int siteColumnMinimum = 0; // the site column never gets narrower
};
// The columns with their captions and designed widths, or wider where a caption needs it,
// and the list's look and behaviour.
SiteListColumns setUpSiteList(QTreeWidget *list);

} // namespace korvalis
