// Failed figures asked again the same day through korvalis-cli: which reasons are, when
// (the back-off and Retry-After, by the program's clock set from the test), that
// `collect --failed` fills the holes and touches nothing else, that `--due` with nothing
// due is quiet, and that a day over is never asked again.
#include "CliHome.h"
#include "CliProcess.h"

#include "collect/RetryPolicy.h"
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/SiteStatements.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/FakeProxy.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

const std::string kTwin = KORVALIS_CLI_TESTABLE;
const QDate kToday(2026, 5, 20);
const QDateTime kMorning(kToday, QTime(10, 0));

std::string utf8(const QString &s)
{
    return s.toStdString();
}

class CliRetryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    CliOptions at(const QDateTime &now, const std::string &fakeHost) const
    {
        return CliOptions{m_home.path(), fakeHost, now.date(),
                          {{"KORVALIS_TEST_NOW", utf8(now.toString(Qt::ISODate))}}};
    }
    QString dataFile() const { return m_home.path() + QStringLiteral("/Documents/korvalis.dat"); }
    void addSites(int count)
    {
        placeDataFileWithSites(dataFile(), count);
    }
    // A site's stored day: its figures and failures.
    std::pair<QStringList, db::DayFailures> day(qint64 site, const QDate &d = kToday)
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Query q(c);
        return {db::figuresFor(q, site, d).value_or(QStringList()), db::dayFailures(q, site, d)};
    }
    QHash<qint64, int> retryable(const QDate &d = kToday, std::optional<qint64> dueBy = std::nullopt)
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        return db::retryableFigures(c, d, dueBy);
    }

    QTemporaryDir m_home;
};

// The six services answering about site n; `bad` decides, by service and site, how a
// failure looks (nothing: the normal answer). Every request is counted by service and site.
class Services {
public:
    using Bad = std::function<std::optional<FakeResponse>(int service, int site)>;
    explicit Services(Bad bad) : m_bad(std::move(bad))
    {
        faults::serveAll(m_fake, [this](int k, int site) {
            {
                std::lock_guard lock(m_mutex);
                ++m_asked[{k, site}];
            }
            Bad bad;
            {
                std::lock_guard lock(m_mutex);
                bad = m_bad;
            }
            if (std::optional<FakeResponse> r = bad(k, site))
                return *r;
            return faults::respond(faults::normalAnswer(k, site));
        });
    }
    void answer(Bad bad)
    {
        std::lock_guard lock(m_mutex);
        m_bad = std::move(bad);
        m_asked.clear();
    }
    std::map<std::pair<int, int>, int> asked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    std::string host() const { return m_fake.host(); }

private:
    mutable std::mutex m_mutex;
    Bad m_bad;
    std::map<std::pair<int, int>, int> m_asked;
    faults::FakeService m_fake;
};

FakeResponse withHeader(FakeResponse r, const std::string &name, const std::string &value)
{
    r.headers.emplace_back(name, value);
    return r;
}

FakeResponse nothingSent()
{
    FakeResponse r;
    r.raw = std::string();
    return r;
}

FakeResponse tooLarge()
{
    FakeResponse r = FakeResponse::ok("<p>");
    r.fillBytes = 9 * 1024 * 1024;
    return r;
}

