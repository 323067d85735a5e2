// The proxies for the search pages: both forms of the list, the pool's rotation and rests,
// and the HTTP client through an HTTP and a SOCKS5 proxy written for the tests in front of
// the fake search page: one request per proxy per host, a proxy that meets a captcha rests
// and the next takes over, all resting, the check; a password never in what is shown.
#include "collect/FigureOutcome.h"
#include "collect/HttpClient.h"
#include "collect/ProxyCheck.h"
#include "collect/ProxyPool.h"
#include "collect/Sources.h"

#include "QtPrinters.h"
#include "tests/support/FakeKeyring.h"
#include "tests/support/FakeProxy.h"
#include "tests/support/FakeService.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <mutex>
#include <thread>

using namespace korvalis::collect;
using korvalis::testing::FakeProxy;
using korvalis::testing::FakeRequest;
using korvalis::testing::FakeResponse;
using korvalis::testing::FakeService;
using namespace std::chrono_literals;

namespace {

TEST(ProxyList, BothFormsAndWhatIsNoProxy)
{
    const ProxyList list = parseProxyList(QStringLiteral(
        "# my proxies\n"
        "socks5://user:p%40ss@10.0.0.1:1080\r\n"
        "\n"
        "  10.0.0.2:3128  \n"
        "10.0.0.3:8080:bob:se:cret\n"
        "HTTP://proxy.example:8000/\n"
        "socks5h://[::1]:9050\n"
        "ftp://10.0.0.4:21\n"
        "10.0.0.5\n"
        "10.0.0.6:99999:u:secretword\n"
        "bad host:80\n"));
    struct Want {
        const char *curl;
        const char *shown;
        const char *hostPort;
        bool http;
    };
    const Want want[] = {
        {"socks5://user:p%40ss@10.0.0.1:1080", "socks5://user:***@10.0.0.1:1080", "10.0.0.1:1080", false},
        {"http://10.0.0.2:3128", "http://10.0.0.2:3128", "10.0.0.2:3128", true},
        {"http://bob:se%3Acret@10.0.0.3:8080", "http://bob:***@10.0.0.3:8080", "10.0.0.3:8080", true},
        {"http://proxy.example:8000", "http://proxy.example:8000", "proxy.example:8000", true},
        {"socks5h://[::1]:9050", "socks5h://[::1]:9050", "[::1]:9050", false},
    };
    ASSERT_EQ(list.entries.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.entries[i].curlProxy, QByteArray(want[i].curl));
        EXPECT_EQ(list.entries[i].shown(), QString::fromLatin1(want[i].shown));
        EXPECT_EQ(list.entries[i].hostPort, QString::fromLatin1(want[i].hostPort));
        EXPECT_EQ(list.entries[i].isHttp(), want[i].http);
    }
    ASSERT_EQ(list.problems.size(), 4);
    EXPECT_TRUE(list.problems[0].startsWith(QStringLiteral("строка 8:"))) << list.problems[0].toStdString();
    // A line that is no proxy is named by its number: its password is never repeated.
    for (const QString &p : list.problems)
        EXPECT_FALSE(p.contains(QStringLiteral("secretword"))) << p.toStdString();
}

TEST(ProxyRest, TenMinutesDoublingPerBanAtMostTwoHours)
{
    const std::pair<int, int> cases[] = {{0, 10}, {1, 20}, {2, 40}, {3, 80}, {4, 120}, {9, 120}, {1000, 120}};
    for (auto [bans, minutes] : cases)
        EXPECT_EQ(proxyRest(bans), std::chrono::minutes(minutes)) << bans;
}

std::vector<ProxyEntry> entries(const QStringList &lines)
{
    return parseProxyList(lines.join(QLatin1Char('\n'))).entries;
}

