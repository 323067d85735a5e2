#include "db/SiteStatements.h"

#include <QHash>
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QLocale>

#include <algorithm>

namespace korvalis::db {

namespace {

// Longest figure each column takes, in UTF-16 code units (the schema's CHECKs count
// characters, which is never more).
constexpr int kFigureLimits[6] = {50, 50, 50, 50, 255, 255};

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

std::vector<Site> allSites(Query &q)
{
    q.close();
    // Straight from the statement: a result of values per row first would double the
    // memory and the work for a long list. Nothing is pumped in between, so the cached
    // statement stays the connection's own.
    Connection &c = q.connection();
    std::vector<Site> sites;
    if (c.isServer()) {
        // In the order of the ids, the order the file's table reads in.
        q.setSql(QStringLiteral("SELECT id, url FROM web ORDER BY id;"));
        q.open();
        sites.reserve(size_t(q.recordCount()));
        for (int r = 0; r < q.recordCount(); ++r)
            sites.push_back(Site{q.valueAt(r, 0).toLongLong(), textOrEmpty(q.valueAt(r, 1))});
        q.close();
        return sites;
    }
    sqlite3_stmt *st = c.prepare(QStringLiteral("SELECT id, url FROM web;"));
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

// The rows of one day, and with them those of the latest stored day before it when asked,
// each read in one pass through the index on the days and kept by site, their texts one
// after another in one buffer.
class DayRows {
public:
    using Texts = DayFigures::Texts;
    struct Row {
        qint64 site = 0;
        qint64 id = 0;                 // the row's own id: which of a site's rows it is
        quint32 begin = 0;             // where its texts begin in the buffer
        std::array<quint32, 6> ends{}; // and where each ends
        quint8 nulls = 0;              // one bit per Null figure
        quint8 count = 0;              // the site's rows that day, up to 2
    };

    DayRows(Connection &connection, const QByteArray &day, bool withPrevious)
        : m_connection(connection)
        , m_db(connection.handle())
        , m_day(day)
        , m_withPrevious(withPrevious)
    {
        if (connection.isServer())
            return; // read through queries: the server sends a result whole
        m_rowsOfDay = prepare("SELECT web, id, tic, pr, yandex, google, val1, val2 FROM list WHERE dates=?1;");
        m_version = prepare("PRAGMA data_version;");
        if (withPrevious)
            m_dayBefore = prepare("SELECT max(dates) FROM list WHERE dates<?1;");
    }
    ~DayRows()
    {
        sqlite3_finalize(m_rowsOfDay);
        sqlite3_finalize(m_version);
        sqlite3_finalize(m_dayBefore);
    }
    // The connection was closed meanwhile, which finalized the statements: nothing is
    // left to finalize.
    void forget()
    {
        m_rowsOfDay = nullptr;
        m_version = nullptr;
        m_dayBefore = nullptr;
    }
    DayRows(const DayRows &) = delete;
    DayRows &operator=(const DayRows &) = delete;

    // Reads the rows at the first call, and again whenever the file has changed since: a
    // write through this connection, or another's committed meanwhile. Inside the read
    // transaction they were read in, no other connection's commit can show: the engine is
    // asked about those only outside of one or once another has begun.
    void update()
    {
        const qint64 changes = m_db ? sqlite3_total_changes(m_db) : m_connection.changesMade();
        const bool sameSnapshot = m_connection.transactionOpen() && ReadTransaction::begun() == m_begun;
        const qint64 version = m_read && sameSnapshot ? m_dataVersion : dataVersion();
        m_begun = ReadTransaction::begun();
        if (m_read && changes == m_changes && version == m_dataVersion)
            return;
        m_read = false;
        m_texts.clear();
        m_day0.clear();
        m_before.clear();
        m_previousDay.clear();
        readDay(m_day, m_day0, false);
        if (m_withPrevious && !m_db) {
            Query q(m_connection);
            q.setSql(QStringLiteral("SELECT max(dates) FROM list WHERE dates<?1;"));
            q.bind(1, Value(QString::fromUtf8(m_day)));
            q.open();
            if (q.recordCount() > 0 && q.valueAt(0, 0).isValid())
                m_previousDay = q.valueAt(0, 0).toString().toUtf8();
        } else if (m_withPrevious) {
            Reset reset{m_dayBefore};
            bindDay(m_dayBefore, m_day);
            const int rc = sqlite3_step(m_dayBefore);
            if (rc != SQLITE_ROW)
                fail();
            if (sqlite3_column_type(m_dayBefore, 0) != SQLITE_NULL)
                m_previousDay = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(m_dayBefore, 0)),
                                           sqlite3_column_bytes(m_dayBefore, 0));
        }
        if (!m_previousDay.isNull())
            readDay(m_previousDay, m_before, true);
        m_changes = changes;
        m_dataVersion = version;
        m_read = true;
    }

