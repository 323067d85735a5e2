#pragma once
// The program's statements on the data file, each run through the query or command
// object the caller owns (the main window's ADOQuery1, ADOQuery2, ADOCommand1).
// Text from the user or the network is always bound, never spliced into SQL.
#include "db/Database.h"
#include <QStringList>
#include <optional>

namespace korvalis::db {

struct Site {
    qint64 id = 0;
    QString url;
};

// SELECT * FROM web, in the table's natural order. Leaves q open on that result.
std::vector<Site> allSites(Query &q);

// The six figures of one site for one day (tic, pr, yandex, google, val1, val2); Null
// values come back as empty texts. std::nullopt when the site has no row that day.
std::optional<QStringList> figuresFor(Query &q, qint64 siteId, const QDate &day);

// The earliest and the latest stored day of any site; invalid QDate when list is empty.
QDate earliestDay(Query &q);
QDate latestDay(Query &q);

// id of the first row of web whose url equals url, ignoring letter case (Cyrillic
// included). Throws DbError when there is none.
qint64 siteIdForUrl(Query &q, const QString &url);

// For each site, the id a collection run stores its figures under: what siteIdForUrl
// gives for its url, that is the first of the sites (in the table's order, as allSites
// returns them) whose url is equal ignoring letter case. A URL listed once keeps its own.
std::vector<qint64> runSiteIds(const std::vector<Site> &sites);

// Replaces the site's row of that day with the six figures, in one transaction.
void replaceDayRow(Command &cmd, qint64 siteId, const QDate &day, const QStringList &figures);

// The rule a new site's URL must pass before it is added: at least 12 characters and
// "http://" somewhere in it (letter case matters).
bool siteUrlAcceptable(const QString &url);

// Inserts a site; returns its id.
qint64 addSite(Command &cmd, const QString &url);

// Deletes every site whose url equals url ignoring letter case; the cascade deletes
// their rows. Returns the number of sites deleted.
int deleteSitesByUrl(Command &cmd, const QString &url);

// Deletes every site, and through the cascade every row.
void deleteAllSites(Command &cmd);

} // namespace korvalis::db
