// How long the program takes to start with a data file and without, and the main window to
// refill its table for a day (LoadDB), side by side with the floor: the same rows read by
// the engine at its best (EngineFloor.h), in a process of its own and on the window's own
// connection; the refill with the change marks off and on, with three optional sources shown
// and without, and the process's peak memory with the list shown.
// Prints the figures; run by hand.
//
//   bench_loaddb            runs 1000, 10000 and 100000 sites, each in a child process
//                           of its own so that each gets its own peak memory
//   bench_loaddb N [N ...]  runs those counts in this process
//
// Environment: KORVALIS_BENCH_PROGRAM, KORVALIS_BENCH_BARE_WINDOW, KORVALIS_BENCH_PROBE,
// KORVALIS_BENCH_JOINED_QUERY time other builds of the program, the bare window, the probe
// and the joined query's program; KORVALIS_BENCH_STARTS sets the
// number of starts of each; KORVALIS_BENCH_NO_STARTS leaves the start-up timing out.
//
// Data files come from BenchData.h (generated once, cached in the temporary folder;
// 100,000 sites get 30 days of rows, the others 365), made in a child process before the
// window exists, so the peak memory is the window's alone. Each count gets a private home
// folder whose Documents holds a copy of the file as the program's data file.
#include "BenchData.h"
#include "EngineFloor.h"
#include "BenchTiming.h"
#include "PrintedMessages.h"
#include "StartupTiming.h"

#include "shell/ErrorHandling.h"
#include "app/SiteItem.h"
#include "app/Unit1.h"
#include "collect/sources/SourceSettings.h"
#include "db/SiteStatements.h"
#include "tests/support/PrivateHome.h"

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeWidget>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace korvalis;
using bench::ms;
using bench::PrintedMessages;
using bench::Span;
using bench::Stopwatch;

namespace {

// "VmHWM" / "VmRSS" of this process, in MB.
double procStatusMb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Starts the peak memory afresh from what the process holds now (the data file's making,
// when it happened in this process, is no part of the window's peak).
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct Row {
    QString url;
    QString figures[6];
};

// Every site with its six figures of the day, through one joined query on the window's
// own connection, read into texts: what the list is checked against (not timed).
void joined(db::Connection &c, const QDate &day, std::vector<Row> &rows)
{
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT web.url, list.tic, list.pr, list.yandex, list.google, list.val1, list.val2"
                            " FROM web LEFT JOIN list ON list.web = web.id AND list.dates = ?1;"));
    q.bind(1, db::Value(db::dayToText(day)));
    q.open();
    const int n = q.recordCount();
    rows.assign(size_t(n), Row{});
    for (int r = 0; r < n; ++r) {
        rows[size_t(r)].url = q.valueAt(r, 0).toString();
        for (int k = 0; k < 6; ++k)
            rows[size_t(r)].figures[k] = q.valueAt(r, k + 1).toString();
    }
}

// The floor on the window's own connection (its cache serves both): the day's rows read by
// the engine at its best (EngineFloor.h), in the given form, or the faster of the two.
Span floorOn(db::Connection &c, const QDate &day, int *withFigures = nullptr, int form = -1)
{
    const QByteArray dayText = db::dayToText(day).toUtf8();
    Span best;
    for (int k = 0; k < int(std::size(bench::kJoinForms)); ++k) {
        if (form >= 0 && k != form)
            continue;
        Stopwatch t;
        const bench::JoinResult r = bench::runJoin(c.handle(), bench::kJoinForms[k].sql, dayText);
        best.keepBest(t.span());
        if (!r.ok)
            std::fprintf(stderr, "  the floor's query failed\n");
        if (withFigures)
            *withFigures = r.withFigures;
    }
    return best;
}

// Pages the connection had to read from the file (and decrypt) since the last call.
int cacheMisses(db::Connection &c)
{
    int current = 0;
    int highwater = 0;
    sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highwater, 1);
    return current;
}

int lastRefillMisses = 0;

constexpr int kDayFirst = 1; // the form of the floor's query that reads the day's rows first