    // The site's row of the day (its first when it has several), or of the day before
    // (its last, as the statement of a site's latest rows finds it); null when none.
    const Row *ofDay(qint64 site) { return m_day0.find(site); }
    const Row *before(qint64 site) { return m_before.find(site); }
    // The latest stored day before the day as stored; null when there is none.
    const QByteArray &previousDay() const { return m_previousDay; }

    Texts texts(const Row &row) const
    {
        Texts t;
        quint32 begin = row.begin;
        for (size_t k = 0; k < 6; ++k) {
            if (!(row.nulls & (1u << k)))
                t[k] = QByteArrayView(m_texts.constData() + begin, row.ends[k] - begin);
            begin = row.ends[k];
        }
        return t;
    }

private:
    struct Reset {
        sqlite3_stmt *st;
        ~Reset() { sqlite3_reset(st); } // ends the read, whatever happens (null: nothing)
    };

    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
            const QString msg = QString::fromUtf8(sqlite3_errmsg(m_db));
            sqlite3_finalize(m_rowsOfDay);
            sqlite3_finalize(m_version);
            throw DbError(msg);
        }
        return st;
    }
    [[noreturn]] void fail() const { throw DbError(QString::fromUtf8(sqlite3_errmsg(m_db))); }

    void bindDay(sqlite3_stmt *st, const QByteArray &day)
    {
        if (sqlite3_bind_text(st, 1, day.constData(), int(day.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail();
    }

    qint64 dataVersion()
    {
        if (!m_db)
            return m_connection.dataVersion();
        Reset reset{m_version};
        if (sqlite3_step(m_version) != SQLITE_ROW)
            fail();
        return sqlite3_column_int64(m_version, 0);
    }

    // A day's rows by site, in the order of the sites: no table of its own to build. The
    // fill asks for the sites in the order a run writes them (down the list), which is the
    // order the day's rows come in: the row after the last one found is tried first.
    class Rows {
    public:
        void clear()
        {
            m_rows.clear();
            m_next = 0;
        }
        std::vector<Row> &rows() { return m_rows; }
        const Row *find(qint64 site)
        {
            if (m_next < m_rows.size() && m_rows[m_next].site == site)
                return &m_rows[m_next++];
            const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), site,
                                             [](const Row &r, qint64 s) { return r.site < s; });
            if (it == m_rows.end() || it->site != site)
                return nullptr;
            m_next = size_t(it - m_rows.begin()) + 1;
            return &*it;
        }

    private:
        std::vector<Row> m_rows;
        size_t m_next = 0;
    };

    // A site's row with the smallest id counts for the day, the one with the largest for
    // the day before: the order in which the index on (site, day) lists them.
    // A server's rows of the day, as readDay keeps them.
    void readServerDay(const QByteArray &day, std::vector<Row> &rows)
    {
        Query q(m_connection);
        q.setSql(QStringLiteral("SELECT web, id, tic, pr, yandex, google, val1, val2 FROM list WHERE dates=?1 ORDER BY web;"));
        q.bind(1, Value(QString::fromUtf8(day)));
        q.open();
        rows.reserve(size_t(q.recordCount()));
        for (int r = 0; r < q.recordCount(); ++r) {
            Row row;
            row.site = q.valueAt(r, 0).toLongLong();
            row.id = q.valueAt(r, 1).toLongLong();
            row.count = 1;
            row.begin = quint32(m_texts.size());
            for (int k = 0; k < 6; ++k) {
                const Value v = q.valueAt(r, 2 + k);
                if (!v.isValid())
                    row.nulls |= quint8(1u << k);
                else
                    m_texts.append(v.toString().toUtf8());
                row.ends[size_t(k)] = quint32(m_texts.size());
            }
            rows.push_back(row);
        }
    }

    void readDay(const QByteArray &day, Rows &into, bool last)
    {
        std::vector<Row> &rows = into.rows();
        bool ordered = true;
        if (!m_db) {
            readServerDay(day, rows);
            ordered = false;
        }
        Reset reset{m_rowsOfDay};
        if (m_db)
            bindDay(m_rowsOfDay, day);
        int rc = SQLITE_DONE;
        while (m_db && (rc = sqlite3_step(m_rowsOfDay)) == SQLITE_ROW) {
            // A site's id as the statement per site binds it; a value of another kind
            // never equals one.
            if (sqlite3_column_type(m_rowsOfDay, 0) != SQLITE_INTEGER)
                continue;
            Row row;
            row.site = sqlite3_column_int64(m_rowsOfDay, 0);
            row.id = sqlite3_column_int64(m_rowsOfDay, 1);
            row.count = 1;
            row.begin = quint32(m_texts.size());
            const Texts t = rowTexts(m_rowsOfDay, 2);
            for (size_t k = 0; k < 6; ++k) {
                if (t[k].isNull())
                    row.nulls |= quint8(1u << k);
                m_texts.append(t[k]);
                row.ends[k] = quint32(m_texts.size());
            }
            ordered = ordered && (rows.empty() || rows.back().site <= row.site);
            rows.push_back(row);
        }
        if (rc != SQLITE_DONE)
            fail();
        if (!ordered)
            std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.site < b.site; });
        // One row per site: the one that counts, with how many the site has.
        size_t kept = 0;
        for (size_t k = 0; k < rows.size(); ++k) {
            if (kept > 0 && rows[kept - 1].site == rows[k].site) {
                Row &row = rows[kept - 1];
                const quint8 count = quint8(std::min(2, row.count + 1));
                if (last ? rows[k].id > row.id : rows[k].id < row.id)
                    row = rows[k];
                row.count = count;
                continue;
            }
            rows[kept++] = rows[k];
        }
        rows.resize(kept);
    }

    Connection &m_connection;
    sqlite3 *m_db; // null on a server
    QByteArray m_day;
    bool m_withPrevious;
    sqlite3_stmt *m_rowsOfDay = nullptr;
    sqlite3_stmt *m_version = nullptr;
    sqlite3_stmt *m_dayBefore = nullptr;
    bool m_read = false;
    qint64 m_changes = 0;
    qint64 m_dataVersion = 0;
    quint64 m_begun = 0; // ReadTransaction::begun() at the last check
    QByteArray m_texts;
    Rows m_day0;
    Rows m_before;
    QByteArray m_previousDay;
};

