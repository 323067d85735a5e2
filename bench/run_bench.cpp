// How long a collection run takes per site through the real main window, every source
// answered at once by a fake service on 127.0.0.1 and a pause of 0: requests,
// extraction, list updates and the database writes all included; then the same run
// through korvalis-cli's collect (in this process, on its own connection to the same
// file). Prints the figures and two splits (the requests alone, the row writes alone);
// run by hand.
//
//   bench_run [N ...]          default: 1000, 10000 and 100000 sites
//   bench_run --delayed [N]    six services on hosts of their own answering after 100 ms
//                              (one after 300 ms), and after none: one by one against at
//                              once; default 200 sites
//
// Then what the two list sources (Tranco and Majestic, a million rows each, served by a
// fake) add to a run per site: their lookups and the three more figures stored with the
// day's row.
//
// A list longer than 1,000 sites is run over its first 1,000 (a stop request after the
// 1,000th site, as the user would make it): the cost per site is what is measured, and
// each count's figure is printed against the 1,000-site figure of the same invocation.
#include "BenchTiming.h"

#include "base/Clock.h"
#include "base/ExtraOptions.h"
#include "base/SettingsStore.h"
#include "shell/ErrorHandling.h"
#include "app/Unit1.h"
#include "cli/Cli.h"
#include "collect/CollectionRun.h"
#include "collect/HttpClient.h"
#include "collect/Sources.h"
#include "collect/sources/OptionalRun.h"
#include "db/OptionalFigures.h"
#include "tests/support/ZipArchive.h"
#include "tests/support/PrivateHome.h"
#include "db/DataFile.h"
#include "db/SiteStatements.h"
#include "dialogs/Unit4.h"
#include "tests/app/FakeServices.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <ctime>
#include <vector>

using namespace korvalis;
// Times are wall and the GUI thread's CPU time (the fake service's threads left out): the
// row writes wait for the disk, which on a busy machine varies a lot; the CPU time does not.
using bench::ms;
using bench::Span;
using bench::Stopwatch;

namespace {

// The end-of-run message box must not wait for a click.
class RecordedMessages : public MessageService {
public:
    void information(QWidget *, const QString &, const QString &text) override { last = text; }
    void warning(QWidget *, const QString &, const QString &text) override { last = text; }
    bool question(QWidget *, const QString &, const QString &) override { return false; }
    void error(QWidget *, const QString &, const QString &text) override
    {
        std::fprintf(stderr, "  ERROR: %s\n", qPrintable(text));
        ++errors;
    }
    QString last;
    int errors = 0;
};

QString siteUrl(int n)
{
    return QStringLiteral("http://site%1.ru/").arg(n);
}

// One run through the run button over the first `slice` sites; returns its time.
Span timedRun(TForm1 &w, RecordedMessages &messages, bool whole)
{
    messages.last.clear();
    Stopwatch t;
    w.GetInfo->click();
    const Span span = t.span();
    const QString expected = whole ? collect::kMsgDone : collect::kMsgStopped;
    if (messages.last != expected)
        std::fprintf(stderr, "  the run ended with \"%s\"\n", qPrintable(messages.last));
    return span;
}

// Rows of today and list items that do not hold the figures the fake gave their site.
int wrongResults(TForm1 &w, int sites)
{
    int wrong = 0;
    for (int i = 0; i < sites; ++i) {
        const QStringList expected = testing::expectedFigures(i + 1);
        for (int k = 0; k < 6; ++k)
            if (w.itemText(i, k + 1) != expected.at(k)) {
                ++wrong;
                break;
            }
    }
    db::Query q(w.ADOConnection1);
    q.setSql(QStringLiteral("SELECT count(*) FROM list WHERE dates=?1;"));
    q.bind(1, db::Value(db::dayToText(Clock::today())));
    q.open();
    const int rows = int(q.valueAt(0, 0).toLongLong());
    return wrong + std::abs(rows - sites);
}

// Today's rows that do not hold the figures the fake gave their site, and missing ones.
int wrongRows(db::Connection &c, int sites)
{
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT web.url, tic, pr, yandex, google, val1, val2 FROM list JOIN web ON web.id = list.web"
                            " WHERE dates=?1;"));
    q.bind(1, db::Value(db::dayToText(Clock::today())));
    q.open();
    int wrong = std::abs(q.recordCount() - sites);
    for (int r = 0; r < q.recordCount(); ++r) {
        const QString url = q.valueAt(r, 0).toString();
        const QStringList expected = testing::expectedFigures(url.mid(11, url.size() - 15).toInt());
        for (int k = 0; k < 6; ++k)
            if (q.valueAt(r, k + 1).toString() != expected.at(k)) {
                ++wrong;
                break;
            }
    }
    return wrong;
}

