/*
 * Stores and reads the optional sources' figures in optional_figures, one row per site, day and
 * figure key. The table functions return empty or write nothing while the file's schema is below
 * step 3. Writes run one statement per figure key, and replaceDayRow wraps them in the day row's
 * transaction. Reads come in several shapes: a day keyed by site, a site's range keyed by day, the
 * newest earlier value of one key, and DayOptionalTexts. DayOptionalTexts packs a day's wanted
 * keys into one byte buffer, with a fixed-width slot of cells per site.
 */
#include "db/OptionalFigures.h"

#include "db/SiteStatements.h"

#include <QSet>
#include <algorithm>
#include <sqlite3.h>

#include <limits>

namespace korvalis::db {

namespace {

// The reader's own statement on the file (kept outside the connection's cache).
QString columnText(sqlite3_stmt *st, int column)
{
    // The text is fetched first and its byte count after, so the count is that of the UTF-8 form
    // just fetched; a value is not cut at a NUL.
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, column)),
                             sqlite3_column_bytes(st, column));
}

// Reads the three adjacent columns value, code and detail from `first` on; the queries here pass
// 2, after web (or dates) and figure.
OptionalValue valueFrom(sqlite3_stmt *st, int first)
{
    OptionalValue v;
    v.text = columnText(st, first);
    v.code = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, first + 1)),
                        sqlite3_column_bytes(st, first + 1));
    v.detail = columnText(st, first + 2);
    return v;
}

QString columnText(const RowCursor &st, int column)
{
    return st.string(column);
}

OptionalValue valueFrom(const RowCursor &st, int first)
{
    OptionalValue v;
    v.text = columnText(st, first);
    v.code = st.text(first + 1).toByteArray();
    v.detail = columnText(st, first + 2);
    return v;
}

// Details are stored on one line: each CR and LF becomes a space, so "a\r\nb" becomes "a  b".
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

bool keepsOptionalFigures(const Connection &c)
{
    // Migration step 3 creates optional_figures, so a file at version 2 or below has no table to
    // read or write.
    return c.schemaVersion() >= 3;
}

void writeOptionalFigures(Command &cmd, qint64 siteId, const QDate &day, const OptionalDay &optional)
{
    // An empty day, or a file not yet at step 3, writes nothing here; the day's main row is
    // written by the caller regardless.
    if (optional.isEmpty() || !keepsOptionalFigures(cmd.connection()))
        return;
    const QString dayText = dayToText(day);
    for (auto it = optional.cbegin(); it != optional.cend(); ++it) {
        // INSERT OR REPLACE on the key (dates, web, figure) overwrites what was stored for the
        // same figure and day; a key absent from `optional` keeps its earlier row.
        cmd.setText(QStringLiteral("INSERT OR REPLACE INTO optional_figures (web, dates, figure, value, code, detail)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6);"));
        cmd.bind(1, Value(siteId));
        cmd.bind(2, Value(dayText));
        cmd.bind(3, Value(it.key()));
        // A failed figure stores an empty value next to its code and detail; a read one is cut to
        // kStoredTextLimit.
        cmd.bind(4, Value(it->failed() ? QString() : fitFigure(it->text, kStoredTextLimit)));
        // Only the code's first 40 bytes are stored.
        cmd.bind(5, Value(QString::fromUtf8(it->code.left(40))));
        cmd.bind(6, Value(fitFigure(oneLine(it->detail), kStoredTextLimit)));
        cmd.execute();
    }
}

void replaceDayRow(Command &cmd, qint64 siteId, const QDate &day, const QStringList &figures,
                   const DayFailures &failures, const OptionalDay &optional)
{
    // The nested writes join this transaction: the row, its failures and its optional
    // figures are stored together or not at all.
    inTransaction(cmd.connection(), [&] {
        replaceDayRow(cmd, siteId, day, figures, failures);
        writeOptionalFigures(cmd, siteId, day, optional);
    });
}

