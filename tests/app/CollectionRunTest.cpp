// The collection run on its own, with a recorded window and a fake service.
#include "FakeServices.h"
#include "collect/CollectionRun.h"
#include "collect/HttpClient.h"
#include "collect/ProxyPool.h"
#include "collect/sources/PageRoads.h"
#include "tests/support/FakeProxy.h"
#include "tests/collect/QtPrinters.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <mutex>

using namespace korvalis::collect;
using namespace korvalis::testing;

namespace {

// Implements RunHost with plain fields, so runCollection() can be driven without a GUI. The fields
// set the inputs, and every call the run makes is recorded.
class RecordedWindow : public RunHost {
public:
    // Each entry holds the caption at [0] and the six figures at [1..6], written by
    // setItemFigure() at subItem + 1.
    std::vector<QStringList> items; // caption + six sub-items
    std::map<QString, qint64> ids;  // web table
    ServiceHosts serviceHosts;
    // Seconds between sites. sleepMs() records milliseconds, so a pause of 2 shows up as 2000.
    int pause = 1;
    bool skipBlocked = false;
    bool atOnce = false;
    bool keepRead = false;
    std::map<qint64, std::array<std::optional<QString>, 6>> readToday; // by site id
    // Unset means every item is taken.
    std::function<bool(int)> takes; // the items a run sharing the day collects; all when unset
    std::vector<int> asked;         // the items the run asked whether it takes them

    // Recordings.
    std::vector<std::pair<qint64, QStringList>> rows;
    std::vector<int> sleeps;
    std::vector<std::pair<int, FigureOutcome>> outcomes; // (site, outcome) as told
    std::vector<QString> status0, status1, messages;
    // progressMax stays -1 until startProgress() is called.
    int progressMax = -1, progress = 0, todaySet = 0;
    bool running = false, busy = false, progressShown = false, stopRequest = false;

    // Hooks into the run's event processing and steps.
    std::function<void()> onPump;
    std::function<void(int site, const QString &step)> onStep;
    // Set in lookupSiteId() to the number of rows stored so far. It equals the index of the site
    // being asked only while each earlier site stored one row.
    int currentSite = -1;

    int itemCount() const override { return int(items.size()); }
    QString itemCaption(int i) const override { return items.at(i).at(0); }
    // Records every index asked before answering, so a test can check all items were offered.
    bool takesItem(int i) override
    {
        asked.push_back(i);
        return !takes || takes(i);
    }
    void setItemFigure(int i, int subItem, const QString &figure) override { items.at(i)[subItem + 1] = figure; }
    // Panel 0 receives the site line and panel 1 the step line. An empty panel-1 text, the
    // clearing at the end, does not fire onStep.
    void setStatusText(int panel, const QString &text) override
    {
        (panel == 0 ? status0 : status1).push_back(text);
        if (panel == 1 && onStep && !text.isEmpty())
            onStep(currentSite, text);
    }
    void enterRunningState() override { running = true; }
    void leaveRunningState() override { running = false; }
    void setBusyCursor() override { busy = true; }
    void restoreCursor() override { busy = false; }
    void startProgress(int maximum) override
    {
        progressMax = maximum;
        progress = 0;
        progressShown = true;
    }
    void stepProgress() override { ++progress; }
    void hideProgress() override { progressShown = false; }
    bool stopRequested() const override { return stopRequest; }
    void clearStopRequest() override { stopRequest = false; }
    int pauseSeconds() const override { return pause; }
    void sleepMs(int ms) override { sleeps.push_back(ms); }
    // The run's event processing. onPump can change the list or raise a stop from inside the run.
    void pump() override
    {
        if (onPump)
            onPump();
    }
    // Throws for an unknown URL, which is how a site deleted mid-run is simulated.
    qint64 lookupSiteId(const QString &url) override
    {
        currentSite = int(rows.size());
        const auto it = ids.find(url);
        if (it == ids.end())
            throw std::runtime_error("no such site");
        return it->second;
    }
    void storeRow(qint64 siteId, const QStringList &figures) override { rows.emplace_back(siteId, figures); }
    void setPickerToToday() override { ++todaySet; }
    void showMessage(const QString &text) override { messages.push_back(text); }
    std::unique_ptr<HttpClient> newClient() override { return std::make_unique<HttpClient>(); }
    ServiceHosts hosts() const override { return serviceHosts; }
    bool skipBlockedServices() const override { return skipBlocked; }
    bool concurrentRequests() const override { return atOnce; }
    bool keepReadFigures() const override { return keepRead; }
    // Returns an all-nullopt array when nothing was read today for the site.
    std::array<std::optional<QString>, 6> figuresReadToday(qint64 siteId) override
    {
        const auto it = readToday.find(siteId);
        return it == readToday.end() ? std::array<std::optional<QString>, 6>{} : it->second;
    }
    void figureObtained(int index, int, const FigureOutcome &o) override { outcomes.emplace_back(index, o); }
    // A run that asks again: each item's figures asked (empty: every one), today's stored days.
    std::vector<int> asks;
    std::map<qint64, StoredDay> storedDays;
    std::vector<SiteOutcomes> storedOutcomes; // with each row, as stored
    std::vector<OptionalOutcomes> storedOptional;
    // Each entry is a bit mask by figure index, and 0 means nothing to ask. With asks empty, every
    // site asks kEverySix.
    int figuresToAsk(int index) const override { return asks.empty() ? kEverySix : asks.at(size_t(index)); }
    std::optional<StoredDay> storedToday(qint64 siteId) override
    {
        const auto it = storedDays.find(siteId);
        return it == storedDays.end() ? std::nullopt : std::optional<StoredDay>(it->second);
    }
    // Records the outcomes, then goes through storeRow(), so rows fill the same way on both
    // storing paths.
    void storeSiteDay(qint64 siteId, const QStringList &figures, const SiteOutcomes &o, const OptionalOutcomes &opt) override
    {
        storedOutcomes.push_back(o);
        storedOptional.push_back(opt);
        storeRow(siteId, figures);
    }
    ProxyPool *proxyPool() override { return proxies; }
    // Null means the run uses no proxies.
    ProxyPool *proxies = nullptr;