TEST(ProxyPoolRotation, NextFreeProxyRestsPerHostAndAllResting)
{
    ProxyPool pool(entries({QStringLiteral("10.0.0.1:1"), QStringLiteral("10.0.0.2:2"), QStringLiteral("10.0.0.3:3")}),
                   {QStringLiteral("Search.test"), QStringLiteral("other.test")});
    ProxyPool::Clock::time_point t = ProxyPool::Clock::now();
    QDate day(2026, 12, 17);
    pool.now = [&] { return t; };
    pool.today = [&] { return day; };
    EXPECT_TRUE(pool.routes(QStringLiteral("search.test")));
    EXPECT_FALSE(pool.routes(QStringLiteral("direct.test")));

    ProxyPool::Lease a, b, c, d;
    ASSERT_EQ(pool.tryTake(QStringLiteral("search.test"), a), ProxyPool::Take::Got);
    ASSERT_EQ(pool.tryTake(QStringLiteral("search.test"), b), ProxyPool::Take::Got);
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(b.index, 1);
    // Another host has the same proxies free: one request per proxy per host.
    ASSERT_EQ(pool.tryTake(QStringLiteral("other.test"), d), ProxyPool::Take::Got);
    EXPECT_EQ(d.index, 0);
    pool.giveBack(d, ProxyVerdict::Worked);
    pool.giveBack(a, ProxyVerdict::Blocked); // rests 10 min for search.test only
    ASSERT_EQ(pool.tryTake(QStringLiteral("search.test"), c), ProxyPool::Take::Got);
    EXPECT_EQ(c.index, 2);
    // 0 rests, 1 and 2 are asking: wait for one.
    EXPECT_EQ(pool.tryTake(QStringLiteral("search.test"), d), ProxyPool::Take::Busy);
    ASSERT_EQ(pool.tryTake(QStringLiteral("other.test"), d), ProxyPool::Take::Got);
    EXPECT_EQ(d.index, 1); // the rotation goes on from where it was
    pool.giveBack(d, ProxyVerdict::Worked);
    pool.giveBack(b, ProxyVerdict::NoConnection);
    pool.giveBack(c, ProxyVerdict::Blocked);
    EXPECT_EQ(pool.tryTake(QStringLiteral("search.test"), d), ProxyPool::Take::AllResting);

    t += 10min + 1s; // the first ban's rest is over; the others' too (all first bans)
    ASSERT_EQ(pool.tryTake(QStringLiteral("search.test"), d), ProxyPool::Take::Got);
    EXPECT_EQ(d.index, 0);
    pool.giveBack(d, ProxyVerdict::Blocked); // its second ban that day: 20 min
    t += 11min;
    ProxyPool::Lease e;
    ASSERT_EQ(pool.tryTake(QStringLiteral("search.test"), e), ProxyPool::Take::Got);
    EXPECT_EQ(e.index, 1);
    pool.giveBack(e, ProxyVerdict::Worked);
    ASSERT_EQ(pool.tryTake(QStringLiteral("search.test"), e), ProxyPool::Take::Got);
    EXPECT_EQ(e.index, 2);
    pool.giveBack(e, ProxyVerdict::Worked);
    ASSERT_EQ(pool.tryTake(QStringLiteral("search.test"), e), ProxyPool::Take::Got);
    EXPECT_EQ(e.index, 1) << "0 still rests its 20 minutes";
    pool.giveBack(e, ProxyVerdict::Worked);

    // A new day counts bans from nothing: the next ban rests 10 minutes again.
    t += 10min;
    day = day.addDays(1);
    ASSERT_EQ(pool.tryTake(QStringLiteral("search.test"), e), ProxyPool::Take::Got);
    pool.giveBack(e, ProxyVerdict::Blocked);
    t += 10min + 1s;
    int got0 = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pool.tryTake(QStringLiteral("search.test"), e), ProxyPool::Take::Got);
        got0 += e.index == 0;
        pool.giveBack(e, ProxyVerdict::Worked);
    }
    EXPECT_EQ(got0, 1);
}