DayFigures::DayFigures(Connection &connection, const QDate &day)
    : m_connection(connection)
    , m_day(dayToText(day).toUtf8())
{
    prepare();
}

DayFigures::~DayFigures()
{
    if (m_connection.generation() != m_generation)
        m_rows->forget();
}

void DayFigures::prepare()
{
    if (!m_connection.isOpen())
        throw DbError(QStringLiteral("Нет соединения с файлом данных"));
    if (m_rows)
        m_rows->forget();
    m_rows = std::make_unique<DayRows>(m_connection, m_day, false);
    m_generation = m_connection.generation();
}

bool DayFigures::isOf(const QDate &day) const
{
    return m_day == dayToText(day).toUtf8();
}

bool DayFigures::read(qint64 siteId, const std::function<void(const Texts &)> &take)
{
    // Closed and opened again meanwhile (events are processed between two sites).
    if (m_connection.generation() != m_generation)
        prepare();
    m_rows->update();
    const DayRows::Row *row = m_rows->ofDay(siteId);
    if (!row)
        return false;
    take(m_rows->texts(*row));
    return true;
}

DayFiguresWithPrevious::DayFiguresWithPrevious(Connection &connection, const QDate &day)
    : m_connection(connection)
    , m_day(dayToText(day).toUtf8())
{
    prepare();
}

void DayFiguresWithPrevious::prepare()
{
    // After a reopen the old statements were finalized with the connection they belonged to.
    if (m_rows)
        m_rows->forget();
    m_rows.reset();
    m_statement = nullptr;
    m_db = m_connection.handle();
    m_generation = m_connection.generation();
    if (m_connection.isServer()) {
        m_rows = std::make_unique<DayRows>(m_connection, m_day, true);
        return;
    }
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
    try {
        m_rows = std::make_unique<DayRows>(m_connection, m_day, true);
    } catch (...) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw;
    }
}

DayFiguresWithPrevious::~DayFiguresWithPrevious()
{
    if (m_connection.generation() != m_generation) {
        if (m_rows)
            m_rows->forget();
        return;
    }
    sqlite3_finalize(m_statement);
}

bool DayFiguresWithPrevious::read(qint64 siteId, const Take &take)
{
    if (m_connection.generation() != m_generation || (!m_statement && !m_connection.isServer()))
        prepare();
    m_rows->update();
    const DayRows::Row *row = m_rows->ofDay(siteId);
    if (!row) {
        take(nullptr, {}, nullptr);
        return true;
    }
    if (row->count > 1)
        return false;
    const Texts figures = m_rows->texts(*row);
    // No day before it stored for any site: none for this one either.
    if (m_rows->previousDay().isNull()) {
        take(&figures, {}, nullptr);
        return true;
    }
    // Its latest day before is that day, the latest of all sites' before it; or, without
    // a row then, an earlier one of its own.
    if (const DayRows::Row *before = m_rows->before(siteId)) {
        const Texts previous = m_rows->texts(*before);
        take(&figures, QByteArrayView(m_rows->previousDay()), &previous);
        return true;
    }
    return readOnItsOwn(siteId, take);
}