    // Adds a caption with six empty figures, and maps the URL to its id.
    void addSite(const QString &url, qint64 id)
    {
        items.push_back(QStringList{url, "", "", "", "", "", ""});
        ids[url] = id;
    }
};

class CollectionRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts with all six services answering from the fake.
        answerAllSix(fake);
        window.serviceHosts = hostsAt(fake);
    }
    FakeService fake;
    RecordedWindow window;
};

} // namespace

TEST_F(CollectionRunTest, ThreeSitesGetTheirFiguresAndRows)
{
    window.pause = 2;
    for (int n = 1; n <= 3; ++n)
        window.addSite(QStringLiteral("http://site%1.ru/").arg(n), 100 + n);
    // Each site's row and item must hold the figures the fake gives for that site number.
    EXPECT_EQ(runCollection(window), RunOutcome::Completed);

    ASSERT_EQ(window.rows.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(window.rows[n - 1].first, 100 + n);
        EXPECT_EQ(window.rows[n - 1].second, expectedFigures(n));
        EXPECT_EQ(window.items[n - 1].mid(1), expectedFigures(n));
    }
    // N - 1 pauses of p seconds, none before the first site.
    EXPECT_EQ(window.sleeps, (std::vector<int>{2000, 2000}));
    // 21 is 3 sites × 7 progress steps each, matching the 7 of a single site below.
    EXPECT_EQ(window.progressMax, 21);
    EXPECT_EQ(window.progress, 21);
    // The picker is set to today once per site.
    EXPECT_EQ(window.todaySet, 3);
    EXPECT_EQ(window.status0.front(), QStringLiteral("Сбор данных для http://site1.ru/ (сайт 1 из 3)"));
    EXPECT_EQ(window.status0.back(), kStatusDone);
    EXPECT_EQ(window.status1.back(), QString());
    // The first six panel-1 texts are the six step names, in figure order.
    const std::vector<QString> steps(window.status1.begin(), window.status1.begin() + 6);
    EXPECT_EQ(steps, (std::vector<QString>{"определяем ТИЦ", "определяем PR", "Страниц в Yandex", "Страниц в Google",
                                           "Alexa рейтинг", "определяем XT траст"}));
    EXPECT_EQ(window.messages, (std::vector<QString>{kMsgDone}));
    EXPECT_FALSE(window.running);
    EXPECT_FALSE(window.busy);
    EXPECT_FALSE(window.progressShown);
}

TEST_F(CollectionRunTest, OneSiteMakesSevenStepsAndNoPause)
{
    window.pause = 5;
    window.addSite(QStringLiteral("http://site7.ru"), 1);
    runCollection(window);
    EXPECT_EQ(window.progressMax, 7);
    EXPECT_EQ(window.progress, 7);
    EXPECT_TRUE(window.sleeps.empty());
}

