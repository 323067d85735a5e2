// The optional sources inside a collection run: their figures written into the items after
// the six in column order, told with their outcomes and handed to the host with the day;
// the lists and Open PageRank asked once before the first site, the per-site sources per
// site; a source without its key or its folder gives the reason, not a request.
#include "collect/CollectionRun.h"
#include "collect/HttpClient.h"
#include "collect/sources/OptionalRun.h"
#include "collect/sources/RankList.h"
#include "collect/sources/SourceKeys.h"

#include "QtPrinters.h"
#include "tests/support/FakeKeyring.h"
#include "tests/support/FakeService.h"
#include "tests/support/ZipArchive.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <sys/resource.h>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

using namespace korvalis::collect;
using korvalis::testing::FakeRequest;
using korvalis::testing::FakeResponse;
using korvalis::testing::FakeService;

namespace {

// A host that keeps what the run hands it; the six ask a fake that answers nothing useful.
class RecordingHost : public RunHost {
public:
    RecordingHost(QStringList urls, const FakeService &six, OptionalRun *optional)
        : m_urls(std::move(urls)), m_six(QString::fromStdString(six.host())), m_optional(optional)
    {
        items.resize(size_t(m_urls.size()));
    }

    std::vector<std::map<int, QString>> items;         // by sub-item
    std::vector<std::map<int, FigureOutcome>> outcomes; // by sub-item, as told
    std::vector<OptionalOutcomes> stored;
    bool atOnce = false;
    bool stop = false; // the stop request, as the run button disabled
    int pumps = 0;
    int pumpsBeforeFirstSite = -1;

