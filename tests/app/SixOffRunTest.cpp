// The run on its own with some of the six turned off, on each of its ways of asking (one
// by one, at once, at once through proxies asked ahead): a service off gets no request, its
// figure is empty and not asked, the tally leaves it out, and the progress still takes the
// site's seven steps.
#include "FakeServices.h"
#include "collect/CollectionRun.h"
#include "collect/HttpClient.h"
#include "collect/ProxyPool.h"
#include "collect/sources/PageRoads.h"
#include "tests/collect/QtPrinters.h"
#include "tests/support/FakeProxy.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>

using namespace korvalis::collect;
using namespace korvalis::testing;

namespace {

// Request paths of the six services, in sub-item order. A trailing slash marks a prefix that the
// path continues; the others must match exactly.
const std::array<const char *, 6> kPaths{"/u", "/tbr", "/yandsearch", "/search", "/siteinfo/", "/trast.php"};

// For example, "/siteinfo/a.ru" gives 4 by prefix, "/u" gives 0 exactly, and "/ux" gives -1.
int serviceOf(const std::string &path)
{
    for (int k = 0; k < 6; ++k) {
        const std::string p = kPaths[size_t(k)];
        if (p.back() == '/' ? path.rfind(p, 0) == 0 : path == p)
            return k;
    }
    return -1;
}

// A host that records what the run hands it.
class Recorded : public RunHost {
public:
    // Each row holds the caption and then the six figures, which is why setItemFigure writes at
    // subItem + 1.
    std::vector<QStringList> items; // caption + six sub-items
    ServiceHosts serviceHosts;
    bool atOnce = false;
    // All six on unless a case sets this.
    std::array<bool, 6> on{true, true, true, true, true, true};
    // Null means the run gets no proxy pool; roads left null means no page roads.
    ProxyPool *proxies = nullptr;
    PageRoads *roads = nullptr;

    std::vector<QStringList> rows;
    // Pairs of sub-item and outcome in the order the run reports them; the tests count NotAsked
    // entries per sub-item.
    std::vector<std::pair<int, FigureOutcome>> told; // (sub-item, outcome)
    QStringList steps, messages;
    // progressMax stays -1 until startProgress is called, which the last test uses to show no
    // progress began.
    int progressMax = -1, progress = 0;

    int itemCount() const override { return int(items.size()); }
    QString itemCaption(int i) const override { return items.at(size_t(i)).at(0); }
    void setItemFigure(int i, int subItem, const QString &figure) override { items.at(size_t(i))[subItem + 1] = figure; }
    // Only non-empty texts on panel 1 are kept; they are searched for a turned-off service's step
    // text.
    void setStatusText(int panel, const QString &text) override
    {
        if (panel == 1 && !text.isEmpty())
            steps << text;
    }
    void enterRunningState() override {}
    void leaveRunningState() override {}
    void setBusyCursor() override {}
    void restoreCursor() override {}
    void startProgress(int maximum) override { progressMax = maximum; }
    void stepProgress() override { ++progress; }
    void hideProgress() override {}
    // The host never asks to stop, pauses zero seconds and sleeps not at all, so a run goes
    // straight through.
    bool stopRequested() const override { return false; }
    void clearStopRequest() override {}
    int pauseSeconds() const override { return 0; }
    void sleepMs(int) override {}
    bool concurrentRequests() const override { return atOnce; }
    std::array<bool, 6> sixOn() const override { return on; }
    ProxyPool *proxyPool() override { return proxies; }
    PageRoads *pageRoads() override { return roads; }
    void pump() override {}
    // The id is one more than the rows stored so far, so sites get ids 1, 2, 3 in storage order.
    qint64 lookupSiteId(const QString &) override { return qint64(rows.size()) + 1; }
    void storeRow(qint64, const QStringList &figures) override { rows.push_back(figures); }
    void figureObtained(int, int subItem, const FigureOutcome &o) override { told.emplace_back(subItem, o); }
    void setPickerToToday() override {}
    void showMessage(const QString &text) override { messages << text; }
    // A fresh client for each call.
    std::unique_ptr<HttpClient> newClient() override { return std::make_unique<HttpClient>(); }
    ServiceHosts hosts() const override { return serviceHosts; }
};

} // namespace

