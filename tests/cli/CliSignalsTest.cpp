// Stopping korvalis-cli collect: SIGINT or SIGTERM finishes the site in progress and
// stores it, a second SIGINT ends at once, a stop during the pause begins no further
// site; and SIGKILL at random moments never costs the file anything.
#include "CliProcess.h"

#include "db/DataFile.h"
#include "db/Database.h"
#include "db/SiteStatements.h"
#include "tests/faults/FaultSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

using namespace korvalis;
using namespace korvalis::faults;
using namespace korvalis::testing;
using namespace std::chrono_literals;

namespace {

const std::string kTwin = KORVALIS_CLI_TESTABLE;
const QDate kToday(2026, 5, 20);
const std::string kStopping = "Остановка: текущий сайт собирается до конца и записывается";


// Holds the first request about one site until released; the test knows when it came.
struct Gate {
    int site = 0;
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};

    void serve(FakeService &fake)
    {
        serveAll(fake, [this](int k, int n) {
            if (n == site && k == 0 && !reached.exchange(true)) {
                const auto limit = std::chrono::steady_clock::now() + 30s;
                while (!released && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(2ms);
            }
            return respond(normalAnswer(k, n));
        });
    }
    bool waitReached(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!reached && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        return reached;
    }
};

class CliStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
        m_file = m_home.path() + QStringLiteral("/Documents/korvalis.dat");
        m_siteNumber = faults::placeFileWithEarlierDays(m_file, kSites, kToday);
    }

    CliOptions options(const FakeService &fake) const { return CliOptions{m_home.path(), fake.host(), kToday}; }

    Rows readRows()
    {
        db::Connection c;
        c.open(m_file, db::databaseKey());
        return faults::readAllRows(c);
    }
    // The sites (by number) with a row of today, each checked to be the whole row.
    std::vector<int> sitesStoredToday()
    {
        std::vector<int> sites;
        for (const auto &[key, figures] : readRows())
            if (key.second == kToday.toString(Qt::ISODate)) {
                const int n = m_siteNumber.at(key.first);
                EXPECT_EQ(figures, normalFigures(n)) << "site " << n;
                sites.push_back(n);
            }
        return sites;
    }
    // The engine's own check and the one-row-per-site-and-day rule.
    void expectFileWhole(const std::string &when)
    {
        db::Connection c;
        c.open(m_file, db::databaseKey()); // recovers an interrupted write
        db::Query q(c);
        q.setSql(QStringLiteral("PRAGMA integrity_check;"));
        q.open();
        EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("ok")) << when;
        q.setSql(QStringLiteral("SELECT web, dates FROM list GROUP BY web, dates HAVING count(*) > 1;"));
        q.open();
        EXPECT_EQ(q.recordCount(), 0) << when;
        q.setSql(QStringLiteral("SELECT count(*) FROM web;"));
        q.open();
        EXPECT_EQ(q.valueAt(0, 0).toLongLong(), kSites) << when;
    }

    static constexpr int kSites = 5;
    QTemporaryDir m_home;
    QString m_file;
    std::map<qint64, int> m_siteNumber;
};

