// Collectors sharing a day on a real server: claims that never overlap, leases that run
// out, a day stored and its claim done together, the window's own claims, the shared pace
// of a keyed source, and a server of the schema before these tables brought up to date.
#include "BothEngines.h"

#include "db/FigureFailures.h"
#include "db/SiteStatements.h"
#include "db/WorkSharing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <mutex>
#include <thread>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

const QDate kDay(2026, 5, 20);

QString databaseOf(const QString &uri)
{
    return uri.section(u'?', 0, 0).section(u'/', -1);
}

class WorkSharing : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_uri = freshServerDatabase();
        m_db.openServer(m_uri);
    }

    void addSites(int n)
    {
        Command cmd(m_db);
        inTransaction(m_db, [&] {
            for (int i = 1; i <= n; ++i)
                addSite(cmd, QStringLiteral("http://site%1.ru/").arg(i));
        });
    }
    QString psql(const QString &sql) { return cluster().psql(sql, databaseOf(m_uri)); }

    // The site's day stored as a collector stores it: the row and the claim done together.
    void store(WorkClaims &claims, Connection &c, qint64 site)
    {
        Command cmd(c);
        inTransaction(c, [&] {
            replaceDayRow(cmd, site, kDay, QStringList(6, QStringLiteral("1")), DayFailures{});
            claims.finish(site);
        });
    }

    static std::vector<qint64> idsOf(const std::vector<Site> &sites)
    {
        std::vector<qint64> ids;
        for (const Site &s : sites)
            ids.push_back(s.id);
        return ids;
    }

    QString m_uri;
    Connection m_db;
};

TEST_F(WorkSharing, TwoCollectorsTakeDifferentSitesAndADoneSiteIsNotTakenAgain)
{
    addSites(10);
    Connection other;
    other.openServer(m_uri);
    WorkClaims a(m_db, QStringLiteral("a"), kDay, std::chrono::seconds(600));
    WorkClaims b(other, QStringLiteral("b"), kDay, std::chrono::seconds(600));

    const std::vector<Site> first = a.claimBatch(4);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first.front().url, QStringLiteral("http://site1.ru/"));
    const std::vector<Site> second = b.claimBatch(4);
    ASSERT_EQ(second.size(), 4u);
    const std::vector<qint64> firstIds = idsOf(first);
    for (const Site &s : second)
        EXPECT_EQ(std::count(firstIds.begin(), firstIds.end(), s.id), 0) << s.url.toStdString();
    DayWork w = a.state();
    EXPECT_EQ(w.mine, 4);
    EXPECT_EQ(w.heldByOthers, 4);
    EXPECT_EQ(w.free, 2);
    EXPECT_EQ(w.collectors, 2);
    EXPECT_GT(w.nextExpiryMs, 500'000);

    for (const Site &s : first)
        store(a, m_db, s.id);
    // a's sites are done: given back, nothing of them is free again.
    a.releaseAll();
    w = b.state();
    EXPECT_EQ(w.done, 4);
    EXPECT_EQ(w.free, 2);
    const std::vector<Site> rest = b.claimBatch(50);
    EXPECT_EQ(rest.size(), 2u);
    EXPECT_TRUE(a.claimBatch(50).empty());

    // b gives its open sites back (a stop): a takes them at once.
    b.releaseAll();
    EXPECT_EQ(a.claimBatch(50).size(), 6u);
}

TEST_F(WorkSharing, ALeaseThatRanOutLetsAnotherCollectorTakeTheSites)
{
    addSites(5);
    Connection other;
    other.openServer(m_uri);
    WorkClaims dead(m_db, QStringLiteral("dead"), kDay, std::chrono::seconds(600));
    WorkClaims alive(other, QStringLiteral("alive"), kDay, std::chrono::seconds(600));
    ASSERT_EQ(dead.claimBatch(3).size(), 3u);
    EXPECT_EQ(alive.claimBatch(50).size(), 2u);
    EXPECT_TRUE(alive.claimBatch(50).empty());

    // The dead collector's leases run out (their time set back rather than waited for).
    psql(QStringLiteral("UPDATE work_claims SET lease_until = now() - interval '1 second' WHERE collector = 'dead';"));
    const DayWork w = alive.state();
    EXPECT_EQ(w.heldByOthers, 0);
    EXPECT_EQ(w.free, 3);
    const std::vector<Site> taken = alive.claimBatch(50);
    EXPECT_EQ(taken.size(), 3u);
    // Its renewal comes too late: the sites are no longer its own.
    dead.renew();
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM work_claims WHERE collector = 'dead';")), QStringLiteral("0"));
}