// The window's refill for the day, as the user gets it by picking the day.
Span refill(TForm1 &w, const QDate &day)
{
    w.DateTimePicker1->setDate(day);
    cacheMisses(w.ADOConnection1);
    Stopwatch t;
    w.LoadDB();
    const Span span = t.span();
    lastRefillMisses = cacheMisses(w.ADOConnection1);
    return span;
}

// The refill's statements alone, its figures read as it reads them but no list item made:
// what the items and the view add is the rest. Inside one read transaction as the refill
// runs them, or each statement on its own (the engine then checks the shared file again
// for every one).
Span statementsOnly(TForm1 &w, const QDate &day, bool oneTransaction = true)
{
    Stopwatch t;
    std::optional<db::ReadTransaction> snapshot;
    if (oneTransaction)
        snapshot.emplace(w.ADOConnection1);
    const std::vector<db::Site> sites = db::allSites(w.ADOQuery1);
    int found = 0;
    qsizetype bytes = 0;
    db::DayFigures figures(w.ADOConnection1, day);
    for (const db::Site &s : sites)
        found += figures.read(s.id, [&bytes](const db::DayFigures::Texts &f) {
            for (const QByteArrayView &text : f)
                bytes += text.size();
        }) ? 1 : 0;
    db::earliestDay(w.ADOQuery2);
    const Span span = t.span();
    if (found != int(sites.size()))
        std::fprintf(stderr, "  statements only: %d of %zu sites have a row\n", found, sites.size());
    return span;
}

void printLine(const char *what, const Span &fill, const Span &join, const Span &statements)
{
    std::printf("  %-26s LoadDB %7.1f ms (cpu %7.1f)   the floor, this connection %7.1f ms (cpu %7.1f)   ratio %.2f (cpu %.2f)\n"
                "  %-26s   of LoadDB, the per-site statements alone: %.1f ms (cpu %.1f)\n",
                what, ms(fill.wall), ms(fill.cpu), ms(join.wall), ms(join.cpu), double(fill.wall) / double(join.wall),
                double(fill.cpu) / double(join.cpu), "", ms(statements.wall), ms(statements.cpu));
}

// Sites with a row of the day: list items with figures.
int itemsWithFigures(const TForm1 &w)
{
    int n = 0;
    for (int r = 0; r < w.ListView1->topLevelItemCount(); ++r)
        n += w.itemText(r, 1).isEmpty() ? 0 : 1;
    return n;
}

// Differences between the list shown and the joined result.
int mismatches(const TForm1 &w, const std::vector<Row> &rows)
{
    if (w.ListView1->topLevelItemCount() != int(rows.size()))
        return std::abs(w.ListView1->topLevelItemCount() - int(rows.size()));
    int bad = 0;
    for (int r = 0; r < int(rows.size()); ++r) {
        bool same = w.itemText(r, 0) == rows[size_t(r)].url;
        for (int k = 0; k < 6 && same; ++k)
            same = w.itemText(r, k + 1) == rows[size_t(r)].figures[k];
        bad += same ? 0 : 1;
    }
    return bad;
}

// The floor's best figures of a start-up series, over every source, form and cache.
struct OwnFloor {
    double cold = 0, warm = 0;          // wall, ms
    double coldCpu = 0, warmCpu = 0;
    std::string coldBy, warmBy;         // which source, form and cache gave them
};

