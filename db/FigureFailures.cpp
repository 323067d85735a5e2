/*
 * Stores and reads which of a site's six figures failed on a stored day, with each failure's code
 * and detail and, from schema step 4, its retry state. A DayFailures keeps a bit mask of failed
 * figures plus two texts of one line per figure, reasons as "figure, code, detail" and retries as
 * "figure, attempts, next", tab-separated and split by lineOf. replaceDayRow writes a day's
 * figures row and its failures row in one transaction; the readers query figure_failures by site,
 * by day or both, and those that check keepsFailures or keepsRetries return empty on an older
 * file.
 */
#include "db/FigureFailures.h"

#include "db/Migrations.h"
#include "db/SiteStatements.h"

#include <limits>


namespace korvalis::db {

namespace {

// The line of figure i in reasons, split into its three parts; empty when absent.
QStringList lineOf(const QString &reasons, int figure)
{
    // The tab in the prefix makes the figure number match as a whole field; when a figure has two
    // lines, the first one is read.
    const QString prefix = QString::number(figure) + QLatin1Char('\t');
    for (const QStringView line : QStringView(reasons).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) {
            const QList<QStringView> parts = line.split(QLatin1Char('\t'));
            QStringList out;
            for (QStringView p : parts)
                out << p.toString();
            return out;
        }
    }
    return {};
}

DayFailures fromColumns(qint64 failed, const QString &reasons, const QString &retries = QString())
{
    DayFailures f;
    f.recorded = true;
    // The stored mask is narrowed to int; only its low six bits name figures.
    f.failed = int(failed);
    f.reasons = reasons;
    f.retries = retries;
    return f;
}

// The columns a failures row is read with: its retries, or none on a file before step 4.
QString failureColumns(const Connection &c)
{
    // The empty literal keeps three columns, so fromColumns reads an empty retries text on an
    // older file.
    return keepsRetries(c) ? QStringLiteral("failed, reasons, retries") : QStringLiteral("failed, reasons, ''");
}

} // namespace

QByteArray DayFailures::code(int figure) const
{
    // A code or detail is given only for a figure whose bit is set, so a line left for a figure
    // not failed yields nothing.
    if (!figureFailed(figure))
        return QByteArray();
    const QStringList parts = lineOf(reasons, figure);
    return parts.size() >= 2 ? parts[1].toUtf8() : QByteArray();
}

QString DayFailures::detail(int figure) const
{
    if (!figureFailed(figure))
        return QString();
    const QStringList parts = lineOf(reasons, figure);
    // Everything from the third field on is joined with a space, so a detail that held tabs comes
    // back with spaces.
    return parts.size() >= 3 ? parts.mid(2).join(QLatin1Char(' ')) : QString();
}

void DayFailures::add(int figure, const QByteArray &code, const QString &detail)
{
    recorded = true;
    failed |= 1 << figure;
    // The detail is cut to kStoredTextLimit, then tabs and line breaks become spaces, so each
    // failure stays one line of three fields; an earlier line of the same figure is not removed
    // and lineOf keeps reading it.
    QString clean = fitFigure(detail, kStoredTextLimit);
    clean.replace(QLatin1Char('\t'), QLatin1Char(' '));
    clean.replace(QLatin1Char('\n'), QLatin1Char(' '));
    clean.replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (!reasons.isEmpty())
        reasons += QLatin1Char('\n');
    reasons += QString::number(figure) + QLatin1Char('\t') + QString::fromUtf8(code) + QLatin1Char('\t') + clean;
}

void DayFailures::setRetry(int figure, Retry retry)
{
    const QString prefix = QString::number(figure) + QLatin1Char('\t');
    QStringList lines;
    // Any line of the figure is dropped before the new one is appended, so each figure keeps one
    // retry line: "2\t1\t100" followed by setRetry(2, {2, 200}) leaves "2\t2\t200".
    for (const QString &line : retries.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(prefix))
            lines << line;
    lines << prefix + QString::number(retry.attempts) + QLatin1Char('\t') + QString::number(retry.next);
    retries = lines.join(QLatin1Char('\n'));
}