bool DayFiguresWithPrevious::readOnItsOwn(qint64 siteId, const Take &take)
{
    if (m_connection.isServer()) {
        // The same answer through the statement figuresWithPrevious runs.
        Query q(m_connection);
        q.setSql(QStringLiteral("SELECT dates, tic, pr, yandex, google, val1, val2 FROM list"
                                " WHERE web=?1 AND dates<=?2 ORDER BY dates DESC LIMIT 2;"));
        q.bind(1, Value(siteId));
        q.bind(2, Value(QString::fromUtf8(m_day)));
        q.open();
        const auto texts = [&q](int row, QByteArray &buffer) {
            Texts t;
            std::array<qsizetype, 6> ends{};
            for (int k = 0; k < 6; ++k) {
                buffer.append(q.valueAt(row, 1 + k).toString().toUtf8());
                ends[size_t(k)] = buffer.size();
            }
            for (size_t k = 0; k < 6; ++k) {
                const qsizetype begin = k == 0 ? 0 : ends[k - 1];
                if (q.valueAt(row, 1 + int(k)).isValid())
                    t[k] = QByteArrayView(buffer.constData() + begin, ends[k] - begin);
            }
            return t;
        };
        if (q.recordCount() == 0 || q.valueAt(0, 0).toString().toUtf8() != m_day) {
            take(nullptr, {}, nullptr);
            return true;
        }
        if (q.recordCount() > 1 && q.valueAt(1, 0).toString().toUtf8() == m_day)
            return false;
        m_copy.clear();
        const Texts figures = texts(0, m_copy);
        if (q.recordCount() < 2) {
            take(&figures, {}, nullptr);
            return true;
        }
        QByteArray before;
        const Texts previous = texts(1, before);
        const QByteArray previousDay = q.valueAt(1, 0).toString().toUtf8();
        take(&figures, QByteArrayView(previousDay), &previous);
        return true;
    }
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

namespace {

// A hash of the URL's case-folded form, as urlKey folds it, made without the folded copy
// for a URL of ASCII alone (nearly every one): two URLs with the same key hash alike.
size_t foldedHash(const QString &url)
{
    // FNV-1a over the folded UTF-16 units.
    size_t h = 1469598103934665603ull;
    auto feed = [&h](char16_t c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    const QChar *p = url.constData();
    const qsizetype n = url.size();
    qsizetype i = 0;
    for (; i < n && p[i].unicode() < 0x80; ++i)
        ;
    if (i == n) {
        for (i = 0; i < n; ++i) {
            const char16_t c = p[i].unicode();
            feed(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
        }
    } else {
        for (const QChar c : url.toCaseFolded())
            feed(c.unicode());
    }
    return h;
}

} // namespace

std::vector<qint64> runSiteIds(const std::vector<Site> &sites)
{
    // The URLs by the hash of their folded form; only those whose hash another shares are
    // folded and compared (a start with 10,000 sites spent a sixth of its fill on a folded
    // copy and a hash entry per site).
    std::vector<qint64> ids;
    ids.reserve(sites.size());
    std::vector<std::pair<size_t, size_t>> byHash; // hash, index
    byHash.reserve(sites.size());
    for (std::size_t k = 0; k < sites.size(); ++k) {
        ids.push_back(sites[k].id);
        byHash.emplace_back(foldedHash(sites[k].url), k);
    }
    std::sort(byHash.begin(), byHash.end());
    for (std::size_t from = 0; from < byHash.size();) {
        std::size_t to = from + 1;
        while (to < byHash.size() && byHash[to].first == byHash[from].first)
            ++to;
        if (to - from > 1) {
            // In the table's order: the first of equal URLs gives its id to the others.
            QHash<QByteArray, qint64> first;
            for (std::size_t g = from; g < to; ++g) {
                const std::size_t k = byHash[g].second;
                const QByteArray key = urlKey(sites[k].url);
                const auto found = first.constFind(key);
                if (found != first.cend())
                    ids[k] = found.value();
                else
                    first.insert(key, sites[k].id);
            }
        }
        from = to;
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

        // The failures of the row replaced go with it (schema step 2 keeps them).
        if (cmd.connection().schemaVersion() >= 2) {
            cmd.setText(QStringLiteral("DELETE FROM figure_failures WHERE web=?1 AND dates=?2;"));
            cmd.bind(1, Value(siteId));
            cmd.bind(2, Value(dayText));
            cmd.execute();
        }
        // So do the optional sources' figures (schema step 3).
        if (cmd.connection().schemaVersion() >= 3) {
            cmd.setText(QStringLiteral("DELETE FROM optional_figures WHERE web=?1 AND dates=?2;"));
            cmd.bind(1, Value(siteId));
            cmd.bind(2, Value(dayText));
            cmd.execute();
        }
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
