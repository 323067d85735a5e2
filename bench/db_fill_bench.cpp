// How long filling the table for one day takes: every site's figures read with one
// query per site (the way the main window fills it), against one joined query that
// reads the same rows. Prints the figures; run by hand.
//
//   bench_db_fill [N ...]     default: 1000 10000 100000
//
// The data files come from BenchData.h (generated once per N, cached in the temporary
// folder; 100,000 sites get 30 days instead of 365). The file is read once before the
// measurements, so the system's file cache holds it for both sides.
#include "BenchData.h"
#include "db/SiteStatements.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>
#include <cstdio>
#include <cstdlib>

using namespace korvalis::db;

namespace {

using korvalis::bench::daysFor;
using korvalis::bench::kFirstDay;
using korvalis::bench::warmFileCache;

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

// (c): the same per-site statement as (a), straight on the engine without the query layer
// and without making texts of the values: the floor of (a) that only fewer statements
// could lower.
qint64 perSiteRaw(Connection &c, const QDate &day, int &filled)
{
    QElapsedTimer t;
    t.start();
    Query q1(c);
    const std::vector<Site> sites = allSites(q1);
    sqlite3_stmt *st =
        c.prepare(QStringLiteral("SELECT tic, pr, yandex, google, val1, val2 FROM list WHERE web=?1 AND dates=?2;"));
    const QByteArray dayText = dayToText(day).toUtf8();
    filled = 0;
    for (const Site &s : sites) {
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, s.id);
        sqlite3_bind_text(st, 2, dayText.constData(), int(dayText.size()), SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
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
    std::printf("N = %d sites, %d days\n", sites, days);
    const QString path = korvalis::bench::benchFile(sites);

    warmFileCache(path);

    QElapsedTimer t;
    t.start();
    Connection c;
    c.open(path, databaseKey());
    std::printf("  open (key derivation included): %.1f ms\n", ms(t.nsecsElapsed()));
    const QDate day = kFirstDay.addDays(days / 2);

    // First read on a fresh connection (its page cache empty, the file cache warm), for
    // each side in turn; the order alternates so that neither always goes first.
    int filledA = 0;
    int filledB = 0;
    qint64 coldA = std::numeric_limits<qint64>::max();
    qint64 coldB = std::numeric_limits<qint64>::max();
    auto fresh = [&c, &path] {
        c.close();
        c.open(path, databaseKey());
    };
    for (int round = 0; round < 4; ++round) {
        for (int side = 0; side < 2; ++side) {
            fresh();
            if ((side == 0) == (round % 2 == 0))
                coldA = std::min(coldA, perSite(c, day, filledA));
            else
                coldB = std::min(coldB, joined(c, day, filledB));
        }
        if (filledA != sites || filledB != sites) {
            std::fprintf(stderr, "  wrong result: %d / %d rows of %d\n", filledA, filledB, sites);
            std::exit(1);
        }
    }
    // Then again and again on one connection, three days in turn, the order of the sides
    // alternating as above.
    qint64 bestA = std::numeric_limits<qint64>::max();
    qint64 bestB = std::numeric_limits<qint64>::max();
    qint64 bestC = std::numeric_limits<qint64>::max();
    int filledC = 0;
    for (int i = 0; i < 6; ++i) {
        const QDate d = day.addDays(i % 3);
        auto sideA = [&] { bestA = std::min(bestA, perSite(c, d, filledA)); };
        auto sideC = [&] { bestC = std::min(bestC, perSiteRaw(c, d, filledC)); };
        if (i % 2 == 0) {
            sideA();
            bestB = std::min(bestB, joined(c, d, filledB));
            sideC();
        } else {
            sideC();
            bestB = std::min(bestB, joined(c, d, filledB));
            sideA();
        }
        if (filledA != sites || filledB != sites || filledC != sites) {
            std::fprintf(stderr, "  wrong result: %d / %d / %d rows of %d\n", filledA, filledB, filledC, sites);
            std::exit(1);
        }
    }
    std::printf("  (a) allSites + figuresFor per site: fresh connection %8.1f ms, warm %8.1f ms (%.1f us/site)\n",
                ms(coldA), ms(bestA), bestA / 1e3 / sites);
    std::printf("  (b) one joined query:               fresh connection %8.1f ms, warm %8.1f ms\n", ms(coldB),
                ms(bestB));
    std::printf("  (c) per-site statements, no query layer:                       warm %8.1f ms\n", ms(bestC));
    std::printf("  (a)/(b): fresh connection %.2f, warm %.2f\n", double(coldA) / coldB, double(bestA) / bestB);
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
