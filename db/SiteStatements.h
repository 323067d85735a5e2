#pragma once
// The program's statements on the data file, each run through the query or command
// object the caller owns (the main window's ADOQuery1, ADOQuery2, ADOCommand1).
// Text from the user or the network is always bound, never spliced into SQL.
#include "db/Database.h"
#include <QByteArrayView>
#include <QHash>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace korvalis::db {

struct Site {
    qint64 id = 0;
    QString url;
};

// A text cut to at most limit UTF-16 units, a surrogate pair never split: how every stored
// figure (and a failure's detail) is kept within its bound, whatever an answer held.
QString fitFigure(const QString &figure, int limit);
// The bound of an optional figure's text and of a failure's detail: that of val1 and val2.
inline constexpr int kStoredTextLimit = 255;

// Every site (SELECT * FROM web), in the table's natural order. Reads the rows straight
// into the result; q is left closed.
std::vector<Site> allSites(Query &q);

// The six figures of one site for one day (tic, pr, yandex, google, val1, val2); Null
// values come back as empty texts. std::nullopt when the site has no row that day.
std::optional<QStringList> figuresFor(Query &q, qint64 siteId, const QDate &day);

class DayRows;

// The fill's reading of one day's figures site by site: what figuresFor gives, its texts
// handed over as the file keeps them (UTF-8) instead of being made into values first. The
// day's rows are read together, in one pass through the index on the days, at the first
// site asked for: the rows of a day lie together in the file (a run writes them one after
// another), so that reads a few hundred pages where a statement per site read one or more
// index pages per site. Read again should the file have changed since (a handler run while
// events were processed wrote to it, or another program did): each site's figures are what
// the file holds when it is asked for, as with a statement per site.
class DayFigures {
public:
    // Figures 0 to 5 in UTF-8, empty for Null; the same texts figuresFor gives, decoded.
    using Texts = std::array<QByteArrayView, 6>;

    DayFigures(Connection &connection, const QDate &day);
    ~DayFigures();
    DayFigures(const DayFigures &) = delete;
    DayFigures &operator=(const DayFigures &) = delete;

    // The site's first row of the day: hands its figures to take (valid only during that
    // call) and returns true; returns false when the site has no row that day.
    bool read(qint64 siteId, const std::function<void(const Texts &)> &take);
    // Whether these are the figures of `day`.
    bool isOf(const QDate &day) const;

private:
    void prepare();

    Connection &m_connection;
    quint64 m_generation = 0; // the connection's when the rows' statements were prepared
    QByteArray m_day;         // the day as stored
    std::unique_ptr<DayRows> m_rows;
};

// The fill's reading with the change marks: what figuresWithPrevious gives, the texts
// handed over as the file keeps them. Like DayFigures, it reads the day's rows together,
// and with them those of the latest stored day before it; a site with figures that day but
// none on that earlier day is read on its own.
class DayFiguresWithPrevious {
public:
    using Texts = DayFigures::Texts;

    DayFiguresWithPrevious(Connection &connection, const QDate &day);
    ~DayFiguresWithPrevious();
    DayFiguresWithPrevious(const DayFiguresWithPrevious &) = delete;
    DayFiguresWithPrevious &operator=(const DayFiguresWithPrevious &) = delete;

    // Hands to take the site's figures of the day (null: no row that day) and, when it has
    // them, its latest stored day before it as stored ("yyyy-MM-dd") with that day's
    // figures (null: no earlier day); all valid only during that call. Returns false
    // without calling take when the site has two rows of the day (never written by the
    // program itself): figuresWithPrevious answers that case.
    using Take = std::function<void(const Texts *figures, QByteArrayView previousDay, const Texts *previous)>;
    bool read(qint64 siteId, const Take &take);

private:
    bool readOnItsOwn(qint64 siteId, const Take &take);
    void prepare();

    Connection &m_connection;
    quint64 m_generation = 0;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr; // one site's two latest rows up to the day
    QByteArray m_day;  // the day as stored
    QByteArray m_copy; // the day's texts, kept while the previous row is read
    std::unique_ptr<DayRows> m_rows;     // the day's rows and the earlier day's
};

// One stored day of a site: the day and its six figures (Null as the empty text).
struct DayRow {
    QDate day;
    QStringList figures;
};

// The figures of the day and the site's latest stored day before it, in one statement.
// When that earlier day was stored twice (never by the program itself), its row written
// last.
struct DayWithPrevious {
    std::optional<QStringList> figures; // as figuresFor() gives them
    std::optional<DayRow> previous;     // none when no day before it is stored
};
DayWithPrevious figuresWithPrevious(Query &q, qint64 siteId, const QDate &day);

// The site's rows from `from` to `to`, both included, oldest first; an invalid bound
// leaves that side open. One row per day: when a day was stored twice, the row that
// figuresFor() shows for it.
std::vector<DayRow> siteHistory(Query &q, qint64 siteId, const QDate &from = QDate(), const QDate &to = QDate());

// The first and the last day stored for the site; invalid when it has none.
struct DaySpan {
    QDate first;
    QDate last;
};
DaySpan siteDays(Query &q, qint64 siteId);

// The days from `from` to `to`, both included, for which any site (or, with a site id,
// that site) has a stored row; in order. One index look-up per day found, so it suits a
// calendar page, not years.
std::vector<QDate> storedDays(Query &q, const QDate &from, const QDate &to, std::optional<qint64> siteId = {});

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

// The collection run's lookup of site ids: the same answers as siteIdForUrl, without
// reading the whole list for every site. The list is read once, in the order of the ids,
// and only as far as the run has needed so far; the first id of every URL key goes into a
// map. An id found there is checked against the file before it is used, so a site deleted
// meanwhile is noticed (and the file then asked as siteIdForUrl does). A site added
// meanwhile gets a larger id, since ids are never given twice, so it never comes before
// one found earlier.
class SiteIdLookup {
public:
    explicit SiteIdLookup(Query &q);
    qint64 idFor(const QString &url);

private:
    bool readMore();
    bool stillListed(qint64 id, const QString &url);

    Query &m_q;
    QHash<QByteArray, qint64> m_first;
    qint64 m_readUpTo = 0; // every site with an id up to this one is in the map
    bool m_readAll = false;
};

// Replaces the site's row of that day with the six figures, in one transaction.
void replaceDayRow(Command &cmd, qint64 siteId, const QDate &day, const QStringList &figures);

// The rule a new site's URL must pass before it is added: at least 12 characters and
// "http://" somewhere in it (letter case matters); with acceptHttps "https://" does as well.
bool siteUrlAcceptable(const QString &url, bool acceptHttps = false);

// The listed site whose URL equals url ignoring letter case (the first one), or an empty
// text when there is none.
QString listedUrlLike(Query &q, const QString &url);

// Inserts a site; returns its id.
qint64 addSite(Command &cmd, const QString &url);

// Deletes every site whose url equals url ignoring letter case; the cascade deletes
// their rows. Returns the number of sites deleted.
int deleteSitesByUrl(Command &cmd, const QString &url);

// Deletes every site, and through the cascade every row.
void deleteAllSites(Command &cmd);

} // namespace korvalis::db