// Each way a service of the six can fail, once per service: what may pass is kept with its
// attempt and its next ask, the rest is kept with its reason and never asked again.
TEST_F(CliRetryTest, OnlyReasonsThatMayPassAreKeptForAskingAgain)
{
    addSites(2);
    const QDateTime in1h = kMorning.addSecs(3600);
    const std::string httpDate = utf8(QLocale::c().toString(in1h.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")));
    struct Case {
        const char *what;
        int site;
        int service;
        FakeResponse answer;
        bool asked;     // kept for asking again
        qint64 waitMin; // seconds after now, both bounds included
        qint64 waitMax;
    };
    const qint64 first = collect::kFirstRetrySeconds;
    const std::vector<Case> cases = {
        {"503 with Retry-After in seconds", 1, 0, withHeader(FakeResponse::withStatus(503), "Retry-After", "120"), true, 120, 120},
        {"429 with Retry-After as an HTTP date", 1, 1, withHeader(FakeResponse::withStatus(429), "Retry-After", httpDate),
         true, 3600, 3600},
        {"no answer: the back-off, give or take a fifth", 1, 4, nothingSent(), true, first * 4 / 5, first * 6 / 5},
        {"a captcha page", 1, 5, FakeResponse::ok("<form action=\"/showcaptcha\">captcha</form>"), true, first * 4 / 5,
         first * 6 / 5},
        {"no figure in the answer", 1, 2, FakeResponse::ok("<p>ничего</p>"), false, 0, 0},
        {"404: an error of the request, not of the service", 1, 3, FakeResponse::withStatus(404), false, 0, 0},
        {"an answer too large", 2, 5, tooLarge(), false, 0, 0},
        {"500 with an unreadable Retry-After: the back-off", 2, 0,
         withHeader(FakeResponse::withStatus(500), "Retry-After", "soon"), true, first * 4 / 5, first * 6 / 5},
    };
    Services services([&cases](int k, int site) -> std::optional<FakeResponse> {
        for (const Case &c : cases)
            if (c.service == k && c.site == site)
                return c.answer;
        return std::nullopt;
    });
    const CliResult run = runCli(kTwin, {"collect", "--pause=0", "--quiet"}, at(kMorning, services.host()));
    ASSERT_EQ(run.code, 4) << "тИЦ failed for both sites" << run.err;

    int expected1 = 0;
    int expected2 = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const db::DayFailures f = day(c.site).second;
        ASSERT_TRUE(f.figureFailed(c.service));
        const std::optional<db::DayFailures::Retry> r = f.retry(c.service);
        EXPECT_EQ(r.has_value(), c.asked);
        if (!r || !c.asked)
            continue;
        (c.site == 1 ? expected1 : expected2) |= 1 << c.service;
        EXPECT_EQ(r->attempts, 1);
        EXPECT_GE(r->next - kMorning.toSecsSinceEpoch(), c.waitMin);
        EXPECT_LE(r->next - kMorning.toSecsSinceEpoch(), c.waitMax);
    }
    EXPECT_EQ(retryable(), (QHash<qint64, int>{{1, expected1}, {2, expected2}}));
}

// A run that asks again: only the failed figures that may pass, of the sites that have
// any; what it reads fills the hole, what it does not ask stays exactly as stored.
TEST_F(CliRetryTest, AskingAgainFillsTheHolesAndLeavesEverythingElseAsStored)
{
    addSites(3);
    Services services([](int k, int site) -> std::optional<FakeResponse> {
        if (site == 2 && k == 0)
            return FakeResponse::withStatus(503);
        if (site == 3 && k == 3)
            return nothingSent();
        if (site == 3 && k == 2)
            return FakeResponse::ok("<p>ничего</p>"); // never asked again
        return std::nullopt;
    });
    ASSERT_EQ(runCli(kTwin, {"collect", "--pause=0", "--quiet"}, at(kMorning, services.host())).code, 0);
    const auto [before1, failures1] = day(1);
    const auto [before3, failures3] = day(3);
    EXPECT_EQ(before1, faults::normalFigures(1));
    EXPECT_EQ(before3.at(3), QString());

    // The services answer again, with other figures than the first time: a figure that
    // was not asked keeps the first one.
    services.answer([](int k, int site) -> std::optional<FakeResponse> {
        if (site == 3 && k == 2)
            return FakeResponse::ok("<p>ничего</p>");
        return faults::respond(faults::normalAnswer(k, site + 50));
    });
    const CliResult again = runCli(kTwin, {"collect", "--failed", "--pause=0"}, at(kMorning.addSecs(60), services.host()));
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(services.asked(), (std::map<std::pair<int, int>, int>{{{0, 2}, 1}, {{3, 3}, 1}}))
        << "the back-off is not waited for, and only those two are asked";

    EXPECT_EQ(day(1).first, before1) << "a site without failures is not touched";
    QStringList site2 = faults::normalFigures(2);
    site2[0] = faults::normalFigures(52)[0];
    EXPECT_EQ(day(2).first, site2);
    EXPECT_FALSE(day(2).second.figureFailed(0));
    QStringList site3 = before3;
    site3[3] = faults::normalFigures(53)[3];
    EXPECT_EQ(day(3).first, site3);
    const db::DayFailures after3 = day(3).second;
    EXPECT_EQ(after3.failed, 1 << 2) << "the figure not asked keeps its failure";
    EXPECT_EQ(after3.code(2), failures3.code(2));
    EXPECT_EQ(after3.detail(2), failures3.detail(2));
    EXPECT_TRUE(retryable().isEmpty());

    // Nothing left to ask: said, and nothing asked.
    services.answer([](int, int) { return std::optional<FakeResponse>(); });
    const CliResult none = runCli(kTwin, {"collect", "--failed"}, at(kMorning.addSecs(120), services.host()));
    EXPECT_EQ(none.code, 0);
    EXPECT_NE(none.out.find(utf8(QStringLiteral("Несобранных"))), std::string::npos) << none.out;
    EXPECT_TRUE(services.asked().empty());
}

// `--due`: quiet and at once when nothing's time has come; the figures whose time came are
// asked, and one that fails again waits twice as long. A day over is not asked again.
TEST_F(CliRetryTest, DueAsksOnlyWhatsTimeHasComeAndNothingOnceTheDayIsOver)
{
    addSites(2);
    Services services([](int k, int site) -> std::optional<FakeResponse> {
        if (site == 1 && k == 1)
            return FakeResponse::withStatus(502);
        return std::nullopt;
    });
    ASSERT_EQ(runCli(kTwin, {"collect", "--pause=0", "--quiet"}, at(kMorning, services.host())).code, 0);
    const qint64 next = day(1).second.retry(1)->next;

    services.answer([](int, int) { return std::optional<FakeResponse>(FakeResponse::withStatus(502)); });
    const CliResult early = runCli(kTwin, {"collect", "--failed", "--due", "--quiet"}, at(kMorning.addSecs(5 * 60), services.host()));
    EXPECT_EQ(early.code, 0);
    EXPECT_EQ(early.out, "");
    EXPECT_EQ(early.err, "");
    EXPECT_TRUE(services.asked().empty());
    // Without --quiet too: nothing due is no news.
    const CliResult talkative = runCli(kTwin, {"collect", "--failed", "--due"}, at(kMorning.addSecs(5 * 60), services.host()));
    EXPECT_EQ(talkative.code, 0);
    EXPECT_EQ(talkative.out, "");
    EXPECT_EQ(talkative.err, "");

    const QDateTime due = QDateTime::fromSecsSinceEpoch(next).toLocalTime();
    const CliResult asked = runCli(kTwin, {"collect", "--failed", "--due", "--quiet"}, at(due, services.host()));
    EXPECT_EQ(asked.code, 3) << "the one figure asked was not read";
    EXPECT_EQ(services.asked(), (std::map<std::pair<int, int>, int>{{{1, 1}, 1}}));
    const std::optional<db::DayFailures::Retry> second = day(1).second.retry(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->attempts, 2);
    EXPECT_GE(second->next - due.toSecsSinceEpoch(), 2 * collect::kFirstRetrySeconds * 4 / 5);
    EXPECT_LE(second->next - due.toSecsSinceEpoch(), 2 * collect::kFirstRetrySeconds * 6 / 5);
    QStringList site1 = faults::normalFigures(1);
    site1[1] = faults::kFailureFigures[1];
    EXPECT_EQ(day(1).first, site1) << "the failed figure stays the rule's failure figure, the others as read";

    // The next day: yesterday's failures are not asked, whatever their time says.
    services.answer([](int, int) { return std::optional<FakeResponse>(); });
    const QDateTime tomorrow(kToday.addDays(1), QTime(0, 5));
    const CliResult overDue = runCli(kTwin, {"collect", "--failed", "--due", "--quiet"}, at(tomorrow, services.host()));
    EXPECT_EQ(overDue.code, 0);
    EXPECT_EQ(overDue.out + overDue.err, "");
    const CliResult overNow = runCli(kTwin, {"collect", "--failed", "--quiet"}, at(tomorrow, services.host()));
    EXPECT_EQ(overNow.code, 0);
    EXPECT_TRUE(services.asked().empty());
    EXPECT_TRUE(day(1, kToday.addDays(1)).first.isEmpty()) << "no row is made for the new day";
    EXPECT_EQ(retryable(kToday).value(1), 1 << 1) << "yesterday's row is left as it was";
}

// A service turned off is not asked, so it has nothing to ask again: not by a run over
// the failed figures, even when the service is turned on again the same day.
TEST_F(CliRetryTest, AServiceTurnedOffIsNeverAskedAgain)
{
    addSites(1);
    ASSERT_EQ(runCli(kTwin, {"sources", "off", "tic"}, at(kMorning, "127.0.0.1:9")).code, 0);
    Services services([](int k, int) -> std::optional<FakeResponse> {
        if (k == 1)
            return FakeResponse::withStatus(503);
        return std::nullopt;
    });
    ASSERT_EQ(runCli(kTwin, {"collect", "--pause=0", "--quiet"}, at(kMorning, services.host())).code, 4);
    EXPECT_EQ(services.asked().count({0, 1}), 0u);
    const db::DayFailures f = day(1).second;
    EXPECT_EQ(f.code(0), QByteArray("notasked"));
    EXPECT_FALSE(f.retry(0));
    EXPECT_TRUE(f.retry(1));
    EXPECT_EQ(retryable(), (QHash<qint64, int>{{1, 1 << 1}}));

    ASSERT_EQ(runCli(kTwin, {"sources", "on", "tic"}, at(kMorning, "127.0.0.1:9")).code, 0);
    services.answer([](int, int) { return std::optional<FakeResponse>(); });
    EXPECT_EQ(runCli(kTwin, {"collect", "--failed", "--quiet"}, at(kMorning.addSecs(60), services.host())).code, 0);
    EXPECT_EQ(services.asked(), (std::map<std::pair<int, int>, int>{{{1, 1}, 1}})) << "PR alone";
    EXPECT_EQ(day(1).second.code(0), QByteArray("notasked")) << "kept as stored";
}

// The page counts by their roads: a fault of the road's server is kept for asking again
// like any service's, and asking again goes by the road, not by the search page.
TEST_F(CliRetryTest, AFaultOfARoadsServerIsAskedAgainByTheRoad)
{
    addSites(2);
    std::atomic<bool> down{true};
    std::mutex mutex;
    std::map<std::string, int> roadAsked; // by road and site
    FakeService roads;
    auto count = [&](const std::string &what) {
        std::lock_guard lock(mutex);
        ++roadAsked[what];
    };
    roads.on("/xml", [&](const FakeRequest &r) {
        const bool site2 = r.target.find("site2.ru") != std::string::npos;
        count("xml " + std::string(site2 ? "2" : "1"));
        if (site2 && down)
            return FakeResponse::withStatus(503, "Service Unavailable");
        return FakeResponse::ok(std::string("<?xml version=\"1.0\"?><yandexsearch><response><found priority=\"all\">")
                                    + (site2 ? "222" : "111") + "</found></response></yandexsearch>",
                                "text/xml");
    });
    roads.on("/v3/serp/*", [&](const FakeRequest &r) {
        const bool site2 = r.body.find("site2.ru") != std::string::npos;
        count("dataforseo " + std::string(site2 ? "2" : "1"));
        if (site2 && down)
            return FakeResponse::withStatus(500, R"({"status_code":50000,"status_message":"Internal Error."})");
        return FakeResponse::ok(std::string(R"({"status_code":20000,"tasks":[{"status_code":20000,"result":[{"se_results_count":)")
                                    + (site2 ? "2020" : "1010") + "}]}]}",
                                "application/json");
    });
    const std::string base = "http://" + roads.host();
    QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
    {
        QFile f(m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString("[Sources]\nyandexpages\\road=xml\ngooglepages\\road=dataforseo\nxml\\perSecond=100\n"
                                          "dataforseo\\perSecond=100\ndataforseo\\login=me\nxml\\yandex="
                                          + base + "/xml?query={query}&key={key}\ndataforseo\\url=" + base + "\n"));
    }
    QTemporaryDir credentials;
    for (const char *name : {"xml", "dataforseo"}) {
        QFile key(credentials.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("secret\n");
    }
    Services services([](int, int) { return std::optional<FakeResponse>(); });
    auto withKeys = [&](const QDateTime &now) {
        CliOptions o = at(now, services.host());
        o.env.push_back({"CREDENTIALS_DIRECTORY", credentials.path().toStdString()});
        return o;
    };
    const CliResult first = runCli(kTwin, {"collect", "--pause=0", "--quiet"}, withKeys(kMorning));
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(day(1).first.mid(2, 2), (QStringList{"111", "1010"}));
    const db::DayFailures failed = day(2).second;
    for (int k : {2, 3}) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(failed.figureFailed(k));
        EXPECT_TRUE(failed.retry(k)) << "a server's fault may pass";
    }
    EXPECT_EQ(retryable(), (QHash<qint64, int>{{2, (1 << 2) | (1 << 3)}}));
    for (const auto &[key, n] : services.asked())
        EXPECT_TRUE(key.first != 2 && key.first != 3) << "the search pages are not asked on a road: " << key.first;

    down = false;
    {
        std::lock_guard lock(mutex);
        roadAsked.clear();
    }
    services.answer([](int, int) { return std::optional<FakeResponse>(); });
    const CliResult again = runCli(kTwin, {"collect", "--failed", "--pause=0", "--quiet"}, withKeys(kMorning.addSecs(60)));
    EXPECT_EQ(again.code, 0) << again.err;
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(roadAsked, (std::map<std::string, int>{{"xml 2", 1}, {"dataforseo 2", 1}}));
    }
    EXPECT_TRUE(services.asked().empty()) << "nothing else asked again, no search page";
    EXPECT_EQ(day(2).first.mid(2, 2), (QStringList{"222", "2020"}));
    EXPECT_TRUE(retryable().isEmpty());
}