QHash<QString, QString> optionalFiguresReadOn(Connection &c, qint64 siteId, const QDate &day)
{
    QHash<QString, QString> read;
    if (!keepsOptionalFigures(c))
        return read;
    // Only figures that were read are returned: a row with a failure code is skipped. The
    // statement comes from the connection and is reset after the loop, not finalized.
    sqlite3_stmt *st = c.prepare(
        QStringLiteral("SELECT figure, value FROM optional_figures WHERE dates=?1 AND web=?2 AND code='';"));
    const QByteArray dayText = dayToText(day).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the day text, so the local buffer need not outlive the
    // binding.
    sqlite3_bind_text(st, 1, dayText.constData(), int(dayText.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, siteId);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        read.insert(columnText(st, 0), columnText(st, 1));
    sqlite3_reset(st);
    // The reset comes first so the statement can be used again even when the step failed.
    if (rc != SQLITE_DONE)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(c.handle())));
    return read;
}

QHash<qint64, OptionalDay> optionalFiguresOfDay(Connection &c, const QDate &day)
{
    QHash<qint64, OptionalDay> all;
    if (!keepsOptionalFigures(c))
        return all;
    RowCursor st(c, QStringLiteral("SELECT web, figure, value, code, detail FROM optional_figures WHERE dates=?1;"));
    st.bindText(1, dayToText(day).toUtf8());
    // Rows land under their site, then their figure key: rows (7, tranco) and (7, opr) give site 7
    // one OptionalDay with two entries.
    while (st.next())
        all[st.int64(0)].insert(columnText(st, 1), valueFrom(st, 2));
    return all;
}

QMap<QDate, OptionalDay> siteOptionalFigures(Query &q, qint64 siteId, const QDate &from, const QDate &to)
{
    QMap<QDate, OptionalDay> all;
    Connection &c = q.connection();
    if (!keepsOptionalFigures(c))
        return all;
    // An open side is the bound past every stored day.
    RowCursor st(c, QStringLiteral("SELECT dates, figure, value, code, detail FROM optional_figures WHERE web=?1"
                                   " AND dates>=?2 AND dates<=?3;"));
    st.bindInt(1, siteId);
    // Days are ISO text compared by character: "0000-01-01" is at or below any stored day, and "a"
    // sorts above every digit, so above any stored day.
    st.bindText(2, from.isValid() ? dayToText(from).toUtf8() : QByteArray("0000-01-01"));
    st.bindText(3, to.isValid() ? dayToText(to).toUtf8() : QByteArray("a"));
    while (st.next()) {
        // A dates text that does not parse as an ISO day is skipped.
        const QDate day = QDate::fromString(columnText(st, 0), Qt::ISODate);
        if (day.isValid())
            all[day].insert(columnText(st, 1), valueFrom(st, 2));
    }
    return all;
}

std::optional<EarlierOptional> earlierReadOptional(Connection &c, qint64 siteId, const QString &key,
                                                   const QDate &before)
{
    if (!keepsOptionalFigures(c) || !before.isValid())
        return std::nullopt;
    // Newest first through the index on the site's days.
    RowCursor st(c, QStringLiteral("SELECT dates, value FROM optional_figures WHERE web=?1 AND dates<?2"
                                   " AND figure=?3 AND code='' ORDER BY dates DESC LIMIT 1;"));
    st.bindInt(1, siteId);
    st.bindText(2, dayToText(before).toUtf8());
    st.bindText(3, key.toUtf8());
    // No earlier day with that key read without a failure gives nullopt.
    if (!st.next())
        return std::nullopt;
    const QDate day = QDate::fromString(st.string(0), Qt::ISODate);
    if (!day.isValid())
        return std::nullopt;
    return EarlierOptional{day, st.string(1)};
}

OptionalDayReader::OptionalDayReader(Connection &c) : m_c(c)
{
}

OptionalDayReader::~OptionalDayReader()
{
    // A close of the connection has ended the statement already.
    if (m_st && m_c.isOpen() && m_c.generation() == m_generation)
        sqlite3_finalize(m_st);
}

