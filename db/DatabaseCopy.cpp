/*
 * Copies every site and its history from one connection into another. copyDatabase reads the
 * source's sites under one read snapshot, then, inside one transaction on the target, matches each
 * source site to a target site (exact URL first, then urlKey), adding a site when none is free.
 * For each site it gathers the days the target lacks, with those days' failures and optional
 * figures, and inserts them in batches. It then checks the row counts the target reports and looks
 * every key up again. A mismatch throws DbError from inside inTransaction, so the target rolls
 * back and keeps nothing of the copy.
 */
#include "db/DatabaseCopy.h"

#include "db/SiteStatements.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace korvalis::db {

namespace {

using Row = std::vector<Value>;

// A day as a key; a row without a day (a file of the first program may hold one) has its own.
QString dayKey(const Value &v)
{
    // An invalid day becomes one fixed key, so all of a site's dayless rows share it and match one
    // another as a single day.
    return v.isValid() ? v.toString() : QStringLiteral("\u0001");
}

// Binds site to ?1 and copies each row's values in select order through valueAt. In every
// statement of this file the first column is dates, so row[0] is always the day.
std::vector<Row> rowsOf(Connection &c, const QString &sql, qint64 site)
{
    Query q(c);
    q.setSql(sql);
    q.bind(1, site);
    q.open();
    std::vector<Row> rows;
    rows.reserve(size_t(q.recordCount()));
    const int columns = int(q.columnNames().size());
    for (int r = 0; r < q.recordCount(); ++r) {
        Row row;
        row.reserve(size_t(columns));
        for (int col = 0; col < columns; ++col)
            row.push_back(q.valueAt(r, col));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The keys of a site's rows: the day, or the day and the figure.
QSet<QString> keysOf(Connection &c, const QString &sql, qint64 site)
{
    // With two or more columns the key is day, a tab, then the second column: day key D and figure
    // F give "D\tF"; with one column it is the day key alone.
    QSet<QString> keys;
    for (const Row &row : rowsOf(c, sql, site))
        keys.insert(row.size() > 1 ? dayKey(row[0]) + u'\t' + row[1].toString() : dayKey(row[0]));
    return keys;
}

// Many rows a statement, their values bound; returns the rows the target says it took.
qint64 insertRows(Connection &c, const QString &head, const std::vector<Row> &rows)
{
    // The batch size caps each INSERT: a list row of nine values gives 900 placeholders per
    // statement, and 250 rows run as statements of 100, 100 and 50.
    constexpr size_t kRowsPerStatement = 100;
    qint64 taken = 0;
    Command cmd(c);
    for (size_t from = 0; from < rows.size(); from += kRowsPerStatement) {
        const size_t to = std::min(rows.size(), from + kRowsPerStatement);
        QStringList tuples;
        int n = 0;
        for (size_t r = from; r < to; ++r) {
            QStringList marks;
            for (size_t col = 0; col < rows[r].size(); ++col)
                marks << QStringLiteral("?%1").arg(++n);
            tuples << QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
        }
        cmd.setText(head + tuples.join(QLatin1Char(',')) + QLatin1Char(';'));
        // Restarted so that binding walks the very numbering the text was built with.
        n = 0;
        for (size_t r = from; r < to; ++r)
            for (const Value &v : rows[r])
                cmd.bind(++n, v);
        cmd.execute();
        // The rows the engine says each statement changed are summed; the caller compares the sum
        // with the rows it handed in.
        taken += cmd.changes();
    }
    return taken;
}

// Thrown inside the target's transaction, this error makes inTransaction roll the whole copy back.
[[noreturn]] void mismatch(const QString &what, qint64 expected, qint64 found)
{
    throw DbError(QStringLiteral("Копия не сошлась: %1 — в источнике %2, в копии %3; ничего не записано")
                      .arg(what)
                      .arg(expected)
                      .arg(found));
}

const QString kDaysOf = QStringLiteral("SELECT dates, tic, pr, yandex, google, val1, val2, val3 FROM list WHERE web=?1 ORDER BY id;");
const QString kDayKeysOf = QStringLiteral("SELECT dates FROM list WHERE web=?1;");
const QString kFailuresOf = QStringLiteral("SELECT dates, failed, reasons FROM figure_failures WHERE web=?1;");
const QString kFailureKeysOf = QStringLiteral("SELECT dates FROM figure_failures WHERE web=?1;");
const QString kOptionalOf =
    QStringLiteral("SELECT dates, figure, value, code, detail FROM optional_figures WHERE web=?1;");
const QString kOptionalKeysOf = QStringLiteral("SELECT dates, figure FROM optional_figures WHERE web=?1;");

} // namespace

CopyCounts copyDatabase(Connection &from, Connection &to)
{
    CopyCounts counts;
    // Every read of the source below sees one state of it, even if another program writes
    // meanwhile; it does nothing when the source is already inside a transaction.
    ReadTransaction snapshot(from);
    std::vector<Site> sources;
    {
        Query q(from);
        sources = allSites(q);
    }
    counts.sites.source = qint64(sources.size());
    inTransaction(to, [&] {
        // The counts start again from zero here, with only the number of source sites set.
        counts = CopyCounts{};
        counts.sites.source = qint64(sources.size());
        // The target's sites by their URL as written, then by the duplicate rule's key.
        QHash<QString, QList<qint64>> exact;
        // Lists, since several target sites may share a URL or its folded key.
        QHash<QByteArray, QList<qint64>> folded;
        {
            Query q(to);
            for (const Site &s : allSites(q)) {
                exact[s.url] << s.id;
                folded[urlKey(s.url)] << s.id;
            }
        }
        // Holds every target site already matched, so two source sites never land on the same
        // target site.
        QSet<qint64> taken; // each target site stands for one source site
        // Returns the first id not yet taken, or 0 when all are; 0 is read as "no site" below.
        const auto pick = [&taken](const QList<qint64> &ids) -> qint64 {
            for (const qint64 id : ids)
                if (!taken.contains(id))
                    return id;
            return 0;
        };
        Command cmd(to);
        for (const Site &source : sources) {
            // Exact URL first, then the folded key: a source site whose URL differs from a
            // target's only in letter case matches through urlKey when no exact match is free.
            qint64 target = pick(exact.value(source.url));
            if (!target)
                target = pick(folded.value(urlKey(source.url)));
            // A matched site is counted kept; the second of two source sites with one URL gets a
            // new site if the target holds only one.
            if (target) {
                ++counts.sites.kept;
            } else {
                target = addSite(cmd, source.url);
                ++counts.sites.added;
            }
            taken.insert(target);

            // The days the target has not got, with their failures and optional figures.
            const QSet<QString> targetDays = keysOf(to, kDayKeysOf, target);
            QSet<QString> copied;
            QSet<QString> sourceDays;
            std::vector<Row> days;
            for (Row &row : rowsOf(from, kDaysOf, source.id)) {
                ++counts.days.source;
                const QString day = dayKey(row[0]);
                sourceDays.insert(day);
                if (targetDays.contains(day)) {
                    ++counts.days.kept;
                    continue;
                }
                copied.insert(day);
                // The target id goes in front so the row lines up with the INSERT columns (web,
                // dates, ...).
                row.insert(row.begin(), Value(target));
                days.push_back(std::move(row));
            }
            // A day's failures and optional figures go with it, under the target site.
            const auto ofCopiedDays = [&](const QString &sql, CopyCounts::Table &count) {
                std::vector<Row> rows;
                for (Row &row : rowsOf(from, sql, source.id)) {
                    ++count.source;
                    if (!copied.contains(dayKey(row[0]))) {
                        ++count.kept;
                        continue;
                    }
                    row.insert(row.begin(), Value(target));
                    rows.push_back(std::move(row));
                }
                return rows;
            };
            std::vector<Row> failures = ofCopiedDays(kFailuresOf, counts.failures);
            std::vector<Row> optional = ofCopiedDays(kOptionalOf, counts.optional);
            // Days go in before their failures and optional figures.
            const qint64 daysTaken = insertRows(
                to, QStringLiteral("INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2, val3) VALUES "), days);
            const qint64 failuresTaken =
                insertRows(to, QStringLiteral("INSERT INTO figure_failures (web, dates, failed, reasons) VALUES "), failures);
            const qint64 optionalTaken = insertRows(
                to, QStringLiteral("INSERT INTO optional_figures (web, dates, figure, value, code, detail) VALUES "), optional);
            // Counted before the checks; when a check throws, no counts are returned at all.
            counts.days.added += qint64(days.size());
            counts.failures.added += qint64(failures.size());
            counts.optional.added += qint64(optional.size());
            // The engine must report exactly as many rows as were handed in.
            if (daysTaken != qint64(days.size()))
                mismatch(QStringLiteral("дни сайта ") + source.url, qint64(days.size()), daysTaken);
            if (failuresTaken != qint64(failures.size()))
                mismatch(QStringLiteral("причины сайта ") + source.url, qint64(failures.size()), failuresTaken);
            if (optionalTaken != qint64(optional.size()))
                mismatch(QStringLiteral("необязательные показатели сайта ") + source.url, qint64(optional.size()),
                         optionalTaken);

            // Looked up again: every day of the source is in the target now, and the
            // failures and optional figures of every day copied.
            const QSet<QString> daysAfter = keysOf(to, kDayKeysOf, target);
            const QSet<QString> failuresAfter = keysOf(to, kFailureKeysOf, target);
            const QSet<QString> optionalAfter = keysOf(to, kOptionalKeysOf, target);
            qint64 found = 0;
            for (const QString &day : std::as_const(sourceDays))
                found += daysAfter.contains(day) ? 1 : 0;
            if (found != qint64(sourceDays.size()))
                mismatch(QStringLiteral("дни сайта ") + source.url, qint64(sourceDays.size()), found);
            // row[1], as row[0] is now the target id.
            for (const Row &row : failures)
                if (!failuresAfter.contains(dayKey(row[1])))
                    mismatch(QStringLiteral("причины сайта ") + source.url, qint64(failures.size()), qint64(failuresAfter.size()));
            for (const Row &row : optional)
                if (!optionalAfter.contains(dayKey(row[1]) + u'\t' + row[2].toString()))
                    mismatch(QStringLiteral("необязательные показатели сайта ") + source.url, qint64(optional.size()),
                             qint64(optionalAfter.size()));
        }
        // Every source site has a site of its own in the target.
        Query q(to);
        // Each taken id must still exist in the target; taken holds one id per source site, so
        // present must equal the source count.
        qint64 present = 0;
        QSet<qint64> targetIds;
        for (const Site &s : allSites(q))
            targetIds.insert(s.id);
        for (const qint64 id : std::as_const(taken))
            present += targetIds.contains(id) ? 1 : 0;
        if (present != counts.sites.source)
            mismatch(QStringLiteral("сайты"), counts.sites.source, present);
    });
    return counts;
}

} // namespace korvalis::db