// Process start to window shown: the bare window program, the program with an empty data
// file and with this data file; the data's share of the start is the difference of the last
// two, its floor the day's rows read by the engine at its best in a process of its own.
int startUp(int sites, const QString &home, const QString &dataFile, const QDate &latest, OwnFloor &own)
{
    QTemporaryDir emptyHome;
    if (!emptyHome.isValid())
        return 1;
    QDir().mkpath(emptyHome.path() + QStringLiteral("/Documents"));
    db::placeDataFile(emptyHome.path() + QStringLiteral("/Documents/korvalis.dat"));

    const int starts = qEnvironmentVariableIsSet("KORVALIS_BENCH_STARTS")
                           ? std::max(1, qEnvironmentVariableIntValue("KORVALIS_BENCH_STARTS"))
                           : (sites >= 100000 ? 3 : 7);
    bench::StartSeries bare, empty, big;
    // The built programs, unless told otherwise (to time another build of them).
    auto path = [](const char *variable, const char *built) {
        return qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable) : QString::fromUtf8(built);
    };
    const QString program = path("KORVALIS_BENCH_PROGRAM", KORVALIS_PROGRAM);
    const QString bareWindow = path("KORVALIS_BENCH_BARE_WINDOW", KORVALIS_BARE_WINDOW);
    const QString probe = path("KORVALIS_BENCH_PROBE", KORVALIS_STARTUP_PROBE);
    const QString joinedQuery = path("KORVALIS_BENCH_JOINED_QUERY", KORVALIS_JOINED_QUERY);
    // Best cold and warm of each source, form and cache over the runs of the floor.
    std::vector<bench::FloorFigures> floors;
    const int floorRuns = sites >= 100000 ? 1 : starts;
    // Interleaved, so that a busy moment of the machine touches all of them alike.
    for (int i = 0; i < starts; ++i) {
        bare.runs.push_back(bench::startOnce(bareWindow, probe, emptyHome.path()));
        empty.runs.push_back(bench::startOnce(program, probe, emptyHome.path()));
        big.runs.push_back(bench::startOnce(program, probe, home));
        if (i >= floorRuns)
            continue;
        const std::vector<bench::FloorFigures> got = bench::floorInOwnProcess(joinedQuery, dataFile, db::dayToText(latest));
        if (got.empty()) {
            std::fprintf(stderr, "  WRONG: %s failed\n", qPrintable(joinedQuery));
            return 1;
        }
        for (const bench::FloorFigures &f : got) {
            auto same = std::find_if(floors.begin(), floors.end(), [&f](const bench::FloorFigures &g) {
                return g.source == f.source && g.form == f.form && g.cache == f.cache;
            });
            if (same == floors.end()) {
                floors.push_back(f);
                continue;
            }
            same->coldWall = std::min(same->coldWall, f.coldWall);
            same->coldCpu = std::min(same->coldCpu, f.coldCpu);
            same->warmWall = std::min(same->warmWall, f.warmWall);
            same->warmCpu = std::min(same->warmCpu, f.warmCpu);
        }
    }
    if (!bare.ok() || !empty.ok() || !big.ok())
        return 1;
    using F = bench::StartFigures;
    std::printf("  start-up, process start to window shown (%s platform; best of %d, median in brackets;\n"
                "  cpu: all threads / the main thread):\n",
                bench::startPlatform().constData(), starts);
    auto line = [](const char *what, const bench::StartSeries &s) {
        std::printf("    %-44s %7.1f ms (%7.1f)  cpu %6.1f / %6.1f ms (%6.1f / %6.1f)\n", what, s.best(&F::wallMs),
                    s.median(&F::wallMs), s.best(&F::cpuMs), s.best(&F::mainCpuMs), s.median(&F::cpuMs),
                    s.median(&F::mainCpuMs));
    };
    line("bare Qt window (QMainWindow + QTreeWidget)", bare);
    line("program, empty data file", empty);
    line(qPrintable(QStringLiteral("program, this file (%1 rows shown)").arg(big.runs.front().rows)), big);
    std::printf("    ratio empty file / bare window: %.2f (median %.2f; cpu %.2f, main thread %.2f)  [goal <= 1.25]\n",
                empty.best(&F::wallMs) / bare.best(&F::wallMs), empty.median(&F::wallMs) / bare.median(&F::wallMs),
                empty.best(&F::cpuMs) / bare.best(&F::cpuMs), empty.best(&F::mainCpuMs) / bare.best(&F::mainCpuMs));
    const double fill = big.best(&F::wallMs) - empty.best(&F::wallMs);
    const double fillMedian = big.median(&F::wallMs) - empty.median(&F::wallMs);
    const double fillCpu = big.best(&F::mainCpuMs) - empty.best(&F::mainCpuMs);
    std::printf("    the data's share of the start (this file - empty file) %7.1f ms (%7.1f)  main thread cpu %6.1f ms;"
                " peak memory %.1f MB\n",
                fill, fillMedian, fillCpu, big.best(&F::peakMb));
    std::printf("    the floor: the latest day's rows read by the engine at its best, in a process of its own, opening"
                " left out (best of %d; cold: the first read on the connection, warm: best of 5 after it):\n",
                floorRuns);
    own = OwnFloor{1e300, 1e300, 0, 0, {}, {}};
    int wrongFloors = 0;
    for (const bench::FloorFigures &f : floors) {
        const std::string by = f.source + " " + f.form + ", " + f.cache + " cache";
        std::printf("      %-34s cold %7.1f ms (cpu %7.1f)  warm %7.1f ms (cpu %7.1f)", by.c_str(), f.coldWall,
                    f.coldCpu, f.warmWall, f.warmCpu);
        if (f.rows >= 0)
            std::printf("  %d rows, %d with figures", f.rows, f.withFigures);
        std::printf("\n");
        // The shell's rows are not counted; the engine's must be every site, each with figures.
        wrongFloors += f.rows < 0 || (f.rows == sites && f.withFigures == sites) ? 0 : 1;
        if (f.coldWall < own.cold) {
            own.cold = f.coldWall;
            own.coldCpu = f.coldCpu;
            own.coldBy = by;
        }
        if (f.warmWall < own.warm) {
            own.warm = f.warmWall;
            own.warmCpu = f.warmCpu;
            own.warmBy = by;
        }
    }
    std::printf("    floor cold %.1f ms (cpu %.1f; %s), warm %.1f ms (cpu %.1f; %s)\n", own.cold, own.coldCpu,
                own.coldBy.c_str(), own.warm, own.warmCpu, own.warmBy.c_str());
    std::printf("    ratio the data's share / floor cold %.2f (median %.2f, cpu %.2f)  [goal <= 2]\n", fill / own.cold,
                fillMedian / own.cold, fillCpu / own.coldCpu);
    if (wrongFloors != 0) {
        std::fprintf(stderr, "  WRONG: %d forms of the floor did not read a row for every site\n", wrongFloors);
        return 1;
    }
    int wrongRows = 0;
    for (const F &f : big.runs)
        wrongRows += f.rows == sites ? 0 : 1;
    if (wrongRows != 0) {
        std::fprintf(stderr, "  WRONG: %d starts showed another number of rows than %d\n", wrongRows, sites);
        return 1;
    }
    std::fflush(stdout);
    return 0;
}