TEST_F(WorkSharing, RenewalKeepsTheLeaseAndOnlyTheOpenOnes)
{
    addSites(3);
    WorkClaims a(m_db, QStringLiteral("a"), kDay, std::chrono::seconds(5));
    const std::vector<Site> sites = a.claimBatch(3);
    ASSERT_EQ(sites.size(), 3u);
    store(a, m_db, sites[0].id);
    psql(QStringLiteral("UPDATE work_claims SET lease_until = now() + interval '1 second' WHERE done_at IS NULL;"));
    a.renew();
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM work_claims WHERE done_at IS NULL AND lease_until > now() + "
                                  "interval '3 seconds';")),
              QStringLiteral("2"));
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM work_claims WHERE done_at IS NOT NULL AND lease_until IS NULL;")),
              QStringLiteral("1"));
}

TEST_F(WorkSharing, ADayNotStoredLeavesItsClaimOpen)
{
    addSites(2);
    WorkClaims a(m_db, QStringLiteral("a"), kDay, std::chrono::seconds(600));
    const std::vector<Site> sites = a.claimBatch(2);
    ASSERT_EQ(sites.size(), 2u);
    Command cmd(m_db);
    EXPECT_THROW(inTransaction(m_db,
                               [&] {
                                   replaceDayRow(cmd, sites[0].id, kDay, QStringList(6, QStringLiteral("1")), DayFailures{});
                                   a.finish(sites[0].id);
                                   throw DbError(QStringLiteral("the connection went"));
                               }),
                 DbError);
    EXPECT_EQ(a.state().done, 0);
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM list;")), QStringLiteral("0"));
}

TEST_F(WorkSharing, SitesAddedDuringTheDayJoinIt)
{
    addSites(2);
    WorkClaims a(m_db, QStringLiteral("a"), kDay, std::chrono::seconds(600));
    EXPECT_EQ(a.claimBatch(50).size(), 2u);
    addSites(1);
    const std::vector<Site> later = a.claimBatch(50);
    ASSERT_EQ(later.size(), 1u);
    // Another day is work of its own.
    WorkClaims tomorrow(m_db, QStringLiteral("a"), kDay.addDays(1), std::chrono::seconds(600));
    EXPECT_EQ(tomorrow.claimBatch(50).size(), 3u);
}

TEST_F(WorkSharing, ManyCollectorsAtOnceNeverHoldOneSiteTwice)
{
    constexpr int kSites = 400;
    addSites(kSites);
    std::mutex mutex;
    std::vector<qint64> all;
    std::vector<std::thread> threads;
    std::vector<std::string> errors;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            try {
                Connection c;
                c.openServer(m_uri);
                WorkClaims claims(c, QStringLiteral("c%1").arg(t), kDay, std::chrono::seconds(600));
                for (;;) {
                    const std::vector<Site> batch = claims.claimBatch(7);
                    if (batch.empty())
                        break;
                    for (const Site &s : batch)
                        store(claims, c, s.id);
                    std::lock_guard lock(mutex);
                    for (const Site &s : batch)
                        all.push_back(s.id);
                }
            } catch (const std::exception &e) {
                std::lock_guard lock(mutex);
                errors.push_back(e.what());
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a site was claimed twice";
    EXPECT_EQ(all.size(), size_t(kSites));
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM list;")), QString::number(kSites));
    EXPECT_EQ(psql(QStringLiteral("SELECT count(DISTINCT collector) FROM work_claims WHERE done_at IS NOT NULL;")),
              QStringLiteral("4"));
}

TEST_F(WorkSharing, TheWindowClaimsTheSitesOfItsOwnList)
{
    addSites(6);
    Connection other;
    other.openServer(m_uri);
    WorkClaims window(m_db, QStringLiteral("window"), kDay, std::chrono::seconds(600));
    WorkClaims collector(other, QStringLiteral("collector"), kDay, std::chrono::seconds(600));
    const std::vector<Site> held = collector.claimBatch(2); // sites 1 and 2
    ASSERT_EQ(held.size(), 2u);
    store(collector, other, held[0].id);
    // In the window's order; what the collector holds or finished is not the window's.
    const std::vector<qint64> asked{6, 1, 2, 5, 3};
    EXPECT_EQ(window.claimSites(asked), (std::vector<qint64>{6, 5, 3}));
    // Asked again, its own stay its own.
    EXPECT_EQ(window.claimSites({3, 4}), (std::vector<qint64>{3, 4}));
    EXPECT_TRUE(collector.claimBatch(50).empty());
}

TEST_F(WorkSharing, TheBatchShrinksNearTheDaysEnd)
{
    addSites(130);
    Connection other;
    other.openServer(m_uri);
    WorkClaims a(m_db, QStringLiteral("a"), kDay, std::chrono::seconds(600));
    WorkClaims b(other, QStringLiteral("b"), kDay, std::chrono::seconds(600));
    EXPECT_EQ(a.nextBatchSize(), kClaimBatch);
    ASSERT_EQ(a.claimBatch(a.nextBatchSize()).size(), size_t(kClaimBatch));
    // 80 free, two collectors at work: a quarter each.
    EXPECT_EQ(b.nextBatchSize(), 20);
    ASSERT_EQ(b.claimBatch(78).size(), 78u);
    EXPECT_EQ(a.nextBatchSize(), 1);
}

TEST_F(WorkSharing, AKeyedSourceKeepsOnePaceForEveryCollector)
{
    constexpr int kEach = 8;
    std::mutex mutex;
    std::vector<qint64> slots;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            Connection c;
            c.openServer(m_uri);
            for (int i = 0; i < kEach; ++i) {
                qint64 slot = 0;
                takePaceSlot(c, QStringLiteral("searchapi"), std::chrono::milliseconds(100), &slot);
                std::lock_guard lock(mutex);
                slots.push_back(slot);
            }
        });
    for (std::thread &t : threads)
        t.join();
    ASSERT_EQ(slots.size(), size_t(3 * kEach));
    std::sort(slots.begin(), slots.end());
    // One moment after another, a tenth of a second apart, whoever took them.
    for (size_t i = 1; i < slots.size(); ++i)
        EXPECT_NEAR(double(slots[i] - slots[i - 1]), 100.0, 1.0) << i;
    // The last of them is still to come: its taker waits for it.
    qint64 next = 0;
    const auto wait = takePaceSlot(m_db, QStringLiteral("searchapi"), std::chrono::milliseconds(100), &next);
    EXPECT_GT(wait.count(), 1000);
    // Another source has a pace of its own.
    EXPECT_EQ(takePaceSlot(m_db, QStringLiteral("dataforseo"), std::chrono::milliseconds(200)).count(), 0);
}

