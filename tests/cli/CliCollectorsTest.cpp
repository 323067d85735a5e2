// Several korvalis-cli collectors on one database server, each a real process against the
// fake services: they share the day's sites, a killed one's sites go to the others once its
// lease runs out, and a server that goes away ends the run with nothing half-written.
#include "CliProcess.h"

#include "collect/CollectionRun.h"
#include "db/Database.h"
#include "db/ServerEngine.h"
#include "db/SiteStatements.h"
#include "tests/db/BothEngines.h"
#include "tests/faults/FaultSupport.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <map>
#include <mutex>
#include <memory>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// The program every collector in this file runs, pointed at the fake services through the host
// given in CliOptions.
const std::string kTwin = KORVALIS_CLI_TESTABLE;
// The day each run is told is today; the SQL checks below name the same day as text.
const QDate kToday(2026, 5, 20);

bool contains(const std::string &text, const QString &part)
{
    // Compares bytes, so the Qt text is turned into UTF-8 first, as the program writes it.
    return text.find(part.toStdString()) != std::string::npos;
}

class CliCollectorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // Each test gets a fresh database on the shared test cluster, and m_uri reaches it.
        m_uri = db::testing::freshServerDatabase();
        // Every row written to the day's table is noted, so a site stored twice shows even
        // though the second write replaces the first.
        psql(QStringLiteral("CREATE TABLE stored_log (web bigint, dates text);"
                            "CREATE FUNCTION note_store() RETURNS trigger LANGUAGE plpgsql AS "
                            "$$ BEGIN INSERT INTO stored_log VALUES (NEW.web, NEW.dates); RETURN NEW; END $$;"
                            "CREATE TRIGGER list_noted AFTER INSERT ON list FOR EACH ROW EXECUTE FUNCTION note_store();"));
    }

    QString psql(const QString &sql) const
    {
        // The database name is the URI's last path segment once the query is cut off; psql runs on
        // that database rather than on the cluster's default one.
        return db::testing::cluster().psql(sql, m_uri.section(u'?', 0, 0).section(u'/', -1));
    }

    void addSites(int n)
    {
        // The sites go in over a server connection in one transaction. They are numbered from 1,
        // so a request's site number leads back to its row.
        db::Connection c;
        c.openServer(m_uri);
        db::Command cmd(c);
        db::inTransaction(c, [&] {
            for (int i = 1; i <= n; ++i)
                db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(i));
        });
    }

    void setLease(int seconds)
    {
        QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
        QFile f(m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A settings file holding only the lease length; it is written before any collector
        // starts.
        f.write(QStringLiteral("[Database]\nleaseSeconds=%1\n").arg(seconds).toUtf8());
    }

    CliOptions options(const std::string &fakeHost) const
    {
        CliOptions o{m_home.path(), fakeHost, kToday};
        // KORVALIS_DATABASE points the program at this test's server database.
        o.env.push_back({"KORVALIS_DATABASE", m_uri.toStdString()});
        return o;
    }

    std::unique_ptr<CliProcess> collector(const std::string &name, const std::string &fakeHost) const
    {
        // --pause 0 removes the wait between sites. --collector names the process in work_claims,
        // and the checks below count claims by that name.
        return std::make_unique<CliProcess>(kTwin, std::vector<std::string>{"collect", "--pause", "0", "--collector", name},
                                            options(fakeHost));
    }

    // The fake's requests by site and service.
    static std::map<std::pair<int, int>, int> requestsBySite(const faults::FakeService &fake)
    {
        // Keys are pairs of site number and service index 0 to 5. The query string is cut off
        // before matching, and a service path ending in '*' matches any path that begins with the
        // part before the star.
        std::map<std::pair<int, int>, int> counts;
        for (const FakeRequest &r : fake.requests()) {
            const std::string path = r.target.substr(0, r.target.find('?'));
            // Six services, one per figure of a site.
            for (int k = 0; k < 6; ++k) {
                const std::string &p = faults::kServicePaths[size_t(k)];
                const bool match = p.back() == '*' ? path.rfind(p.substr(0, p.size() - 1), 0) == 0 : path == p;
                if (match)
                    ++counts[{faults::siteNumberIn(r.target), k}];
            }
        }
        return counts;
    }

    // Every site has exactly one row of the day, written once, and its claim done.
    void expectEverySiteStoredOnce(int sites)
    {
        // The number of sites added is the figure every count below must equal.
        EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM web;")), QString::number(sites));
        EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM (SELECT web FROM list WHERE dates='2026-05-20' GROUP BY web "
                                      "HAVING count(*) = 1) one;")),
                  QString::number(sites));
        // The trigger logs inserts. Each site logged exactly once, together with a log total equal
        // to the number of sites, rules out a second insert for any site.
        EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM (SELECT web FROM stored_log GROUP BY web HAVING count(*) = 1) once;")),
                  QString::number(sites));
        EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM stored_log;")), QString::number(sites));
        // Every claim of the day has done_at set; an open claim would mean a site held but never
        // finished.
        EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM work_claims WHERE dates='2026-05-20' AND done_at IS NOT NULL;")),
                  QString::number(sites));
        // One failures row per site, written alongside its row even when every figure was read.
        EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM figure_failures WHERE dates='2026-05-20';")), QString::number(sites));
    }

    static faults::FakeService::Options fakeOptions()
    {
        faults::FakeService::Options o;
        o.lifetime = std::chrono::minutes(5);
        // Well above the 6000 requests that a thousand sites make across three processes.
        o.maxConnections = 20'000;
        return o;
    }

    QTemporaryDir m_home;
    QString m_uri;
};