// Tranco, Majestic (two figures) and Open PageRank: their figures stored for every site on
// the days around `mid`, as daily runs with them on store them.
const char *const kOptionalSources[] = {"tranco", "majestic", "openpagerank"};
const char *const kOptionalKeys[] = {"tranco", "majestic", "majestic_subnets", "opr"};

void storeOptionalFigures(db::Connection &c, int sites, const QDate &mid)
{
    c.exec(QStringLiteral("BEGIN;"));
    sqlite3_stmt *st = c.prepare(QStringLiteral("INSERT OR REPLACE INTO optional_figures (web, dates, figure, value) "
                                                "VALUES (?1, ?2, ?3, ?4);"));
    quint32 seed = 777;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int d = -15; d <= 15; ++d) {
        const QByteArray day = db::dayToText(mid.addDays(d)).toUtf8();
        for (int site = 1; site <= sites; ++site) {
            for (const char *key : kOptionalKeys) {
                const QByteArray value = QByteArray::number(next() % 1000000);
                sqlite3_bind_int64(st, 1, site);
                sqlite3_bind_text(st, 2, day.constData(), int(day.size()), SQLITE_STATIC);
                sqlite3_bind_text(st, 3, key, -1, SQLITE_STATIC);
                sqlite3_bind_text(st, 4, value.constData(), int(value.size()), SQLITE_TRANSIENT);
                bench::checkRc(sqlite3_step(st), c.handle(), "insert optional_figures");
                sqlite3_reset(st);
            }
        }
    }
    c.exec(QStringLiteral("COMMIT;"));
}

void showOptionalSources(bool on)
{
    const std::unique_ptr<QSettings> settings = collect::userSettings();
    for (const char *name : kOptionalSources)
        collect::setSourceEnabled(*settings, *collect::optionalSource(name), on);
    settings->sync();
}