// The requests and extraction alone: one client per site, its six sources.
Span requestsOnly(const collect::ServiceHosts &hosts, int sites)
{
    Stopwatch t;
    for (int i = 1; i <= sites; ++i) {
        collect::HttpClient client([] { QApplication::processEvents(); });
        for (const collect::Source &s : collect::sources())
            s.run(siteUrl(i), client, hosts);
    }
    return t.span();
}

// The database writes alone: each site's row of today replaced, on the window's own
// connection.
Span rowWritesOnly(TForm1 &w, int sites)
{
    const QStringList figures = testing::expectedFigures(7);
    Stopwatch t;
    db::SiteIdLookup ids(w.ADOQuery1); // as the run looks them up
    for (int i = 1; i <= sites; ++i) {
        const qint64 id = ids.idFor(siteUrl(i));
        db::replaceDayRow(w.ADOCommand1, id, Clock::today(), figures);
    }
    return t.span();
}

// korvalis-cli collect --pause 0 --quiet, as a user runs it, in this process; its time
// includes opening the file. Returns its time, or -1 when it failed.
qint64 cliRun(const collect::ServiceHosts &hosts)
{
    cli::Environment env;
    env.hosts = hosts;
    env.out = std::fopen("/dev/null", "w");
    QElapsedTimer t;
    t.start();
    const int code = cli::run({QStringLiteral("korvalis-cli"), QStringLiteral("collect"), QStringLiteral("--pause"),
                               QStringLiteral("0"), QStringLiteral("--quiet")},
                              env);
    const qint64 ns = t.nsecsElapsed();
    std::fclose(env.out);
    return code == 0 ? ns : -1;
}

struct PerSite {
    Span first{0, 0};  // new rows
    Span second{0, 0}; // rows replaced
    int sites = 1;
};

void printPerSite(const char *what, const Span &s, int sites)
{
    std::printf("  %-34s %9.1f ms, %.3f ms per site (GUI thread cpu %.3f ms per site)\n", what, ms(s.wall),
                s.wall / 1e6 / sites, s.cpu / 1e6 / sites);
}