    int itemCount() const override { return int(m_urls.size()); }
    QString itemCaption(int i) const override { return m_urls.at(i); }
    void setItemFigure(int i, int subItem, const QString &figure) override { items.at(size_t(i))[subItem] = figure; }
    void figureObtained(int i, int subItem, const FigureOutcome &o) override
    {
        outcomes.resize(items.size());
        outcomes.at(size_t(i))[subItem] = o;
    }
    void setStatusText(int, const QString &) override {}
    void enterRunningState() override {}
    void leaveRunningState() override {}
    void setBusyCursor() override {}
    void restoreCursor() override {}
    void startProgress(int) override {}
    void stepProgress() override {}
    void hideProgress() override {}
    bool stopRequested() const override { return stop; }
    void clearStopRequest() override {}
    int pauseSeconds() const override { return 0; }
    void sleepMs(int) override {}
    void pump() override { ++pumps; }
    void siteBegins(int, const QString &) override
    {
        if (pumpsBeforeFirstSite < 0)
            pumpsBeforeFirstSite = pumps;
    }
    qint64 lookupSiteId(const QString &) override { return 1; }
    void storeRow(qint64, const QStringList &) override { stored.emplace_back(); }
    void storeSiteDay(qint64, const QStringList &, const SiteOutcomes &, const OptionalOutcomes &optional) override
    {
        stored.push_back(optional);
    }
    OptionalRun *optionalRun() override { return m_optional; }
    bool concurrentRequests() const override { return atOnce; }
    void setPickerToToday() override {}
    void showMessage(const QString &) override {}
    std::unique_ptr<HttpClient> newClient() override { return std::make_unique<HttpClient>(); }
    ServiceHosts hosts() const override { return ServiceHosts{m_six, m_six, m_six, m_six, m_six, m_six}; }

private:
    QStringList m_urls;
    QString m_six;
    OptionalRun *m_optional;
};

QString urlOf(const FakeService &fake, const char *path)
{
    return QStringLiteral("http://%1%2").arg(QString::fromStdString(fake.host()), QLatin1String(path));
}

// One by one, or beside the six when they are asked at once: the same figures.
static void everyFigureFollowsTheSix(bool atOnce)
{
    FakeService six;
    FakeService sources;
    const std::string tranco = korvalis::testing::zipped("top-1m.csv", "5,shop.ru\n8,other.ru\n");
    sources.on("/tranco.zip", [&](const FakeRequest &) { return FakeResponse::ok(tranco, "application/zip"); });
    sources.on("/majestic.csv", [](const FakeRequest &) {
        return FakeResponse::ok("GlobalRank,TldRank,Domain,TLD,RefSubNets,RefIPs,IDN_Domain,IDN_TLD,PrevGlobalRank,"
                                "PrevTldRank,PrevRefSubNets,PrevRefIPs\n"
                                "70,3,other.ru,ru,1500,1800,other.ru,ru,71,3,1490,1790\n",
                                "text/csv");
    });
    sources.on("/opr", [](const FakeRequest &) {
        return FakeResponse::ok(R"({"status_code":200,"response":[)"
                                R"({"status_code":200,"error":"","page_rank_integer":4,"page_rank_decimal":4.21,"rank":"1","domain":"shop.ru"},)"
                                R"({"status_code":200,"error":"","page_rank_integer":1,"page_rank_decimal":1.5,"rank":"9","domain":"other.ru"}]})",
                                "application/json");
    });
    sources.on("/v4/user", [](const FakeRequest &) { return FakeResponse::ok(R"({"user_id":5})", "application/json"); });
    sources.on("/v4/user/5/hosts", [](const FakeRequest &) {
        return FakeResponse::ok(R"({"hosts":[{"host_id":"http:shop.ru:80","ascii_host_url":"http://shop.ru/"}]})",
                                "application/json");
    });
    sources.on("/v4/user/5/hosts/http%3Ashop.ru%3A80/summary", [](const FakeRequest &) {
        return FakeResponse::ok(R"({"sqi":60,"searchable_pages_count":321,"excluded_pages_count":1})", "application/json");
    });

    QTemporaryDir cache;
    OptionalRunSetup setup;
    setup.today = QDate(2026, 12, 15);
    setup.listDir = cache.path();
    const auto on = [&](const char *name, const char *path, const char *key) {
        setup.sources.push_back({optionalSource(name), urlOf(sources, path), QString::fromLatin1(key)});
    };
    on("tranco", "/tranco.zip", "");
    on("majestic", "/majestic.csv", "");
    on("openpagerank", "/opr", "opr-key");
    on("webmaster", "", "oauth-token");
    on("searchapi", "/search", ""); // no key: no request
    OptionalRun run(setup);
    QStringList downloaded;
    run.listProgress = [&](const OptionalSource &s, qint64, qint64) {
        if (!downloaded.contains(QLatin1String(s.name)))
            downloaded << QLatin1String(s.name);
    };
    QStringList keys;
    for (const OptionalFigure *f : run.figures())
        keys << QLatin1String(f->key);
    ASSERT_EQ(keys, (QStringList{"tranco", "majestic", "majestic_subnets", "opr", "sqi", "webmaster_pages", "searchapi_pages"}));

    RecordingHost host({QStringLiteral("http://www.shop.ru/"), QStringLiteral("http://other.ru/a")}, six, &run);
    host.atOnce = atOnce;
    runCollection(host);
    EXPECT_EQ(downloaded, (QStringList{"tranco", "majestic"}));

    struct Expected {
        const char *text;
        Failure failure;
    };
    const std::array<std::array<Expected, 7>, 2> expected{{
        {{{"5", Failure::None}, {"", Failure::NotListed}, {"", Failure::NotListed}, {"4.21", Failure::None},
          {"60", Failure::None}, {"321", Failure::None}, {"", Failure::KeyRejected}}},
        {{{"8", Failure::None}, {"70", Failure::None}, {"1500", Failure::None}, {"1.5", Failure::None},
          {"", Failure::NotInWebmaster}, {"", Failure::NotInWebmaster}, {"", Failure::KeyRejected}}},
    }};
    ASSERT_EQ(host.stored.size(), 2u);
    for (size_t site = 0; site < 2; ++site) {
        ASSERT_EQ(host.stored[site].size(), 7u) << site;
        for (size_t k = 0; k < 7; ++k) {
            SCOPED_TRACE(testing::Message() << "site " << site << " figure " << keys[qsizetype(k)].toStdString());
            const int subItem = 6 + int(k);
            EXPECT_EQ(host.items[site][subItem], QString::fromLatin1(expected[site][k].text));
            EXPECT_EQ(host.outcomes[site][subItem].failure, expected[site][k].failure);
            EXPECT_EQ(host.stored[site][k].key, keys[qsizetype(k)]);
            EXPECT_EQ(host.stored[site][k].outcome.figure, QString::fromLatin1(expected[site][k].text));
        }
    }
    // Lists and the batch once for the run, the Webmaster account once, its summary per
    // site in the account; nothing for the source without a key.
    std::map<std::string, int> asked;
    for (const FakeRequest &r : sources.requests())
        ++asked[r.path];
    EXPECT_EQ(asked, (std::map<std::string, int>{{"/tranco.zip", 1},
                                                  {"/majestic.csv", 1},
                                                  {"/opr", 1},
                                                  {"/v4/user", 1},
                                                  {"/v4/user/5/hosts", 1},
                                                  {"/v4/user/5/hosts/http%3Ashop.ru%3A80/summary", 1}}));
}

TEST(OptionalRun, EveryFigureFollowsTheSixInColumnOrder)
{
    everyFigureFollowsTheSix(false);
}

TEST(OptionalRun, AskedAtOnceEveryFigureFollowsTheSixAsOneByOne)
{
    everyFigureFollowsTheSix(true);
}

TEST(OptionalRun, WithoutOneTheRunTouchesNoSubItemPastTheSix)
{
    FakeService six;
    RecordingHost host({QStringLiteral("http://shop.ru/")}, six, nullptr);
    runCollection(host);
    ASSERT_EQ(host.items.size(), 1u);
    EXPECT_EQ(host.items[0].rbegin()->first, 5);
    ASSERT_EQ(host.stored.size(), 1u);
    EXPECT_TRUE(host.stored[0].empty());
}

TEST(OptionalRun, TheWindowGoesOnWhileAListDownloadsAndHearsItsProgress)
{
    FakeService six;
    FakeService sources;
    const std::string tranco = korvalis::testing::zipped("top-1m.csv", "5,shop.ru\n");
    sources.on("/tranco.zip", [&](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok(tranco, "application/zip");
        r.delay = std::chrono::milliseconds(400);
        return r;
    });
    QTemporaryDir cache;
    OptionalRunSetup setup;
    setup.today = QDate(2026, 12, 15);
    setup.listDir = cache.path();
    setup.sources.push_back({optionalSource("tranco"), urlOf(sources, "/tranco.zip"), QString()});
    OptionalRun run(setup);
    const std::thread::id caller = std::this_thread::get_id();
    int told = 0;
    bool toldElsewhere = false;
    run.listProgress = [&](const OptionalSource &, qint64, qint64) {
        ++told;
        toldElsewhere = toldElsewhere || std::this_thread::get_id() != caller;
    };
    RecordingHost host({QStringLiteral("http://shop.ru/")}, six, &run);
    runCollection(host);
    // Events went on while the list came (a pump every 50 ms at most), and the progress
    // reached the host on its own thread.
    EXPECT_GE(host.pumpsBeforeFirstSite, 6);
    EXPECT_GT(told, 0);
    EXPECT_FALSE(toldElsewhere);
    ASSERT_EQ(host.stored.size(), 1u);
    EXPECT_EQ(host.stored[0].at(0).outcome.figure, QStringLiteral("5"));
}

TEST(OptionalRun, AStopDuringAListDownloadGivesItUpAndKeepsYesterdaysCopy)
{
    FakeService six;
    FakeService sources;
    const QByteArray header = "GlobalRank,TldRank,Domain,TLD,RefSubNets,RefIPs,IDN_Domain,IDN_TLD,PrevGlobalRank,"
                              "PrevTldRank,PrevRefSubNets,PrevRefIPs\n";
    QByteArray today = header;
    for (int i = 1; i <= 5000; ++i)
        today += QByteArray::number(i) + ",1,new" + QByteArray::number(i) + ".ru,ru,9,9,x,ru,1,1,9,9\n";
    std::atomic<bool> slow = false;
    sources.on("/majestic.csv", [&](const FakeRequest &) {
        if (!slow)
            return FakeResponse::ok((header + "70,3,other.ru,ru,1500,1800,other.ru,ru,71,3,1490,1790\n").toStdString(),
                                    "text/csv");
        // About 3 s for the whole list (190 KB), 2 KB at a time.
        FakeResponse r = FakeResponse::ok(today.toStdString(), "text/csv");
        r.chunk = 2048;
        r.drip = std::chrono::milliseconds(35);
        return r;
    });
    sources.on("/opr", [](const FakeRequest &) { return FakeResponse::withStatus(500); });
    QTemporaryDir cache;
    const OptionalSource &majestic = *optionalSource("majestic");
    ASSERT_EQ(updateList(majestic, urlOf(sources, "/majestic.csv"), cache.path(), QDate(2026, 12, 14)).result,
              ListUpdate::Result::Updated);
    slow = true;

    OptionalRunSetup setup;
    setup.today = QDate(2026, 12, 15);
    setup.listDir = cache.path();
    setup.sources.push_back({&majestic, urlOf(sources, "/majestic.csv"), QString()});
    setup.sources.push_back({optionalSource("openpagerank"), urlOf(sources, "/opr"), QStringLiteral("opr-key")});
    OptionalRun run(setup);
    RecordingHost host({QStringLiteral("http://other.ru/"), QStringLiteral("http://new1.ru/")}, six, &run);
    qint64 got = 0;
    qint64 total = 0;
    // The stop is pressed as soon as the list is seen arriving.
    run.listProgress = [&](const OptionalSource &, qint64 g, qint64 t) {
        got = g;
        total = t;
        host.stop = true;
    };
    EXPECT_EQ(runCollection(host), RunOutcome::Stopped);

    // Given up before the list was whole; no site asked, the source after it not asked.
    EXPECT_EQ(total, today.size());
    EXPECT_GT(got, 0);
    EXPECT_LT(got, total);
    EXPECT_TRUE(host.stored.empty());
    for (const FakeRequest &r : sources.requests())
        EXPECT_NE(r.path, "/opr");
    // Yesterday's copy stays whole, nothing half-written beside it.
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files), (QStringList{"majestic.lock", "majestic.lookup", "majestic.meta"}));
    RankLookup kept;
    ASSERT_TRUE(kept.open(lookupFileIn(cache.path(), majestic)));
    EXPECT_EQ(kept.find("other.ru"), (QList<QByteArray>{"70", "1500"}));
    EXPECT_TRUE(kept.find("new1.ru").isEmpty());
    // The list was not taken as checked today: the next run asks for it again.
    slow = false;
    EXPECT_EQ(updateList(majestic, urlOf(sources, "/majestic.csv"), cache.path(), setup.today).result,
              ListUpdate::Result::Updated);
}

} // namespace

