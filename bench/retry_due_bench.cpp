// The hourly retry timer's cost when nothing is due: `korvalis-cli collect --failed --due`
// on a file of SITES sites, each with a failed figure of today that may pass but whose time
// has not come (every site waiting: the look's worst case), and a week of days before.
// Measured in-process after the file is open (the look the command makes before anything
// else), then the whole command as the timer starts it, beside opening the file alone.
// Run by hand:
//
//   bench_retry_due [SITES]     default: 10000
#include "BenchTiming.h"

#include "db/DataFile.h"
#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/SiteStatements.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace korvalis;
using namespace korvalis::db;
using bench::ms;
using bench::Span;
using bench::Stopwatch;

int main(int argc, char **argv)
{
    const int sites = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/Documents"));
    const QString path = home.path() + QStringLiteral("/Documents/korvalis.dat");
    if (!placeDataFile(path)) {
        std::fprintf(stderr, "cannot place the data file\n");
        return 1;
    }
    const QDate today = QDate::currentDate();
    const qint64 later = QDateTime::currentSecsSinceEpoch() + 3 * 3600;
    {
        Connection c;
        c.open(path, databaseKey());
        Command cmd(c);
        const QStringList figures{"10", "3", "2000", "", "?", "5.2"};
        inTransaction(c, [&] {
            for (int s = 1; s <= sites; ++s) {
                const qint64 id = addSite(cmd, QStringLiteral("http://site%1.ru/").arg(s));
                for (int d = 7; d >= 0; --d) {
                    DayFailures f;
                    f.add(3, "noanswer", QStringLiteral("время ожидания истекло"));
                    f.setRetry(3, {1, d == 0 ? later : later - d * 86400});
                    replaceDayRow(cmd, id, today.addDays(-d), figures, f);
                }
            }
        });
    }
    std::printf("%d sites, 8 days each, every site with a failed figure of today waiting for its time\n", sites);

    // 1. After the file is open: the look for what is due.
    Span open;
    {
        Stopwatch t;
        Connection c;
        c.open(path, databaseKey());
        open = t.span();
    }
    Connection c;
    c.open(path, databaseKey());
    std::vector<qint64> wall;
    Span best;
    for (int round = 0; round < 200; ++round) {
        Stopwatch t;
        const QHash<qint64, int> due = retryableFigures(c, today, QDateTime::currentSecsSinceEpoch());
        const Span s = t.span();
        if (!due.isEmpty())
            std::abort();
        wall.push_back(s.wall);
        best.keepBest(s);
    }
    std::sort(wall.begin(), wall.end());
    std::printf("after the file is open, nothing due: %.3f ms wall median, %.3f ms worst of 200, %.3f ms CPU best\n",
                ms(wall[wall.size() / 2]), ms(wall.back()), ms(best.cpu));
    std::printf("opening the file, for comparison: %.1f ms wall\n", ms(open.wall));

    // 2. The whole command as the timer runs it, beside a command that only opens the file
    // and reads one day that has no rows.
    auto timed = [&](const QStringList &arguments) {
        std::vector<qint64> times;
        for (int round = 0; round < 5; ++round) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
            p.setProcessEnvironment(env);
            QElapsedTimer t;
            t.start();
            p.start(QStringLiteral(KORVALIS_CLI), arguments);
            p.waitForFinished(60000);
            times.push_back(t.nsecsElapsed());
            if (p.exitCode() != 0 || (arguments.contains(QStringLiteral("--due")) && !p.readAllStandardOutput().isEmpty())) {
                std::fprintf(stderr, "%s failed: %d\n", qPrintable(arguments.join(u' ')), p.exitCode());
                std::exit(1);
            }
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const qint64 due = timed({QStringLiteral("collect"), QStringLiteral("--failed"), QStringLiteral("--due"), QStringLiteral("--quiet")});
    const qint64 floor = timed({QStringLiteral("list"), QStringLiteral("--day"), QStringLiteral("2000-01-01")});
    std::printf("korvalis-cli collect --failed --due --quiet: %.1f ms wall (median of 5)\n", ms(due));
    std::printf("korvalis-cli list --day 2000-01-01 (opens the file, reads an empty day): %.1f ms wall\n", ms(floor));
    return 0;
}