// With every proxy resting, a proxied figure fails as access limited, which may pass: a
// later run over the failed figures asks it again through the proxies once their rest is
// over. A rest outlives the run that gave it: a run before its end asks nothing.
TEST_F(CliRetryTest, AFigureFailedWithEveryProxyRestingIsAskedAgainThroughTheProxies)
{
    addSites(3);
    FakeProxy proxy(FakeProxy::Kind::Http);
    proxy.captcha = true;
    QTemporaryDir credentials;
    {
        QFile list(credentials.filePath(QStringLiteral("proxies")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(QByteArray::fromStdString(proxy.host()) + "\n");
    }
    // One fake answers all six here, so all six go through the proxy its host names.
    Services services([](int, int) { return std::optional<FakeResponse>(); });
    auto withProxies = [&](const QDateTime &now) {
        CliOptions o = at(now, services.host());
        o.env.push_back({"CREDENTIALS_DIRECTORY", credentials.path().toStdString()});
        return o;
    };
    const CliResult first = runCli(kTwin, {"collect", "--pause=0", "--quiet"}, withProxies(kMorning));
    EXPECT_NE(first.code, 0);
    EXPECT_EQ(proxy.requests.load(), 1) << "the proxy rests for the host after its captcha";
    EXPECT_TRUE(services.asked().empty());
    int resting = 0;
    for (qint64 site = 1; site <= 3; ++site) {
        const db::DayFailures f = day(site).second;
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(site * 10 + k);
            EXPECT_EQ(f.code(k), QByteArray("limited"));
            EXPECT_TRUE(f.retry(k));
            resting += f.detail(k) == QStringLiteral("все прокси на отдыхе");
        }
    }
    EXPECT_EQ(resting, 17) << "all but the one that met the captcha";
    EXPECT_EQ(retryable(), (QHash<qint64, int>{{1, 63}, {2, 63}, {3, 63}}));

    proxy.captcha = false;
    const CliResult early = runCli(kTwin, {"collect", "--failed", "--pause=0", "--quiet"}, withProxies(kMorning.addSecs(5 * 60)));
    EXPECT_NE(early.code, 0);
    EXPECT_EQ(proxy.requests.load(), 1) << "the proxy still rests its ten minutes";
    EXPECT_EQ(day(2).second.detail(2), QStringLiteral("все прокси на отдыхе"));
    EXPECT_EQ(day(2).second.retry(2)->attempts, 2);

    const CliResult again = runCli(kTwin, {"collect", "--failed", "--pause=0", "--quiet"}, withProxies(kMorning.addSecs(11 * 60)));
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(proxy.requests.load(), 1 + 18) << "asked again through the proxy";
    for (int site = 1; site <= 3; ++site)
        EXPECT_EQ(day(site).first, faults::normalFigures(site)) << site;
    EXPECT_TRUE(retryable().isEmpty());
}

TEST_F(CliRetryTest, DueAloneIsABadCall)
{
    addSites(1);
    const CliResult r = runCli(kTwin, {"collect", "--due"}, at(kMorning, "127.0.0.1:9"));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--failed"), std::string::npos) << r.err;
}

} // namespace