QHash<qint64, OptionalDay> OptionalDayReader::read(const QDate &day)
{
    QHash<qint64, OptionalDay> all;
    if (!keepsOptionalFigures(m_c))
        return all;
    // A server connection is read through optionalFiguresOfDay instead of a kept engine statement.
    if (m_c.isServer())
        return optionalFiguresOfDay(m_c, day);
    // The statement is kept between calls and prepared again only after the connection was opened
    // anew (a new generation). The old pointer is dropped unfinalized, since the close ended it.
    if (!m_st || m_c.generation() != m_generation) {
        m_st = nullptr;
        m_generation = m_c.generation();
        if (sqlite3_prepare_v2(m_c.handle(),
                               "SELECT web, figure, value, code, detail FROM optional_figures WHERE dates=?1;", -1,
                               &m_st, nullptr)
            != SQLITE_OK) {
            // The message is taken before the finalize, so it is still the prepare's error.
            const QString message = QString::fromUtf8(sqlite3_errmsg(m_c.handle()));
            sqlite3_finalize(m_st);
            m_st = nullptr;
            throw DbError(message);
        }
    }
    const QByteArray dayText = dayToText(day).toUtf8();
    sqlite3_bind_text(m_st, 1, dayText.constData(), int(dayText.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(m_st)) == SQLITE_ROW)
        all[sqlite3_column_int64(m_st, 0)].insert(columnText(m_st, 1), valueFrom(m_st, 2));
    sqlite3_reset(m_st);
    if (rc != SQLITE_DONE)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(m_c.handle())));
    return all;
}

QStringList optionalKeysWithValues(Connection &c, const QDate &from, const QDate &to, const QStringList &keys)
{
    QStringList present;
    if (keys.isEmpty() || !keepsOptionalFigures(c))
        return present;
    // Failed figures are stored with an empty value, so value<>'' counts only figures actually
    // read in the range.
    RowCursor st(c, QStringLiteral(
                        "SELECT DISTINCT figure FROM optional_figures WHERE dates>=?1 AND dates<=?2 AND value<>'';"));
    st.bindText(1, dayToText(from).toUtf8());
    st.bindText(2, dayToText(to).toUtf8());
    QSet<QString> found;
    while (st.next())
        found.insert(columnText(st, 0));
    // The result keeps the order of `keys`: with keys (opr, tranco) and only tranco found, it is
    // (tranco).
    for (const QString &k : keys)
        if (found.contains(k))
            present << k;
    return present;
}

DayOptionalTexts::DayOptionalTexts(Connection &c, const QDate &day, const QStringList &keys)
    : m_keys(int(keys.size()))
{
    if (keys.isEmpty() || !keepsOptionalFigures(c))
        return;
    // A few keys: looked through, not hashed, for each of the day's many rows.
    std::vector<QByteArray> wanted;
    for (const QString &key : keys)
        wanted.push_back(key.toUtf8());
    RowCursor st(c, QStringLiteral("SELECT web, figure, value, code, detail FROM optional_figures WHERE dates=?1;"));
    st.bindText(1, dayToText(day).toUtf8());
    // kNoSlot means no site seen yet, which sends the first row through the lookup even when its
    // site id is 0.
    constexpr quint32 kNoSlot = std::numeric_limits<quint32>::max();
    qint64 lastSite = 0;
    quint32 lastSlot = kNoSlot;
    while (st.next()) {
        const QByteArrayView figure = st.text(1);
        const auto found = std::find(wanted.begin(), wanted.end(), figure);
        if (found == wanted.end())
            continue;
        const int k = int(found - wanted.begin());
        const qint64 site = st.int64(0);
        // The day's rows come by site (the table is keyed by day, then site): a site's
        // figures follow one another, and its cells are found once.
        if (site != lastSite || lastSlot == kNoSlot) {
            auto first = m_first.constFind(site);
            if (first == m_first.constEnd()) {
                // A new site gets the next m_keys cells: with two keys, the first site's slot is 0
                // (cells 0 and 1) and the second's is 2. The cells of keys a site lacks stay
                // empty.
                first = m_first.insert(site, quint32(m_cells.size()));
                m_cells.resize(m_cells.size() + size_t(m_keys));
            }
            lastSite = site;
            lastSlot = *first;
        }
        const QByteArrayView value = st.text(2);
        // A cell holds the value's offset and length in m_bytes; views into m_bytes are made only
        // after construction, once it no longer grows.
        m_cells[lastSlot + quint32(k)] = {quint32(m_bytes.size()), quint32(value.size())};
        m_bytes.append(value);
        // A non-empty failure code marks the figure as not obtained; it is kept under the site
        // with its key index.
        if (!st.text(3).isEmpty())
            m_failed.insert(site, Failed{k, st.text(3).toByteArray(), columnText(st, 4)});
    }
}