TEST_F(CollectionRunTest, ASiteTheRunDoesNotTakeGetsNoPauseNoRequestAndNoRow)
{
    // A run sharing the day: the others hold sites 1 and 3.
    window.pause = 2;
    for (int n = 1; n <= 5; ++n)
        window.addSite(QStringLiteral("http://site%1.ru/").arg(n), 100 + n);
    // Items 0 and 2 are held by the other run, so sites 2, 4 and 5 are collected.
    window.takes = [](int i) { return i != 0 && i != 2; };
    EXPECT_EQ(runCollection(window), RunOutcome::Completed);
    EXPECT_EQ(window.asked, (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(window.rows.size(), 3u);
    EXPECT_EQ(window.rows[0].first, 102);
    EXPECT_EQ(window.rows[1].first, 104);
    EXPECT_EQ(window.rows[2].first, 105);
    EXPECT_EQ(window.rows[1].second, expectedFigures(4));
    EXPECT_EQ(window.items[0].mid(1), QStringList(6, QString()));
    // A pause before each site taken but the first; the bar full at the end.
    EXPECT_EQ(window.sleeps, (std::vector<int>{2000, 2000}));
    EXPECT_EQ(window.progress, window.progressMax);
    // No request may name site1.ru, since that item was not taken.
    for (const FakeRequest &r : fake.requests())
        EXPECT_EQ(r.target.find("site1.ru"), std::string::npos) << r.target;
    EXPECT_EQ(window.messages.back(), kMsgDone);
}

TEST_F(CollectionRunTest, APauseOfZeroNeverWaits)
{
    window.pause = 0;
    for (int n = 1; n <= 4; ++n)
        window.addSite(QStringLiteral("http://site%1.ru").arg(n), n);
    runCollection(window);
    EXPECT_TRUE(window.sleeps.empty());
    EXPECT_EQ(window.rows.size(), 4u);
}

TEST_F(CollectionRunTest, AStopDuringTheLastSiteStillWritesItsRow)
{
    for (int n = 1; n <= 3; ++n)
        window.addSite(QStringLiteral("http://site%1.ru").arg(n), n);
    window.onStep = [&](int site, const QString &step) {
        // Site index 2 is the last site. The stop comes at its third step, yet all six of its
        // figures are still stored.
        if (site == 2 && step == QStringLiteral("Страниц в Yandex"))
            window.stopRequest = true;
    };
    EXPECT_EQ(runCollection(window), RunOutcome::Stopped);
    EXPECT_EQ(window.rows.size(), 3u);
    EXPECT_EQ(window.rows.back().second, expectedFigures(3));
    EXPECT_EQ(window.status0.back(), kStatusStopped);
    EXPECT_EQ(window.messages, (std::vector<QString>{kMsgStopped}));
    // The run clears the request on the way out through clearStopRequest().
    EXPECT_FALSE(window.stopRequest); // the button is enabled again
}

TEST_F(CollectionRunTest, AStopTakesEffectAfterTheSiteInProgress)
{
    for (int n = 1; n <= 3; ++n)
        window.addSite(QStringLiteral("http://site%1.ru").arg(n), n);
    window.onStep = [&](int site, const QString &) {
        // Raised during the first site, so only its row is written and item 1's figures stay
        // empty.
        if (site == 0)
            window.stopRequest = true;
    };
    runCollection(window);
    ASSERT_EQ(window.rows.size(), 1u);
    EXPECT_EQ(window.items[1].mid(1), (QStringList{"", "", "", "", "", ""}));
}

TEST_F(CollectionRunTest, AListEmptiedWhileTheRunStartsCollectsNothing)
{
    window.addSite(QStringLiteral("http://site1.ru"), 1);
    // Every pump empties the list, so by the time the sites are read there is none to collect.
    window.onPump = [&] { window.items.clear(); };
    EXPECT_EQ(runCollection(window), RunOutcome::Completed);
    EXPECT_TRUE(window.rows.empty());
    EXPECT_EQ(window.status0.back(), kStatusDone);
    EXPECT_EQ(window.messages, (std::vector<QString>{kMsgDone}));
}

TEST_F(CollectionRunTest, TheSiteCountIsTheListsSizeWhenShown)
{
    window.addSite(QStringLiteral("http://site1.ru"), 1);
    window.addSite(QStringLiteral("http://site2.ru"), 2);
    bool added = false;
    // A third site is added while the first is asked. The loop bound was taken at the start, but
    // the status text reads the list's size when it is shown, giving "2 из 3".
    window.onStep = [&](int site, const QString &) {
        if (site == 0 && !added) {
            added = true;
            window.addSite(QStringLiteral("http://site3.ru"), 3);
        }
    };
    runCollection(window);
    EXPECT_EQ(window.rows.size(), 2u); // N was taken at the start
    EXPECT_TRUE(std::find(window.status0.begin(), window.status0.end(),
                          QStringLiteral("Сбор данных для http://site2.ru (сайт 2 из 3)"))
                != window.status0.end());
}

TEST_F(CollectionRunTest, TheStatusTextShowsTheUrlExactlyAsListed)
{
    // Texts that a chain of placeholder substitutions would take for placeholders.
    const QStringList urls{
        QStringLiteral("http://a.ru/?u=http%3A%2F%2Fb.ru"),
        QStringLiteral("http://site%1.ru/%2/%3"),
        QStringLiteral("http://b.ru/%L1%%99"),
        QStringLiteral("http://в.рф/%20 (сайт %1 из %2)"),
    };
    // The URLs contain %1, %2, %L1 and %% sequences, which QString::arg substitution would
    // replace. The expected texts are built by concatenation instead.
    for (int i = 0; i < urls.size(); ++i)
        window.addSite(urls[i], i + 1);
    runCollection(window);
    ASSERT_EQ(window.rows.size(), std::size_t(urls.size()));
    for (int i = 0; i < urls.size(); ++i) {
        const QString expected = QStringLiteral("Сбор данных для ") + urls[i] + QStringLiteral(" (сайт ")
            + QString::number(i + 1) + QStringLiteral(" из 4)");
        EXPECT_EQ(window.status0.at(std::size_t(i)), expected) << urls[i].toStdString();
        // siteStatusText() must keep the URL verbatim for any counts, not just those of this run.
        EXPECT_EQ(siteStatusText(urls[i], 12, 345),
                  QStringLiteral("Сбор данных для ") + urls[i] + QStringLiteral(" (сайт 12 из 345)"));
    }
}

TEST_F(CollectionRunTest, AnErrorLeavesTheRowsWrittenAndTheWindowIdle)
{
    window.addSite(QStringLiteral("http://site1.ru"), 1);
    window.addSite(QStringLiteral("http://site2.ru"), 2);
    window.addSite(QStringLiteral("http://site3.ru"), 3);
    // Without an id for site 2, lookupSiteId() throws when that site is reached. The exception
    // must leave runCollection(), with site 1's row stored and the window restored.
    window.ids.erase(QStringLiteral("http://site2.ru")); // deleted while the run went on
    window.stopRequest = false;
    EXPECT_THROW(runCollection(window), std::runtime_error);
    EXPECT_EQ(window.rows.size(), 1u);
    EXPECT_FALSE(window.running);
    EXPECT_FALSE(window.busy);
    EXPECT_FALSE(window.progressShown);
    EXPECT_TRUE(window.messages.empty());
}

TEST_F(CollectionRunTest, EveryServiceDownGivesTheFailureFigures)
{
    // Every service points at a port that refuses connections.
    const RefusingPort dead;
    const QString h = QString::fromStdString(dead.host());
    window.serviceHosts = ServiceHosts{h, h, h, h, h, h};
    window.addSite(QStringLiteral("http://site1.ru"), 1);
    runCollection(window);
    ASSERT_EQ(window.rows.size(), 1u);
    // The failure form differs by figure: "0" for the first two, empty for the page counts, "?"
    // for the last two.
    EXPECT_EQ(window.rows[0].second, (QStringList{"0", "0", "", "", "?", "?"}));
}

TEST_F(CollectionRunTest, AServiceThatLimitsAccessThreeSitesInARowIsLeftOutWhenAsked)
{
    // The page search limits access for sites 1, 2, 4, 5, 6 and answers site 3: only the
    // three in a row from site 4 leave it out, so sites 7 and 8 never reach it.
    FakeService blocking;
    // Sites 1, 2, 4, 5 and 6 get 403 and site 3 gets a count. Only 4, 5 and 6 make three refusals
    // in a row, so with the option on, sites 7 and 8 are not asked: 6 requests instead of 8.
    blocking.on("/yandsearch", [](const FakeRequest &r) {
        if (siteNumber(r.target) == "3")
            return FakeResponse::ok("<p>нашлось 3 тыс. ответов</p>", "text/html; charset=utf-8");
        return FakeResponse::withStatus(403, "forbidden");
    });
    // Four combinations: option off and on, each one by one and at once.
    for (const bool on : {false, true})
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        SCOPED_TRACE(atOnce ? "at once" : "one by one");
        RecordedWindow w;
        w.atOnce = atOnce;
        w.serviceHosts = hostsAt(fake);
        w.serviceHosts.yandexSearch = QString::fromStdString(blocking.host());
        w.skipBlocked = on;
        w.pause = 0;
        for (int n = 1; n <= 8; ++n)
            w.addSite(QStringLiteral("http://site%1.ru").arg(n), n);
        // The blocking service's log spans all iterations, so each iteration counts only its own
        // requests.
        const std::size_t before = blocking.requests().size();
        RunTally tally;
        runCollection(w, &tally);
        ASSERT_EQ(w.rows.size(), 8u);
        EXPECT_EQ(blocking.requests().size() - before, on ? 6u : 8u);
        EXPECT_EQ(w.rows[2].second, expectedFigures(3));
        for (int n : {7, 8}) {
            QStringList expected = expectedFigures(n);
            // Sites 7 and 8 get the empty-answer page figure both when left out and when refused.
            expected[2] = extractYandexPages(QString());
            EXPECT_EQ(w.rows[n - 1].second, expected) << n;
            // The other services are asked as ever.
        }
        int skipped = 0;
        for (const auto &[site, o] : w.outcomes) {
            if (o.failure != Failure::Skipped)
                continue;
            ++skipped;
            // Outcome indexes are zero-based, so 6 and 7 are sites 7 and 8.
            EXPECT_GE(site, 6);
            EXPECT_EQ(o.figure, extractYandexPages(QString()));
        }
        EXPECT_EQ(skipped, on ? 2 : 0);
        EXPECT_EQ(tally.skippedLines(),
                  on ? QStringList{QStringLiteral("YA страницы: пропущено: сервис ограничил доступ (после сайта 6)")}
                     : QStringList());
    }
}

// ---------------------------------------------------------------- asking at once

namespace {

// The services on four hosts of their own, as in the world: the two Yandex services share
// one, the two Google services another. Each answers after its own delay and notes when
// every request came and when its answer went.
class TimedHosts {
public:
    struct Request {
        int host;
        std::string target;
        std::chrono::steady_clock::time_point start, end;
    };

    // Four fakes on distinct loopback addresses, with answer delays of 60, 40, 30 and 20 ms. Each
    // request is logged with its start and end under the mutex, since the hook runs concurrently
    // with the test.
    TimedHosts()
    {
        const char *addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
        const int delays[] = {60, 40, 30, 20};
        for (int k = 0; k < 4; ++k) {
            FakeService::Options options;
            options.address = addresses[k];
            m_fakes[size_t(k)] = std::make_unique<FakeService>(options);
            answerAllSix(*m_fakes[size_t(k)], [this, k, delay = delays[k]](const FakeRequest &r) {
                const auto start = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                std::lock_guard lock(m_mutex);
                m_log.push_back({k, r.target, start, std::chrono::steady_clock::now()});
            });
        }
    }

    ServiceHosts hosts() const
    {
        auto at = [this](int k) { return QString::fromStdString(m_fakes[size_t(k)]->host()); };
        // Slots 0 and 2 share host 0, and slots 1 and 3 share host 1. The last two slots get hosts
        // of their own.
        return ServiceHosts{at(0), at(1), at(0), at(1), at(2), at(3)};
    }

    // Three sites listed in the window, asked here with no pause.
    void threeSitesIn(RecordedWindow &w, bool atOnce) const
    {
        w.serviceHosts = hosts();
        w.atOnce = atOnce;
        w.pause = 0;
        for (int n = 1; n <= 3; ++n)
            w.addSite(QStringLiteral("http://site%1.ru/").arg(n), n);
    }

    // Empties the log, so the next run starts fresh, and returns the requests ordered by start
    // time.
    std::vector<Request> takeLog()
    {
        std::lock_guard lock(m_mutex);
        std::vector<Request> out;
        out.swap(m_log);
        std::sort(out.begin(), out.end(), [](const Request &a, const Request &b) { return a.start < b.start; });
        return out;
    }

    // The targets one host received, in the order it received them.
    static std::vector<std::string> targetsOf(const std::vector<Request> &log, int host)
    {
        std::vector<std::string> out;
        for (const Request &r : log)
            if (r.host == host)
                out.push_back(r.target);
        return out;
    }

private:
    std::array<std::unique_ptr<FakeService>, 4> m_fakes;
    std::mutex m_mutex;
    std::vector<Request> m_log;
};

// Treats the intervals as half-open, so one request ending exactly when another starts does not
// count as overlapping.
bool overlap(const TimedHosts::Request &a, const TimedHosts::Request &b)
{
    return a.start < b.end && b.start < a.end;
}

} // namespace

TEST(CollectionRunAtOnceTest, HostsAreAskedTogetherOneRequestAtATimeEachWithTheSameRowsAsOneByOne)
{
    TimedHosts services;
    std::map<bool, std::vector<std::pair<qint64, QStringList>>> rows;
    std::map<bool, std::vector<TimedHosts::Request>> logs;
    std::map<bool, std::vector<QString>> steps;
    for (const bool atOnce : {false, true}) {
        RecordedWindow w;
        services.threeSitesIn(w, atOnce);
        EXPECT_EQ(runCollection(w), RunOutcome::Completed);
        rows[atOnce] = w.rows;
        logs[atOnce] = services.takeLog();
        steps[atOnce] = w.status1;
        EXPECT_EQ(w.progress, w.progressMax);
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(w.items[size_t(n - 1)].mid(1), expectedFigures(n)) << n;
    }
    // 18 is 3 sites × 6 requests, in both modes.
    ASSERT_EQ(logs[false].size(), 18u);
    ASSERT_EQ(logs[true].size(), 18u);
    EXPECT_EQ(rows[true], rows[false]);

    // One by one: no two requests of the run at the same time.
    for (std::size_t k = 1; k < logs[false].size(); ++k)
        EXPECT_FALSE(overlap(logs[false][k - 1], logs[false][k])) << k;

    // At once: never two at a time to one host, each host sees the same requests in the
    // same order, and requests to different hosts do overlap.
    int overlapping = 0;
    const std::vector<TimedHosts::Request> &together = logs[true];
    // Every overlapping pair must be on two different hosts. The test also expects at least one
    // overlap, and each host must receive its targets in the same order as one by one.
    for (std::size_t a = 0; a < together.size(); ++a)
        for (std::size_t b = a + 1; b < together.size(); ++b) {
            if (!overlap(together[a], together[b]))
                continue;
            EXPECT_NE(together[a].host, together[b].host) << together[a].target << " / " << together[b].target;
            ++overlapping;
        }
    EXPECT_GT(overlapping, 0);
    for (int host = 0; host < 4; ++host)
        EXPECT_EQ(TimedHosts::targetsOf(together, host), TimedHosts::targetsOf(logs[false], host)) << host;

    // The step panel names the requests still waiting: all six at first.
    ASSERT_FALSE(steps[true].empty());
    // All six step names are joined with ", " while every request is still waiting.
    EXPECT_EQ(steps[true].front(), QStringLiteral("определяем ТИЦ, определяем PR, Страниц в Yandex, "
                                                  "Страниц в Google, Alexa рейтинг, определяем XT траст"));
}

TEST(CollectionRunAtOnceTest, AStopDuringASiteEndsTheRunAfterIt)
{
    TimedHosts services;
    RecordedWindow w;
    services.threeSitesIn(w, true);
    // The stop comes as soon as the first figure of site 2 is in.
    w.onPump = [&w] {
        if (!w.outcomes.empty() && w.outcomes.back().first == 1)
            w.stopRequest = true;
    };
    EXPECT_EQ(runCollection(w), RunOutcome::Stopped);
    ASSERT_EQ(w.rows.size(), 2u);
    EXPECT_EQ(w.rows[1].second, expectedFigures(2));
    EXPECT_EQ(w.messages, (std::vector<QString>{kMsgStopped}));
    // 12 is 2 sites × 6 requests: the third site is never asked.
    EXPECT_EQ(services.takeLog().size(), 12u);
    EXPECT_FALSE(w.running);
}

TEST(CollectionRunAtOnceTest, ServicesThatAreDownFailAsTheyDoOneByOne)
{
    const RefusingPort dead;
    const QString h = QString::fromStdString(dead.host());
    RecordedWindow w;
    w.serviceHosts = ServiceHosts{h, h, h, h, h, h};
    w.atOnce = true;
    w.addSite(QStringLiteral("http://site1.ru"), 1);
    runCollection(w);
    ASSERT_EQ(w.rows.size(), 1u);
    EXPECT_EQ(w.rows[0].second, (QStringList{"0", "0", "", "", "?", "?"}));
    // All six figures must be told, each as NoAnswer.
    ASSERT_EQ(w.outcomes.size(), 6u);
    for (const auto &[site, o] : w.outcomes)
        EXPECT_EQ(o.failure, Failure::NoAnswer);
}

// ---------------------------------------------------------------- keeping what today read

TEST_F(CollectionRunTest, KeptFiguresReplaceOnlyThisRunsFailuresAndOnlyWithTheOption)
{
    // The page search is down this time; earlier today it read two figures of the six.
    const RefusingPort dead;
    // The page search is dead. With keep on, only its failed figure takes today's "77000". Today's
    // "999" for figure 0 is not used, since this run read figure 0 itself.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "replaced");
        RecordedWindow w;
        w.serviceHosts = hostsAt(fake);
        w.serviceHosts.yandexSearch = QString::fromStdString(dead.host());
        w.keepRead = keep;
        w.addSite(QStringLiteral("http://site4.ru"), 4);
        w.readToday[4] = {QStringLiteral("999"), std::nullopt, QStringLiteral("77000"), std::nullopt, std::nullopt,
                          std::nullopt};
        runCollection(w);
        ASSERT_EQ(w.rows.size(), 1u);
        QStringList expected = expectedFigures(4);
        // The figure this run read stays this run's; the failed one goes back to today's.
        expected[2] = keep ? QStringLiteral("77000") : extractYandexPages(QString());
        EXPECT_EQ(w.rows[0].second, expected);
        EXPECT_EQ(w.items[0].mid(1), expected);
        // The window is told last that the kept figure was read.
        ASSERT_FALSE(w.outcomes.empty());
        // With keep on, the last outcome told is the kept figure, reported as read. With keep off,
        // "77000" appears nowhere.
        if (keep) {
            EXPECT_EQ(w.outcomes.back().second.figure, QStringLiteral("77000"));
            EXPECT_FALSE(w.outcomes.back().second.failed());
        } else {
            for (const auto &[site, o] : w.outcomes)
                EXPECT_NE(o.figure, QStringLiteral("77000"));
        }
    }
}

