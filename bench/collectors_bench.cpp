// Collectors sharing a day on a database server (a private PostgreSQL cluster of the
// benchmark's own, as the tests start one):
//
// 1. A claim of a batch of 50 sites: WorkClaims::claimBatch on a day of 10,000 sites, one
//    claim after another until 3,000 sites are claimed, each batch's sites stored and done
//    before the next claim, as a collector goes. Median, 95th percentile and worst; the
//    day's sites entered into its work once before (a collector's first look at the day),
//    apart.
// 2. Three korvalis-cli collectors against one, on 3,000 sites, every answer of the fake
//    services delayed by 100 ms (a site takes its six answers one after another, 0.6 s):
//    the sites stored per second over a window of WINDOW seconds (default 60), counted on
//    the server at its end, each run in a database of its own.
//
//   bench_collectors [WINDOW]      both
//   bench_collectors claims        the claim alone
#include "BenchTiming.h"

#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/ServerEngine.h"
#include "db/SiteStatements.h"
#include "db/WorkSharing.h"
#include "tests/cli/CliProcess.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/PgCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace korvalis;

namespace {

const QDate kDay(2026, 5, 20);

QString freshDatabase(testing::PgCluster &cluster, int sites)
{
    static int counter = 0;
    const QString uri = cluster.createDatabase(QStringLiteral("bench%1").arg(++counter));
    {
        db::ServerSession s(uri);
        db::initServerSchema(s);
    }
    db::Connection c;
    c.openServer(uri);
    db::Command cmd(c);
    db::inTransaction(c, [&] {
        for (int i = 1; i <= sites; ++i)
            db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(i));
    });
    return uri;
}

void claims(testing::PgCluster &cluster)
{
    const QString uri = freshDatabase(cluster, 10'000);
    db::Connection c;
    c.openServer(uri);
    db::Command cmd(c);
    db::WorkClaims work(c, QStringLiteral("bench"), kDay, std::chrono::seconds(600));
    // The day's sites entered into its work, as a collector's first look at the day does.
    bench::Stopwatch seeding;
    work.state();
    const double seeded = bench::ms(seeding.span().wall);
    std::vector<double> times;
    int claimed = 0;
    while (claimed < 3000) {
        bench::Stopwatch watch;
        const std::vector<db::Site> batch = work.claimBatch(db::kClaimBatch);
        times.push_back(bench::ms(watch.span().wall));
        claimed += int(batch.size());
        db::inTransaction(c, [&] {
            for (const db::Site &s : batch) {
                db::replaceDayRow(cmd, s.id, kDay, QStringList(6, QStringLiteral("1")), db::DayFailures{});
                work.finish(s.id);
            }
        });
    }
    std::sort(times.begin(), times.end());
    std::printf("claim of a batch of %d sites (day of 10,000 sites, %zu claims to 3,000): median %.2f ms, "
                "95th percentile %.2f ms, worst %.2f ms (target: at most 5 ms); the day's sites entered once "
                "before: %.1f ms\n",
                db::kClaimBatch, times.size(), times[times.size() / 2], times[times.size() * 95 / 100], times.back(), seeded);
}

QString countOn(testing::PgCluster &cluster, const QString &uri, const QString &sql)
{
    return cluster.psql(sql, uri.section(u'?', 0, 0).section(u'/', -1));
}

// The sites per second that n collectors store over the window.
double sitesPerSecond(testing::PgCluster &cluster, int collectors, std::chrono::seconds window)
{
    const QString uri = freshDatabase(cluster, 3000);
    testing::FakeService::Options o;
    o.lifetime = window + std::chrono::minutes(2);
    o.maxConnections = 100'000;
    testing::FakeService fake(o);
    faults::serveAll(fake, [](int k, int site) {
        testing::FakeResponse r = faults::respond(faults::normalAnswer(k, site));
        r.delay = std::chrono::milliseconds(100);
        return r;
    });
    QTemporaryDir home;
    testing::CliOptions options{home.path(), fake.host(), kDay};
    options.env.push_back({"KORVALIS_DATABASE", uri.toStdString()});
    std::vector<std::unique_ptr<testing::CliProcess>> running;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < collectors; ++i)
        running.push_back(std::make_unique<testing::CliProcess>(
            KORVALIS_CLI_TWIN,
            std::vector<std::string>{"collect", "--pause", "0", "--quiet", "--collector", "c" + std::to_string(i)}, options));
    std::this_thread::sleep_until(started + window);
    const int stored = countOn(cluster, uri, QStringLiteral("SELECT count(*) FROM list;")).toInt();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (auto &p : running)
        p->signal(SIGTERM);
    for (auto &p : running)
        p->wait(std::chrono::seconds(30));
    const int twice = countOn(cluster, uri, QStringLiteral("SELECT count(*) FROM (SELECT web FROM list GROUP BY web "
                                                           "HAVING count(*) > 1) t;"))
                          .toInt();
    const double rate = stored / seconds;
    std::printf("  %d collector(s): %d sites in %.1f s = %.2f sites/s (sites with two rows: %d)\n", collectors, stored,
                seconds, rate, twice);
    return rate;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool claimsOnly = argc > 1 && std::strcmp(argv[1], "claims") == 0;
    const int window = argc > 1 && !claimsOnly ? std::max(5, std::atoi(argv[1])) : 60;
    testing::PgCluster cluster;
    claims(cluster);
    if (claimsOnly)
        return 0;
    std::printf("3,000 sites, every answer after 100 ms, pause 0, a window of %d s:\n", window);
    const double one = sitesPerSecond(cluster, 1, std::chrono::seconds(window));
    const double three = sitesPerSecond(cluster, 3, std::chrono::seconds(window));
    std::printf("3 collectors against 1: %.2f x the sites per second (target: at least 2.7 x)\n", three / one);
    return 0;
}