// The rests outlive the pool: a later pool (the next run) reading the same file finds a
// banned proxy resting and counts its bans of the day on; a new day counts from nothing; a
// pool of other proxies leaves their rests in the file; the file names no login.
TEST(ProxyPoolRotation, RestsOutliveThePoolAndItsBansCountOnThatDay)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cache/proxy-rests"));
    const QStringList lines{QStringLiteral("10.0.0.1:1:ann:pa55word"), QStringLiteral("socks5://bob:hunter22@10.0.0.2:2")};
    const QStringList hosts{QStringLiteral("search.test")};
    ProxyPool::Clock::time_point t = ProxyPool::Clock::now();
    QDate day(2026, 12, 17);
    auto pool = [&](const QStringList &list) {
        auto p = std::make_unique<ProxyPool>(entries(list), hosts);
        p->now = [&] { return t; };
        p->today = [&] { return day; };
        p->keepRestsIn(file);
        return p;
    };
    auto takes = [](ProxyPool &p) {
        ProxyPool::Lease l;
        if (p.tryTake(QStringLiteral("search.test"), l) != ProxyPool::Take::Got)
            return QString();
        p.giveBack(l, ProxyVerdict::Worked);
        return p.entry(l.index).hostPort;
    };
    auto ban = [](ProxyPool &p, const QString &hostPort) {
        for (int k = 0; k < int(p.size()); ++k) {
            ProxyPool::Lease l;
            ASSERT_EQ(p.tryTake(QStringLiteral("search.test"), l), ProxyPool::Take::Got);
            const bool it = p.entry(l.index).hostPort == hostPort;
            p.giveBack(l, it ? ProxyVerdict::Blocked : ProxyVerdict::Worked);
            if (it)
                return;
        }
        FAIL() << "not taken: " << hostPort.toStdString();
    };

    ban(*pool(lines), QStringLiteral("10.0.0.1:1"));
    {
        // The list in another order: a proxy is known by its host and port.
        auto next = pool({lines[1], lines[0]});
        EXPECT_EQ(takes(*next), "10.0.0.2:2");
        EXPECT_EQ(takes(*next), "10.0.0.2:2") << "the first still rests";
        ban(*next, QStringLiteral("10.0.0.2:2"));
        ProxyPool::Lease l;
        EXPECT_EQ(next->tryTake(QStringLiteral("search.test"), l), ProxyPool::Take::AllResting);
    }
    {
        ProxyPool::Lease l;
        EXPECT_EQ(pool(lines)->tryTake(QStringLiteral("other.test"), l), ProxyPool::Take::Got) << "a rest is for its host";
    }
    t += 10min + 1s;
    {
        auto later = pool(lines);
        EXPECT_FALSE(takes(*later).isEmpty());
        ban(*later, QStringLiteral("10.0.0.1:1")); // its second ban that day: 20 minutes
    }
    t += 11min;
    {
        auto after = pool(lines);
        EXPECT_EQ(takes(*after), "10.0.0.2:2");
        EXPECT_EQ(takes(*after), "10.0.0.2:2") << "the second ban rests twice as long";
    }
    // A pool of another proxy keeps the others' rests in the file when it writes its own.
    t -= 11min;
    ban(*pool({QStringLiteral("10.0.0.3:3")}), QStringLiteral("10.0.0.3:3"));
    {
        auto again = pool(lines);
        EXPECT_EQ(takes(*again), "10.0.0.2:2");
    }

    // The next day, once the rests are over: the bans count from nothing again.
    day = day.addDays(1);
    t += 3h;
    {
        auto tomorrow = pool(lines);
        ban(*tomorrow, QStringLiteral("10.0.0.1:1"));
    }
    t += 10min + 1s;
    {
        auto p = pool(lines);
        QStringList seen{takes(*p), takes(*p)};
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (QStringList{"10.0.0.1:1", "10.0.0.2:2"})) << "ten minutes: a first ban of the day";
    }

    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray text = kept.readAll();
    EXPECT_TRUE(text.contains("10.0.0.1:1\tsearch.test\t")) << text.toStdString();
    EXPECT_FALSE(text.contains("pa55word") || text.contains("hunter22") || text.contains("ann") || text.contains("bob"))
        << text.toStdString();
}

