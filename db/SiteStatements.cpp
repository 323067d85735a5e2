#include "db/SiteStatements.h"

#include <QHash>
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QLocale>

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

// A column as text, as a value of the query layer read from it would give it; Null gives
// the empty text.
QString columnText(sqlite3_stmt *st, int column)
{
    switch (sqlite3_column_type(st, column)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_INTEGER:
        return QString::number(sqlite3_column_int64(st, column));
    case SQLITE_FLOAT:
        return QString::number(sqlite3_column_double(st, column), 'g', QLocale::FloatingPointShortest);
    default: // text, and a blob's bytes as text
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, column)),
                                 sqlite3_column_bytes(st, column));
    }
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
    // Straight from the statement: a result of values per row first would double the
    // memory and the work for a long list. Nothing is pumped in between, so the cached
    // statement stays the connection's own.
    Connection &c = q.connection();
    sqlite3_stmt *st = c.prepare(QStringLiteral("SELECT id, url FROM web;"));
    std::vector<Site> sites;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        sites.push_back(Site{sqlite3_column_int64(st, 0), columnText(st, 1)});
    if (rc != SQLITE_DONE) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(c.handle()));
        sqlite3_reset(st);
        throw DbError(msg);
    }
    sqlite3_reset(st);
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

// The six figure columns of the statement's current row, from the given column on.
DayFigures::Texts rowTexts(sqlite3_stmt *statement, int firstColumn)
{
    // The figure columns hold text: the columns' type turns any number stored into text.
    // A blob is taken as its bytes, as a value's text would take it.
    DayFigures::Texts texts;
    for (int k = 0; k < 6; ++k)
        if (sqlite3_column_type(statement, firstColumn + k) != SQLITE_NULL)
            texts[size_t(k)] = QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(statement, firstColumn + k)),
                                              sqlite3_column_bytes(statement, firstColumn + k));
    return texts;
}

QByteArrayView columnBytes(sqlite3_stmt *statement, int column)
{
    return QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                          sqlite3_column_bytes(statement, column));
}

} // namespace

DayFigures::DayFigures(Connection &connection, const QDate &day)
    : m_connection(connection)
    , m_day(dayToText(day).toUtf8())
{
    prepare();
}

DayFigures::~DayFigures()
{
    if (m_connection.generation() == m_generation)
        sqlite3_finalize(m_statement);
}

void DayFigures::prepare()
{
    m_db = m_connection.handle();
    m_generation = m_connection.generation();
    m_statement = nullptr;
    if (!m_db)
        throw DbError(QStringLiteral("Нет соединения с файлом данных"));
    // The same text as figuresFor, so the engine reads the same way.
    const char *sql = "SELECT tic, pr, yandex, google, val1, val2 FROM list WHERE web=?1 AND dates=?2;";
    if (sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr) != SQLITE_OK
        || sqlite3_bind_text(m_statement, 2, m_day.constData(), int(m_day.size()), SQLITE_STATIC) != SQLITE_OK) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw DbError(msg);
    }
}

bool DayFigures::read(qint64 siteId, const std::function<void(const Texts &)> &take)
{
    // Closed and opened again meanwhile (events are processed between two sites).
    if (m_connection.generation() != m_generation || !m_statement)
        prepare();
    struct Reset {
        sqlite3_stmt *st;
        ~Reset() { sqlite3_reset(st); } // ends the read, whatever happens
    } reset{m_statement};
    sqlite3_bind_int64(m_statement, 1, siteId);
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_DONE)
        return false;
    if (rc != SQLITE_ROW)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(m_db)));
    take(rowTexts(m_statement, 0));
    return true;
}

DayFiguresWithPrevious::DayFiguresWithPrevious(Connection &connection, const QDate &day)
    : m_connection(connection)
    , m_day(dayToText(day).toUtf8())
{
    prepare();
}

DayFiguresWithPrevious::~DayFiguresWithPrevious()
{
    if (m_connection.generation() == m_generation)
        sqlite3_finalize(m_statement);
}

void DayFiguresWithPrevious::prepare()
{
    m_db = m_connection.handle();
    m_generation = m_connection.generation();
    m_statement = nullptr;
    if (!m_db)
        throw DbError(QStringLiteral("Нет соединения с файлом данных"));
    // The same text as figuresWithPrevious, so the engine reads the same way.
    const char *sql = "SELECT dates, tic, pr, yandex, google, val1, val2 FROM list"
                      " WHERE web=?1 AND dates<=?2 ORDER BY dates DESC LIMIT 2;";
    if (sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr) != SQLITE_OK
        || sqlite3_bind_text(m_statement, 2, m_day.constData(), int(m_day.size()), SQLITE_STATIC) != SQLITE_OK) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw DbError(msg);
    }
}