// Asked at once, a worker that fails gives the site up: the requests of the other hosts
// still waiting are cancelled, not waited for until their answers (here 20 s away) come.
TEST_F(CollectionRunTest, AWorkerFailureCancelsTheRequestsStillWaiting)
{
    // The first worker client is built with a callable that throws, and later clients are plain.
    struct FailingWorker : RecordedWindow {
        int made = 0;
        std::unique_ptr<HttpClient> newWorkerClient() override
        {
            // The first host's worker fails while it waits; the others wait on.
            if (made++ == 0)
                return std::make_unique<HttpClient>([] { throw std::runtime_error("worker failed"); });
            return std::make_unique<HttpClient>();
        }
    } w;
    FakeService slow;
    // Every path answers only after 20 s, so finishing under 10 s shows the other requests were
    // cancelled.
    for (const char *path : {"/u", "/tbr", "/yandsearch", "/search", "/siteinfo/*", "/trast.php"})
        slow.on(path, [](const FakeRequest &) {
            FakeResponse r = FakeResponse::ok("slow");
            r.delay = std::chrono::seconds(20);
            return r;
        });
    // The same server is named by "localhost:" plus its port and by its own host string. The run
    // sees two hosts, so two workers are made (made == 2).
    const QString a = QStringLiteral("localhost:") + QString::fromStdString(slow.host()).section(QLatin1Char(':'), -1);
    const QString b = QString::fromStdString(slow.host());
    w.serviceHosts = ServiceHosts{a, b, b, b, b, b}; // two hosts: two workers
    w.atOnce = true;
    w.addSite(QStringLiteral("http://site1.ru/"), 101);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(runCollection(w), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(w.made, 2);
    EXPECT_FALSE(w.running);
    EXPECT_TRUE(w.rows.empty());
}

// A page count on a road is asked by its own request, not the worker's client: given up
// with the site when another worker fails, it is cancelled too, not waited for.
TEST_F(CollectionRunTest, AWorkerFailureCancelsARoadsRequestStillWaiting)
{
    FakeService slow;
    // Any path answers after 20 s, including the road's.
    slow.onOther([](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok("slow");
        r.delay = std::chrono::seconds(20);
        return r;
    });
    PageRoadSetup setup;
    // A second road whose root is the slow service. Its requests go out on their own, not through
    // the worker's client.
    setup.roads = {Road::Page, Road::DataForSeo};
    setup.dataForSeoRoot = QStringLiteral("http://") + QString::fromStdString(slow.host());
    setup.dataForSeoLogin = QStringLiteral("me");
    setup.dataForSeoPassword = QStringLiteral("pw");
    PageRoads roads(setup);
    struct FailingWorker : RecordedWindow {
        PageRoads *roads = nullptr;
        bool first = true;
        PageRoads *pageRoads() override { return roads; }
        std::unique_ptr<HttpClient> newWorkerClient() override
        {
            // The six's worker fails while it waits; the road's waits on.
            if (std::exchange(first, false))
                return std::make_unique<HttpClient>([] { throw std::runtime_error("worker failed"); });
            return std::make_unique<HttpClient>();
        }
    } w;
    w.roads = &roads;
    const QString six = QStringLiteral("localhost:") + QString::fromStdString(slow.host()).section(QLatin1Char(':'), -1);
    // All six figures use one host, so they share one worker, the one whose client throws.
    w.serviceHosts = ServiceHosts{six, six, six, six, six, six};
    w.atOnce = true;
    w.addSite(QStringLiteral("http://site1.ru/"), 101);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(runCollection(w), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // first is false once the failing worker client has been made.
    EXPECT_FALSE(w.first);
    EXPECT_TRUE(w.rows.empty());
}

// With proxies and requests at once the proxied figures are asked sites ahead: a stop
// after the first site cancels the request still under way for the next (its answer 20 s
// away, which the fake proxy gives up on after 5) rather than waiting for it.
TEST_F(CollectionRunTest, AStopCancelsTheRequestsAskedAheadThroughProxies)
{
    FakeService slow;
    answerAllSix(slow);
    // Only site 2's TIC answer is delayed, by 20 s. Asked ahead through the proxy, it is still
    // under way when the stop comes.
    slow.on("/u", [](const FakeRequest &r) {
        FakeResponse answer =
            FakeResponse::ok("<urlinfo><tcy rang=\"3\" value=\"1" + siteNumber(r.target) + "\"/></urlinfo>", "text/xml");
        if (siteNumber(r.target) == "2")
            answer.delay = std::chrono::seconds(20);
        return answer;
    });
    FakeProxy proxy(FakeProxy::Kind::Http);
    ProxyPool pool(parseProxyList(QString::fromStdString(proxy.host())).entries, QStringList{QString::fromStdString(slow.host())});
    RecordedWindow w;
    w.serviceHosts = hostsAt(slow);
    w.atOnce = true;
    w.proxies = &pool;
    for (int n = 1; n <= 2; ++n)
        w.addSite(QStringLiteral("http://site%1.ru/").arg(n), n);
    // The stop is raised while the first site is the current one.
    w.onPump = [&] {
        if (w.currentSite == 0)
            w.stopRequest = true;
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runCollection(w), RunOutcome::Stopped);
    // Finishing under 3 s shows the run neither waited for the 20 s answer nor for the proxy's own
    // 5 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    ASSERT_EQ(w.rows.size(), 1u);
    EXPECT_EQ(w.rows[0].second, expectedFigures(1));
    EXPECT_FALSE(w.running);
}

// Asking again is the run over fewer (site, figure) pairs: one by one, at once, and at once
// through proxies (where figures are asked sites ahead), only the figures given are asked;
// the rest of each site's day, the optional figures too, is stored as it was, and a site
// with nothing to ask is passed over.
TEST_F(CollectionRunTest, AskingAgainAsksOnlyThePairsGivenAndKeepsTheRestAsStored)
{
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, int> asked;
    FakeService counted;
    // Counts requests by path and site number under the mutex, since requests can arrive
    // concurrently.
    answerAllSix(counted, [&](const FakeRequest &r) {
        std::lock_guard lock(mutex);
        // For /tbr, the site number is read only from "&q=" onward.
        ++asked[{r.path, siteNumber(r.path == "/tbr" ? r.target.substr(r.target.find("&q=")) : r.target)}];
    });
    FakeProxy proxy(FakeProxy::Kind::Http);
    const QString proxyLine = QString::fromStdString(proxy.host());

    // A stored day mixing read and failed figures. Figure 0 failed after 2 attempts with retryAt
    // 1000, figure 3 failed with a 503 after 1 attempt with retryAt 2000, and figure 4 had no
    // figure. One optional figure, "opr", holds 4.21.
    auto storedOf = [](int n) {
        StoredDay d;
        d.figures = {QStringLiteral("0"), QStringLiteral("7"), QStringLiteral("8000"), QString(), QStringLiteral("?"),
                     QStringLiteral("9.%1").arg(n)};
        d.outcomes[0] = FigureOutcome(QStringLiteral("0"), Failure::NoAnswer, QStringLiteral("время ожидания истекло"));
        d.outcomes[0].attempts = 2;
        d.outcomes[0].retryAt = 1'000;
        d.outcomes[1] = FigureOutcome(QStringLiteral("7"));
        d.outcomes[2] = FigureOutcome(QStringLiteral("8000"));
        d.outcomes[3] = FigureOutcome(QString(), Failure::ServiceError, QStringLiteral("HTTP 503"));
        d.outcomes[3].status = 503;
        d.outcomes[3].attempts = 1;
        d.outcomes[3].retryAt = 2'000;
        d.outcomes[4] = FigureOutcome(QStringLiteral("?"), Failure::NoFigure, QStringLiteral("в ответе нет метки показателя"));
        d.outcomes[5] = FigureOutcome(d.figures[5]);
        d.optional = {{QStringLiteral("opr"), FigureOutcome(QStringLiteral("4.21"))}};
        return d;
    };
    struct Mode {
        const char *name;
        bool atOnce;
        bool proxied;
    };
    for (const Mode &m : {Mode{"one by one", false, false}, Mode{"at once", true, false},
                          Mode{"at once through a proxy", true, true}}) {
        SCOPED_TRACE(m.name);
        asked.clear();
        RecordedWindow w;
        w.serviceHosts = hostsAt(counted);
        w.atOnce = m.atOnce;
        std::unique_ptr<ProxyPool> pool;
        if (m.proxied) {
            pool = std::make_unique<ProxyPool>(parseProxyList(proxyLine).entries,
                                               QStringList{QString::fromStdString(counted.host())});
            w.proxies = pool.get();
        }
        for (int n = 1; n <= 3; ++n) {
            w.addSite(QStringLiteral("http://site%1.ru/").arg(n), n);
            w.storedDays[n] = storedOf(n);
        }
        // Site 1 asks bit 0 (TIC), site 2 asks nothing, and site 3 asks bit 3 (Google's page
        // count).
        w.asks = {1 << 0, 0, 1 << 3}; // site 1: тИЦ; site 2: nothing; site 3: Google's count
        EXPECT_EQ(runCollection(w), RunOutcome::Completed);
        {
            std::lock_guard lock(mutex);
            // Exactly two requests in every mode: /u for site 1 and /search for site 3.
            EXPECT_EQ(asked, (std::map<std::pair<std::string, std::string>, int>{{{"/u", "1"}, 1}, {{"/search", "3"}, 1}}));
        }
        ASSERT_EQ(w.rows.size(), 2u) << "site 2 is passed over";
        // Each site's stored figures, with only the asked figure replaced by what the fake
        // answers.
        QStringList site1 = storedOf(1).figures;
        site1[0] = expectedFigures(1)[0];
        QStringList site3 = storedOf(3).figures;
        site3[3] = expectedFigures(3)[3];
        EXPECT_EQ(w.rows[0], (std::pair<qint64, QStringList>{1, site1}));
        EXPECT_EQ(w.rows[1], (std::pair<qint64, QStringList>{3, site3}));
        EXPECT_EQ(w.items[1].mid(1), QStringList(6, QString())) << "nothing written into site 2's item";
        // What was not asked goes back as stored, a failure's reason and retry state with it.
        const SiteOutcomes &o1 = w.storedOutcomes[0];
        EXPECT_FALSE(o1[0].failed());
        EXPECT_EQ(o1[3].failure, Failure::ServiceError);
        EXPECT_EQ(o1[3].attempts, 1);
        EXPECT_EQ(o1[3].retryAt, 2'000);
        EXPECT_EQ(o1[4].failure, Failure::NoFigure);
        const SiteOutcomes &o3 = w.storedOutcomes[1];
        EXPECT_FALSE(o3[3].failed());
        EXPECT_EQ(o3[0].attempts, 2);
        EXPECT_EQ(o3[0].retryAt, 1'000);
        ASSERT_EQ(w.storedOptional[0].size(), 1u);
        EXPECT_EQ(w.storedOptional[0][0].outcome.figure, QStringLiteral("4.21"));
        // 14 is 2 sites × 7 steps; site 2, with nothing to ask, adds none.
        EXPECT_EQ(w.progress, 14) << "two sites' steps";
        EXPECT_EQ(w.messages, std::vector<QString>{kMsgDone});
        if (m.proxied) {
            EXPECT_EQ(proxy.requests.load(), 2) << "asked ahead through the proxy, the two pairs alone";
        }
    }
}