// The fake search page: a count, taking its time; it counts the requests each forwarding
// proxy has under way at once.
struct SearchPage {
    FakeService service;
    std::mutex mutex;
    std::map<std::string, std::pair<int, int>> viaProxy; // now, most at once
    explicit SearchPage(int delayMs = 0)
    {
        service.on("/yandsearch", [this, delayMs](const FakeRequest &r) {
            const std::string via = r.header("X-Proxy").value_or("");
            {
                std::lock_guard lock(mutex);
                auto &[now, most] = viaProxy[via];
                most = std::max(most, ++now);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            {
                std::lock_guard lock(mutex);
                --viaProxy[via].first;
            }
            return FakeResponse::ok("<div>нашлось 5 тыс. ответов</div>", "text/html; charset=utf-8");
        });
    }
    int mostAtOnce(const FakeProxy &p)
    {
        std::lock_guard lock(mutex);
        return viaProxy[std::to_string(p.port())].second;
    }
    QString url() const { return QStringLiteral("http://%1/yandsearch?text=url:a.ru/*").arg(QString::fromStdString(service.host())); }
    QString host() const { return QString::fromStdString(service.host()); }
};

TEST(ProxiedClient, ThroughHttpAndSocks5ProxiesWithLoginsAndDirectForOtherHosts)
{
    SearchPage page;
    FakeProxy http(FakeProxy::Kind::Http, "hu", "hp:1");
    FakeProxy socks(FakeProxy::Kind::Socks5, "su", "sp");
    ProxyPool pool(entries({QString::fromStdString(http.host()) + QStringLiteral(":hu:hp:1"),
                            QStringLiteral("socks5://su:sp@") + QString::fromStdString(socks.host())}),
                   {page.host()});
    HttpClient client;
    client.setProxyPool(&pool);
    EXPECT_TRUE(client.getText(page.url()).contains(QStringLiteral("нашлось")));
    EXPECT_EQ(client.lastProxy(), QString::fromStdString(http.host()));
    EXPECT_TRUE(client.getText(page.url()).contains(QStringLiteral("нашлось")));
    EXPECT_EQ(client.lastProxy(), QString::fromStdString(socks.host()));
    EXPECT_EQ(http.requests, 1);
    EXPECT_EQ(socks.requests, 1);
    EXPECT_EQ(http.authFailures + socks.authFailures, 0);
    // The page sees the request as it would come direct.
    const std::vector<FakeRequest> seen = page.service.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const FakeRequest &r : seen) {
        EXPECT_EQ(r.requestLine, "GET /yandsearch?text=url:a.ru/* HTTP/1.1");
        EXPECT_FALSE(r.header("Proxy-Authorization"));
    }
    EXPECT_TRUE(seen[0].header("X-Proxy")) << "the HTTP proxy forwarded it";
    EXPECT_FALSE(seen[1].header("X-Proxy")) << "the SOCKS5 proxy passed the bytes on";

    // A host the pool does not name goes direct.
    FakeService other;
    other.on("/x", [](const FakeRequest &) { return FakeResponse::ok("direct"); });
    EXPECT_EQ(client.getText(QStringLiteral("http://%1/x").arg(QString::fromStdString(other.host()))), "direct");
    EXPECT_TRUE(client.lastProxy().isEmpty());
    EXPECT_EQ(http.requests + socks.requests, 2);
}

