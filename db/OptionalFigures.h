#pragma once
// The figures of the optional sources kept beside a day's row (table optional_figures, long
// form: site, day, figure key, text, and why a figure was not obtained). A file without the
// table, or a day stored without them, reads exactly as before.
#include "db/Database.h"
#include "db/FigureFailures.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace korvalis::db {

// One optional figure of a day: its text, and for a figure not obtained the failure's code
// ("notlisted", "keyrejected", ...) and detail; text empty then.
struct OptionalValue {
    QString text;
    QByteArray code;
    QString detail;

    bool failed() const { return !code.isEmpty(); }
    bool operator==(const OptionalValue &) const = default;
};

// A site's optional figures of one day, by figure key ("tranco", "opr", ...).
using OptionalDay = QHash<QString, OptionalValue>;

// Whether the file keeps optional figures (its schema has the table).
bool keepsOptionalFigures(const Connection &c);

// The day's row, its failures and its optional figures, in one transaction; the figures the
// day had before go with the row. On a file without the table the row and failures alone.
void replaceDayRow(Command &cmd, qint64 siteId, const QDate &day, const QStringList &figures,
                   const DayFailures &failures, const OptionalDay &optional);

// Adds a day's optional figures; for use inside the transaction that writes the day's row
// (the row's replace has deleted the ones before). Nothing on a file without the table.
void writeOptionalFigures(Command &cmd, qint64 siteId, const QDate &day, const OptionalDay &optional);

// A site's optional figures of a day that were read, by key: their texts. Nothing for a
// figure that failed, or on a file without the table.
QHash<QString, QString> optionalFiguresReadOn(Connection &c, qint64 siteId, const QDate &day);

// Every site's optional figures of a day, by site id; a site without any is absent.
QHash<qint64, OptionalDay> optionalFiguresOfDay(Connection &c, const QDate &day);
// A site's optional figures from `from` to `to` (invalid bounds leave that side open), by day;
// a day without any is absent.
QMap<QDate, OptionalDay> siteOptionalFigures(Query &q, qint64 siteId, const QDate &from = QDate(),
                                             const QDate &to = QDate());

// The latest day before `before` on which the site's optional figure `key` was read, with
// its text: what a figure that failed (or was not asked) on the day compared with is
// compared with instead. Nothing when it was never read before, or on a file without the table.
struct EarlierOptional {
    QDate day;
    QString text;
};
std::optional<EarlierOptional> earlierReadOptional(Connection &c, qint64 siteId, const QString &key,
                                                   const QDate &before);

// The optional figures of one day at a time, on a statement of its own, so that it may read
// while another statement of the connection is stepping (the history export's rows) without
// touching the connection's statement cache.
class OptionalDayReader {
public:
    explicit OptionalDayReader(Connection &c);
    ~OptionalDayReader();
    OptionalDayReader(const OptionalDayReader &) = delete;
    OptionalDayReader &operator=(const OptionalDayReader &) = delete;

    // What optionalFiguresOfDay gives.
    QHash<qint64, OptionalDay> read(const QDate &day);

private:
    Connection &m_c;
    sqlite3_stmt *m_st = nullptr;
    quint64 m_generation = 0;
};

// The texts of the figures `keys` of every site on one day, as the main list's fill takes
// them: kept as the file keeps them (UTF-8), one block for all, no string per figure.
class DayOptionalTexts {
public:
    DayOptionalTexts() = default;
    DayOptionalTexts(Connection &c, const QDate &day, const QStringList &keys);

    bool isEmpty() const { return m_first.isEmpty(); }
    // The site's texts, one per key in the keys' order (empty where it has none); false
    // when the site has none of them.
    bool texts(qint64 siteId, std::vector<QByteArrayView> &out) const;
    // The site's figures that failed, by the key's index: the failure's code and detail.
    struct Failed {
        int key = 0;
        QByteArray code;
        QString detail;
    };
    std::vector<Failed> failures(qint64 siteId) const;
    // The site's figures as optionalFiguresOfDay gives them (for the change marks).
    OptionalDay day(qint64 siteId, const QStringList &keys) const;
    // Where the site's texts begin (-1: it has none of them), and one of them by the key's
    // index: what texts() gives, one at a time.
    qint64 slotOf(qint64 siteId) const;
    QByteArrayView text(quint32 slot, int key) const;
    int keyCount() const { return m_keys; }

private:
    int m_keys = 0;
    QByteArray m_bytes;                         // every text, one after another
    std::vector<std::pair<quint32, quint32>> m_cells; // begin, size: m_keys per site
    QHash<qint64, quint32> m_first;             // the site's first cell
    QMultiHash<qint64, Failed> m_failed;
};

// The figure keys among `keys` of which the days from..to hold a value that is not empty.
QStringList optionalKeysWithValues(Connection &c, const QDate &from, const QDate &to, const QStringList &keys);

// A site's whole stored day: its six figures, how they were obtained and its optional
// figures. Nothing when the day has no row.
struct StoredDayRecord {
    QStringList figures;
    DayFailures failures;
    OptionalDay optional;
};
std::optional<StoredDayRecord> storedDay(Query &q, qint64 siteId, const QDate &day);

} // namespace korvalis::db