bool DayFiguresWithPrevious::read(qint64 siteId, const Take &take)
{
    if (m_connection.generation() != m_generation || !m_statement)
        prepare();
    struct Reset {
        sqlite3_stmt *st;
        ~Reset() { sqlite3_reset(st); } // ends the read, whatever happens
    } reset{m_statement};
    const auto step = [this] {
        const int rc = sqlite3_step(m_statement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw DbError(QString::fromUtf8(sqlite3_errmsg(m_db)));
        return rc == SQLITE_ROW;
    };
    sqlite3_bind_int64(m_statement, 1, siteId);
    if (!step()) {
        take(nullptr, {}, nullptr);
        return true;
    }
    // The latest row is of an earlier day: no figures that day, and so nothing to mark.
    if (columnBytes(m_statement, 0) != QByteArrayView(m_day)) {
        take(nullptr, {}, nullptr);
        return true;
    }
    // The day's texts are gone once the next row is read: kept in one buffer meanwhile.
    const Texts dayTexts = rowTexts(m_statement, 1);
    std::array<qsizetype, 6> ends{};
    std::array<bool, 6> null{};
    m_copy.clear();
    for (size_t k = 0; k < 6; ++k) {
        null[k] = dayTexts[k].isNull();
        m_copy.append(dayTexts[k]);
        ends[k] = m_copy.size();
    }
    Texts figures;
    for (size_t k = 0; k < 6; ++k) {
        const qsizetype begin = k == 0 ? 0 : ends[k - 1];
        if (!null[k])
            figures[k] = QByteArrayView(m_copy.constData() + begin, ends[k] - begin);
    }
    if (!step()) {
        take(&figures, {}, nullptr);
        return true;
    }
    const QByteArrayView previousDay = columnBytes(m_statement, 0);
    if (previousDay == QByteArrayView(m_day))
        return false;
    const Texts previous = rowTexts(m_statement, 1);
    take(&figures, previousDay, &previous);
    return true;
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
    // The first site of that URL: the smallest id.
    q.setSql(QStringLiteral("SELECT id FROM web WHERE korv_fold(url)=korv_fold(?1) ORDER BY id LIMIT 1;"));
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
    QHash<QByteArray, qint64> first;
    first.reserve(qsizetype(sites.size()));
    for (const Site &site : sites) {
        const QByteArray key = urlKey(site.url);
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

SiteIdLookup::SiteIdLookup(Query &q) : m_q(q) {}

qint64 SiteIdLookup::idFor(const QString &url)
{
    // A text the engine would store otherwise than it reads: asked as it always was.
    if (!url.isValidUtf16())
        return siteIdForUrl(m_q, url);
    const QByteArray key = urlKey(url);
    for (;;) {
        const auto found = m_first.constFind(key);
        if (found != m_first.cend()) {
            if (stillListed(found.value(), url))
                return found.value();
            break; // deleted since it was read
        }
        if (m_readAll || !readMore())
            break;
    }
    // Not in the map, or gone from the file: the file decides (and says when there is none).
    const qint64 id = siteIdForUrl(m_q, url);
    m_first.insert(key, id);
    return id;
}

bool SiteIdLookup::readMore()
{
    // Sites are read a batch at a time: a run that goes down the list in its order reads
    // each site once, a little ahead of its turn.
    constexpr int kBatch = 256;
    m_q.close();
    m_q.setSql(QStringLiteral("SELECT id, url FROM web WHERE id>?1 ORDER BY id LIMIT %1;").arg(kBatch));
    m_q.bind(1, Value(m_readUpTo));
    m_q.open();
    const int n = m_q.recordCount();
    for (int r = 0; r < n; ++r) {
        const qint64 id = m_q.valueAt(r, 0).toLongLong();
        m_readUpTo = id;
        // A site without a URL equals none (as in the file's own comparison).
        const Value url = m_q.valueAt(r, 1);
        if (!url.isValid())
            continue;
        // The first id of a key stays: ids come in ascending order.
        const QByteArray key = urlKey(url.toString());
        if (!m_first.contains(key))
            m_first.insert(key, id);
    }
    m_readAll = n < kBatch;
    return n > 0;
}

bool SiteIdLookup::stillListed(qint64 id, const QString &url)
{
    m_q.close();
    m_q.setSql(QStringLiteral("SELECT id FROM web WHERE id=?1 AND korv_fold(url)=korv_fold(?2);"));
    m_q.bind(1, Value(id));
    m_q.bind(2, Value(url));
    m_q.open();
    return m_q.recordCount() > 0;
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

bool siteUrlAcceptable(const QString &url, bool acceptHttps)
{
    return url.size() >= 12
        && (url.contains(QLatin1String("http://"), Qt::CaseSensitive)
            || (acceptHttps && url.contains(QLatin1String("https://"), Qt::CaseSensitive)));
}

QString listedUrlLike(Query &q, const QString &url)
{
    q.close();
    q.setSql(QStringLiteral("SELECT url FROM web WHERE korv_fold(url)=korv_fold(?1) ORDER BY id LIMIT 1;"));
    q.bind(1, Value(url));
    q.open();
    if (q.recordCount() <= 0)
        return QString();
    return q.field(QStringLiteral("url")).toString();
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
