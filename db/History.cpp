#include "db/History.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

namespace korvalis::db {

namespace {

// Days are compared as stored text: from <= dates < the day after to, so a stored day
// with a time of day after it still belongs to its day.
QString upperBound(const QDate &to)
{
    return dayToText(to.addDays(1));
}

[[noreturn]] void fail(sqlite3 *db, sqlite3_stmt *st)
{
    const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_reset(st);
    throw DbError(msg);
}

void bindText(sqlite3 *db, sqlite3_stmt *st, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (sqlite3_bind_text(st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db, st);
}

// Binds from, the day after to, the first and the last row id at first .. first + 3.
void bindRange(sqlite3 *db, sqlite3_stmt *st, const HistoryPlan &plan, int first)
{
    bindText(db, st, first, dayToText(plan.from));
    bindText(db, st, first + 1, upperBound(plan.to));
    if (sqlite3_bind_int64(st, first + 2, plan.firstRowId) != SQLITE_OK
        || sqlite3_bind_int64(st, first + 3, plan.lastRowId) != SQLITE_OK)
        fail(db, st);
}

QByteArrayView columnText(sqlite3_stmt *st, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, column));
    if (!text)
        return QByteArrayView("");
    return QByteArrayView(text, sqlite3_column_bytes(st, column));
}

} // namespace

HistoryPlan planHistory(Connection &c, const QDate &from, const QDate &to)
{
    if (!from.isValid() || !to.isValid())
        throw DbError(QStringLiteral("Не задан диапазон дней"));
    HistoryPlan plan;
    plan.from = from;
    plan.to = to;
    sqlite3 *db = c.handle();

    sqlite3_stmt *st = c.prepare(QStringLiteral("SELECT id, url FROM web ORDER BY id;"));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        plan.sites.push_back({sqlite3_column_int64(st, 0), QString::fromUtf8(columnText(st, 1))});
    if (rc != SQLITE_DONE)
        fail(db, st);
    sqlite3_reset(st);

    st = c.prepare(QStringLiteral("SELECT max(id) FROM list;"));
    if (sqlite3_step(st) != SQLITE_ROW)
        fail(db, st);
    const qint64 lastStored = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    if (from > to || lastStored <= 0)
        return plan;

    // Each stored day text in the range, one index seek for its first row and one for its
    // last, rather than walking every row of the range: the rows lie between the least
    // first and the greatest last.
    qint64 lowest = 0;
    qint64 highest = 0;
    QByteArray after = dayToText(from.addDays(-1)).toUtf8() + "\xFF"; // below every text of the first day
    const QByteArray end = upperBound(to).toUtf8();
    for (;;) {
        // Prepared again each round: preparing the other statement may empty the cache.
        st = c.prepare(QStringLiteral("SELECT dates, id FROM list WHERE dates > ?1 AND dates < ?2 AND id <= ?3"
                                      " ORDER BY dates LIMIT 1;"));
        if (sqlite3_bind_text(st, 1, after.constData(), int(after.size()), SQLITE_TRANSIENT) != SQLITE_OK
            || sqlite3_bind_text(st, 2, end.constData(), int(end.size()), SQLITE_TRANSIENT) != SQLITE_OK
            || sqlite3_bind_int64(st, 3, lastStored) != SQLITE_OK)
            fail(db, st);
        rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) {
            sqlite3_reset(st);
            break;
        }
        if (rc != SQLITE_ROW)
            fail(db, st);
        after = columnText(st, 0).toByteArray();
        const qint64 firstId = sqlite3_column_int64(st, 1);
        sqlite3_reset(st);

        st = c.prepare(QStringLiteral("SELECT id FROM list WHERE dates = ?1 AND id <= ?2 ORDER BY id DESC LIMIT 1;"));
        if (sqlite3_bind_text(st, 1, after.constData(), int(after.size()), SQLITE_TRANSIENT) != SQLITE_OK
            || sqlite3_bind_int64(st, 2, lastStored) != SQLITE_OK)
            fail(db, st);
        if (sqlite3_step(st) != SQLITE_ROW)
            fail(db, st);
        const qint64 lastId = sqlite3_column_int64(st, 0);
        sqlite3_reset(st);

        lowest = lowest == 0 ? firstId : std::min(lowest, firstId);
        highest = std::max(highest, lastId);
        const QDate day = dayFromValue(QString::fromUtf8(after));
        if (day.isValid() && (plan.days.empty() || plan.days.back() != day))
            plan.days.push_back(day);
    }
    if (lowest > 0) {
        plan.firstRowId = lowest;
        plan.lastRowId = highest;
    }
    return plan;
}