std::optional<DayFailures::Retry> DayFailures::retry(int figure) const
{
    if (!figureFailed(figure))
        return std::nullopt;
    const QStringList parts = lineOf(retries, figure);
    if (parts.size() < 3)
        return std::nullopt;
    bool attemptsOk = false;
    bool nextOk = false;
    Retry r{parts[1].toInt(&attemptsOk), parts[2].toLongLong(&nextOk)};
    // Both numbers must parse, or the figure has no retry state at all.
    if (!attemptsOk || !nextOk)
        return std::nullopt;
    return r;
}

std::optional<qint64> DayFailures::nextRetry() const
{
    std::optional<qint64> earliest;
    // With no parsable retry on any failed figure the result is none, which makes replaceDayRow
    // store no retries and a Null next_retry.
    for (int k = 0; k < 6; ++k)
        if (const std::optional<Retry> r = retry(k); r && (!earliest || r->next < *earliest))
            earliest = r->next;
    return earliest;
}

Obtained obtainedOf(const DayFailures &f, int figure)
{
    if (!f.recorded)
        return Obtained::Unknown;
    return f.figureFailed(figure) ? Obtained::Failed : Obtained::Read;
}

std::array<EarlierFigure, 6> earlierReadFigures(Connection &c, qint64 siteId, const QDate &day, int wanted)
{
    std::array<EarlierFigure, 6> out;
    // Newest first; a day stored twice (never by the program itself) counts by its first
    // row, as the per-day read shows it. Stepped only as far as the wanted figures need.
    RowCursor st(c, QStringLiteral("SELECT l.dates, l.tic, l.pr, l.yandex, l.google, l.val1, l.val2, f.failed"
                                   " FROM list l LEFT JOIN figure_failures f ON f.web=l.web AND f.dates=l.dates"
                                   " WHERE l.web=?1 AND l.dates<?2 ORDER BY l.dates DESC, l.id;"));
    st.bindInt(1, siteId);
    st.bindText(2, dayToText(day).toUtf8());
    QByteArray lastDay;
    // The loop stops as soon as every wanted figure is found or the rows run out; for wanted 0b11
    // and a day where only the TIC failed, the PageRank comes from that day and the TIC from an
    // earlier one.
    while (wanted != 0 && st.next()) {
        const QByteArray rowDay = st.text(0).toByteArray();
        // Rows come ordered by day, so a repeated day is always next to its first row.
        if (rowDay == lastDay)
            continue;
        lastDay = rowDay;
        // A Null mask means the day has no failures row, so its figures are Unknown and a 0 there
        // stays open to figureValue's rule.
        const bool recorded = !st.isNull(7);
        const qint64 failed = recorded ? st.int64(7) : 0;
        for (int k = 0; k < 6; ++k) {
            if (!((wanted >> k) & 1) || (recorded && ((failed >> k) & 1)))
                continue;
            EarlierFigure &e = out[size_t(k)];
            e.found = true;
            e.day = QDate::fromString(QString::fromLatin1(rowDay), Qt::ISODate);
            e.text = st.string(1 + k);
            e.obtained = recorded ? Obtained::Read : Obtained::Unknown;
            wanted &= ~(1 << k);
        }
    }
    return out;
}

bool keepsFailures(const Connection &c)
{
    return c.schemaVersion() >= 2;
}

bool keepsRetries(const Connection &c)
{
    return c.schemaVersion() >= 4;
}