TEST_F(WorkSharing, TwoCollectorsPacesAreOneAndAServerAwayKeepsThePaceInTheProcess)
{
    // Two collectors, four requests of a source at 10 a second: the last one comes no
    // sooner than three tenths of a second after the first, whoever sends it.
    SharedPace first(m_uri);
    SharedPace second(m_uri);
    QElapsedTimer clock;
    clock.start();
    std::thread other([&] {
        second.wait(QStringLiteral("xml"), 10);
        second.wait(QStringLiteral("xml"), 10);
    });
    first.wait(QStringLiteral("xml"), 10);
    first.wait(QStringLiteral("xml"), 10);
    other.join();
    EXPECT_GE(clock.elapsed(), 290);
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM source_pace WHERE source = 'xml';")), QStringLiteral("1"));

    // No server to ask: still one request a tenth of a second, and no error.
    SharedPace away(QStringLiteral("postgresql:///nosuchdb?host=%1&port=%2").arg(cluster().socketDir()).arg(1));
    clock.restart();
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(away.wait(QStringLiteral("searchapi"), 10));
    EXPECT_GE(clock.elapsed(), 190);
}

TEST_F(WorkSharing, TheDataFileHasNoSharedWork)
{
    Connection file;
    const QString path = dataFilePath(folder());
    ASSERT_TRUE(placeDataFile(path));
    file.open(path, databaseKey());
    EXPECT_THROW(WorkClaims(file, QStringLiteral("a"), kDay, std::chrono::seconds(10)), DbError);
    EXPECT_THROW(takePaceSlot(file, QStringLiteral("searchapi"), std::chrono::milliseconds(100)), DbError);
}

TEST_F(WorkSharing, AServerOfTheSchemaBeforeTheClaimsIsBroughtUpToDate)
{
    addSites(2);
    m_db.close();
    // As the program before shared work left it: the data file's steps, version 4.
    psql(QStringLiteral("DROP TABLE work_claims; DROP TABLE source_pace; UPDATE korvalis_schema SET version=4;"));
    m_db.openServer(m_uri);
    EXPECT_EQ(m_db.schemaVersion(), kServerSchemaVersion);
    EXPECT_EQ(psql(QStringLiteral("SELECT version FROM korvalis_schema;")), QString::number(kServerSchemaVersion));
    WorkClaims a(m_db, QStringLiteral("a"), kDay, std::chrono::seconds(600));
    EXPECT_EQ(a.claimBatch(50).size(), 2u);
    EXPECT_EQ(takePaceSlot(m_db, QStringLiteral("xml"), std::chrono::milliseconds(100)).count(), 0);
}

TEST(CollectorName, HostAndProcessOrTheNameGivenMadeFitToStore)
{
    const QString own = collectorName();
    EXPECT_TRUE(own.endsWith(QLatin1Char(':') + QString::number(QCoreApplication::applicationPid())))
        << own.toStdString();
    EXPECT_EQ(collectorName(QStringLiteral("  машина-1\x1b[31m ")), QStringLiteral("машина-1[31m"));
    EXPECT_EQ(collectorName(QString(300, u'x')).size(), 100);
}

} // namespace