TEST(ProxiedClient, OneRequestPerProxyPerHostAcrossThreads)
{
    SearchPage page(60);
    FakeProxy p1(FakeProxy::Kind::Http);
    FakeProxy p2(FakeProxy::Kind::Http);
    ProxyPool pool(entries({QString::fromStdString(p1.host()), QString::fromStdString(p2.host())}), {page.host()});
    std::atomic<int> read{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w)
        workers.emplace_back([&] {
            HttpClient client;
            client.setProxyPool(&pool);
            for (int k = 0; k < 2; ++k)
                if (client.getText(page.url()).contains(QStringLiteral("нашлось")))
                    ++read;
        });
    for (auto &t : workers)
        t.join();
    EXPECT_EQ(read, 12);
    EXPECT_EQ(page.mostAtOnce(p1), 1);
    EXPECT_EQ(page.mostAtOnce(p2), 1);
    EXPECT_EQ(p1.requests + p2.requests, 12);
    EXPECT_GE(p1.requests, 4);
    EXPECT_GE(p2.requests, 4);
}

// A request waiting for a proxy (the only one asking this host already) gives up as soon
// as its client is cancelled, not when the proxy comes back.
TEST(ProxiedClient, ACancelledRequestWaitingForAProxyGivesUp)
{
    FakeService slow;
    slow.on("/yandsearch", [](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok("<div>нашлось 5 тыс. ответов</div>", "text/html; charset=utf-8");
        r.delay = std::chrono::seconds(20);
        return r;
    });
    FakeProxy proxy(FakeProxy::Kind::Http);
    ProxyPool pool(entries({QString::fromStdString(proxy.host())}), {QString::fromStdString(slow.host())});
    const QString url = QStringLiteral("http://%1/yandsearch?text=a").arg(QString::fromStdString(slow.host()));
    HttpClient holding;
    HttpClient waiting;
    holding.setProxyPool(&pool);
    waiting.setProxyPool(&pool);
    std::thread first([&] { EXPECT_THROW(holding.getText(url), HttpError); });
    while (proxy.requests.load() == 0)
        std::this_thread::sleep_for(10ms);
    std::atomic<bool> gaveUp{false};
    std::thread second([&] {
        EXPECT_THROW(waiting.getText(url), HttpError);
        gaveUp = true;
    });
    std::this_thread::sleep_for(200ms); // in the wait for the proxy by now
    waiting.cancel();
    for (int i = 0; i < 200 && !gaveUp; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gaveUp) << "still waiting for the proxy 2 s after its cancel";
    EXPECT_EQ(proxy.requests.load(), 1);
    holding.cancel();
    first.join();
    second.join();
}

TEST(ProxiedClient, ACaptchaRestsTheProxyTheNextTakesOverThenAllRest)
{
    SearchPage page;
    FakeProxy blocked(FakeProxy::Kind::Http);
    FakeProxy good(FakeProxy::Kind::Http);
    blocked.captcha = true;
    ProxyPool pool(entries({QString::fromStdString(blocked.host()), QString::fromStdString(good.host())}),
                   {page.host()});
    ServiceHosts hosts = ServiceHosts::builtIn();
    hosts.yandexSearch = page.host();
    const Source &yandexPages = sources()[2];
    HttpClient client;
    client.setProxyPool(&pool);

    const FigureOutcome first = yandexPages.obtain(QStringLiteral("http://a.ru/"), client, hosts);
    EXPECT_EQ(first.failure, Failure::AccessLimited);
    EXPECT_EQ(client.lastProxy(), QString::fromStdString(blocked.host()));
    for (int i = 0; i < 3; ++i) {
        const FigureOutcome o = yandexPages.obtain(QStringLiteral("http://a.ru/"), client, hosts);
        EXPECT_EQ(o.figure, "5000") << i;
        EXPECT_EQ(client.lastProxy(), QString::fromStdString(good.host()));
    }
    EXPECT_EQ(blocked.requests, 1) << "the blocked proxy rests";

    good.captcha = true;
    EXPECT_EQ(yandexPages.obtain(QStringLiteral("http://a.ru/"), client, hosts).failure, Failure::AccessLimited);
    const FigureOutcome resting = yandexPages.obtain(QStringLiteral("http://a.ru/"), client, hosts);
    EXPECT_EQ(resting.failure, Failure::AccessLimited);
    EXPECT_EQ(reasonText(resting.failure, resting.detail), "доступ ограничен — все прокси на отдыхе");
    EXPECT_TRUE(client.lastProxy().isEmpty());
    EXPECT_EQ(good.requests, 4);
    EXPECT_EQ(page.service.requestCount(), 3u);
}