bool DayOptionalTexts::texts(qint64 siteId, std::vector<QByteArrayView> &out) const
{
    // out is first reset to m_keys empty views, so a site without rows leaves them all empty and
    // returns false.
    out.assign(size_t(m_keys), QByteArrayView());
    const auto first = m_first.constFind(siteId);
    if (first == m_first.constEnd())
        return false;
    for (int k = 0; k < m_keys; ++k) {
        const auto &[begin, size] = m_cells[*first + quint32(k)];
        out[size_t(k)] = QByteArrayView(m_bytes.constData() + begin, size);
    }
    return true;
}

qint64 DayOptionalTexts::slotOf(qint64 siteId) const
{
    const auto first = m_first.constFind(siteId);
    return first == m_first.constEnd() ? -1 : qint64(*first);
}

QByteArrayView DayOptionalTexts::text(quint32 slot, int key) const
{
    // A key or slot out of range gives an empty view; slot is the value slotOf returned.
    if (key < 0 || key >= m_keys || slot + quint32(key) >= m_cells.size())
        return QByteArrayView();
    const auto &[begin, size] = m_cells[slot + quint32(key)];
    return QByteArrayView(m_bytes.constData() + begin, size);
}

std::vector<DayOptionalTexts::Failed> DayOptionalTexts::failures(qint64 siteId) const
{
    std::vector<Failed> out;
    // Walks the entries stored under the site, which follow one another from constFind.
    for (auto it = m_failed.constFind(siteId); it != m_failed.constEnd() && it.key() == siteId; ++it)
        out.push_back(*it);
    return out;
}

OptionalDay DayOptionalTexts::day(qint64 siteId, const QStringList &keys) const
{
    OptionalDay day;
    std::vector<QByteArrayView> texts;
    if (!this->texts(siteId, texts))
        return day;
    const std::vector<Failed> failed = failures(siteId);
    // A failure wins over the text, and a key with neither is left out of the day.
    for (int k = 0; k < m_keys && k < keys.size(); ++k) {
        const auto f = std::find_if(failed.begin(), failed.end(), [k](const Failed &x) { return x.key == k; });
        if (f != failed.end())
            day.insert(keys.at(k), OptionalValue{QString(), f->code, f->detail});
        else if (!texts[size_t(k)].isEmpty())
            day.insert(keys.at(k), OptionalValue{QString::fromUtf8(texts[size_t(k)]), {}, {}});
    }
    return day;
}

std::optional<StoredDayRecord> storedDay(Query &q, qint64 siteId, const QDate &day)
{
    // No main row for that day means no record; the optional figures come from the one-day range
    // [day, day].
    std::optional<QStringList> figures = figuresFor(q, siteId, day);
    if (!figures)
        return std::nullopt;
    StoredDayRecord r;
    r.figures = std::move(*figures);
    r.failures = dayFailures(q, siteId, day);
    r.optional = siteOptionalFigures(q, siteId, day, day).value(day);
    return r;
}

} // namespace korvalis::db
