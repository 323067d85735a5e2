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

void bindRange(sqlite3 *db, sqlite3_stmt *st, const HistoryPlan &plan, int first)
{
    bindText(db, st, first, dayToText(plan.from));
    bindText(db, st, first + 1, upperBound(plan.to));
    if (sqlite3_bind_int64(st, first + 2, plan.lastRowId) != SQLITE_OK)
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

    sqlite3_stmt *st = c.prepare(QStringLiteral("SELECT max(id) FROM list;"));
    if (sqlite3_step(st) != SQLITE_ROW)
        fail(db, st);
    plan.lastRowId = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    if (from > to)
        return plan;

    // The index on (web, dates) answers each site's count without reading its rows.
    st = c.prepare(QStringLiteral("SELECT web.id, web.url, count(*) FROM web JOIN list ON list.web = web.id"
                                  " WHERE list.dates >= ?1 AND list.dates < ?2 AND list.id <= ?3"
                                  " GROUP BY web.id ORDER BY web.id;"));
    bindRange(db, st, plan, 1);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const QByteArrayView url = columnText(st, 1);
        plan.sites.push_back({sqlite3_column_int64(st, 0), QString::fromUtf8(url), sqlite3_column_int64(st, 2)});
        plan.rows += plan.sites.back().rows;
    }
    if (rc != SQLITE_DONE)
        fail(db, st);
    sqlite3_reset(st);

    // Day after day, one index seek each, rather than walking every row of the range.
    st = c.prepare(QStringLiteral("SELECT dates FROM list WHERE dates > ?1 AND dates < ?2 AND id <= ?3"
                                  " ORDER BY dates LIMIT 1;"));
    QString after = dayToText(from.addDays(-1)) + QStringLiteral("\xFF");
    for (;;) {
        sqlite3_reset(st);
        bindText(db, st, 1, after);
        bindText(db, st, 2, upperBound(to));
        if (sqlite3_bind_int64(st, 3, plan.lastRowId) != SQLITE_OK)
            fail(db, st);
        rc = sqlite3_step(st);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail(db, st);
        const QDate day = dayFromValue(QString::fromUtf8(columnText(st, 0)));
        if (!day.isValid()) {
            // Not a day at all: step over this text and go on.
            after = QString::fromUtf8(columnText(st, 0));
            continue;
        }
        if (plan.days.empty() || plan.days.back() != day)
            plan.days.push_back(day);
        // Everything stored on that day, with or without a time after it, lies below this.
        after = dayToText(day) + QStringLiteral("\xFF");
    }
    sqlite3_reset(st);
    return plan;
}

void readSiteHistory(Connection &c, const HistoryPlan &plan, qint64 siteId,
                     const std::function<void(const HistoryRowView &)> &fn)
{
    if (plan.from > plan.to)
        return;
    sqlite3 *db = c.handle();
    sqlite3_stmt *st = c.prepare(QStringLiteral("SELECT dates, tic, pr, yandex, google, val1, val2 FROM list"
                                                " WHERE web = ?1 AND dates >= ?2 AND dates < ?3 AND id <= ?4"
                                                " ORDER BY dates, id;"));
    if (sqlite3_bind_int64(st, 1, siteId) != SQLITE_OK)
        fail(db, st);
    bindRange(db, st, plan, 2);
    HistoryRowView row;
    int rc;
    try {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            row.day = columnText(st, 0);
            for (int i = 0; i < 6; ++i)
                row.figures[size_t(i)] = columnText(st, 1 + i);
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
