// korvalis-cli collect with optional sources turned on, against fakes on 127.0.0.1: the
// zipped Tranco list and Open PageRank beside the six. Their figures stored with the day,
// shown by list after the six, carried by the history export; the key never printed.
#include "CliProcess.h"

#include "collect/CollectionRun.h"
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

const std::string kCli = KORVALIS_CLI;
const std::string kTwin = KORVALIS_CLI_TESTABLE;
const QDate kToday(2026, 5, 20);
const std::string kKey = "opr-secret-7f3a9c";

bool contains(const std::string &text, const QString &part)
{
    return text.find(part.toStdString()) != std::string::npos;
}

class CliOptionalSourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_credentials.isValid());
        QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
        db::placeDataFile(dataFile());
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Command cmd(c);
        for (int n = 1; n <= 3; ++n)
            db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(n));
        // The third as a sub-domain with www.: looked up by its registrable domain.
        db::addSite(cmd, QStringLiteral("http://www.shop.site4.ru/catalog"));
        faults::serveAll(m_six, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    }

    CliOptions options(const std::string &fakeHost = {}) const
    {
        return CliOptions{m_home.path(), fakeHost, kToday,
                          {{"CREDENTIALS_DIRECTORY", m_credentials.path().toStdString()}}};
    }
    QString dataFile() const { return m_home.path() + QStringLiteral("/Documents/korvalis.dat"); }
    QString cacheDir() const { return m_home.path() + QStringLiteral("/.cache"); }
    void writeSettings(const QByteArray &ini)
    {
        QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
        QFile f(m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ini);
    }
    void turnOnTrancoAndOpenPageRank()
    {
        const QByteArray base = QByteArray("http://") + QByteArray::fromStdString(m_sources.host());
        writeSettings("[Sources]\ntranco\\enabled=true\ntranco\\url=" + base
                      + "/top-1m.csv.zip\nopenpagerank\\enabled=true\nopenpagerank\\url=" + base
                      + "/api/v1.0/getPageRank\n");
        QFile key(m_credentials.path() + QStringLiteral("/openpagerank"));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write(QByteArray::fromStdString(kKey) + '\n');
    }
    QHash<qint64, db::OptionalDay> storedOptional()
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        return db::optionalFiguresOfDay(c, kToday);
    }
    QHash<QString, qint64> siteIds()
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Query q(c);
        QHash<QString, qint64> ids;
        for (const db::Site &s : db::allSites(q))
            ids.insert(s.url, s.id);
        return ids;
    }

    QTemporaryDir m_home;
    QTemporaryDir m_credentials;
    faults::FakeService m_six;
    faults::FakeService m_sources;
};

TEST_F(CliOptionalSourcesTest, NoSourceOnAsksNothingAndKeepsNothingMore)
{
    const CliResult run = runCli(kTwin, {"collect", "--pause", "0"}, options(m_six.host()));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(QDir(cacheDir()).exists()) << "no list folder";
    EXPECT_TRUE(storedOptional().isEmpty());
    const CliResult list = runCli(kCli, {"list"}, options());
    EXPECT_TRUE(list.out.rfind("URL\tтИЦ\tPR\tYA страницы\tG страницы\tAlexa\tXT траст\n", 0) == 0) << list.out;
}

