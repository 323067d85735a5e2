#include "db/SiteStatements.h"

#include <QHash>

namespace korvalis::db {

namespace {

// Longest figure each column takes, in UTF-16 code units (the schema's CHECKs count
// characters, which is never more).
constexpr int kFigureLimits[6] = {50, 50, 50, 50, 255, 255};

// A figure too long for its column is cut rather than refused, so that one odd answer
// of a service never ends a collection run. A surrogate pair is not split.
QString fitFigure(const QString &figure, int limit)
{
    if (figure.size() <= limit)
        return figure;
    int cut = limit;
    if (figure.at(cut - 1).isHighSurrogate())
        --cut;
    return figure.left(cut);
}

QString textOrEmpty(const Value &v)
{
    return v.isValid() ? v.toString() : QString();
}

QDate firstDay(Query &q, const QString &sql)
{
    q.close();
    q.setSql(sql);
    q.open();
    if (q.recordCount() <= 0)
        return QDate();
    return dayFromValue(q.field(QStringLiteral("dates")));
}

} // namespace

std::vector<Site> allSites(Query &q)
{
    q.close();
    q.setSql(QStringLiteral("SELECT * FROM web;"));
    q.open();
    std::vector<Site> sites;
    const int n = q.recordCount();
    sites.reserve(size_t(std::max(n, 0)));
    if (n > 0) {
        // The columns by name once, then every row by position.
        q.setRecNo(1);
        const auto &names = q.columnNames();
        auto column = [&names](const QString &name) {
            for (size_t c = 0; c < names.size(); ++c)
                if (names[c].compare(name, Qt::CaseInsensitive) == 0)
                    return int(c);
            throw DbError(QStringLiteral("Нет поля «%1» в наборе записей").arg(name));
        };
        const int idColumn = column(QStringLiteral("id"));
        const int urlColumn = column(QStringLiteral("url"));
        for (int k = 0; k < n; ++k)
            sites.push_back(Site{q.valueAt(k, idColumn).toLongLong(), textOrEmpty(q.valueAt(k, urlColumn))});
    }
    return sites;
}

std::optional<QStringList> figuresFor(Query &q, qint64 siteId, const QDate &day)
{
    // One text for every site and day: the connection prepares it once.
    // Only the six figure columns, in the metric set's order: the fill runs this once per
    // site, and every further column read is a value made and thrown away per site.
    q.close();
    q.setSql(QStringLiteral("SELECT tic, pr, yandex, google, val1, val2 FROM list WHERE web=?1 AND dates=?2;"));
    q.bind(1, Value(siteId));
    q.bind(2, Value(dayToText(day)));
    q.open();
    if (q.recordCount() <= 0)
        return std::nullopt;
    // Null in any figure column shows as an empty cell.
    QStringList figures;
    figures.reserve(6);
    for (int i = 0; i < 6; ++i)
        figures.append(textOrEmpty(q.valueAt(0, i)));
    return figures;
}

namespace {

QStringList figuresOfRow(const Query &q, int row, int firstColumn)
{
    QStringList figures;
    figures.reserve(6);
    for (int i = 0; i < 6; ++i)
        figures.append(textOrEmpty(q.valueAt(row, firstColumn + i)));
    return figures;
}

// figuresWithPrevious() where the day was stored twice (never by the program itself): the
// day's row as the per-day statement shows it.
DayWithPrevious figuresWithPreviousOfTwice(Query &q, qint64 siteId, const QDate &day)
{
    DayWithPrevious result;
    result.figures = figuresFor(q, siteId, day);
    q.close();
    q.setSql(QStringLiteral("SELECT dates, tic, pr, yandex, google, val1, val2 FROM list"
                            " WHERE web=?1 AND dates<?2 ORDER BY dates DESC LIMIT 1;"));
    q.bind(1, Value(siteId));
    q.bind(2, Value(dayToText(day)));
    q.open();
    if (q.recordCount() > 0)
        result.previous = DayRow{dayFromValue(q.valueAt(0, 0)), figuresOfRow(q, 0, 1)};
    return result;
}

// Text bounds of an open range: every stored day sorts between them.
const QString kBeforeAnyDay = QStringLiteral("0000-01-01");
const QString kAfterAnyDay = QStringLiteral("a"); // after every digit

} // namespace

DayWithPrevious figuresWithPrevious(Query &q, qint64 siteId, const QDate &day)
{
    // The site's two latest rows up to the day, one step back through the index on
    // (web, dates) from where the day's row is or would be: a quarter more than reading
    // the day's row alone, where a second statement would double it.
    const QString dayText = dayToText(day);
    q.close();
    q.setSql(QStringLiteral("SELECT dates, tic, pr, yandex, google, val1, val2 FROM list"
                            " WHERE web=?1 AND dates<=?2 ORDER BY dates DESC LIMIT 2;"));
    q.bind(1, Value(siteId));
    q.bind(2, Value(dayText));
    q.open();
    const int n = q.recordCount();
    DayWithPrevious result;
    int previous = 0; // the row of the previous stored day, if there is one
    if (n > 0 && q.valueAt(0, 0).toString() == dayText) {
        if (n > 1 && q.valueAt(1, 0).toString() == dayText)
            return figuresWithPreviousOfTwice(q, siteId, day);
        result.figures = figuresOfRow(q, 0, 1);
        previous = 1;
    }
    if (previous < n)
        result.previous = DayRow{dayFromValue(q.valueAt(previous, 0)), figuresOfRow(q, previous, 1)};
    return result;
}

std::vector<DayRow> siteHistory(Query &q, qint64 siteId, const QDate &from, const QDate &to)
{
    // In the index's order: by day, and within a day by id, so that the first row of a day
    // is the one the per-day statement finds.
    q.close();
    q.setSql(QStringLiteral("SELECT dates, tic, pr, yandex, google, val1, val2 FROM list"
                            " WHERE web=?1 AND dates>=?2 AND dates<?3 ORDER BY dates, id;"));
    q.bind(1, Value(siteId));
    q.bind(2, Value(from.isValid() ? dayToText(from) : kBeforeAnyDay));
    q.bind(3, Value(to.isValid() ? dayToText(to.addDays(1)) : kAfterAnyDay));
    q.open();
    std::vector<DayRow> rows;
    const int n = q.recordCount();
    rows.reserve(size_t(std::max(n, 0)));
    for (int r = 0; r < n; ++r) {
        const QDate day = dayFromValue(q.valueAt(r, 0));
        if (!day.isValid() || (!rows.empty() && rows.back().day == day))
            continue;
        rows.push_back(DayRow{day, figuresOfRow(q, r, 1)});
    }
    return rows;
}

DaySpan siteDays(Query &q, qint64 siteId)
{
    q.close();
    q.setSql(QStringLiteral("SELECT min(dates), max(dates) FROM list WHERE web=?1 AND dates IS NOT NULL;"));
    q.bind(1, Value(siteId));
    q.open();
    if (q.recordCount() <= 0)
        return {};
    return DaySpan{dayFromValue(q.valueAt(0, 0)), dayFromValue(q.valueAt(0, 1))};
}

std::vector<QDate> storedDays(Query &q, const QDate &from, const QDate &to, std::optional<qint64> siteId)
{
    std::vector<QDate> days;
    if (!from.isValid() || !to.isValid() || from > to)
        return days;
    // From one stored day to the next through the index, never reading the rows between.
    q.close();
    q.setSql(siteId ? QStringLiteral("SELECT min(dates) FROM list WHERE web=?2 AND dates>=?1;")
                    : QStringLiteral("SELECT min(dates) FROM list WHERE dates>=?1;"));
    QString next = dayToText(from);
    const QString last = dayToText(to);
    while (true) {
        q.close();
        q.bind(1, Value(next));
        if (siteId)
            q.bind(2, Value(*siteId));
        q.open();
        const Value found = q.recordCount() > 0 ? q.valueAt(0, 0) : Value();
        if (!found.isValid() || found.toString() > last)
            break;
        const QDate day = dayFromValue(found);
        if (!day.isValid()) {
            // A stored text that is no day: step past it.
            next = found.toString() + QChar(0xFFFF);
            continue;
        }
        days.push_back(day);
        next = dayToText(day.addDays(1));
    }
    return days;
}

QDate earliestDay(Query &q)
{
    return firstDay(q, QStringLiteral(
                           "SELECT dates FROM list WHERE dates IS NOT NULL ORDER BY dates LIMIT 1;"));
}

QDate latestDay(Query &q)
{
    return firstDay(q, QStringLiteral(
                           "SELECT dates FROM list WHERE dates IS NOT NULL ORDER BY dates DESC LIMIT 1;"));
}

qint64 siteIdForUrl(Query &q, const QString &url)
{
    q.close();
    q.setSql(QStringLiteral("SELECT id FROM web WHERE korv_fold(url)=korv_fold(?1);"));
    q.bind(1, Value(url));
    q.open();
    if (q.recordCount() <= 0)
        throw DbError(QStringLiteral("Сайт %1 больше не числится в списке сайтов").arg(url));
    return q.field(QStringLiteral("id")).toLongLong();
}

std::vector<qint64> runSiteIds(const std::vector<Site> &sites)
{
    std::vector<qint64> ids;
    ids.reserve(sites.size());
    QHash<QString, qint64> first;
    first.reserve(qsizetype(sites.size()));
    for (const Site &site : sites) {
        const QString key = foldForCompare(site.url);
        const auto found = first.constFind(key);
        if (found != first.cend()) {
            ids.push_back(found.value());
        } else {
            first.insert(key, site.id);
            ids.push_back(site.id);
        }
    }
    return ids;
}

void replaceDayRow(Command &cmd, qint64 siteId, const QDate &day, const QStringList &figures)
{
    if (figures.size() != 6)
        throw DbError(QStringLiteral("Для строки дня нужно шесть показателей, передано %1")
                          .arg(figures.size()));
    if (!day.isValid())
        throw DbError(QStringLiteral("Для строки дня не задан день"));
    const QString dayText = dayToText(day);
    inTransaction(cmd.connection(), [&] {
        cmd.setText(QStringLiteral("DELETE FROM list WHERE web=?1 AND dates=?2;"));
        cmd.bind(1, Value(siteId));
        cmd.bind(2, Value(dayText));
        cmd.execute();

        cmd.setText(QStringLiteral("INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);"));
        cmd.bind(1, Value(siteId));
        cmd.bind(2, Value(dayText));
        for (int i = 0; i < 6; ++i)
            cmd.bind(3 + i, Value(fitFigure(figures.at(i), kFigureLimits[i])));
        cmd.execute();
    });
}

bool siteUrlAcceptable(const QString &url)
{
    return url.size() >= 12 && url.contains(QLatin1String("http://"), Qt::CaseSensitive);
}

qint64 addSite(Command &cmd, const QString &url)
{
    cmd.setText(QStringLiteral("INSERT INTO web (url) VALUES (?1);"));
    cmd.bind(1, Value(url));
    cmd.execute();
    return cmd.lastInsertId();
}

int deleteSitesByUrl(Command &cmd, const QString &url)
{
    cmd.setText(QStringLiteral("DELETE FROM web WHERE korv_fold(url)=korv_fold(?1);"));
    cmd.bind(1, Value(url));
    cmd.execute();
    return cmd.changes();
}

void deleteAllSites(Command &cmd)
{
    cmd.setText(QStringLiteral("DELETE FROM web;"));
    cmd.execute();
}

} // namespace korvalis::db