qint64 readStoredRows(Connection &c, const HistoryPlan &plan, qint64 afterRowId, int maxRows, const HistoryRowFn &fn)
{
    if (plan.firstRowId > plan.lastRowId || afterRowId >= plan.lastRowId)
        return 0;
    sqlite3 *db = c.handle();
    // By id alone: one pass over the table in its own order, each page read once. An index
    // on the days would visit the same rows in another order, a page at a time.
    sqlite3_stmt *st = c.prepare(QStringLiteral("SELECT id, web, dates, tic, pr, yandex, google, val1, val2"
                                                " FROM list NOT INDEXED WHERE id >= ?1 AND id <= ?2"
                                                " AND dates >= ?3 AND dates < ?4 ORDER BY id LIMIT ?5;"));
    if (sqlite3_bind_int64(st, 1, std::max(afterRowId + 1, plan.firstRowId)) != SQLITE_OK
        || sqlite3_bind_int64(st, 2, plan.lastRowId) != SQLITE_OK)
        fail(db, st);
    bindText(db, st, 3, dayToText(plan.from));
    bindText(db, st, 4, upperBound(plan.to));
    if (sqlite3_bind_int(st, 5, maxRows) != SQLITE_OK)
        fail(db, st);
    HistoryRowView row;
    int count = 0;
    int rc;
    try {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            row.rowId = sqlite3_column_int64(st, 0);
            row.site = sqlite3_column_int64(st, 1);
            row.day = columnText(st, 2);
            for (int i = 0; i < 6; ++i)
                row.figures[size_t(i)] = columnText(st, 3 + i);
            fn(row);
            ++count;
        }
    } catch (...) {
        sqlite3_reset(st);
        throw;
    }
    if (rc != SQLITE_DONE)
        fail(db, st);
    sqlite3_reset(st);
    return count < maxRows || row.rowId >= plan.lastRowId ? 0 : row.rowId;
}

qint64 countRows(Connection &c, const HistoryPlan &plan)
{
    if (plan.firstRowId > plan.lastRowId)
        return 0;
    sqlite3 *db = c.handle();
    // The index on the days holds the ids as well: the rows themselves are not read.
    sqlite3_stmt *st = c.prepare(QStringLiteral("SELECT count(*) FROM list WHERE dates >= ?1 AND dates < ?2"
                                                " AND id >= ?3 AND id <= ?4;"));
    bindRange(db, st, plan, 1);
    if (sqlite3_step(st) != SQLITE_ROW)
        fail(db, st);
    const qint64 n = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    return n;
}

bool siteHasRows(Connection &c, const HistoryPlan &plan, qint64 siteId)
{
    if (plan.firstRowId > plan.lastRowId)
        return false;
    sqlite3 *db = c.handle();
    sqlite3_stmt *st = c.prepare(QStringLiteral("SELECT 1 FROM list WHERE web = ?1 AND dates >= ?2 AND dates < ?3"
                                                " AND id >= ?4 AND id <= ?5 LIMIT 1;"));
    if (sqlite3_bind_int64(st, 1, siteId) != SQLITE_OK)
        fail(db, st);
    bindRange(db, st, plan, 2);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(db, st);
    sqlite3_reset(st);
    return rc == SQLITE_ROW;
}

void readSiteHistory(Connection &c, const HistoryPlan &plan, qint64 siteId, const HistoryRowFn &fn)
{
    if (plan.firstRowId > plan.lastRowId)
        return;
    sqlite3 *db = c.handle();
    sqlite3_stmt *st = c.prepare(QStringLiteral("SELECT id, dates, tic, pr, yandex, google, val1, val2 FROM list"
                                                " WHERE web = ?1 AND dates >= ?2 AND dates < ?3 AND id >= ?4"
                                                " AND id <= ?5 ORDER BY dates, id;"));
    if (sqlite3_bind_int64(st, 1, siteId) != SQLITE_OK)
        fail(db, st);
    bindRange(db, st, plan, 2);
    HistoryRowView row;
    row.site = siteId;
    int rc;
    try {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            row.rowId = sqlite3_column_int64(st, 0);
            row.day = columnText(st, 1);
            for (int i = 0; i < 6; ++i)
                row.figures[size_t(i)] = columnText(st, 2 + i);
            fn(row);
        }
    } catch (...) {
        sqlite3_reset(st);
        throw;
    }
    if (rc != SQLITE_DONE)
        fail(db, st);
    sqlite3_reset(st);
}

} // namespace korvalis::db