TEST_F(CliOptionalSourcesTest, CollectStoresTheListAndBatchFiguresAndListShowsThem)
{
    turnOnTrancoAndOpenPageRank();
    // site2.ru is in neither; Open PageRank says "not found" for site3.ru.
    const std::string archive = zipped("top-1m.csv", "1,google.com\r\n17,site1.ru\r\n250,site3.ru\r\n9000,site4.ru\r\n");
    m_sources.on("/top-1m.csv.zip", [&](const FakeRequest &) { return FakeResponse::ok(archive, "application/zip"); });
    m_sources.on("/api/v1.0/getPageRank", [](const FakeRequest &) {
        return FakeResponse::ok(
            R"({"status_code":200,"response":[)"
            R"({"status_code":200,"error":"","page_rank_integer":4,"page_rank_decimal":4.21,"rank":"12345","domain":"site1.ru"},)"
            R"({"status_code":200,"error":"","page_rank_integer":2,"page_rank_decimal":2.5,"rank":"99","domain":"site2.ru"},)"
            R"({"status_code":404,"error":"Domain not found","page_rank_integer":0,"page_rank_decimal":0,"rank":null,"domain":"site3.ru"},)"
            R"({"status_code":200,"error":"","page_rank_integer":1,"page_rank_decimal":1.75,"rank":"7","domain":"site4.ru"}]})",
            "application/json");
    });

    const CliResult run = runCli(kTwin, {"collect", "--pause", "0"}, options(m_six.host()));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The plain line of a site carries the optional figures after the six.
    EXPECT_TRUE(contains(run.out, QStringLiteral("1/4\thttp://site1.ru/\t") + faults::normalFigures(1).join(u'\t')
                                      + QStringLiteral("\t17\t4.21\n")))
        << run.out;

    // One list download and one batch request for all four sites, the key in its header alone.
    const std::vector<FakeRequest> requests = m_sources.requests();
    ASSERT_EQ(requests.size(), 2u);
    const FakeRequest &batch = requests[1];
    EXPECT_EQ(batch.path, "/api/v1.0/getPageRank");
    EXPECT_EQ(batch.header("API-OPR").value_or(""), kKey);
    for (const char *domain : {"site1.ru", "site2.ru", "site3.ru", "site4.ru"})
        EXPECT_NE(batch.target.find(domain), std::string::npos) << batch.target;

    const QHash<QString, qint64> ids = siteIds();
    const QHash<qint64, db::OptionalDay> stored = storedOptional();
    struct Case {
        const char *url;
        const char *tranco; // text, or the failure code when it starts with '!'
        const char *opr;
    };
    const Case cases[] = {
        {"http://site1.ru/", "17", "4.21"},
        {"http://site2.ru/", "!notlisted", "2.5"},
        {"http://site3.ru/", "250", "!notlisted"},
        {"http://www.shop.site4.ru/catalog", "9000", "1.75"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const db::OptionalDay day = stored.value(ids.value(QString::fromLatin1(c.url)));
        for (const auto &[key, expected] : {std::pair{"tranco", c.tranco}, std::pair{"opr", c.opr}}) {
            const db::OptionalValue v = day.value(QString::fromLatin1(key));
            if (expected[0] == '!') {
                EXPECT_TRUE(v.text.isEmpty()) << key;
                EXPECT_EQ(v.code, QByteArray(expected + 1)) << key;
            } else {
                EXPECT_EQ(v.text, QString::fromLatin1(expected)) << key;
                EXPECT_FALSE(v.failed()) << key;
            }
        }
    }

    const CliResult list = runCli(kCli, {"list"}, options());
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_TRUE(list.out.rfind("URL\tтИЦ\tPR\tYA страницы\tG страницы\tAlexa\tXT траст\tTranco\tOPR\n", 0) == 0) << list.out;
    EXPECT_TRUE(contains(list.out, QStringLiteral("\nhttp://site2.ru/\t") + faults::normalFigures(2).join(u'\t')
                                       + QStringLiteral("\t\t2.5\n")))
        << list.out;
    const CliResult failures = runCli(kCli, {"list", "--failures"}, options());
    EXPECT_TRUE(contains(failures.out, QStringLiteral("http://site2.ru/\tTranco\tнет в списке\t\n"))) << failures.out;
    EXPECT_TRUE(contains(failures.out, QStringLiteral("http://site3.ru/\tOPR\tнет в списке\t"))) << failures.out;

    // The history export carries the stored optional figures after the six.
    const QString csv = m_home.path() + QStringLiteral("/h.csv");
    const CliResult exported = runCli(kCli, {"export", csv.toStdString()}, options());
    EXPECT_EQ(exported.code, 0) << exported.err;
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral(",XT траст,Tranco,OPR\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("http://site3.ru/,2026-05-20,") + faults::normalFigures(3).join(u',')
                              + QStringLiteral(",250,\r\n")))
        << text.toStdString();

    for (const CliResult *r : {&run, &list, &failures, &exported})
        EXPECT_EQ((r->out + r->err).find(kKey), std::string::npos);

    // The next run of the day finds the list fresh: the batch alone is asked again.
    const CliResult again = runCli(kTwin, {"collect", "--pause", "0", "--quiet"}, options(m_six.host()));
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(m_sources.requests().size(), 3u);
    EXPECT_EQ(m_sources.requests().back().path, "/api/v1.0/getPageRank");
}