TEST_F(CliStop, ASignalFinishesTheSiteInProgressStoresItAndExits)
{
    struct Case {
        int signal;
        int code;
        std::string closing; // the last line: the user's words for Ctrl+C, the signal's name otherwise
    };
    for (const Case &c : {Case{SIGINT, 130, "Сбор данных остановлен пользователем!"},
                          Case{SIGTERM, 143, "Сбор данных остановлен: получен сигнал SIGTERM"}}) {
        SCOPED_TRACE(c.signal == SIGINT ? "SIGINT" : "SIGTERM");
        {
            db::Connection conn;
            conn.open(m_file, db::databaseKey());
            conn.exec(QStringLiteral("DELETE FROM list WHERE dates = '%1';").arg(kToday.toString(Qt::ISODate)));
        }
        FakeService fake;
        Gate gate;
        gate.site = 3;
        gate.serve(fake);
        CliProcess cli(kTwin, {"collect", "--pause", "0"}, options(fake));
        ASSERT_TRUE(gate.waitReached(20s)) << cli.err;
        cli.signal(c.signal);
        // The program says it has seen the request while the site is still held.
        EXPECT_TRUE(cli.waitForLine(kStopping, 10s)) << cli.out;
        gate.released = true;
        EXPECT_EQ(cli.wait(), c.code) << cli.err;
        EXPECT_EQ(cli.err, "");
        EXPECT_NE(cli.out.find("\n3/5\thttp://site3.ru/\t"), std::string::npos) << cli.out;
        EXPECT_EQ(cli.out.find("4/5"), std::string::npos) << cli.out;
        EXPECT_EQ(cli.out.substr(cli.out.rfind('\n', cli.out.size() - 2) + 1), c.closing + "\n") << cli.out;
        EXPECT_EQ(sitesStoredToday(), (std::vector<int>{1, 2, 3}));
        expectFileWhole("after the stop");
    }
}

// Ctrl+C typed at a terminal: the terminal echoes "^C" right after the progress line, which
// a long address makes as wide as the line may be. The line and the echo are both gone
// before the closing message, as after a normal end: the screen holds that message alone.
TEST_F(CliStop, CtrlCAtATerminalLeavesNoTraceOfTheProgressLine)
{
    {
        db::Connection conn;
        conn.open(m_file, db::databaseKey());
        conn.exec(QStringLiteral("UPDATE web SET url = 'http://site3.ru/%1' WHERE url = 'http://site3.ru/';")
                      .arg(QString(150, u'p')));
    }
    FakeService fake;
    Gate gate;
    gate.site = 3;
    gate.serve(fake);
    for (const int columns : {40, 50, 80}) {
        SCOPED_TRACE(columns);
        {
            db::Connection conn;
            conn.open(m_file, db::databaseKey());
            conn.exec(QStringLiteral("DELETE FROM list WHERE dates = '%1';").arg(kToday.toString(Qt::ISODate)));
        }
        gate.reached = false;
        gate.released = false;
        const std::string home = m_home.path().toStdString();
        TerminalSession terminal(ChildExec({kTwin, "collect", "--pause", "0"},
                                           {{"HOME", home},
                                            {"XDG_CONFIG_HOME", home + "/.config"},
                                            {"KORVALIS_TEST_HOST", fake.host()},
                                            {"KORVALIS_TEST_TODAY", kToday.toString(Qt::ISODate).toStdString()}}),
                                 columns);
        ASSERT_TRUE(gate.waitReached(20s)) << terminal.shown();
        ASSERT_TRUE(terminal.waitShown("pppp", 10s)) << terminal.shown();
        terminal.type("\x03");
        // Seen while the site is still held: the line says it is stopping.
        EXPECT_TRUE(terminal.waitShown("^C", 10s)) << terminal.shown();
        gate.released = true;
        const int status = terminal.finish();
        ASSERT_TRUE(WIFEXITED(status)) << terminal.shown();
        EXPECT_EQ(WEXITSTATUS(status), 130);

        std::vector<std::string> screen = screenOf(terminal.shown(), columns);
        while (!screen.empty() && screen.back().empty())
            screen.pop_back();
        EXPECT_EQ(screen, std::vector<std::string>{"Сбор данных остановлен пользователем!"}) << terminal.shown();
        EXPECT_EQ(sitesStoredToday(), (std::vector<int>{1, 2, 3}));
    }
}

TEST_F(CliStop, ASecondSigintEndsAtOnceWithoutTheSiteInProgress)
{
    FakeService fake;
    Gate gate;
    gate.site = 3;
    gate.serve(fake);
    CliProcess cli(kTwin, {"collect", "--pause", "0"}, options(fake));
    ASSERT_TRUE(gate.waitReached(20s)) << cli.err;
    cli.signal(SIGINT);
    ASSERT_TRUE(cli.waitForLine(kStopping, 10s)) << cli.out;
    cli.signal(SIGINT);
    // Still held by the fake: the program did not wait for the site.
    EXPECT_EQ(cli.wait(10s), 130);
    EXPECT_FALSE(gate.released);
    gate.released = true;
    EXPECT_EQ(sitesStoredToday(), (std::vector<int>{1, 2}));
    expectFileWhole("after the second SIGINT");
}

