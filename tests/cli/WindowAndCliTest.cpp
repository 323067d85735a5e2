// The window and korvalis-cli on one data file at once, and two windows on one file: no
// error box, one row per site and day, the file whole; and both programs' runs write the
// same rows from the same answers.
#include "CliProcess.h"

#include "tests/app/AppTestSupport.h"
#include "tests/faults/FaultSupport.h"

#include "app/FileFollower.h"
#include "collect/CollectionRun.h"
#include "db/SiteStatements.h"

#include <QApplication>
#include <QDateEdit>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <thread>

using namespace korvalis;
using namespace korvalis::faults;
using namespace korvalis::testing;
using namespace std::chrono_literals;

namespace {

const std::string kTwin = KORVALIS_CLI_TESTABLE;

class WindowAndCli : public AppTest {
protected:
    QString home() const
    {
        QString d = documents();
        return d.left(d.size() - int(qstrlen("/Documents/")));
    }
    CliOptions options(const FakeService &fake) const { return CliOptions{home(), fake.host(), today}; }

    void addSites(int count)
    {
        withDatabase([count](db::Connection &c) {
            db::Command cmd(c);
            for (int n = 1; n <= count; ++n)
                db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(n));
        });
    }
    // Every row: list id, then site id, day, the six figures and val3, as text.
    std::vector<QStringList> rows()
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Query q(c);
        q.setSql(QStringLiteral("SELECT id, web, dates, tic, pr, yandex, google, val1, val2, val3 FROM list ORDER BY web, dates;"));
        q.open();
        std::vector<QStringList> all;
        for (int r = 0; r < q.recordCount(); ++r) {
            QStringList row;
            for (int col = 0; col < 10; ++col) {
                const db::Value v = q.valueAt(r, col);
                row << (v.isValid() ? v.toString() : QStringLiteral("<null>"));
            }
            all.push_back(row);
        }
        return all;
    }
    void expectFileWhole()
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Query q(c);
        q.setSql(QStringLiteral("PRAGMA integrity_check;"));
        q.open();
        EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("ok"));
        q.setSql(QStringLiteral("SELECT web, dates FROM list GROUP BY web, dates HAVING count(*) > 1;"));
        q.open();
        EXPECT_EQ(q.recordCount(), 0) << "a site with two rows of one day";
    }
    static QStringList figuresOf(TForm1 &w, int row)
    {
        QStringList figures;
        for (int k = 1; k <= 6; ++k)
            figures << w.itemText(row, k);
        return figures;
    }
    TForm1 &startCollecting(const FakeService &fake)
    {
        TForm1 &w = start();
        w.setServiceHosts(hostsAt(fake.host()));
        w.setSleeper([](int) {});
        return w;
    }
};

TEST_F(WindowAndCli, TheWindowsNextRefillShowsWhatTheCliWrote)
{
    addSites(4);
    FakeService fake;
    serveAll(fake, [](int k, int n) { return respond(normalAnswer(k, n)); });
    TForm1 &w = start();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 4);
    EXPECT_EQ(figuresOf(w, 0), QStringList(6, QString()));

    const CliResult run = runCli(kTwin, {"collect", "--pause", "0", "--quiet"}, options(fake));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(figuresOf(w, 0), QStringList(6, QString())) << "no refill of its own";

    w.LoadDB();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 4);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(figuresOf(w, n - 1), normalFigures(n)) << "site " << n;
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
}

// Left open beside korvalis-cli, the window follows what it writes within a few seconds,
// keeping the selection and the current item; not while a modal dialog is open.
TEST_F(WindowAndCli, TheWindowFollowsWhatTheCliWritesKeepingItsSelection)
{
    addSites(3);
    FakeService fake;
    serveAll(fake, [](int k, int n) { return respond(normalAnswer(k, n)); });
    TForm1 &w = start();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 3);
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(1));
    auto selected = [&w] {
        const QList<QTreeWidgetItem *> items = w.ListView1->selectedItems();
        return items.size() == 1 ? items.first()->text(0) : QStringLiteral("<%1 selected>").arg(items.size());
    };
    ASSERT_EQ(selected(), QStringLiteral("http://site2.ru/"));

    ASSERT_EQ(runCli(kTwin, {"add", "http://site4.ru/", "--quiet"}, options(fake)).code, 0);
    const CliResult run = runCli(kTwin, {"collect", "--pause", "0", "--quiet"}, options(fake));
    ASSERT_EQ(run.code, 0) << run.err;
    // The window's own timer, as a user leaves it.
    QTRY_COMPARE_WITH_TIMEOUT(w.ListView1->topLevelItemCount(), 4, 6000);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(figuresOf(w, n - 1), normalFigures(n)) << "site " << n;
    EXPECT_EQ(selected(), QStringLiteral("http://site2.ru/"));
    ASSERT_NE(w.ListView1->currentItem(), nullptr);
    EXPECT_EQ(w.ListView1->currentItem()->text(0), QStringLiteral("http://site2.ru/"));
    if (const QString shots = qEnvironmentVariable("KORVALIS_SHOTS_DIR"); !shots.isEmpty())
        w.grab().save(shots + QStringLiteral("/followed-the-cli.png"));

    // A modal dialog open: the window waits; once it is closed, it follows.
    bool looked = false;
    QTimer::singleShot(0, &w, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(runCli(kTwin, {"add", "http://site5.ru/", "--quiet"}, options(fake)).code, 0);
        EXPECT_FALSE(w.fileFollower()->look());
        QTest::qWait(2 * FileFollower::kIntervalMs + 500);
        EXPECT_EQ(w.ListView1->topLevelItemCount(), 4) << "no refill under a modal dialog";
        looked = true;
        dialog->reject();
    });
    w.Extra1->trigger();
    ASSERT_TRUE(looked);
    QTRY_COMPARE_WITH_TIMEOUT(w.ListView1->topLevelItemCount(), 5, 6000);
    EXPECT_EQ(selected(), QStringLiteral("http://site2.ru/"));
    // Nothing more written: a look finds nothing and refills nothing.
    EXPECT_FALSE(w.fileFollower()->look());
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
}