// A rejected key stops Open PageRank for every site with its reason; the list still answers
// and a list that cannot be had is said on standard error.
TEST_F(CliOptionalSourcesTest, ARejectedKeyAndAMissingListAreReasonsNotErrors)
{
    turnOnTrancoAndOpenPageRank();
    m_sources.on("/top-1m.csv.zip", [](const FakeRequest &) { return FakeResponse::withStatus(503); });
    m_sources.on("/api/v1.0/getPageRank", [](const FakeRequest &) { return FakeResponse::withStatus(401); });
    const CliResult run = runCli(kTwin, {"collect", "--pause", "0", "--quiet"}, options(m_six.host()));
    EXPECT_EQ(run.code, 4) << "the six read, Open PageRank and Tranco nothing" << run.err;
    EXPECT_TRUE(contains(run.err, QStringLiteral("Tranco: список не обновлён — ошибка сервиса — HTTP 503"))) << run.err;
    EXPECT_TRUE(contains(run.err, QStringLiteral("OPR: получено 0 из 4 (ключ не принят: 4)\n"))) << run.err;
    for (const db::OptionalDay &day : storedOptional()) {
        EXPECT_EQ(day.value(QStringLiteral("opr")).code, QByteArray("keyrejected"));
        EXPECT_EQ(day.value(QStringLiteral("tranco")).code, QByteArray("service"));
    }
    EXPECT_EQ(storedOptional().size(), 4);
    EXPECT_EQ(run.err.find(kKey), std::string::npos);
}

// The list cannot be written here (the program may not grow a file past 1 MB, as on a full
// disk): said as this computer's fault, not the service's, and with no list before it the
// list's source read nothing, so the run ends with 4 though the six were read.
TEST_F(CliOptionalSourcesTest, AListThatCannotBeWrittenHereIsALocalFaultAndEndsWithFour)
{
    writeSettings("[Sources]\ntranco\\enabled=true\ntranco\\url=http://"
                  + QByteArray::fromStdString(m_sources.host()) + "/top-1m.csv.zip\n");
    std::string csv;
    for (int rank = 1; rank <= 120000; ++rank)
        csv += std::to_string(rank) + ",site-number-" + std::to_string(rank) + ".example\n";
    ASSERT_GT(csv.size(), 2u << 20);
    const std::string archive = zipped("top-1m.csv", csv);
    ASSERT_LT(archive.size(), 1u << 20) << "the download itself fits; its unpacking does not";
    m_sources.on("/top-1m.csv.zip", [&](const FakeRequest &) { return FakeResponse::ok(archive, "application/zip"); });
    CliOptions limited = options(m_six.host());
    limited.fileSizeLimit = 1 << 20;
    const CliResult run = runCli(kTwin, {"collect", "--pause", "0", "--quiet"}, limited);
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_TRUE(contains(run.err, QStringLiteral("Tranco: список не обновлён — сбой на этом компьютере — ")))
        << run.err;
    EXPECT_TRUE(contains(run.err, QStringLiteral("файл больше, чем допускает файловая система"))) << run.err;
    EXPECT_FALSE(contains(run.err, QStringLiteral("ошибка сервиса"))) << run.err;
    EXPECT_FALSE(contains(run.err, QStringLiteral("нет ответа"))) << run.err;
    EXPECT_TRUE(contains(run.err, QStringLiteral("Tranco: получено 0 из 4"))) << run.err;
    // The six were stored all the same.
    const QHash<qint64, db::OptionalDay> days = storedOptional();
    EXPECT_EQ(days.size(), 4);
    for (const db::OptionalDay &day : days)
        EXPECT_EQ(day.value(QStringLiteral("tranco")).code, QByteArray("local"));
}

