// The two page counts of many sites through the page road: ten proxies (written for the
// tests, on 127.0.0.1) in front of search pages that answer after 100 ms, with requests at
// once, against the same pages asked one by one with no proxy. The other four services
// answer at once from a fake of their own. A headless run host, no data file: what is
// measured is the asking. Run by hand.
//
//   bench_proxies [SITES [BASELINE_SITES]]   default: 1000 sites through the proxies,
//                                            200 one by one (its time per site is even)
#include "collect/CollectionRun.h"
#include "collect/HttpClient.h"
#include "collect/ProxyPool.h"
#include "tests/app/FakeServices.h"
#include "tests/support/FakeProxy.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace korvalis;
using namespace korvalis::collect;
using namespace korvalis::testing;

namespace {

class BenchHost : public RunHost {
public:
    BenchHost(int sites, ServiceHosts hosts, bool atOnce, ProxyPool *pool)
        : m_sites(sites), m_hosts(std::move(hosts)), m_atOnce(atOnce), m_pool(pool)
    {
    }
    int itemCount() const override { return m_sites; }
    QString itemCaption(int i) const override { return QStringLiteral("http://site%1.ru/").arg(i + 1); }
    void setItemFigure(int, int subItem, const QString &figure) override
    {
        if ((subItem == 2 || subItem == 3) && !figure.isEmpty() && figure != QLatin1String("?"))
            ++pagesRead;
    }
    void setStatusText(int, const QString &) override {}
    void enterRunningState() override {}
    void leaveRunningState() override {}
    void setBusyCursor() override {}
    void restoreCursor() override {}
    void startProgress(int) override {}
    void stepProgress() override {}
    void hideProgress() override {}
    bool stopRequested() const override { return false; }
    void clearStopRequest() override {}
    int pauseSeconds() const override { return 0; }
    void sleepMs(int) override {}
    bool concurrentRequests() const override { return m_atOnce; }
    void pump() override {}
    qint64 lookupSiteId(const QString &) override { return 1; }
    void storeRow(qint64, const QStringList &) override {}
    void setPickerToToday() override {}
    void showMessage(const QString &) override {}
    std::unique_ptr<HttpClient> newClient() override { return std::make_unique<HttpClient>(); }
    ServiceHosts hosts() const override { return m_hosts; }
    ProxyPool *proxyPool() override { return m_pool; }

    int pagesRead = 0;

private:
    int m_sites;
    ServiceHosts m_hosts;
    bool m_atOnce;
    ProxyPool *m_pool;
};

FakeService::Options busy(const char *address)
{
    FakeService::Options o;
    o.lifetime = std::chrono::minutes(30);
    o.maxConnections = 1'000'000;
    o.address = address;
    return o;
}

// The search pages of both engines, on hosts of their own, each answer after 100 ms.
void delayed(FakeService &fake)
{
    answerAllSix(fake, [](const FakeRequest &r) {
        if (r.path == "/yandsearch" || r.path == "/search")
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
}

double run(int sites, const ServiceHosts &hosts, bool atOnce, ProxyPool *pool, int *read)
{
    BenchHost host(sites, hosts, atOnce, pool);
    QElapsedTimer t;
    t.start();
    runCollection(host);
    *read = host.pagesRead;
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int sites = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int baselineSites = argc > 2 ? std::atoi(argv[2]) : 200;
    FakeService yandex(busy("127.0.0.2"));
    FakeService google(busy("127.0.0.3"));
    FakeService others(busy("127.0.0.4"));
    delayed(yandex);
    delayed(google);
    answerAllSix(others);
    const QString o = QString::fromStdString(others.host());
    const ServiceHosts hosts{o, o, QString::fromStdString(yandex.host()), QString::fromStdString(google.host()), o, o};

    std::vector<std::unique_ptr<FakeProxy>> proxies;
    QStringList lines;
    for (int k = 0; k < 10; ++k) {
        proxies.push_back(std::make_unique<FakeProxy>(FakeProxy::Kind::Http));
        lines << QString::fromStdString(proxies.back()->host());
    }
    ProxyPool pool(parseProxyList(lines.join(QLatin1Char('\n'))).entries, {hosts.yandexSearch, hosts.googleSearch});

    int readProxied = 0;
    int readPlain = 0;
    const double proxied = run(sites, hosts, true, &pool, &readProxied);
    const double plain = run(baselineSites, hosts, false, nullptr, &readPlain);
    const double perSiteProxied = proxied / sites;
    const double perSitePlain = plain / baselineSites;
    std::printf("10 proxies, at once:     %d sites in %.1f s (%.1f ms a site), page counts read: %d of %d\n", sites,
                proxied, perSiteProxied * 1000, readProxied, 2 * sites);
    std::printf("no proxy, one by one:    %d sites in %.1f s (%.1f ms a site), page counts read: %d of %d\n",
                baselineSites, plain, perSitePlain * 1000, readPlain, 2 * baselineSites);
    std::printf("%d sites one by one: %.1f s (at %.1f ms a site); through the proxies %.1f x faster (goal >= 8 x)\n",
                sites, perSitePlain * sites, perSitePlain * 1000, perSitePlain / perSiteProxied);
    return 0;
}