// A key goes over https, or over http only to this machine: an http address elsewhere is
// refused with its reason and sent nothing. 0.0.0.0 reaches the fake here as well, so a
// request that went out would be seen.
TEST(OptionalRun, AKeyIsNotSentOverPlainHttpToAnotherHost)
{
    FakeService six;
    FakeService sources;
    sources.on("/opr", [](const FakeRequest &) { return FakeResponse::ok(R"({"status_code":200,"response":[]})", "application/json"); });
    const QString port = QString::fromStdString(sources.host()).section(QLatin1Char(':'), -1);
    OptionalRunSetup setup;
    setup.today = QDate(2026, 12, 15);
    setup.sources.push_back({optionalSource("openpagerank"), QStringLiteral("http://0.0.0.0:%1/opr").arg(port),
                             QStringLiteral("opr-key")});
    OptionalRun run(setup);
    RecordingHost host({QStringLiteral("http://shop.ru/")}, six, &run);
    runCollection(host);
    ASSERT_EQ(host.stored.size(), 1u);
    const FigureOutcome &o = host.stored[0].at(0).outcome;
    EXPECT_EQ(o.failure, Failure::KeyRejected);
    EXPECT_TRUE(o.detail.contains(QStringLiteral("не https"))) << o.detail.toStdString();
    EXPECT_FALSE(o.detail.contains(QLatin1String("opr-key")));
    EXPECT_EQ(sources.requestCount(), 0u);

    const struct {
        const char *url;
        bool refused;
    } cases[] = {
        {"https://openpagerank.com/api/v1.0/getPageRank", false},
        {"http://127.0.0.1:8080/opr", false},
        {"http://127.1.2.3/opr", false},
        {"http://localhost:99/x", false},
        {"http://[::1]:99/x", false},
        {"http://openpagerank.com/api", true},
        {"http://127.0.0.1.example.com/x", true},
        {"http://192.168.1.10/x", true},
        {"ftp://127.0.0.1/x", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!keyedUrlRefusal(QString::fromLatin1(c.url)).isEmpty(), c.refused) << c.url;
}

// Once a key is read no core dump can be written (it would hold the key); the run's copy is
// its own, and wiping it writes over every copy that shares it, the keyring's aside.
TEST(SourceKeysInMemory, AKeyReadTurnsCoreDumpsOffAndIsWipedInPlace)
{
    korvalis::testing::FakeKeyring keyring;
    keyring.keys.insert(QStringLiteral("openpagerank"), QString::fromLatin1("secret-key-1"));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
    EXPECT_TRUE(findSourceKey(QStringLiteral("nothing"), keyring).key.isEmpty());
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur) << "no key read, nothing changed";

    SourceKey found = findSourceKey(QStringLiteral("openpagerank"), keyring);
    ASSERT_EQ(found.key, QStringLiteral("secret-key-1"));
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &after), 0);
    EXPECT_EQ(after.rlim_cur, rlim_t(0));
    EXPECT_EQ(after.rlim_max, rlim_t(0));

    const QString shared = found.key; // as an asker's copy shares it
    const QChar *text = shared.constData();
    wipeKey(found.key);
    EXPECT_TRUE(found.key.isEmpty());
    EXPECT_EQ(shared, QString(12, QChar(0))) << "the shared copy is written over too";
    EXPECT_EQ(text[0], QChar(0));
    EXPECT_EQ(keyring.keys.value(QStringLiteral("openpagerank")), QStringLiteral("secret-key-1"));

    QByteArray header = "API-OPR: " + QByteArray("secret");
    const QByteArray headerCopy = header;
    wipeKey(header);
    EXPECT_EQ(headerCopy, QByteArray(15, '\0'));
    QString literal = QStringLiteral("static");
    wipeKey(literal); // read-only data is left alone, not written to
    EXPECT_TRUE(literal.isEmpty());
}

namespace {

// Asked at once, the per-site sources go beside the six: a worker of the six that fails gives
// the site up, and the Search API's request still waiting (its answer 20 s away) is given
// up with it, not waited for.
TEST(OptionalRun, AWorkerFailureGivesUpThePerSiteRequestStillWaiting)
{
    FakeService slow;
    slow.onOther([](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok("slow");
        r.delay = std::chrono::seconds(20);
        return r;
    });
    OptionalRunSetup setup;
    setup.today = QDate(2026, 12, 15);
    setup.sources.push_back({optionalSource("searchapi"), urlOf(slow, "/v2/web/search"), QStringLiteral("api-key")});
    setup.searchApiFolder = QStringLiteral("folder");
    OptionalRun run(setup);
    struct FailingWorker : RecordingHost {
        using RecordingHost::RecordingHost;
        std::unique_ptr<HttpClient> newWorkerClient() override
        {
            return std::make_unique<HttpClient>([] { throw std::runtime_error("worker failed"); });
        }
    } host({QStringLiteral("http://shop.ru/")}, slow, &run);
    host.atOnce = true;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(runCollection(host), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(host.stored.empty());
}

} // namespace
