#include "db/History.h"


namespace korvalis::db {

namespace {

// Days are compared as stored text: from <= dates < the day after to, so a stored day
// with a time of day after it still belongs to its day.
QString upperBound(const QDate &to)
{
    return dayToText(to.addDays(1));
}

// Binds from, the day after to, the first and the last row id at first .. first + 3.
void bindRange(RowCursor &st, const HistoryPlan &plan, int first)
{
    st.bindText(first, dayToText(plan.from).toUtf8());
    st.bindText(first + 1, upperBound(plan.to).toUtf8());
    st.bindInt(first + 2, plan.firstRowId);
    st.bindInt(first + 3, plan.lastRowId);
}

QByteArrayView columnText(const RowCursor &st, int column)
{
    const QByteArrayView text = st.text(column);
    return text.isNull() ? QByteArrayView("") : text;
}

} // namespace

HistoryPlan planHistory(Connection &c, const QDate &from, const QDate &to)
{
    if (!from.isValid() || !to.isValid())
        throw DbError(QStringLiteral("Не задан диапазон дней"));
    HistoryPlan plan;
    plan.from = from;
    plan.to = to;
    {
        RowCursor st(c, QStringLiteral("SELECT id, url FROM web ORDER BY id;"));
        while (st.next())
            plan.sites.push_back({st.int64(0), QString::fromUtf8(columnText(st, 1))});
    }
    qint64 lastStored = 0;
    {
        RowCursor st(c, QStringLiteral("SELECT max(id) FROM list;"));
        if (st.next())
            lastStored = st.int64(0);
    }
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
        // One statement at a time: preparing the other one may empty the cache.
        qint64 firstId = 0;
        {
            RowCursor st(c, QStringLiteral("SELECT dates, id FROM list WHERE dates > ?1 AND dates < ?2 AND id <= ?3"
                                           " ORDER BY dates LIMIT 1;"));
            st.bindText(1, after);
            st.bindText(2, end);
            st.bindInt(3, lastStored);
            if (!st.next())
                break;
            after = columnText(st, 0).toByteArray();
            firstId = st.int64(1);
        }
        qint64 lastId = 0;
        {
            RowCursor st(c, QStringLiteral("SELECT id FROM list WHERE dates = ?1 AND id <= ?2 ORDER BY id DESC LIMIT 1;"));
            st.bindText(1, after);
            st.bindInt(2, lastStored);
            if (!st.next())
                throw DbError(QStringLiteral("Строки дня %1 пропали во время чтения").arg(QString::fromUtf8(after)));
            lastId = st.int64(0);
        }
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
    // By id alone: one pass over the table in its own order, each page read once. An index
    // on the days would visit the same rows in another order, a page at a time.
    RowCursor st(c, QStringLiteral("SELECT id, web, dates, tic, pr, yandex, google, val1, val2"
                                   " FROM list NOT INDEXED WHERE id >= ?1 AND id <= ?2"
                                   " AND dates >= ?3 AND dates < ?4 ORDER BY id LIMIT ?5;"));
    st.bindInt(1, std::max(afterRowId + 1, plan.firstRowId));
    st.bindInt(2, plan.lastRowId);
    st.bindText(3, dayToText(plan.from).toUtf8());
    st.bindText(4, upperBound(plan.to).toUtf8());
    st.bindInt(5, maxRows);
    HistoryRowView row;
    int count = 0;
    while (st.next()) {
        row.rowId = st.int64(0);
        row.site = st.int64(1);
        row.day = columnText(st, 2);
        for (int i = 0; i < 6; ++i)
            row.figures[size_t(i)] = columnText(st, 3 + i);
        fn(row);
        ++count;
    }
    return count < maxRows || row.rowId >= plan.lastRowId ? 0 : row.rowId;
}

qint64 countRows(Connection &c, const HistoryPlan &plan)
{
    if (plan.firstRowId > plan.lastRowId)
        return 0;
    // The index on the days holds the ids as well: the rows themselves are not read.
    RowCursor st(c, QStringLiteral("SELECT count(*) FROM list WHERE dates >= ?1 AND dates < ?2"
                                   " AND id >= ?3 AND id <= ?4;"));
    bindRange(st, plan, 1);
    return st.next() ? st.int64(0) : 0;
}

bool siteHasRows(Connection &c, const HistoryPlan &plan, qint64 siteId)
{
    if (plan.firstRowId > plan.lastRowId)
        return false;
    RowCursor st(c, QStringLiteral("SELECT 1 FROM list WHERE web = ?1 AND dates >= ?2 AND dates < ?3"
                                   " AND id >= ?4 AND id <= ?5 LIMIT 1;"));
    st.bindInt(1, siteId);
    bindRange(st, plan, 2);
    return st.next();
}

void readSiteHistory(Connection &c, const HistoryPlan &plan, qint64 siteId, const HistoryRowFn &fn)
{
    if (plan.firstRowId > plan.lastRowId)
        return;
    RowCursor st(c, QStringLiteral("SELECT id, dates, tic, pr, yandex, google, val1, val2 FROM list"
                                   " WHERE web = ?1 AND dates >= ?2 AND dates < ?3 AND id >= ?4"
                                   " AND id <= ?5 ORDER BY dates, id;"));
    st.bindInt(1, siteId);
    bindRange(st, plan, 2);
    HistoryRowView row;
    row.site = siteId;
    while (st.next()) {
        row.rowId = st.int64(0);
        row.day = columnText(st, 1);
        for (int i = 0; i < 6; ++i)
            row.figures[size_t(i)] = columnText(st, 2 + i);
        fn(row);
    }
}

} // namespace korvalis::db