TEST_F(WindowAndCli, RunsOfTheWindowAndTheCliOverlapOnOneFile)
{
    constexpr int kSites = 12;
    addSites(kSites);
    FakeService fake(FakeService::Options{.lifetime = 120s, .maxConnections = 1000});
    // Slow enough that each run takes a good part of a second.
    serveAll(fake, [](int k, int n) {
        FakeResponse r = respond(normalAnswer(k, n));
        r.delay = 4ms;
        return r;
    });
    TForm1 &w = startCollecting(fake);
    // The window fills its table while the program writes, too.
    CliProcess cli(kTwin, {"collect", "--pause", "0"}, options(fake));
    ASSERT_TRUE(cli.waitForLine("1/12\t", 20s)) << cli.err;
    ASSERT_TRUE(cli.running()) << "the program's run was over before the window's began";
    w.LoadDB();
    w.GetInfo->click();
    const bool overlapped = cli.running();
    EXPECT_EQ(cli.wait(), 0) << cli.err;
    EXPECT_EQ(cli.err, "");

    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty()) << messages.texts(QStringLiteral("error"))[0].toStdString();
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgDone}));
    expectFileWhole();
    const auto all = rows();
    ASSERT_EQ(all.size(), std::size_t(kSites));
    for (const QStringList &row : all) {
        EXPECT_EQ(row.at(2), today.toString(Qt::ISODate));
        EXPECT_EQ(row.mid(3, 6), normalFigures(row.at(1).toInt()));
    }
    std::printf("the window's run ended %s the program's\n", overlapped ? "before" : "after");
}

TEST_F(WindowAndCli, BothProgramsWriteTheSameRowsFromTheSameAnswers)
{
    addSites(5);
    FakeService fake;
    // Sites that get figures, failures and odd answers alike.
    serveAll(fake, [](int k, int n) {
        if (n == 2)
            return FakeResponse::withStatus(500);
        if (n == 3 && k == 1)
            return respond({"Rank_1:1:\n", "text/plain"});
        if (n == 4 && k >= 4)
            return respond({"<p>nothing to see</p>", "text/html; charset=utf-8"});
        return respond(normalAnswer(k, n));
    });
    TForm1 &w = startCollecting(fake);
    w.GetInfoClick();
    ASSERT_TRUE(messages.texts(QStringLiteral("error")).empty());
    const auto byWindow = rows();
    ASSERT_EQ(byWindow.size(), 5u);
    EXPECT_EQ(byWindow[1].mid(3, 6), kFailureFigures);

    const CliResult run = runCli(kTwin, {"collect", "--pause", "0", "--quiet"}, options(fake));
    ASSERT_EQ(run.code, 0) << run.err;
    const auto byCli = rows();
    ASSERT_EQ(byCli.size(), byWindow.size());
    for (std::size_t r = 0; r < byCli.size(); ++r) {
        EXPECT_NE(byCli[r].at(0), byWindow[r].at(0)) << "the row was not replaced";
        EXPECT_EQ(byCli[r].mid(1), byWindow[r].mid(1));
    }
    EXPECT_EQ(byCli[4].at(9), QStringLiteral("<null>")) << "val3 stays unwritten";
}