void replaceDayRow(Command &cmd, qint64 siteId, const QDate &day, const QStringList &figures,
                   const DayFailures &failures)
{
    Connection &c = cmd.connection();
    // A file without the failures table gets the figures row alone and the failures are dropped.
    if (!keepsFailures(c)) {
        replaceDayRow(cmd, siteId, day, figures);
        return;
    }
    // The nested transaction of the row joins this one: the row and its failures are
    // written together or not at all.
    inTransaction(c, [&] {
        replaceDayRow(cmd, siteId, day, figures); // the day's earlier failures go with its row
        // A DayFailures never recorded leaves the day with no failures row after the replace.
        if (!failures.recorded)
            return;
        const bool retries = keepsRetries(c);
        cmd.setText(retries ? QStringLiteral("INSERT INTO figure_failures (web, dates, failed, reasons, retries, next_retry)"
                                             " VALUES (?1, ?2, ?3, ?4, ?5, ?6);")
                            : QStringLiteral("INSERT INTO figure_failures (web, dates, failed, reasons) VALUES (?1, ?2, ?3, ?4);"));
        cmd.bind(1, Value(siteId));
        cmd.bind(2, Value(dayToText(day)));
        cmd.bind(3, Value(qint64(failures.failed)));
        cmd.bind(4, Value(failures.reasons));
        if (retries) {
            // next_retry holds the earliest due time of the figures, which lets retryableFigures
            // filter rows in SQL before reading each figure's line.
            const std::optional<qint64> next = failures.nextRetry();
            cmd.bind(5, Value(next ? failures.retries : QString()));
            cmd.bind(6, next ? Value(*next) : Value());
        }
        cmd.execute();
    });
}

DayFailures dayFailures(Query &q, qint64 siteId, const QDate &day)
{
    if (!keepsFailures(q.connection()))
        return {};
    // The query is closed before its text changes; with no row the result stays unrecorded, which
    // obtainedOf reads as Unknown.
    q.close();
    q.setSql(QStringLiteral("SELECT ") + failureColumns(q.connection())
             + QStringLiteral(" FROM figure_failures WHERE web=?1 AND dates=?2;"));
    q.bind(1, Value(siteId));
    q.bind(2, Value(dayToText(day)));
    q.open();
    DayFailures f;
    if (q.recordCount() > 0)
        f = fromColumns(q.valueAt(0, 0).toLongLong(), q.valueAt(0, 1).toString(), q.valueAt(0, 2).toString());
    q.close();
    return f;
}

std::array<std::optional<QString>, 6> figuresReadOn(Connection &c, qint64 siteId, const QDate &day)
{
    std::array<std::optional<QString>, 6> read;
    Query q(c);
    const DayFailures failures = dayFailures(q, siteId, day);
    // Without a failures row nothing is reported as read, so a day stored before failures were
    // kept yields no figure here.
    if (!failures.recorded)
        return read;
    const std::optional<QStringList> figures = figuresFor(q, siteId, day);
    if (!figures)
        return read;
    // The size check keeps a short figures list from being indexed past its end.
    for (int k = 0; k < 6 && k < figures->size(); ++k)
        if (!failures.figureFailed(k))
            read[size_t(k)] = figures->at(k);
    return read;
}

namespace {

// Hands every failure row of the day (the columns `sql` selects) to take.
template <class Take> void eachFailureOfDay(Connection &c, const QString &sql, const QDate &day, Take &&take)
{
    RowCursor st(c, sql);
    st.bindText(1, dayToText(day).toUtf8());
    while (st.next())
        take(st);
}

} // namespace

QHash<qint64, DayFailures> failuresOfDay(Connection &c, const QDate &day)
{
    QHash<qint64, DayFailures> all;
    if (!keepsFailures(c))
        return all;
    eachFailureOfDay(c, QStringLiteral("SELECT web, ") + failureColumns(c) + QStringLiteral(" FROM figure_failures WHERE dates=?1;"),
                     day, [&all](const RowCursor &st) {
                         // QHash::insert replaces, so a site with two rows for the day keeps the
                         // last one read.
                         all.insert(st.int64(0), fromColumns(st.int64(1), st.string(2), st.string(3)));
                     });
    return all;
}

QHash<qint64, int> failedFiguresOfDay(Connection &c, const QDate &day)
{
    QHash<qint64, int> all;
    if (!keepsFailures(c))
        return all;
    eachFailureOfDay(c, QStringLiteral("SELECT web, failed FROM figure_failures WHERE dates=?1;"), day,
                     [&all](const RowCursor &st) { all.insert(st.int64(0), int(st.int64(1))); });
    return all;
}

