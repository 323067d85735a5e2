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
    for (int i = 0; i < starts; ++i) {
        bareSeries.runs.push_back(bench::startOnce(bare, probe, home.path()));
        for (qsizetype p = 0; p < programs.size(); ++p)
            series[size_t(p)].runs.push_back(bench::startOnce(programs[p], probe, home.path()));
    }
    double loadAfter = 0;
    std::ifstream("/proc/loadavg") >> loadAfter;
    if (!bareSeries.ok() || std::any_of(series.begin(), series.end(), [](const auto &s) { return !s.ok(); }))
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