// The fill reads inside one read transaction, but never while events are processed: a
// handler run then writes at once, visible to the other program, and can start a run.
TEST_F(WindowAndCli, AHandlerRunDuringAFillWritesOutsideItsReadTransaction)
{
    constexpr int kSites = 4000;
    withDatabase([](db::Connection &c) {
        db::Command cmd(c);
        db::inTransaction(c, [&] {
            for (int n = 1; n <= kSites; ++n)
                db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(n));
        });
    });
    FakeService fake;
    serveAll(fake, [](int k, int n) { return respond(normalAnswer(k, n)); });
    TForm1 &w = startCollecting(fake);
    db::Connection other;
    other.open(dataFile(), db::databaseKey());
    db::Query otherQuery(other);

    int handlerRuns = 0;
    int itemsThen = 0;
    bool seenByOther = false;
    QString rowThen;
    std::function<void()> handler = [&] {
        if (handlerRuns++ > 0)
            return;
        itemsThen = w.ListView1->topLevelItemCount();
        db::addSite(w.ADOCommand1, QStringLiteral("http://added.ru/"));
        seenByOther = db::allSites(otherQuery).size() == std::size_t(kSites + 1);
        db::replaceDayRow(w.ADOCommand1, 1, today, normalFigures(1));
        const auto figures = db::figuresFor(otherQuery, 1, today);
        rowThen = figures ? figures->join(u',') : QString();
    };
    // Between two sites of the fill, every time the pump turns, until it has run once (the
    // pump turns at every site, however quickly the fill goes).
    PumpAtEverySite everySite;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { runHandler(&w, handler); });
    timer.start(0);
    w.LoadDB();
    timer.stop();

    ASSERT_GT(handlerRuns, 0);
    EXPECT_GT(itemsThen, 0) << "the handler did not run inside the fill";
    EXPECT_LT(itemsThen, kSites) << "the handler did not run inside the fill";
    EXPECT_TRUE(seenByOther) << "the site was added inside the fill's read transaction";
    EXPECT_EQ(rowThen, normalFigures(1).join(u','));
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty()) << messages.texts(QStringLiteral("error"))[0].toStdString();
    EXPECT_EQ(w.ListView1->topLevelItemCount(), kSites) << "filled for the list it read first";
    w.LoadDB();
    EXPECT_EQ(w.ListView1->topLevelItemCount(), kSites + 1);
}

TEST_F(WindowAndCli, TwoWindowsOnOneFileBothWork)
{
    addSites(2);
    FakeService fake;
    serveAll(fake, [](int k, int n) { return respond(normalAnswer(k, n)); });
    TForm1 &first = startCollecting(fake);
    ASSERT_TRUE(first.ADOConnection1.isOpen());
    TForm1 second;
    ASSERT_TRUE(second.ADOConnection1.isOpen()) << "the second window was refused the file";
    second.setServiceHosts(hostsAt(fake.host()));
    second.setSleeper([](int) {});
    EXPECT_EQ(second.ListView1->topLevelItemCount(), 2);

    db::addSite(second.ADOCommand1, QStringLiteral("http://site3.ru/"));
    second.LoadDB();
    first.LoadDB();
    ASSERT_EQ(first.ListView1->topLevelItemCount(), 3);
    first.GetInfoClick();
    second.LoadDB();
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(figuresOf(second, n - 1), normalFigures(n));
    second.ListView1->setCurrentItem(second.ListView1->topLevelItem(0));
    second.DelURLClick();
    first.LoadDB();
    EXPECT_EQ(first.ListView1->topLevelItemCount(), 2);
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
    expectFileWhole();
}

// Something in the window's process opened and closed the data file (a careless file
// dialog, say), which took the window's locks away; korvalis-cli then took the journal for
// its own and removed it, and a later run of it was killed with a row stored in a journal
// of its own. Checking its hold, the window opens the file again before it writes, and
// keeps that journal rather than remove it by its name: the killed run's row stays.
TEST_F(WindowAndCli, AWindowThatLostItsLocksKeepsTheJournalAKilledRunLeft)
{
    addSites(3);
    std::atomic<bool> released{false};
    FakeService fake;
    serveAll(fake, [&released](int k, int n) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (n >= 2 && !released && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(2ms);
        return respond(normalAnswer(k, n));
    });
    TForm1 &w = start();
    ASSERT_TRUE(w.ADOConnection1.holdsLocks());
    for (const QString &name : {dataFile(), dataFile() + QStringLiteral("-shm")}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    }
    ASSERT_FALSE(w.ADOConnection1.holdsLocks());

    const CliResult added = runCli(kTwin, {"add", "http://cli-one.ru/"}, options(fake));
    ASSERT_EQ(added.code, 0) << added.err;
    ASSERT_FALSE(QFileInfo::exists(dataFile() + QStringLiteral("-wal"))) << "the window's journal was left alone";
    CliProcess run(kTwin, {"collect", "--pause", "0"}, options(fake));
    ASSERT_TRUE(run.waitForLine("1/4\t", 20s)) << run.err;
    ASSERT_TRUE(run.kill());
    released = true;
    ASSERT_TRUE(QFileInfo::exists(dataFile() + QStringLiteral("-wal")));

    w.keepDataFileHold();
    EXPECT_TRUE(w.ADOConnection1.holdsLocks());
    db::addSite(w.ADOCommand1, QStringLiteral("http://window-one.ru/"));
    w.LoadDB();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 5);
    EXPECT_EQ(w.itemText(3, 0), QStringLiteral("http://cli-one.ru/"));
    EXPECT_EQ(figuresOf(w, 0), normalFigures(1)) << "the killed run's row is gone";
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
    expectFileWhole();
}

} // namespace