TEST_F(CliCollectorsTest, ThreeCollectorsShareTheDayAndNoSiteIsCollectedTwice)
{
    // Enough sites that the three collectors overlap while claiming them.
    constexpr int kSites = 1000;
    addSites(kSites);
    setLease(30);
    faults::FakeService fake(fakeOptions());
    faults::serveAll(fake, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    // All three collectors start before any is waited on, so they run at the same time.
    std::vector<std::unique_ptr<CliProcess>> collectors;
    for (const char *name : {"alpha", "beta", "gamma"})
        collectors.push_back(collector(name, fake.host()));
    for (auto &c : collectors) {
        EXPECT_EQ(c->wait(std::chrono::minutes(3)), 0) << c->err;
        // A collector that found every remaining site already taken prints that others collected
        // them, instead of the done message; either is a clean end. On failure, the last 400 bytes
        // of its output are shown.
        EXPECT_TRUE(contains(c->out, collect::kMsgDone) || contains(c->out, QStringLiteral("собраны другими")))
            << c->out.substr(c->out.size() > 400 ? c->out.size() - 400 : 0);
    }
    expectEverySiteStoredOnce(kSites);
    // Each took a share, and each service was asked about each site once.
    for (const char *name : {"alpha", "beta", "gamma"})
        EXPECT_GT(psql(QStringLiteral("SELECT count(*) FROM work_claims WHERE collector='%1';").arg(QLatin1String(name))).toInt(),
                  0)
            << name;
    // Six services times 1000 sites gives 6000 keys, and each must have been asked exactly once.
    const auto requests = requestsBySite(fake);
    EXPECT_EQ(requests.size(), size_t(6 * kSites));
    for (const auto &[key, count] : requests)
        ASSERT_EQ(count, 1) << "site " << key.first << ", service " << key.second;
    // The figures are the ones the fake gave for each site.
    db::Connection c;
    c.openServer(m_uri);
    db::Query q(c);
    for (const db::Site &s : db::allSites(q)) {
        const int n = s.url.mid(11).section(u'.', 0, 0).toInt();
        ASSERT_EQ(db::figuresFor(q, s.id, kToday), faults::normalFigures(n)) << s.url.toStdString();
    }

    // A collector started after the day is done takes nothing and says so.
    auto late = collector("delta", fake.host());
    EXPECT_EQ(late->wait(), 0) << late->err;
    EXPECT_TRUE(contains(late->out, QStringLiteral("уже собраны"))) << late->out;
    // The log count is unchanged, so the late collector inserted nothing.
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM stored_log;")), QString::number(kSites));
}

TEST_F(CliCollectorsTest, AKilledCollectorsSitesGoToTheOthersAfterItsLease)
{
    constexpr int kSites = 600;
    addSites(kSites);
    // A lease of 2 seconds frees the killed collector's claims soon; the 2 ms delay per answer
    // keeps it mid-batch when it is killed.
    setLease(2);
    faults::FakeService fake(fakeOptions());
    faults::serveAll(fake, [](int k, int site) {
        FakeResponse r = faults::respond(faults::normalAnswer(k, site));
        r.delay = std::chrono::milliseconds(2);
        return r;
    });
    auto doomed = collector("doomed", fake.host());
    // It has stored a few sites of its batch and holds the rest when it is killed.
    int stored = 0;
    // Off a terminal the program prints a line per site collected, so 15 lines mean 15 sites
    // stored. The loop ends early if 30 seconds pass without a line.
    while (stored < 15 && doomed->waitForLine("", std::chrono::seconds(30)))
        ++stored;
    ASSERT_EQ(stored, 15) << doomed->err;
    // The other two start before the kill, so they run while the doomed collector's claims are
    // still held, and can take those claims only once the lease runs out.
    auto second = collector("second", fake.host());
    auto third = collector("third", fake.host());
    ASSERT_TRUE(doomed->kill());
    const int heldWhenKilled =
        psql(QStringLiteral("SELECT count(*) FROM work_claims WHERE collector='doomed' AND done_at IS NULL;")).toInt();
    EXPECT_GT(heldWhenKilled, 0);

    EXPECT_EQ(second->wait(std::chrono::minutes(3)), 0) << second->err;
    EXPECT_EQ(third->wait(std::chrono::minutes(3)), 0) << third->err;
    expectEverySiteStoredOnce(kSites);
    // What it stored stays its own; what it held, the others collected.
    const int doneByDoomed =
        psql(QStringLiteral("SELECT count(*) FROM work_claims WHERE collector='doomed' AND done_at IS NOT NULL;")).toInt();
    // At least the 15 sites it reported, and at most one more: a site stored after the last line
    // was read but before the kill landed.
    EXPECT_GE(doneByDoomed, stored);
    EXPECT_LE(doneByDoomed, stored + 1);
    // Only the site it was asking about when it died was asked about again.
    int askedAgain = 0;
    for (const auto &[key, count] : requestsBySite(fake)) {
        // A count of 2 is a site and service pair asked by the doomed collector and asked again by
        // another.
        EXPECT_LE(count, 2) << "site " << key.first;
        askedAgain += count > 1 ? 1 : 0;
    }
    // At most six pairs: the six services of the one site that was in progress when the collector
    // died.
    EXPECT_LE(askedAgain, 6);
}

TEST_F(CliCollectorsTest, TwoCollectorsSpendAKeyNoFasterThanOne)
{
    // Yandex's page count by a Yandex.XML service whose key allows 5 requests a second.
    constexpr int kSites = 16;
    addSites(kSites);
    // `six` answers the six usual services; `xml` serves only the xml road and records the time of
    // each request.
    faults::FakeService six(fakeOptions());
    faults::serveAll(six, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    faults::FakeService xml(fakeOptions());
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> asked;
    xml.on("/xml", [&](const FakeRequest &) {
        {
            std::lock_guard lock(mutex);
            // The mutex guards the times, which the test thread reads after both runs.
            asked.push_back(std::chrono::steady_clock::now());
        }
        // Every xml answer reports 77 found; the check on the list table below expects exactly
        // that value.
        return FakeResponse::ok("<?xml version=\"1.0\" encoding=\"utf-8\"?><yandexsearch version=\"1.0\"><response>"
                                "<found priority=\"all\">77</found></response></yandexsearch>",
                                "text/xml");
    });
    QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
    {
        QFile f(m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The pages figure goes by the xml road, paced at 5 requests a second, and the program
        // fills the query, user and key into the URL template.
        f.write("[Database]\nleaseSeconds=30\n[Sources]\nyandexpages\\road=xml\nxml\\perSecond=5\nxml\\user=u\n"
                "xml\\yandex=http://" + QByteArray::fromStdString(xml.host()) + "/xml?query={query}&user={user}&key={key}\n");
    }
    QTemporaryDir credentials;
    {
        // The key is kept in a file named xml in the directory that CREDENTIALS_DIRECTORY gives
        // each process.
        QFile key(credentials.filePath(QStringLiteral("xml")));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("xml-key\n");
    }
    std::vector<std::unique_ptr<CliProcess>> collectors;
    for (const char *name : {"one", "two"}) {
        CliOptions o = options(six.host());
        o.env.push_back({"CREDENTIALS_DIRECTORY", credentials.path().toStdString()});
        collectors.push_back(std::make_unique<CliProcess>(
            kTwin, std::vector<std::string>{"collect", "--pause", "0", "--collector", name}, o));
    }
    for (auto &c : collectors)
        EXPECT_EQ(c->wait(std::chrono::minutes(1)), 0) << c->err;
    expectEverySiteStoredOnce(kSites);
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM list WHERE yandex = '77';")), QString::number(kSites));
    // Both collectors took claims, so the pace below covers requests sent by two processes.
    EXPECT_EQ(psql(QStringLiteral("SELECT count(DISTINCT collector) FROM work_claims;")), QStringLiteral("2"));
    // One pace for both: the requests a fifth of a second apart, whichever collector sent them.
    std::lock_guard lock(mutex);
    // One xml request per site.
    ASSERT_EQ(asked.size(), size_t(kSites));
    std::sort(asked.begin(), asked.end());
    // The times of both processes are sorted together. At 5 a second they should be 200 ms apart;
    // 185 leaves 15 ms for timing jitter.
    for (size_t i = 1; i < asked.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(asked[i] - asked[i - 1]).count(), 185) << i;
}

TEST_F(CliCollectorsTest, TheRolesOfTheReadmeCollectAndRead)
{
    addSites(5);
    // The role setup as the README gives it.
    const QString database = m_uri.section(u'?', 0, 0).section(u'/', -1);
    // Roles belong to the whole cluster and outlive this test's database, so they are created only
    // when missing.
    db::testing::cluster().psql(QStringLiteral(
        "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'collector') THEN "
        "CREATE ROLE collector LOGIN PASSWORD 'c-secret'; CREATE ROLE viewer LOGIN PASSWORD 'v-secret'; END IF; END $$;"));
    // The collector role gets what a run and add need; the viewer role gets reading only.
    psql(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON web, list, figure_failures, optional_figures TO collector;"
                        "GRANT SELECT, INSERT, UPDATE ON work_claims, source_pace TO collector;"
                        "GRANT SELECT ON korvalis_schema TO collector;"
                        "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO collector;"
                        "GRANT SELECT ON ALL TABLES IN SCHEMA public TO viewer;"
                        // The test's own log of the stores, written by the trigger as the collector.
                        "GRANT INSERT ON stored_log TO collector;"));
    const QString pgpass = m_home.filePath(QStringLiteral("pgpass"));
    {
        QFile f(pgpass);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Password file lines in libpq's format, one per role, matching any host, port and
        // database.
        f.write("*:*:*:collector:c-secret\n*:*:*:viewer:v-secret\n");
        // libpq ignores a password file that others can read, so only the owner may read it.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    setLease(30);
    faults::FakeService fake(fakeOptions());
    faults::serveAll(fake, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    // Builds options for a run as the given role: the URI names the role, and the password comes
    // from the file.
    const auto as = [&](const char *role) {
        CliOptions o{m_home.path(), fake.host(), kToday};
        o.env.push_back({"KORVALIS_DATABASE", db::testing::cluster().uri(database, QLatin1String(role)).toStdString()});
        o.env.push_back({"PGPASSFILE", pgpass.toStdString()});
        return o;
    };
    const CliResult collected = runCli(kTwin, {"collect", "--pause", "0"}, as("collector"));
    EXPECT_EQ(collected.code, 0) << collected.err;
    // The run by the collector role stored every site once, just as a run with full rights would.
    expectEverySiteStoredOnce(5);
    const CliResult added = runCli(kTwin, {"add", "http://added.example.ru/"}, as("collector"));
    EXPECT_EQ(added.code, 0) << added.err;

    const CliResult listed = runCli(kTwin, {"list"}, as("viewer"));
    EXPECT_EQ(listed.code, 0) << listed.err;
    // The viewer reads the collected day, with site3's first figures as the fake gave them.
    EXPECT_TRUE(contains(listed.out, QStringLiteral("http://site3.ru/\t13\t3\t3000"))) << listed.out;
    // A viewer reads, and writes nothing.
    const CliResult refused = runCli(kTwin, {"add", "http://viewer.example.ru/"}, as("viewer"));
    // The server's permissions refuse the viewer's add, so it exits 1 with the permission message.
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(contains(refused.err, QStringLiteral("Нет прав"))) << refused.err;
    // Five added sites plus the one the collector added; the viewer's site was not stored.
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM web;")), QStringLiteral("6"));
}

TEST_F(CliCollectorsTest, TwoCollectorsAskingAgainAskEachFailedFigureOnce)
{
    constexpr int kSites = 60;
    addSites(kSites);
    setLease(30);
    // The day's run: тИЦ's service fails for every site with a 503, which may pass.
    std::mutex mutex;
    // The first service, index 0, fails while this flag is true. Once it is false, each of that
    // service's requests is counted by site.
    bool failing = true;
    std::map<int, int> ticAsked; // by site, once the service answers again
    faults::FakeService fake(fakeOptions());
    faults::serveAll(fake, [&](int k, int site) {
        if (k == 0) {
            std::lock_guard lock(mutex);
            if (failing)
                return FakeResponse::withStatus(503);
            ++ticAsked[site];
        }
        FakeResponse r = faults::respond(faults::normalAnswer(k, site));
        // Only the first service answers 10 ms late, so the two later runs overlap while they ask
        // again.
        r.delay = std::chrono::milliseconds(k == 0 ? 10 : 0);
        return r;
    });
    auto first = collector("day", fake.host());
    // Code 4: one service read for no site while the others did.
    EXPECT_EQ(first->wait(std::chrono::minutes(1)), 4) << "тИЦ read for no site" << first->err;
    // One row per site whose failed column is 1.
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM figure_failures WHERE failed = 1;")), QString::number(kSites));
    {
        std::lock_guard lock(mutex);
        // Turned off under the lock, since the fake's handler reads the flag under the same lock.
        failing = false;
    }
    std::vector<std::unique_ptr<CliProcess>> again;
    for (const char *name : {"again-1", "again-2"})
        again.push_back(std::make_unique<CliProcess>(
            kTwin, std::vector<std::string>{"collect", "--failed", "--pause", "0", "--collector", name}, options(fake.host())));
    for (auto &c : again)
        EXPECT_EQ(c->wait(std::chrono::minutes(1)), 0) << c->err;
    // Every failed figure asked once more, by one of the two, and read.
    std::lock_guard lock(mutex);
    // Every site's first figure was asked, each exactly once across the two runs.
    EXPECT_EQ(ticAsked.size(), size_t(kSites));
    for (const auto &[site, count] : ticAsked)
        EXPECT_EQ(count, 1) << "site " << site;
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM figure_failures WHERE failed = 0;")), QString::number(kSites));
    // The claims for asking again are kept under the day's text with " again" added; once both
    // runs end, none may still name a collector.
    EXPECT_EQ(psql(QStringLiteral("SELECT count(DISTINCT collector) FROM work_claims WHERE dates = '2026-05-20 again' "
                                  "AND collector <> '';")),
              QStringLiteral("0"))
        << "every claim of asking again given back";
}

TEST_F(CliCollectorsTest, AServerThatGoesAwayEndsTheRunWithNothingHalfWritten)
{
    constexpr int kSites = 300;
    addSites(kSites);
    setLease(30);
    faults::FakeService fake(fakeOptions());
    faults::serveAll(fake, [](int k, int site) {
        FakeResponse r = faults::respond(faults::normalAnswer(k, site));
        // 3 ms per answer keeps the run going when the server stops.
        r.delay = std::chrono::milliseconds(3);
        return r;
    });
    auto run = collector("lonely", fake.host());
    int stored = 0;
    // After ten stored lines, the server is stopped under the running collector.
    while (stored < 10 && run->waitForLine("", std::chrono::seconds(30)))
        ++stored;
    ASSERT_EQ(stored, 10) << run->err;
    db::testing::cluster().stop();
    const int code = run->wait(std::chrono::minutes(1));
    // The cluster comes back before the checks, both for the psql queries below and for the tests
    // that use the same cluster later.
    db::testing::cluster().start();
    // Exit 1, with messages that the run was cut off and that a site was not written.
    EXPECT_EQ(code, 1) << run->out;
    EXPECT_TRUE(contains(run->err, QStringLiteral("Сбор прерван: база данных на сервере недоступна"))) << run->err;
    EXPECT_TRUE(contains(run->err, QStringLiteral("не записан"))) << run->err;
    // Each site's day is there whole (row, failures, claim done) or not at all.
    const QString rows = psql(QStringLiteral("SELECT count(*) FROM list;"));
    // At least the ten reported and fewer than all, because the run ended part way.
    EXPECT_GE(rows.toInt(), stored);
    EXPECT_LT(rows.toInt(), kSites);
    // Failures rows and done claims both equal the rows, so each site's writes went in together or
    // not at all.
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM figure_failures;")), rows);
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM work_claims WHERE done_at IS NOT NULL;")), rows);
    // The join ties each row to its own done claim and its own failures row, not just to equal
    // totals.
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM list l JOIN work_claims c ON c.web = l.web AND c.dates = l.dates "
                                  "JOIN figure_failures f ON f.web = l.web AND f.dates = l.dates WHERE c.done_at IS NOT NULL;")),
              rows);
}

} // namespace