QHash<qint64, int> figuresOfDayWithCode(Connection &c, const QDate &day, const QByteArray &code)
{
    QHash<qint64, int> all;
    if (!keepsFailures(c))
        return all;
    // The code stands between two tabs on its figure's line; the lines say which figure.
    RowCursor st(c, QStringLiteral("SELECT web, failed, reasons FROM figure_failures WHERE dates=?1 AND reasons LIKE ?2;"));
    st.bindText(1, dayToText(day).toUtf8());
    // The pattern only narrows the rows; the loop below decides which figures carry the code, and
    // only failed ones, since code() is empty for the rest.
    st.bindText(2, "%\t" + code + "\t%");
    while (st.next()) {
        const DayFailures f = fromColumns(st.int64(1), st.string(2));
        int bits = 0;
        for (int k = 0; k < 6; ++k)
            if (f.code(k) == code)
                bits |= 1 << k;
        if (bits)
            all.insert(st.int64(0), bits);
    }
    return all;
}

QHash<QDate, DayFailures> siteFailures(Query &q, qint64 siteId, const QDate &from, const QDate &to)
{
    QHash<QDate, DayFailures> all;
    if (!keepsFailures(q.connection()))
        return all;
    q.close();
    q.setSql(QStringLiteral("SELECT dates, ") + failureColumns(q.connection())
             + QStringLiteral(" FROM figure_failures WHERE web=?1 AND (?2 IS NULL OR dates>=?2) AND (?3 IS NULL OR dates<=?3);"));
    q.bind(1, Value(siteId));
    // An invalid bound binds Null, and the "IS NULL" test then drops that side of the range.
    q.bind(2, from.isValid() ? Value(dayToText(from)) : Value());
    q.bind(3, to.isValid() ? Value(dayToText(to)) : Value());
    q.open();
    for (int r = 0; r < q.recordCount(); ++r)
        all.insert(dayFromValue(q.valueAt(r, 0)),
                   fromColumns(q.valueAt(r, 1).toLongLong(), q.valueAt(r, 2).toString(), q.valueAt(r, 3).toString()));
    q.close();
    return all;
}

QHash<qint64, int> retryableFigures(Connection &c, const QDate &day, std::optional<qint64> dueBy)
{
    QHash<qint64, int> all;
    if (!keepsRetries(c))
        return all;
    RowCursor st(c, QStringLiteral("SELECT web, failed, retries FROM figure_failures"
                                   " WHERE dates=?1 AND next_retry IS NOT NULL AND next_retry<=?2;"));
    st.bindText(1, dayToText(day).toUtf8());
    // Without dueBy the largest qint64 is bound, so every row with any next_retry is taken.
    st.bindInt(2, dueBy.value_or(std::numeric_limits<qint64>::max()));
    while (st.next()) {
        // Reasons are not selected; retry() needs only the mask and the retries text.
        const DayFailures f = fromColumns(st.int64(1), QString(), st.string(2));
        int figures = 0;
        // The row passes by its earliest time, so each figure is checked on its own: with figure 1
        // due at 100, figure 3 at 500 and dueBy 300, only bit 1 is set.
        for (int k = 0; k < 6; ++k)
            if (const std::optional<DayFailures::Retry> r = f.retry(k); r && (!dueBy || r->next <= *dueBy))
                figures |= 1 << k;
        if (figures != 0)
            all.insert(st.int64(0), figures);
    }
    return all;
}

QHash<qint64, QString> retryStatesOn(Connection &c, const QDate &day)
{
    Query q(c);
    q.setSql(QStringLiteral("SELECT web, retries FROM figure_failures WHERE dates=?1;"));
    // Every failure row of the day is returned with its raw retries text, an empty one included.
    q.bind(1, dayToText(day));
    q.open();
    QHash<qint64, QString> states;
    for (int r = 0; r < q.recordCount(); ++r)
        states.insert(q.valueAt(r, 0).toLongLong(), q.valueAt(r, 1).toString());
    return states;
}

QString retryStateOf(Connection &c, qint64 siteId, const QDate &day)
{
    Query q(c);
    q.setSql(QStringLiteral("SELECT retries FROM figure_failures WHERE web=?1 AND dates=?2;"));
    q.bind(1, siteId);
    q.bind(2, dayToText(day));
    q.open();
    // A site and day with no failures row gives an empty text.
    return q.recordCount() > 0 ? q.valueAt(0, 0).toString() : QString();
}

} // namespace korvalis::db