TEST(ProxyCheck, WorksCaptchaRefusedNoConnection)
{
    SearchPage page;
    FakeProxy works(FakeProxy::Kind::Http);
    FakeProxy captcha(FakeProxy::Kind::Socks5);
    captcha.captcha = true;
    FakeProxy locked(FakeProxy::Kind::Http, "u", "right");
    korvalis::testing::RefusingPort closed;
    const std::vector<ProxyEntry> list =
        entries({QString::fromStdString(works.host()), QStringLiteral("socks5://") + QString::fromStdString(captcha.host()),
                 QString::fromStdString(locked.host()) + QStringLiteral(":u:wrongpass"),
                 QString::fromStdString(closed.host())});
    ASSERT_EQ(list.size(), 4u);
    using V = ProxyCheckResult::Verdict;
    const V want[] = {V::Works, V::Captcha, V::Refused, V::NoConnection};
    for (size_t i = 0; i < list.size(); ++i) {
        const ProxyCheckResult r = checkProxy(list[i], page.url(), 5s);
        EXPECT_EQ(r.verdict, want[i]) << i << " " << r.detail.toStdString();
        EXPECT_FALSE(r.detail.contains(QStringLiteral("wrongpass")));
        EXPECT_GE(r.took.count(), 0);
    }
    EXPECT_EQ(proxyVerdictText(V::Captcha), "капча");
    EXPECT_EQ(locked.authFailures, 1);
}

} // namespace

namespace {

// The proxies' logins and passwords are secrets like the sources' keys: once the list is
// read from the keyring or the credentials, no core dump is written. In a child process,
// since a limit once lowered stays so.
TEST(ProxySecrets, ReadingTheListTurnsCoreDumpsOff)
{
    const auto coreLimitInChild = [](const std::function<void()> &read) {
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit some{RLIM_INFINITY, RLIM_INFINITY};
            rlimit now{};
            if (::setrlimit(RLIMIT_CORE, &some) != 0 && (::getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_max == 0))
                ::_exit(2); // dumps already off here: nothing to tell
            read();
            ::getrlimit(RLIMIT_CORE, &now);
            ::_exit(now.rlim_max == 0 && now.rlim_cur == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    korvalis::testing::FakeKeyring empty;
    const int untouched = coreLimitInChild([&] { proxyListText(empty); });
    if (untouched == 2)
        GTEST_SKIP() << "core dumps are off for this process already";
    EXPECT_EQ(untouched, 1) << "nothing read, nothing changed";

    korvalis::testing::FakeKeyring keyring;
    keyring.keys.insert(kProxiesSecret, QStringLiteral("http://user:secret@127.0.0.1:3128"));
    EXPECT_EQ(coreLimitInChild([&] { proxyListText(keyring); }), 0);

    EXPECT_EQ(coreLimitInChild([&] {
                  korvalis::testing::FakeKeyring into;
                  QTemporaryDir home;
                  QSettings settings(QDir(home.path()).filePath(QStringLiteral("k.conf")), QSettings::IniFormat);
                  QString error;
                  saveProxyList(QStringLiteral("127.0.0.1:3128:user:secret"), into, settings, &error);
              }),
              0);

    QTemporaryDir credentials;
    QFile file(QDir(credentials.path()).filePath(kProxiesSecret));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.1:3128:user:secret\n");
    file.close();
    EXPECT_EQ(coreLimitInChild([&] {
                  qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(credentials.path()));
                  korvalis::testing::FakeKeyring none;
                  QSettings settings(QDir(credentials.path()).filePath(QStringLiteral("k.conf")), QSettings::IniFormat);
                  storedProxies(settings, none);
              }),
              0);
}

} // namespace
