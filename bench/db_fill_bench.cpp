// How long filling the table for one day takes: every site's figures read with one
// query per site (the way the main window fills it), against one joined query that
// reads the same rows. Prints the figures; run by hand.
//
//   bench_db_fill [N ...]     default: 1000 10000 100000
//
// A data file with N sites and a row per site per day is generated once per N into
// the temporary folder (korvalis-bench/) and reused by later runs. 100,000 sites get
// 30 days instead of 365 (36.5 M rows would take gigabytes and many minutes to make).
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/Schema.h"
#include "db/SiteStatements.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <cstdio>
#include <cstdlib>

using namespace korvalis::db;

namespace {

const QDate kFirstDay(2014, 1, 1);

int daysFor(int sites)
{
    return sites >= 100000 ? 30 : 365;
}

void check(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Rows are written day by day, all sites each day, as collection runs write them.
void generate(const QString &path, int sites, int days)
{
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    QElapsedTimer t;
    t.start();
    Connection c;
    c.createNew(partial, databaseKey());
    createSchema(c);
    // A throw-away file: no journal, no syncing, a big cache for the index inserts.
    c.exec(QStringLiteral("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-1000000;"));
    sqlite3 *db = c.handle();
    c.exec(QStringLiteral("BEGIN;"));
    sqlite3_stmt *site = c.prepare(QStringLiteral("INSERT INTO web (url) VALUES (?1);"));
    for (int s = 1; s <= sites; ++s) {
        const QByteArray url = "http://www.site-" + QByteArray::number(s) + ".ru/";
        sqlite3_bind_text(site, 1, url.constData(), int(url.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(site), db, "insert web");
        sqlite3_reset(site);
    }
    sqlite3_stmt *row = c.prepare(QStringLiteral(
        "INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);"));
    quint32 seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int d = 0; d < days; ++d) {
        const QByteArray day = dayToText(kFirstDay.addDays(d)).toUtf8();
        for (int s = 1; s <= sites; ++s) {
            sqlite3_bind_int64(row, 1, s);
            sqlite3_bind_text(row, 2, day.constData(), int(day.size()), SQLITE_STATIC);
            const QByteArray f[6] = {QByteArray::number(next() % 5000), QByteArray::number(next() % 11),
                                     QByteArray::number(next() % 1000000), QByteArray::number(next() % 1000000),
                                     QByteArray::number(next() % 20000000), QByteArray::number(next() % 1000) + ".5"};
            for (int i = 0; i < 6; ++i)
                sqlite3_bind_text(row, 3 + i, f[i].constData(), int(f[i].size()), SQLITE_TRANSIENT);
            check(sqlite3_step(row), db, "insert list");
            sqlite3_reset(row);
        }
    }
    c.exec(QStringLiteral("COMMIT; PRAGMA journal_mode=DELETE;"));
    c.close();
    if (!QFile::rename(partial, path)) {
        std::fprintf(stderr, "cannot rename %s\n", qPrintable(partial));
        std::exit(1);
    }
    std::printf("  generated %d sites x %d days = %lld rows in %.1f s (%.0f MB)\n", sites, days,
                qint64(sites) * days, t.elapsed() / 1000.0, QFileInfo(path).size() / 1048576.0);
}

// (a): the window's way, one query per site.
qint64 perSite(Connection &c, const QDate &day, int &filled)
{
    QElapsedTimer t;
    t.start();
    Query q1(c);
    Query q2(c);
    const std::vector<Site> sites = allSites(q1);
    filled = 0;
    for (const Site &s : sites)
        if (figuresFor(q2, s.id, day))
            ++filled;
    return t.nsecsElapsed();
}

// (b): the same rows through one joined query.
qint64 joined(Connection &c, const QDate &day, int &filled)
{
    QElapsedTimer t;
    t.start();
    Query q(c);
    q.setSql(QStringLiteral("SELECT web.id, web.url, list.tic, list.pr, list.yandex, list.google, list.val1, list.val2"
                            " FROM web LEFT JOIN list ON list.web = web.id AND list.dates = ?1;"));
    q.bind(1, Value(dayToText(day)));
    q.open();
    filled = 0;
    for (int k = 1; k <= q.recordCount(); ++k) {
        q.setRecNo(k);
        if (q.field(QStringLiteral("tic")).isValid())
            ++filled;
    }
    return t.nsecsElapsed();
}

// (c): per-site statements straight on the engine, without the query layer: the floor
// of (a) that only fewer statements could lower.
qint64 perSiteRaw(Connection &c, const QDate &day, int &filled)
{
    QElapsedTimer t;
    t.start();
    Query q1(c);
    const std::vector<Site> sites = allSites(q1);
    sqlite3_stmt *st = c.prepare(QStringLiteral("SELECT * FROM list WHERE web=?1 AND dates=?2;"));
    const QByteArray dayText = dayToText(day).toUtf8();
    filled = 0;
    for (const Site &s : sites) {
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, s.id);
        sqlite3_bind_text(st, 2, dayText.constData(), int(dayText.size()), SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 3) != SQLITE_NULL)
            ++filled;
    }
    sqlite3_reset(st);
    return t.nsecsElapsed();
}

double ms(qint64 ns)
{
    return ns / 1e6;
}

void run(int sites)
{
    const int days = daysFor(sites);
    const QString folder = QDir::tempPath() + QStringLiteral("/korvalis-bench");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/sites-%1-days-%2.dat").arg(sites).arg(days);
    std::printf("N = %d sites, %d days\n", sites, days);
    if (!QFileInfo::exists(path))
        generate(path, sites, days);

    QElapsedTimer t;
    t.start();
    Connection c;
    c.open(path, databaseKey());
    std::printf("  open (key derivation included): %.1f ms\n", ms(t.nsecsElapsed()));
    const QDate day = kFirstDay.addDays(days / 2);

    int filledA = 0;
    int filledB = 0;
    const qint64 coldA = perSite(c, day, filledA);
    c.close();
    c.open(path, databaseKey());
    const qint64 coldB = joined(c, day, filledB);
    if (filledA != sites || filledB != sites) {
        std::fprintf(stderr, "  wrong result: %d / %d rows of %d\n", filledA, filledB, sites);
        std::exit(1);
    }
    qint64 bestA = coldA;
    qint64 bestB = coldB;
    qint64 bestC = std::numeric_limits<qint64>::max();
    int filledC = 0;
    for (int i = 0; i < 5; ++i) {
        bestA = std::min(bestA, perSite(c, day.addDays(i % 3), filledA));
        bestB = std::min(bestB, joined(c, day.addDays(i % 3), filledB));
        bestC = std::min(bestC, perSiteRaw(c, day.addDays(i % 3), filledC));
    }
    std::printf("  (a) allSites + figuresFor per site: first %8.1f ms, best %8.1f ms (%.1f us/site)\n",
                ms(coldA), ms(bestA), bestA / 1e3 / sites);
    std::printf("  (b) one joined query:               first %8.1f ms, best %8.1f ms\n", ms(coldB), ms(bestB));
    std::printf("  (c) per-site statements, no query layer:         best %8.1f ms\n", ms(bestC));
    std::printf("  (a)/(b): first %.2f, best %.2f\n", double(coldA) / coldB, double(bestA) / bestB);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1000, 10000, 100000};
    try {
        for (int n : counts)
            if (n > 0)
                run(n);
    } catch (const DbError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