// The warm refill with the three sources' four columns shown and without, in turns; false
// when a site's shown figures were not all there.
bool optionalSourcesLine(TForm1 &w, int sites, const QDate &mid)
{
    storeOptionalFigures(w.ADOConnection1, sites, mid);
    Span off, on;
    auto measure = [&w, &mid](bool shown, Span &best) {
        showOptionalSources(shown);
        refill(w, mid); // the same day once before: its pages cached, the columns in place
        QApplication::processEvents();
        best.keepBest(refill(w, mid));
        QApplication::processEvents();
    };
    for (int i = 0; i < 7; ++i) {
        measure(false, off);
        measure(true, on);
    }
    int complete = 0;
    for (int r = 0; r < w.ListView1->topLevelItemCount(); ++r) {
        bool all = w.ListView1->columnCount() == 11;
        for (int c = 7; c < 11 && all; ++c)
            all = !w.itemText(r, c).isEmpty();
        complete += all ? 1 : 0;
    }
    showOptionalSources(false);
    std::printf("  three optional sources (four columns) off / on, in turns, warm (best of 7): %.1f / %.1f ms"
                " (cpu %.1f / %.1f), ratio %.2f (cpu %.2f)  [goal <= 1.5]; %d of %d sites with all four\n",
                ms(off.wall), ms(on.wall), ms(off.cpu), ms(on.cpu), double(on.wall) / double(off.wall),
                double(on.cpu) / double(off.cpu), complete, sites);
    return complete == sites;
}

