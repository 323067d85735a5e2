// What the trusted day costs: the idle window's look for another program's commit
// (PRAGMA data_version through db::FileChangeWatch), and, per site, the reads a run's
// merge adds when a figure failed (today's read figures of the six and of the optional
// sources) beside the day's row write itself. Run by hand:
//
//   bench_trusted_day [SITES]     default: 10000
//
// A data file placed from the template in a temporary folder: SITES sites, each with
// today's row, its failures and three optional figures, as a run leaves them.
#include "BenchTiming.h"

#include "db/DataFile.h"
#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/FileChanges.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"

#include <QDate>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace korvalis;
using namespace korvalis::db;
using bench::ms;
using bench::Span;
using bench::Stopwatch;

namespace {

const QDate kToday(2026, 12, 17);

OptionalDay optionalOf(int s)
{
    OptionalDay day;
    day.insert(QStringLiteral("tranco"), {QString::number(s * 7), {}, {}});
    day.insert(QStringLiteral("opr"), {QStringLiteral("4.21"), {}, {}});
    day.insert(QStringLiteral("searchapi"), {QString(), QByteArrayLiteral("noanswer"), QStringLiteral("время ожидания истекло")});
    return day;
}

QStringList figuresOf(int s)
{
    return {QString::number(s), QStringLiteral("3"), QStringLiteral("2000"), QString(), QStringLiteral("?"),
            QStringLiteral("5.2")};
}

DayFailures failuresOf()
{
    DayFailures f;
    f.recorded = true;
    f.add(3, QByteArrayLiteral("service"), QStringLiteral("HTTP 503"));
    f.add(4, QByteArrayLiteral("noanswer"), QStringLiteral("время ожидания истекло"));
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const int sites = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/korvalis.dat");
    if (!placeDataFile(path)) {
        std::fprintf(stderr, "cannot place the data file\n");
        return 1;
    }
    Connection c;
    c.open(path, databaseKey());
    std::vector<qint64> ids;
    {
        Command cmd(c);
        inTransaction(c, [&] {
            for (int s = 1; s <= sites; ++s) {
                const qint64 id = addSite(cmd, QStringLiteral("http://site%1.ru/").arg(s));
                ids.push_back(id);
                replaceDayRow(cmd, id, kToday, figuresOf(s), failuresOf(), optionalOf(s));
            }
        });
    }
    std::printf("%d sites, each with today's row, 2 failures and 3 optional figures\n", sites);

    // 1. The idle look, nothing changed (every look but one in a day left open).
    FileChangeWatch watch(c);
    watch.changed();
    constexpr int kLooks = 20000;
    Span idle;
    for (int round = 0; round < 3; ++round) {
        Stopwatch t;
        for (int i = 0; i < kLooks; ++i)
            if (watch.changed())
                std::abort();
        idle.keepBest(t.span());
    }
    const double lookUs = idle.cpu / 1e3 / kLooks;
    std::printf("idle look (nothing changed): %.2f µs wall, %.2f µs CPU; every 2 s: %.5f %% of one core\n",
                idle.wall / 1e3 / kLooks, lookUs, lookUs / 2e6 * 100);

    // 2. A look after another connection's commit.
    Connection other;
    other.open(path, databaseKey());
    Command otherCmd(other);
    Span seen;
    for (int i = 0; i < 200; ++i) {
        replaceDayRow(otherCmd, ids[size_t(i)], kToday, figuresOf(i), failuresOf(), optionalOf(i));
        Stopwatch t;
        if (!watch.changed())
            std::abort();
        seen.keepBest(t.span());
    }
    std::printf("look that finds a commit: %.2f µs wall (best of 200)\n", seen.wall / 1e3);

    // 3. Per site: the merge's reads against the row's write, over the first 1,000 sites.
    const int n = std::min(sites, 1000);
    Span reads;
    Span writes;
    Command cmd(c);
    for (int round = 0; round < 3; ++round) {
        Stopwatch r;
        for (int i = 0; i < n; ++i) {
            const auto six = figuresReadOn(c, ids[size_t(i)], kToday);
            const auto optional = optionalFiguresReadOn(c, ids[size_t(i)], kToday);
            if (!six[0] || optional.size() != 2)
                std::abort();
        }
        reads.keepBest(r.span());
        Stopwatch w;
        for (int i = 0; i < n; ++i)
            replaceDayRow(cmd, ids[size_t(i)], kToday, figuresOf(i), failuresOf(), optionalOf(i));
        writes.keepBest(w.span());
    }
    std::printf("per site, best of 3 over %d sites:\n", n);
    std::printf("  merge's reads (a figure failed): %.3f ms wall, %.3f ms CPU\n", ms(reads.wall) / n, ms(reads.cpu) / n);
    std::printf("  day's row written (WAL, FULL):    %.3f ms wall, %.3f ms CPU\n", ms(writes.wall) / n, ms(writes.cpu) / n);
    return 0;
}
