// Start-up with an empty data file against the bare window, alone: the bare window
// program and one or more builds of the program started in turns (so a busy moment of the
// machine touches all of them alike), each from process start to its first frame, with the
// probe of bench_loaddb. Other builds are named on the command line, to time a change with
// the build before it in one run:
//
//   bench_startup                          # the built program
//   bench_startup /tmp/before/korvalis     # the built program and another build, in turns
//
// KORVALIS_BENCH_STARTS sets the starts of each (11 by default).
#include "StartupTiming.h"
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>

using namespace korvalis;

int main(int argc, char **argv)
{
    bench::startPlatform(); // decided before anything else looks at the environment
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    QDir().mkpath(home.path() + QStringLiteral("/Documents"));
    if (!db::placeDataFile(home.path() + QStringLiteral("/Documents/korvalis.dat")))
        return 1;
    // A data file placed by an earlier version: the same tables, another template's salt. Its
    // first start derives the key and remembers it; the starts timed are the ones after.
    QTemporaryDir olderHome;
    if (!olderHome.isValid())
        return 1;
    QDir().mkpath(olderHome.path() + QStringLiteral("/Documents"));
    {
        db::Connection c;
        c.createNew(olderHome.path() + QStringLiteral("/Documents/korvalis.dat"), db::databaseKey());
        db::createSchema(c);
    }

    QStringList programs{QStringLiteral(KORVALIS_PROGRAM)};
    for (int i = 1; i < argc; ++i)
        programs << QString::fromLocal8Bit(argv[i]);
    const int starts = qEnvironmentVariableIsSet("KORVALIS_BENCH_STARTS")
                           ? std::max(1, qEnvironmentVariableIntValue("KORVALIS_BENCH_STARTS"))
                           : 11;
    const QString bare = QStringLiteral(KORVALIS_BARE_WINDOW);
    const QString probe = QStringLiteral(KORVALIS_STARTUP_PROBE);

    double load[3] = {};
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    bench::StartSeries bareSeries;
    std::vector<bench::StartSeries> series(size_t(programs.size()));
    bench::StartSeries olderSeries; // the built program with the earlier version's file
    bench::StartSeries derivingSeries; // the same, its key derived at the start
    bench::startOnce(programs.first(), probe, olderHome.path());
    for (int i = 0; i < starts; ++i) {
        bareSeries.runs.push_back(bench::startOnce(bare, probe, home.path()));
        for (qsizetype p = 0; p < programs.size(); ++p)
            series[size_t(p)].runs.push_back(bench::startOnce(programs[p], probe, home.path()));
        olderSeries.runs.push_back(bench::startOnce(programs.first(), probe, olderHome.path()));
        // The same with nothing remembered, as every start of such a file was before.
        QDir(olderHome.path() + QStringLiteral("/.cache")).removeRecursively();
        derivingSeries.runs.push_back(bench::startOnce(programs.first(), probe, olderHome.path()));
    }
    double loadAfter = 0;
    std::ifstream("/proc/loadavg") >> loadAfter;
    if (!bareSeries.ok() || !olderSeries.ok() || !derivingSeries.ok() || std::any_of(series.begin(), series.end(), [](const auto &s) { return !s.ok(); }))
        return 1;

    using F = bench::StartFigures;
    std::printf("start-up with an empty data file, %s platform, %d starts each in turns; load %.2f before, %.2f after\n"
                "best wall (median), cpu of all threads / the main thread: best (median)\n",
                bench::startPlatform().constData(), starts, load[0], loadAfter);
    auto line = [](const QString &what, const bench::StartSeries &s) {
        std::printf("  %-40s %6.1f ms (%6.1f)  cpu %6.1f / %6.1f ms (%6.1f / %6.1f)\n", qPrintable(what),
                    s.best(&F::wallMs), s.median(&F::wallMs), s.best(&F::cpuMs), s.best(&F::mainCpuMs),
                    s.median(&F::cpuMs), s.median(&F::mainCpuMs));
    };
    line(QStringLiteral("bare window"), bareSeries);
    for (qsizetype p = 0; p < programs.size(); ++p)
        line(programs[p], series[size_t(p)]);
    line(programs.first() + QStringLiteral(", an earlier version's file"), olderSeries);
    line(programs.first() + QStringLiteral(", the same, key not remembered"), derivingSeries);
    std::printf("  an earlier version's file / a file placed by this build: %.2f (median %.2f; cpu %.2f, median %.2f)  [goal <= 1.1]\n",
                olderSeries.best(&F::wallMs) / series[0].best(&F::wallMs),
                olderSeries.median(&F::wallMs) / series[0].median(&F::wallMs),
                olderSeries.best(&F::cpuMs) / series[0].best(&F::cpuMs),
                olderSeries.median(&F::cpuMs) / series[0].median(&F::cpuMs));
    for (qsizetype p = 0; p < programs.size(); ++p) {
        const bench::StartSeries &s = series[size_t(p)];
        std::printf("  %s / bare window: %.2f (median %.2f; cpu %.2f, median %.2f; main thread %.2f)  [goal <= 1.25]\n",
                    qPrintable(programs[p]), s.best(&F::wallMs) / bareSeries.best(&F::wallMs),
                    s.median(&F::wallMs) / bareSeries.median(&F::wallMs), s.best(&F::cpuMs) / bareSeries.best(&F::cpuMs),
                    s.median(&F::cpuMs) / bareSeries.median(&F::cpuMs),
                    s.best(&F::mainCpuMs) / bareSeries.best(&F::mainCpuMs));
    }
    return 0;
}