TEST(SixOffRun, ATurnedOffServiceIsNeverAskedOnAnyWayOfAsking)
{
    // ThroughProxiesAhead is the at-once way with a proxy pool handed to the run.
    enum class Way { OneByOne, AtOnce, ThroughProxiesAhead };
    struct Case {
        const char *name;
        Way way;
        std::array<bool, 6> on;
    };
    const Case cases[] = {
        {"tic off, one by one", Way::OneByOne, {false, true, true, true, true, true}},
        {"tic off, at once", Way::AtOnce, {false, true, true, true, true, true}},
        {"tic off, through proxies ahead", Way::ThroughProxiesAhead, {false, true, true, true, true, true}},
        {"the page counts off, one by one", Way::OneByOne, {true, true, false, false, true, true}},
        {"the page counts off, through proxies ahead", Way::ThroughProxiesAhead, {true, true, false, false, true, true}},
        {"all but XTool off, at once", Way::AtOnce, {false, false, false, false, false, true}},
        {"all but XTool off, through proxies ahead", Way::ThroughProxiesAhead, {false, false, false, false, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic counters, so the counting done in the fake service's handler is well defined
        // whichever thread it runs on.
        std::array<std::atomic<int>, 6> asked{};
        FakeService fake;
        answerAllSix(fake, [&asked](const FakeRequest &r) {
            if (const int k = serviceOf(r.path); k >= 0)
                ++asked[size_t(k)];
        });
        FakeProxy proxy(FakeProxy::Kind::Http);
        // The pool gets the fake proxy's single entry parsed from its host string. The fake
        // service's host is passed as the second argument.
        ProxyPool pool(parseProxyList(QString::fromStdString(proxy.host())).entries,
                       QStringList{QString::fromStdString(fake.host())});

        Recorded host;
        host.serviceHosts = hostsAt(fake);
        // True for AtOnce and for ThroughProxiesAhead alike.
        host.atOnce = c.way != Way::OneByOne;
        host.on = c.on;
        if (c.way == Way::ThroughProxiesAhead)
            host.proxies = &pool;
        // Three sites, each starting with six empty figures.
        for (int n = 1; n <= 3; ++n)
            host.items.push_back({QStringLiteral("http://site%1.ru/").arg(n), "", "", "", "", "", ""});
        RunTally tally;
        EXPECT_EQ(runCollection(host, &tally), RunOutcome::Completed);

        // A row is stored for every site even when some services are off.
        ASSERT_EQ(host.rows.size(), 3u);
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(k);
            const bool on = c.on[size_t(k)];
            // One request per site for a service on, so 3; none for a service off.
            EXPECT_EQ(asked[size_t(k)].load(), on ? 3 : 0);
            EXPECT_EQ(tally.figures[size_t(k)].asked, on ? 3 : 0);
            EXPECT_EQ(tally.figures[size_t(k)].read, on ? 3 : 0);
            EXPECT_TRUE(tally.figures[size_t(k)].failures.empty());
            for (int site = 0; site < 3; ++site) {
                // A service off leaves an empty QString in the stored row and in the item, where
                // it sits at k + 1 after the caption.
                const QString expected = on ? expectedFigures(site + 1)[k] : QString();
                EXPECT_EQ(host.rows[size_t(site)][k], expected);
                EXPECT_EQ(host.items[size_t(site)][k + 1], expected);
            }
            int notAsked = 0;
            for (const auto &[subItem, o] : host.told)
                if (subItem == k && o.failure == Failure::NotAsked)
                    ++notAsked;
            // Each service off is reported as NotAsked once per site, so 3 times.
            EXPECT_EQ(notAsked, on ? 0 : 3);
            if (!on) {
                EXPECT_FALSE(host.steps.join(QLatin1Char('|')).contains(sources()[size_t(k)].stepText))
                    << "no step shown for a service not asked";
            }
        }
        // The tally leaves services off out, so a run that read everything it asked still counts
        // as AllRead.
        EXPECT_EQ(tally.result(), RunTally::Result::AllRead);
        EXPECT_EQ(tally.endMessage(), kMsgDone);
        // The progress maximum and the steps taken must agree, whatever number of services is off.
        EXPECT_EQ(host.progress, host.progressMax) << "seven steps a site whatever is asked";
        EXPECT_EQ(host.messages, QStringList{kMsgDone});
        if (c.way == Way::ThroughProxiesAhead) {
            // For example, all but XTool off gives 3 × 1 = 3 proxied requests.
            EXPECT_EQ(proxy.requests.load(), 3 * int(std::count(c.on.begin(), c.on.end(), true)))
                << "every request asked went through the proxy, none for a service off";
        }
    }
}

// A page count turned off is not asked by its road either (the Yandex.XML service, or
// DataForSEO), on either way of asking; turned on, the road is asked and the search page
// is not.
TEST(SixOffRun, ATurnedOffPageCountIsNotAskedByItsRoad)
{
    struct Case {
        const char *name;
        bool atOnce;
        bool yandexOn;
        bool googleOn;
    };
    const Case cases[] = {
        {"both off, one by one", false, false, false},
        {"both off, at once", true, false, false},
        {"Yandex's off, at once", true, false, true},
        {"Google's off, one by one", false, true, false},
        {"both on, at once", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::atomic<int>, 6> asked{};
        FakeService six;
        answerAllSix(six, [&asked](const FakeRequest &r) {
            if (const int k = serviceOf(r.path); k >= 0)
                ++asked[size_t(k)];
        });
        std::atomic<int> xmlAsked{0}, dataForSeoAsked{0};
        FakeService roadService;
        roadService.on("/xml", [&](const FakeRequest &) {
            ++xmlAsked;
            // The Yandex road answers 31 for every query; items column 3 must show it.
            return FakeResponse::ok("<yandexsearch><response><found priority=\"all\">31</found></response></yandexsearch>",
                                    "text/xml");
        });
        roadService.on("/v3/serp/*", [&](const FakeRequest &) {
            ++dataForSeoAsked;
            return FakeResponse::ok(R"({"status_code":20000,"tasks":[{"status_code":20000,"result":[{"se_results_count":42}]}]})",
                                    "application/json");
        });
        PageRoadSetup setup;
        // Both roads are configured in every case, so only the on flags decide which one is asked.
        setup.roads = {Road::Xml, Road::DataForSeo};
        const QString base = QStringLiteral("http://") + QString::fromStdString(roadService.host());
        setup.xmlYandex = base + QStringLiteral("/xml?query={query}&key={key}");
        setup.xmlKey = QStringLiteral("k");
        // High per-second allowances; each road is asked at most three times.
        setup.xmlPerSecond = 1000;
        setup.dataForSeoRoot = base;
        setup.dataForSeoLogin = QStringLiteral("me");
        setup.dataForSeoPassword = QStringLiteral("pw");
        setup.dataForSeoPerSecond = 1000;
        PageRoads roads(setup);

        Recorded host;
        host.serviceHosts = hostsAt(six);
        host.atOnce = c.atOnce;
        // Indices 2 and 3 are the Yandex and Google page counts.
        host.on = {true, true, c.yandexOn, c.googleOn, true, true};
        host.roads = &roads;
        for (int n = 1; n <= 3; ++n)
            host.items.push_back({QStringLiteral("http://site%1.ru/").arg(n), "", "", "", "", "", ""});
        RunTally tally;
        EXPECT_EQ(runCollection(host, &tally), RunOutcome::Completed);
        EXPECT_EQ(xmlAsked.load(), c.yandexOn ? 3 : 0);
        EXPECT_EQ(dataForSeoAsked.load(), c.googleOn ? 3 : 0);
        // With a road set, the search pages stay unasked whether their count is on or off.
        EXPECT_EQ(asked[2].load(), 0) << "the search pages are not asked on a road";
        EXPECT_EQ(asked[3].load(), 0);
        for (int site = 0; site < 3; ++site) {
            // Item column 3 is sub-item 2 (Yandex) and column 4 is sub-item 3 (Google).
            EXPECT_EQ(host.items[size_t(site)][3], c.yandexOn ? QStringLiteral("31") : QString());
            EXPECT_EQ(host.items[size_t(site)][4], c.googleOn ? QStringLiteral("42") : QString());
        }
        int notAsked = 0;
        for (const auto &[subItem, o] : host.told)
            if ((subItem == 2 || subItem == 3) && o.failure == Failure::NotAsked)
                ++notAsked;
        // For example, "Yandex's off, at once" gives 3 × (1 + 0) = 3.
        EXPECT_EQ(notAsked, 3 * (int(!c.yandexOn) + int(!c.googleOn)));
    }
}

// Nothing to ask (all six off, no optional source): the run does not start.
TEST(SixOffRun, WithAllSixOffAndNoOptionalSourceTheRunDoesNotStart)
{
    FakeService fake;
    answerAllSix(fake);
    Recorded host;
    host.serviceHosts = hostsAt(fake);
    host.on = {false, false, false, false, false, false};
    host.items.push_back({QStringLiteral("http://site1.ru/"), "1", "2", "3", "4", "5", "6"});
    RunTally tally;
    // With nothing to ask, the run returns NothingAsked before making any request.
    EXPECT_EQ(runCollection(host, &tally), RunOutcome::NothingAsked);
    EXPECT_EQ(host.messages, QStringList{kMsgNothingAsked});
    // progressMax still holds -1, so startProgress was never called.
    EXPECT_EQ(host.progressMax, -1) << "no progress shown";
    EXPECT_TRUE(host.rows.empty());
    // The figures already in the item are not cleared.
    EXPECT_EQ(host.items[0], (QStringList{"http://site1.ru/", "1", "2", "3", "4", "5", "6"})) << "the item untouched";
    EXPECT_EQ(fake.requestCount(), 0u);
    // Asking nothing is not the same as reading nothing.
    EXPECT_FALSE(tally.nothingRead()) << "asked nothing, so it is no failure";
}