// Today the six all fail: a run that read an optional figure is no network failure, and a
// site a list does not hold is its answer, not a failure line.
TEST_F(CliOptionalSourcesTest, AListFigureReadIsAFigureReadWhenTheSixAllFail)
{
    writeSettings("[Sources]\ntranco\\enabled=true\ntranco\\url=http://"
                  + QByteArray::fromStdString(m_sources.host()) + "/top-1m.csv.zip\n");
    const std::string archive = zipped("top-1m.csv", "3,site3.ru\n");
    m_sources.on("/top-1m.csv.zip", [&](const FakeRequest &) { return FakeResponse::ok(archive, "application/zip"); });
    const RefusingPort dead;
    const CliResult run = runCli(kTwin, {"collect", "--pause", "0", "--quiet"}, options(dead.host()));
    EXPECT_EQ(run.code, 4) << "not 3: a figure was read; the six read none" << run.err;
    EXPECT_TRUE(contains(run.err, QStringLiteral("PR: получено 0 из 4 (нет ответа: 4)"))) << run.err;
    EXPECT_FALSE(contains(run.err, QStringLiteral("Tranco"))) << run.err;
    EXPECT_EQ(storedOptional().size(), 4);
}

// On a terminal the list's download has the progress line before the first site, and gives
// it back to the sites.
// Two programs collecting at once (the timer's and one started by hand) bring one list up
// to date together: one takes the list's lock and downloads it, the other waits and takes
// its result. The list is asked once, both store its figures, and nothing half-built stays.
TEST_F(CliOptionalSourcesTest, TwoProgramsCollectingAtOnceDownloadTheListOnce)
{
    writeSettings("[Sources]\ntranco\\enabled=true\ntranco\\url=http://"
                  + QByteArray::fromStdString(m_sources.host()) + "/top-1m.csv.zip\n");
    std::string rows = "17,site1.ru\n250,site3.ru\n9000,site4.ru\n";
    for (int i = 1; i <= 20000; ++i)
        rows += std::to_string(10000 + i) + ",list" + std::to_string(i) + ".ru\n";
    const std::string archive = zipped("top-1m.csv", rows);
    m_sources.on("/top-1m.csv.zip", [&](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok(archive, "application/zip");
        r.chunk = archive.size() / 8 + 1; // slow enough for the two to meet
        r.drip = std::chrono::milliseconds(60);
        return r;
    });
    CliProcess first(kTwin, {"collect", "--pause", "0", "--quiet"}, options(m_six.host()));
    CliProcess second(kTwin, {"collect", "--pause", "0", "--quiet"}, options(m_six.host()));
    EXPECT_EQ(first.wait(), 0) << first.err;
    EXPECT_EQ(second.wait(), 0) << second.err;
    EXPECT_EQ(m_sources.requestCount(), 1u);
    const QHash<QString, qint64> ids = siteIds();
    const QHash<qint64, db::OptionalDay> stored = storedOptional();
    EXPECT_EQ(stored.value(ids.value(QStringLiteral("http://site1.ru/"))).value(QStringLiteral("tranco")).text,
              QStringLiteral("17"));
    EXPECT_EQ(stored.value(ids.value(QStringLiteral("http://www.shop.site4.ru/catalog"))).value(QStringLiteral("tranco")).text,
              QStringLiteral("9000"));
    QDirIterator lookup(cacheDir(), {QStringLiteral("tranco.lookup")}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(lookup.hasNext());
    const QDir lists = QFileInfo(lookup.next()).dir();
    EXPECT_EQ(lists.entryList(QDir::Files | QDir::Hidden), (QStringList{"tranco.lock", "tranco.lookup", "tranco.meta"}));
}

TEST_F(CliOptionalSourcesTest, AListDownloadIsShownOnTheProgressLine)
{
    writeSettings("[Sources]\ntranco\\enabled=true\ntranco\\url=http://"
                  + QByteArray::fromStdString(m_sources.host()) + "/top-1m.csv.zip\n");
    std::string rows;
    for (int i = 1; i <= 50000; ++i)
        rows += std::to_string(i) + ",list" + std::to_string(i) + ".ru\n";
    const std::string archive = zipped("top-1m.csv", rows);
    m_sources.on("/top-1m.csv.zip", [&](const FakeRequest &) { return FakeResponse::ok(archive, "application/zip"); });
    const std::string home = m_home.path().toStdString();
    const TerminalRun run = runOnTerminal(ChildExec({kTwin, "collect", "--pause", "0"},
                                                    {{"HOME", home},
                                                     {"XDG_CONFIG_HOME", home + "/.config"},
                                                     {"XDG_CACHE_HOME", home + "/.cache"},
                                                     {"KORVALIS_TEST_HOST", m_six.host()}},
                                                    {"CREDENTIALS_DIRECTORY"}),
                                          80);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.shown;
    const QString text = QString::fromStdString(run.shown);
    const QString redraw = QStringLiteral("\r\x1b[K");
    const qsizetype list = text.indexOf(redraw + QStringLiteral("Список Tranco: "));
    const qsizetype site = text.indexOf(redraw + QStringLiteral("Сайт 1 из 4: "));
    EXPECT_GE(list, 0) << run.shown;
    EXPECT_GT(site, list) << run.shown;
    EXPECT_TRUE(text.endsWith(redraw + collect::kMsgDone + QStringLiteral("\r\n"))) << run.shown;
}

// Yandex's page count by the Search API road with the optional "Я.страниц API" on too: one
// request a site to the Search API, and both columns keep the same figure; with the road
// off, each is asked on its own.
TEST_F(CliOptionalSourcesTest, TheSearchApiRoadAsksOnceForBothColumns)
{
    std::atomic<int> asked{0};
    m_sources.on("/v2/web/search", [&](const FakeRequest &r) {
        ++asked;
        const std::string site = r.body.substr(r.body.find("site:") + 5, 8); // "site1.ru" ...
        const QByteArray xml = "<yandexsearch><response><found priority=\"all\">"
            + QByteArray::number(int(site[4] - '0') * 100) + "</found></response></yandexsearch>";
        return FakeResponse::ok(R"({"rawData":")" + xml.toBase64().toStdString() + R"("})", "application/json");
    });
    const QByteArray settings = "[Sources]\nsearchapi\\enabled=true\nsearchapi\\folder=b1gfolder\nsearchapi\\url=http://"
        + QByteArray::fromStdString(m_sources.host()) + "/v2/web/search\n";
    {
        QFile key(m_credentials.path() + QStringLiteral("/searchapi"));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("api-key-1\n");
    }
    writeSettings(settings + "yandexpages\\road=searchapi\n");
    const CliResult run = runCli(kTwin, {"collect", "--pause", "0", "--quiet"}, options(m_six.host()));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(asked.load(), 4) << "once a site";
    const QHash<QString, qint64> ids = siteIds();
    const QHash<qint64, db::OptionalDay> stored = storedOptional();
    db::Connection c;
    c.open(dataFile(), db::databaseKey());
    db::Query q(c);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const qint64 id = ids.value(QStringLiteral("http://site%1.ru/").arg(n));
        const QString figure = QString::number(n * 100);
        EXPECT_EQ(db::figuresFor(q, id, kToday).value_or(QStringList()).value(2), figure);
        EXPECT_EQ(stored.value(id).value(QStringLiteral("searchapi_pages")).text, figure);
    }

    // By the page, the optional source is asked on its own.
    asked = 0;
    writeSettings(settings);
    const CliResult own = runCli(kTwin, {"collect", "--pause", "0", "--quiet"}, options(m_six.host()));
    EXPECT_EQ(own.code, 0) << own.err;
    EXPECT_EQ(asked.load(), 4);
    EXPECT_EQ(db::figuresFor(q, ids.value(QStringLiteral("http://site1.ru/")), kToday).value_or(QStringList()).value(2),
              faults::normalFigures(1).at(2));
}

} // namespace