TEST_F(CliStop, AStopDuringThePauseBeginsNoFurtherSite)
{
    // The stored pause is the one in force: five seconds before the second site.
    QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
    QFile settings(m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[Korvalis]\nPause=5\n");
    settings.close();

    FakeService fake;
    serveAll(fake, [](int k, int n) { return respond(normalAnswer(k, n)); });
    CliProcess cli(kTwin, {"collect"}, options(fake));
    ASSERT_TRUE(cli.waitForLine("1/5\t", 20s)) << cli.err;
    // Well inside the pause, past the look at the stop request after the first site.
    std::this_thread::sleep_for(500ms);
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(10s), 130);
    EXPECT_EQ(cli.err, "");
    EXPECT_EQ(sitesStoredToday(), (std::vector<int>{1}));
}

// A list of 80 MB takes minutes on a slow line: a signal while it downloads ends the run
// there, before any site, and the copy of the list from the day before stays as it was.
TEST_F(CliStop, ASignalDuringAListDownloadEndsTheRunBeforeAnySiteAndKeepsTheListsCopy)
{
    FakeService six;
    serveAll(six, [](int k, int n) { return respond(normalAnswer(k, n)); });
    FakeService lists;
    const std::string header = "GlobalRank,TldRank,Domain,TLD,RefSubNets,RefIPs,IDN_Domain,IDN_TLD,PrevGlobalRank,"
                               "PrevTldRank,PrevRefSubNets,PrevRefIPs\n";
    std::atomic<bool> slow{false};
    std::atomic<bool> asked{false};
    lists.on("/majestic.csv", [&](const FakeRequest &) {
        if (!slow)
            return FakeResponse::ok(header + "70,3,site1.ru,ru,1500,1800,site1.ru,ru,71,3,1490,1790\n", "text/csv");
        asked = true;
        // 8 MB at 64 KB every 200 ms: half a minute for the whole list.
        FakeResponse r = FakeResponse::ok(header + "1,1,site2.ru,ru,9,9,site2.ru,ru,1,1,9,9\n", "text/csv");
        r.fillBytes = 8 << 20;
        r.fillByte = '\n';
        r.chunk = 64 * 1024;
        r.drip = 200ms;
        return r;
    });
    QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
    QFile settings(m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[Sources]\nmajestic\\enabled=true\nmajestic\\url=http://" + QByteArray::fromStdString(lists.host())
                   + "/majestic.csv\n");
    settings.close();

    // The day before: the list comes whole.
    const CliResult before = runCli(kTwin, {"collect", "--pause", "0", "--quiet"},
                                    CliOptions{m_home.path(), six.host(), kToday.addDays(-1)});
    ASSERT_EQ(before.code, 0) << before.err;
    const auto listFiles = [&] {
        QStringList names;
        QDirIterator it(m_home.path() + QStringLiteral("/.cache"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QFileInfo(it.next()).fileName();
        names.sort();
        return names;
    };
    ASSERT_EQ(listFiles(), (QStringList{"majestic.lock", "majestic.lookup", "majestic.meta"}));
    QDirIterator found(m_home.path() + QStringLiteral("/.cache"), {QStringLiteral("majestic.lookup")}, QDir::Files,
                       QDirIterator::Subdirectories);
    ASSERT_TRUE(found.hasNext());
    QFile lookup(found.next());
    ASSERT_TRUE(lookup.open(QIODevice::ReadOnly));
    const QByteArray yesterdays = lookup.readAll();
    lookup.close();

    slow = true;
    CliProcess cli(kTwin, {"collect", "--pause", "0"}, options(six));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!asked && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(asked) << cli.err;
    std::this_thread::sleep_for(300ms);
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(10s), 130) << cli.err;
    EXPECT_EQ(cli.err, "");
    EXPECT_EQ(cli.out.find("1/5"), std::string::npos) << cli.out;
    EXPECT_NE(cli.out.find("Сбор данных остановлен пользователем!"), std::string::npos) << cli.out;
    EXPECT_TRUE(sitesStoredToday().empty());
    EXPECT_EQ(listFiles(), (QStringList{"majestic.lock", "majestic.lookup", "majestic.meta"}));
    ASSERT_TRUE(lookup.open(QIODevice::ReadOnly));
    EXPECT_TRUE(lookup.readAll() == yesterdays);
    expectFileWhole("after a stop during the list");
}

TEST_F(CliStop, KilledAtRandomMomentsTheFileLosesNothing)
{
    FakeService fake(FakeService::Options{.lifetime = 300s, .maxConnections = 100000});
    std::atomic<unsigned> seq{0};
    serveAll(fake, [&seq](int k, int n) {
        FakeResponse r = respond(normalAnswer(k, n));
        r.delay = std::chrono::milliseconds(seq++ % 6); // spreads the kills over requests and writes
        return r;
    });

    // One whole run first: when its first row is written and when it ends, so that the
    // kills fall from the opening of the file to the end of a run.
    std::chrono::milliseconds firstRow{0}, wholeRun{0};
    {
        const auto started = std::chrono::steady_clock::now();
        CliProcess cli(kTwin, {"collect", "--pause", "0"}, options(fake));
        ASSERT_TRUE(cli.waitForLine("1/5\t", 20s)) << cli.err;
        firstRow = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        ASSERT_EQ(cli.wait(), 0) << cli.err;
        wholeRun = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }
    Rows before = readRows();
    ASSERT_EQ(before.size(), std::size_t(kSites * 4));

    std::mt19937 random(20260520);
    // Twelve kills, with room for a slow machine (a sanitizer build under load starts the
    // program in seconds).
    const auto budget = std::chrono::steady_clock::now() + 240s;
    int kills = 0, midRun = 0;
    for (int attempt = 0; attempt < 30 && kills < 12 && std::chrono::steady_clock::now() < budget; ++attempt) {
        {
            CliProcess cli(kTwin, {"collect", "--pause", "0"}, options(fake));
            // Every other kill from the start (opening the file, recovering it after the
            // last kill), the others once the first row is written.
            if (attempt % 2 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % (wholeRun.count() + 1)));
            } else {
                cli.waitForLine("1/5\t", 20s);
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % ((wholeRun - firstRow).count() + 1)));
            }
            cli.waitForLine("\x01", 0ms); // what it printed so far
            if (!cli.kill())
                continue; // it had ended by itself
            const std::size_t stored = cli.lines().size();
            midRun += stored > 0 && stored < std::size_t(kSites);
        }
        ++kills;
        expectFileWhole("after kill " + std::to_string(kills));
        const Rows now = readRows();
        for (const auto &[key, figures] : before) {
            const auto found = now.find(key);
            ASSERT_NE(found, now.end()) << "a row lost after kill " << kills;
            if (key.second != kToday.toString(Qt::ISODate)) {
                EXPECT_EQ(found->second, figures) << "an earlier day changed after kill " << kills;
            }
        }
        for (const auto &[key, figures] : now) {
            EXPECT_TRUE(before.count(key)) << "a row of another day appeared";
            if (key.second == kToday.toString(Qt::ISODate)) {
                EXPECT_EQ(figures, normalFigures(m_siteNumber.at(key.first))) << "half a row after kill " << kills;
            }
        }
        before = now;
    }
    std::printf("%d kills, %d of them between two sites' rows; a whole run took %lld ms, its first row %lld ms\n",
                kills, midRun, static_cast<long long>(wholeRun.count()), static_cast<long long>(firstRow.count()));
    EXPECT_GE(kills, 10);
    EXPECT_GE(midRun, 3) << "too few kills landed inside a run";
}

} // namespace
