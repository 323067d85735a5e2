#pragma once
// How the figures of a stored day were obtained: the failures kept beside the day's row
// (table figure_failures). A day stored before the program kept them has none, and is
// read as it always was.
#include "db/Database.h"
#include "db/FigureChange.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace korvalis::db {

struct DayFailures {
    bool recorded = false; // the day was stored with its failures (possibly none)
    int failed = 0;        // bit i: figure i was not read
    QString reasons;       // one line per failed figure: "i<TAB>code<TAB>detail"
    // One line per failed figure that may be asked again today: "i<TAB>attempts<TAB>next",
    // next in seconds since the epoch.
    QString retries;

    bool figureFailed(int figure) const { return recorded && ((failed >> figure) & 1); }
    // The code and the detail of figure's failure; empty when it did not fail.
    QByteArray code(int figure) const;
    QString detail(int figure) const;

    // Adds a failed figure (tabs and line breaks in the detail become blanks).
    void add(int figure, const QByteArray &code, const QString &detail);

    // A failed figure that may be asked again: how many times today it failed, and the
    // earliest time of its next ask (seconds since the epoch).
    struct Retry {
        int attempts = 0;
        qint64 next = 0;
        bool operator==(const Retry &) const = default;
    };
    void setRetry(int figure, Retry retry);
    // Nothing for a figure that did not fail, or whose failure is not asked again.
    std::optional<Retry> retry(int figure) const;
    // The earliest next ask of the day's figures; nothing when none is asked again.
    std::optional<qint64> nextRetry() const;
};

// The day's row (as replaceDayRow writes it) and its failures, in one transaction. On a
// file without the failures table (made by createNew) the row alone.
void replaceDayRow(Command &cmd, qint64 siteId, const QDate &day, const QStringList &figures,
                   const DayFailures &failures);

// One site's day; not recorded when the day has none kept.
DayFailures dayFailures(Query &q, qint64 siteId, const QDate &day);
// The figures of a stored day that were read, by figure: nothing for a figure that failed,
// nor for a day not stored or stored without its failures (nothing says what was read).
std::array<std::optional<QString>, 6> figuresReadOn(Connection &c, qint64 siteId, const QDate &day);

// Every site's failures of a day, by site id.
QHash<qint64, DayFailures> failuresOfDay(Connection &c, const QDate &day);
// Every site's failed figures of a day (bit i: figure i was not read), by site id, without
// the reasons; a site whose day kept no failures is absent.
QHash<qint64, int> failedFiguresOfDay(Connection &c, const QDate &day);
// Every site's figures of a day whose failure is stored with `code` (bit i: figure i), by
// site id; a site with none is absent.
QHash<qint64, int> figuresOfDayWithCode(Connection &c, const QDate &day, const QByteArray &code);
// A site's failures from `from` to `to` (invalid bounds leave that side open), by day.
QHash<QDate, DayFailures> siteFailures(Query &q, qint64 siteId, const QDate &from = QDate(), const QDate &to = QDate());

// For each figure wanted (bit i of `wanted`), the latest day before `day` on which it was
// not a failure: its day, text and how it was obtained. Days stored before failures were
// kept count as they always did. `found` false: no such day.
struct EarlierFigure {
    bool found = false;
    QDate day;
    QString text;
    Obtained obtained = Obtained::Unknown;
};
std::array<EarlierFigure, 6> earlierReadFigures(Connection &c, qint64 siteId, const QDate &day, int wanted);

// How figure `figure` of a day was obtained, from the day's failures.
Obtained obtainedOf(const DayFailures &f, int figure);

// Whether the file keeps failures (its schema has the table).
bool keepsFailures(const Connection &c);
// Whether it keeps when failed figures are asked again (schema step 4).
bool keepsRetries(const Connection &c);

// The failed figures of a day that may be asked again, by site id (bit i: figure i); with
// `dueBy` (seconds since the epoch) only those whose next ask is not after it. By the
// index: a day with nothing due costs one look.
QHash<qint64, int> retryableFigures(Connection &c, const QDate &day, std::optional<qint64> dueBy = std::nullopt);

// The retry state of a day as stored (its retries text), of every site that has one, and of
// one site (empty without one). A shared round of asking again reads them before its list and
// again at each site's turn: a state changed since was asked again by another collector.
QHash<qint64, QString> retryStatesOn(Connection &c, const QDate &day);
QString retryStateOf(Connection &c, qint64 siteId, const QDate &day);

} // namespace korvalis::db