int run(int sites)
{
    const int days = bench::daysFor(sites);
    std::printf("N = %d sites, %d days of rows\n", sites, days);
    std::fflush(stdout);
    const QString source = bench::benchFile(sites);

    // A private home: the settings and the Documents folder of this run only.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    korvalis::testing::usePrivateHome(home.path());
    const QString documents = home.path() + QStringLiteral("/Documents");
    QDir().mkpath(documents);
    if (!QFile::copy(source, documents + QStringLiteral("/korvalis.dat"))) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(source));
        return 1;
    }

    int result = 0;
    OwnFloor own;
    if (!qEnvironmentVariableIsSet("KORVALIS_BENCH_NO_STARTS"))
        result |= startUp(sites, home.path(), documents + QStringLiteral("/korvalis.dat"),
                          bench::kFirstDay.addDays(days - 1), own);

    resetPeak();
    PrintedMessages messages;
    setMessageService(&messages);
    {
        Stopwatch creation;
        TForm1 w; // opens the file and fills the table for the latest day
        const Span created = creation.span();
        w.show();
        QApplication::processEvents();
        std::printf("  window created, first fill (cold file) included: %.1f ms, %d items\n", ms(created.wall),
                    w.ListView1->topLevelItemCount());

        const QDate mid = bench::kFirstDay.addDays(days / 2);
        std::vector<Row> rows;
        // The user's refill: the second LoadDB, for a day not read before; the joined
        // query then for another such day. Both lie inside the stored days (a quarter and
        // three quarters into them), and both must find every site's row.
        const QDate secondDay = bench::kFirstDay.addDays(days / 4);
        const QDate secondJoinDay = bench::kFirstDay.addDays(days * 3 / 4);
        const Span second = refill(w, secondDay);
        const QDate shownDay = w.DateTimePicker1->date();
        const int secondFound = itemsWithFigures(w);
        QApplication::processEvents();
        // The window's own peak: nothing of the joined queries has been made yet.
        const double windowPeak = procStatusMb("VmHWM");
        int secondJoinFound = 0;
        const Span secondJoin = floorOn(w.ADOConnection1, secondJoinDay, &secondJoinFound, kDayFirst);
        // Cold: the connection opened again before each (its page cache empty; the
        // system's file cache stays warm).
        auto reopen = [&w] {
            w.ADOConnection1.close();
            w.ADOConnection1.open(w.dataFilePath(), db::databaseKey());
        };
        Span coldRefill, coldJoin, coldStatements;
        for (int i = 0; i < 3; ++i) {
            reopen();
            coldRefill.keepBest(refill(w, mid));
            QApplication::processEvents();
            for (int form = 0; form < int(std::size(bench::kJoinForms)); ++form) {
                reopen();
                coldJoin.keepBest(floorOn(w.ADOConnection1, mid, nullptr, form));
            }
            reopen();
            coldStatements.keepBest(statementsOnly(w, mid));
        }
        // Warm: the same day again and again, every page in the connection's cache.
        Span warmRefill, warmJoin, warmStatements, warmSeparate;
        for (int i = 0; i < 7; ++i) {
            warmRefill.keepBest(refill(w, mid));
            QApplication::processEvents();
            warmJoin.keepBest(floorOn(w.ADOConnection1, mid));
            warmStatements.keepBest(statementsOnly(w, mid));
            warmSeparate.keepBest(statementsOnly(w, mid, false));
        }
        const int warmMisses = lastRefillMisses;

        // The change marks off and on, taken in turns so that both see the same machine;
        // with the marks on the texts must stay the same.
        Span coldOff, coldOn, warmOff, warmOn;
        auto marked = [&w, &mid](bool on, Span &best, bool cold) {
            w.ShowChanges1->setChecked(on);
            if (cold) {
                w.ADOConnection1.close();
                w.ADOConnection1.open(w.dataFilePath(), db::databaseKey());
            } else {
                refill(w, mid); // the same day once before, so that its pages are cached
                QApplication::processEvents();
            }
            best.keepBest(refill(w, mid));
            QApplication::processEvents();
        };
        for (int i = 0; i < 5; ++i) {
            marked(false, coldOff, true);
            marked(true, coldOn, true);
        }
        for (int i = 0; i < 7; ++i) {
            marked(false, warmOff, false);
            marked(true, warmOn, false);
        }
        const int marksMisses = lastRefillMisses;

        // The same with the shown day and the day before kept with their failures, as every
        // run of this version keeps them: none failed, but one figure of every hundredth site
        // the day before (those sites walk back through their earlier days).
        {
            db::Command cmd(w.ADOConnection1);
            cmd.setText(QStringLiteral("INSERT INTO figure_failures (web, dates, failed, reasons)"
                                       " SELECT id, ?1, CASE WHEN ?2 AND id % 100 = 0 THEN 1 ELSE 0 END,"
                                       " CASE WHEN ?2 AND id % 100 = 0 THEN '0\tnoanswer\t' ELSE '' END FROM web;"));
            for (const auto &[keptDay, someFailed] : {std::pair{mid, 0}, std::pair{mid.addDays(-1), 1}}) {
                cmd.bind(1, db::Value(db::dayToText(keptDay)));
                cmd.bind(2, db::Value(qint64(someFailed)));
                cmd.execute();
            }
        }
        Span coldKeptOff, coldKeptOn, warmKeptOff, warmKeptOn;
        for (int i = 0; i < 5; ++i) {
            marked(false, coldKeptOff, true);
            marked(true, coldKeptOn, true);
        }
        for (int i = 0; i < 7; ++i) {
            marked(false, warmKeptOff, false);
            marked(true, warmKeptOn, false);
        }
        int markedSites = 0;
        for (int r = 0; r < w.ListView1->topLevelItemCount(); ++r)
            markedSites += static_cast<const SiteItem *>(w.ListView1->topLevelItem(r))->marks() ? 1 : 0;

        joined(w.ADOConnection1, mid, rows);
        const int bad = mismatches(w, rows);
        w.ShowChanges1->setChecked(false);
        const double peak = procStatusMb("VmHWM");
        const double now = procStatusMb("VmRSS");

        std::printf("  second LoadDB (%s, not read before) %.1f ms (cpu %.1f), %d of %d sites with figures;"
                    " the floor (%s, not read before) %.1f ms (cpu %.1f), %d of %d; ratio %.2f\n",
                    qPrintable(shownDay.toString(Qt::ISODate)), ms(second.wall), ms(second.cpu), secondFound, sites,
                    qPrintable(secondJoinDay.toString(Qt::ISODate)), ms(secondJoin.wall), ms(secondJoin.cpu),
                    secondJoinFound, sites, double(second.wall) / double(secondJoin.wall));
        printLine("cold (best of 3):", coldRefill, coldJoin, coldStatements);
        printLine("warm (best of 7):", warmRefill, warmJoin, warmStatements);
        if (own.warm > 0)
            std::printf("  %-26s   warm LoadDB / the floor warm in a process of its own (%s) %.1f ms: ratio %.2f"
                        "  [goal <= 1.5]\n",
                        "", own.warmBy.c_str(), own.warm, ms(warmRefill.wall) / own.warm);
        std::printf("  %-26s   the per-site statements each on its own, no read transaction: %.1f ms (cpu %.1f)\n",
                    "", ms(warmSeparate.wall), ms(warmSeparate.cpu));
        std::printf("  change marks off / on, in turns: cold (best of 5) %.1f / %.1f ms (cpu %.1f / %.1f), ratio %.2f"
                    " (cpu %.2f); warm (best of 7) %.1f / %.1f ms (cpu %.1f / %.1f), ratio %.2f (cpu %.2f);"
                    " %d of %d sites marked; pages read by the last warm refill with marks: %d\n",
                    ms(coldOff.wall), ms(coldOn.wall), ms(coldOff.cpu), ms(coldOn.cpu),
                    double(coldOn.wall) / double(coldOff.wall), double(coldOn.cpu) / double(coldOff.cpu),
                    ms(warmOff.wall), ms(warmOn.wall), ms(warmOff.cpu), ms(warmOn.cpu),
                    double(warmOn.wall) / double(warmOff.wall), double(warmOn.cpu) / double(warmOff.cpu), markedSites,
                    w.ListView1->topLevelItemCount(), marksMisses);
        std::printf("  the same, the day and the day before kept with their failures (1 site in 100 with one failed the day"
                    " before): cold %.1f / %.1f ms (cpu %.1f / %.1f), ratio %.2f (cpu %.2f); warm %.1f / %.1f ms"
                    " (cpu %.1f / %.1f), ratio %.2f (cpu %.2f)  [goal <= 1.6]\n",
                    ms(coldKeptOff.wall), ms(coldKeptOn.wall), ms(coldKeptOff.cpu), ms(coldKeptOn.cpu),
                    double(coldKeptOn.wall) / double(coldKeptOff.wall), double(coldKeptOn.cpu) / double(coldKeptOff.cpu),
                    ms(warmKeptOff.wall), ms(warmKeptOn.wall), ms(warmKeptOff.cpu), ms(warmKeptOn.cpu),
                    double(warmKeptOn.wall) / double(warmKeptOff.wall), double(warmKeptOn.cpu) / double(warmKeptOff.cpu));
        std::printf("  pages read from the file by the last warm refill: %d\n", warmMisses);
        std::printf("  peak memory (VmHWM) with the list shown and filled twice: %.1f MB [goal <= 200 at 100,000 sites];\n"
                    "  of this process at the end, the joined queries' results included: %.1f MB (VmRSS now %.1f MB)\n",
                    windowPeak, peak, now);
        // Last, since it adds to the data file what the measurements above did not have.
        if (!qEnvironmentVariableIsSet("KORVALIS_BENCH_NO_OPTIONAL") && !optionalSourcesLine(w, sites, mid)) {
            std::fprintf(stderr, "  WRONG: with the optional sources shown, a site lacked one of their figures\n");
            result = 1;
        }
        if (bad != 0 || int(rows.size()) != sites || messages.errors != 0) {
            std::fprintf(stderr, "  WRONG: %d rows differ from the joined query, %zu rows, %d errors\n", bad,
                         rows.size(), messages.errors);
            result = 1;
        }
        if (shownDay != secondDay || secondFound != sites || secondJoinFound != sites) {
            std::fprintf(stderr, "  WRONG: the second LoadDB and the joined query must both read a stored day in full\n");
            result = 1;
        }
        std::fflush(stdout);
    }
    setMessageService(nullptr);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) {
        // One process per count: the peak memory of each is its own.
        int rc = 0;
        for (const char *n : {"1000", "10000", "100000"}) {
            const std::string cmd = std::string("'") + argv[0] + "' " + n;
            rc |= std::system(cmd.c_str());
        }
        return rc == 0 ? 0 : 1;
    }
    bench::startPlatform(); // decided before this process turns to the offscreen platform
    // The data files first, each made in a child process while this one has no threads.
    for (int n : counts)
        if (n > 0)
            bench::benchFile(n);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rc = 0;
    try {
        for (int n : counts)
            if (n > 0)
                rc |= run(n);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return rc;
}