// A private home with a fresh data file holding the sites; false when it could not be made.
bool homeWithSites(const QTemporaryDir &home, int sites)
{
    if (!home.isValid())
        return false;
    korvalis::testing::usePrivateHome(home.path());
    const QString documents = home.path() + QStringLiteral("/Documents/");
    QDir().mkpath(documents);
    const QString dataFile = db::dataFilePath(documents);
    try {
        db::placeDataFile(dataFile);
        db::Connection c;
        c.open(dataFile, db::databaseKey());
        db::Command cmd(c);
        c.exec(QStringLiteral("BEGIN;"));
        for (int i = 1; i <= sites; ++i)
            db::addSite(cmd, siteUrl(i));
        c.exec(QStringLiteral("COMMIT;"));
    } catch (const db::DbError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    return true;
}

PerSite runFor(int sites, int slice, bool comparisons, int &rc)
{
    PerSite result;

    QTemporaryDir home;
    if (!homeWithSites(home, sites)) {
        rc = 1;
        return result;
    }

    // One connection per site, kept by the fake until the site's client lets it go.
    testing::FakeService::Options options;
    options.maxConnections = 4 * slice + 100;
    options.lifetime = std::chrono::minutes(30);
    testing::FakeService fake(options);
    testing::answerAllSix(fake);

    RecordedMessages messages;
    setMessageService(&messages);
    {
        TForm1 w;
        TNastr nastr([&w]() -> SettingsStore & { return w.store(); }, &w);
        w.setDialogs(nullptr, &nastr);
        nastr.TrackBar1->setValue(0);
        w.setServiceHosts(testing::hostsAt(fake));
        int sleeps = 0;
        w.setSleeper([&sleeps](int ms) { sleeps += ms > 0 ? 1 : 0; });
        w.show();
        QApplication::processEvents();

        // The stop request after the slice's last site: the run ends after that site.
        const bool whole = slice >= sites;
        if (!whole)
            QObject::connect(w.ProgressBar1, &QProgressBar::valueChanged, &w, [&w, slice](int value) {
                if (value >= 7 * slice)
                    w.GetInfo->setEnabled(false);
            });

        std::printf("Collection run, %d sites%s, pause %d s, every source answered at once by a fake on %s\n", sites,
                    whole ? "" : qPrintable(QStringLiteral(" (run over the first %1)").arg(slice)),
                    nastr.pauseSeconds(), fake.host().c_str());
        result.first = timedRun(w, messages, whole);
        const int wrongFirst = wrongResults(w, slice);
        result.second = timedRun(w, messages, whole);
        const int wrongSecond = wrongResults(w, slice);
        result.sites = slice;
        printPerSite("first run (new rows):", result.first, slice);
        printPerSite("second run (rows replaced):", result.second, slice);
        // The program without its window, the window still open on the file (the whole
        // list: only where the window's run went over it all).
        int wrongCli = 0;
        if (whole) {
            const qint64 byCli = cliRun(testing::hostsAt(fake));
            wrongCli = byCli < 0 ? 1 : wrongRows(w.ADOConnection1, sites);
            std::printf("  korvalis-cli collect (rows replaced, opening the file included): %8.1f ms, %.3f ms per site\n",
                        ms(byCli), byCli / 1e6 / sites);
        }
        printPerSite("split: requests and extraction alone", requestsOnly(testing::hostsAt(fake), slice), slice);
        printPerSite("split: id lookup and row replaced", rowWritesOnly(w, slice), slice);
        std::printf("  fake service: %d connections, %zu requests\n", fake.connectionCount(), fake.requestCount());
        // What the row writes would cost with the file kept another way (this file only).
        struct Setting {
            const char *pragmas;
            const char *what;
        };
        const Setting settings[] = {
            {"PRAGMA synchronous=NORMAL;", "WAL, synchronous=NORMAL"},
            {"PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", "rollback journal, synchronous=FULL"},
            {"PRAGMA synchronous=NORMAL;", "rollback journal, synchronous=NORMAL"},
        };
        for (const Setting &setting : settings) {
            if (!comparisons)
                break;
            w.ADOConnection1.exec(QString::fromLatin1(setting.pragmas));
            const Span writes = rowWritesOnly(w, slice);
            std::printf("  for comparison, id lookup and row replaced with %s: %.3f ms per site (cpu %.3f)\n",
                        setting.what, writes.wall / 1e6 / slice, writes.cpu / 1e6 / slice);
        }
        if (wrongFirst != 0 || wrongSecond != 0 || wrongCli != 0 || messages.errors != 0 || sleeps != 0) {
            std::fprintf(stderr, "  WRONG: %d / %d / %d wrong results, %d errors, %d pauses\n", wrongFirst, wrongSecond,
                         wrongCli, messages.errors, sleeps);
            rc = 1;
        }
        std::fflush(stdout);
    }
    setMessageService(nullptr);
    return result;
}

// The six services on six hosts of their own (127.0.0.2 ... 127.0.0.7), each answering after
// its delay: the run one by one against the run asking a site's hosts at once.
int delayedRuns(int sites)
{
    int rc = 0;
    QTemporaryDir home;
    if (!homeWithSites(home, sites))
        return 1;
    struct Delays {
        const char *what;
        std::array<int, 6> ms;
    };
    const Delays delaySets[] = {{"no delay", {0, 0, 0, 0, 0, 0}},
                                {"100 ms each, the toolbar index 300 ms", {300, 100, 100, 100, 100, 100}}};
    RecordedMessages messages;
    setMessageService(&messages);
    for (const Delays &delays : delaySets) {
        std::vector<std::unique_ptr<testing::FakeService>> fakes;
        QStringList hostNames;
        for (int k = 0; k < 6; ++k) {
            testing::FakeService::Options options;
            options.address = "127.0.0." + std::to_string(k + 2);
            options.maxConnections = 4 * sites + 100;
            options.lifetime = std::chrono::minutes(30);
            fakes.push_back(std::make_unique<testing::FakeService>(options));
            const int delay = delays.ms[size_t(k)];
            testing::answerAllSix(*fakes.back(), [delay](const testing::FakeRequest &) {
                if (delay > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            });
            hostNames << QString::fromStdString(fakes.back()->host());
        }
        const collect::ServiceHosts hosts{hostNames[0], hostNames[1], hostNames[2],
                                          hostNames[3], hostNames[4], hostNames[5]};
        std::printf("Collection run, %d sites, pause 0, six services on hosts of their own, %s\n", sites, delays.what);
        double perSite[2] = {0, 0};
        for (const bool atOnce : {false, true}) {
            TForm1 w;
            TNastr nastr([&w]() -> SettingsStore & { return w.store(); }, &w);
            w.setDialogs(nullptr, &nastr);
            nastr.TrackBar1->setValue(0);
            ExtraOptions options;
            options.concurrentRequests = atOnce;
            writeExtraOptions(w.store(), options);
            w.setServiceHosts(hosts);
            w.setSleeper([](int) {});
            w.show();
            QApplication::processEvents();
            const Span span = timedRun(w, messages, true);
            perSite[atOnce] = span.wall / 1e6 / sites;
            printPerSite(atOnce ? "at once:" : "one by one:", span, sites);
            if (wrongResults(w, sites) != 0 || messages.errors != 0) {
                std::fprintf(stderr, "  WRONG results\n");
                rc = 1;
            }
        }
        const int slowest = *std::max_element(delays.ms.begin(), delays.ms.end());
        int sum = 0;
        for (int d : delays.ms)
            sum += d;
        std::printf("  the delays: sum %d ms, slowest %d ms; at once per site against the slowest: %s\n", sum, slowest,
                    slowest > 0 ? qPrintable(QStringLiteral("%1 x [goal <= 1.2 x + 5 ms: %2 ms]")
                                                 .arg(perSite[1] / slowest, 0, 'f', 3)
                                                 .arg(1.2 * slowest + 5))
                                : "-");
        std::fflush(stdout);
    }
    setMessageService(nullptr);
    return rc;
}

// What Tranco and Majestic on add per site: the lookups of the run's optional part and the
// three figures stored with the row; the lists' first load and a next start beside it.
void optionalListsPerSite(int sites, int &rc)
{
    constexpr int kRows = 1000000;
    std::string tranco;
    std::string majestic = "GlobalRank,TldRank,Domain,TLD,RefSubNets,RefIPs,IDN_Domain,IDN_TLD,PrevGlobalRank,"
                           "PrevTldRank,PrevRefSubNets,PrevRefIPs\n";
    for (int i = 1; i <= kRows; ++i) {
        // Every other site of the run is listed; the rest read "нет в списке".
        const std::string domain = (i % 2 ? "site" : "other") + std::to_string(i) + ".ru";
        tranco += std::to_string(i) + "," + domain + "\r\n";
        majestic += std::to_string(i) + ",1," + domain + ",ru," + std::to_string(kRows - i) + ",1," + domain
                    + ",ru,1,1,1,1\n";
    }
    const std::string zipped = korvalis::testing::zipped("top-1m.csv", tranco);
    testing::FakeService fake;
    fake.on("/top-1m.csv.zip", [&](const testing::FakeRequest &) { return testing::FakeResponse::ok(zipped, "application/zip"); });
    fake.on("/majestic_million.csv", [&](const testing::FakeRequest &) { return testing::FakeResponse::ok(majestic, "text/csv"); });

    QTemporaryDir cache;
    collect::OptionalRunSetup setup;
    setup.today = QDate(2026, 12, 15);
    setup.listDir = cache.path();
    const QString base = QStringLiteral("http://%1").arg(QString::fromStdString(fake.host()));
    setup.sources.push_back({collect::optionalSource("tranco"), base + QStringLiteral("/top-1m.csv.zip"), QString()});
    setup.sources.push_back({collect::optionalSource("majestic"), base + QStringLiteral("/majestic_million.csv"), QString()});
    QStringList urls;
    for (int i = 1; i <= sites; ++i)
        urls << siteUrl(i);

    std::printf("Optional list sources: Tranco and Majestic on, %d rows each, %d sites\n", kRows, sites);
    Stopwatch load;
    collect::OptionalRun first(setup);
    first.prepare(urls);
    std::printf("  first load (download, unpack, lookup files): %9.1f ms\n", ms(load.span().wall));
    Stopwatch restart;
    collect::OptionalRun run(setup);
    run.prepare(urls);
    std::printf("  next start (lists fresh, lookups mapped):    %9.1f ms\n", ms(restart.span().wall));

    Stopwatch asking;
    int found = 0;
    std::vector<collect::OptionalOutcomes> outcomes;
    outcomes.reserve(size_t(sites));
    for (const QString &url : urls) {
        outcomes.push_back(run.ask(url));
        found += outcomes.back().front().outcome.failed() ? 0 : 1;
    }
    const Span asked = asking.span();
    printPerSite("lookups:", asked, sites);

    // The rows stored with and without the three figures, each in its own transaction as
    // the run stores them.
    QTemporaryDir files;
    const QString dataFile = files.filePath(QStringLiteral("korvalis.dat"));
    db::placeDataFile(dataFile);
    db::Connection file;
    file.open(dataFile, db::databaseKey());
    db::Command cmd(file);
    std::vector<qint64> ids;
    file.exec(QStringLiteral("BEGIN;"));
    for (const QString &url : urls)
        ids.push_back(db::addSite(cmd, url));
    file.exec(QStringLiteral("COMMIT;"));
    const QStringList six = testing::expectedFigures(7);
    db::DayFailures none;
    none.recorded = true;
    Stopwatch plain;
    for (qint64 id : ids)
        db::replaceDayRow(cmd, id, setup.today, six, none);
    const Span plainRows = plain.span();
    Stopwatch withOptional;
    for (size_t i = 0; i < ids.size(); ++i) {
        db::OptionalDay day;
        for (const collect::OptionalOutcome &o : outcomes[i])
            day.insert(o.key, db::OptionalValue{o.outcome.figure, collect::failureCode(o.outcome.failure), o.outcome.detail});
        db::replaceDayRow(cmd, ids[i], setup.today, six, none, day);
    }
    const Span optionalRows = withOptional.span();
    printPerSite("rows stored without them:", plainRows, sites);
    printPerSite("rows stored with three more figures:", optionalRows, sites);
    const double more = (asked.wall + optionalRows.wall - plainRows.wall) / 1e6 / sites;
    std::printf("  more per site: %.4f ms [goal <= 0.2 ms]\n", more);
    if (found != (sites + 1) / 2) {
        std::fprintf(stderr, "  WRONG: %d of %d sites found in the list\n", found, sites);
        rc = 1;
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--delayed") == 0)
        return delayedRuns(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 200);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {1000, 10000, 100000};
    constexpr int kSlice = 1000;
    int rc = 0;
    std::vector<PerSite> figures;
    for (size_t i = 0; i < counts.size(); ++i)
        figures.push_back(runFor(counts[i], std::min(counts[i], kSlice), i == 0, rc));
    optionalListsPerSite(kSlice, rc);
    if (counts.size() > 1) {
        std::printf("Per site against the %d-site figure of this invocation [goal <= 1.2]:\n", counts[0]);
        auto per = [](qint64 ns, int sites) { return double(ns) / sites; };
        for (size_t i = 1; i < counts.size(); ++i) {
            const PerSite &a = figures[0];
            const PerSite &b = figures[i];
            std::printf("  %d sites: first run %.2f (GUI thread cpu %.2f), second run %.2f (cpu %.2f)\n", counts[i],
                        per(b.first.wall, b.sites) / per(a.first.wall, a.sites),
                        per(b.first.cpu, b.sites) / per(a.first.cpu, a.sites),
                        per(b.second.wall, b.sites) / per(a.second.wall, a.sites),
                        per(b.second.cpu, b.sites) / per(a.second.cpu, a.sites));
        }
    }
    return rc;
}
