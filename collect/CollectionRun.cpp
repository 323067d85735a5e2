#include "collect/CollectionRun.h"

#include "collect/HttpClient.h"
#include "collect/ProxyPool.h"
#include "collect/RetryPolicy.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace korvalis::collect {

QString siteStatusText(const QString &url, int number, int count)
{
    // Joined, not substituted: a URL may hold "%1" or "%3A" of its own.
    return QStringLiteral("Сбор данных для ") + url + QStringLiteral(" (сайт ") + QString::number(number)
        + QStringLiteral(" из ") + QString::number(count) + QLatin1Char(')');
}

void RunTally::add(int figure, const FigureOutcome &o)
{
    Figure &f = figures.at(figure);
    ++f.asked;
    if (o.failed())
        ++f.failures[o.failure];
    else
        ++f.read;
}

void RunTally::addOptional(int figure, const QString &caption, const FigureOutcome &o)
{
    if (optional.size() <= size_t(figure)) {
        optional.resize(size_t(figure) + 1);
        while (optionalCaptions.size() <= figure)
            optionalCaptions << QString();
    }
    optionalCaptions[figure] = caption;
    Figure &f = optional[size_t(figure)];
    ++f.asked;
    if (!o.failed())
        ++f.read;
    else if (o.failure != Failure::NotListed && o.failure != Failure::NotInWebmaster)
        ++f.failures[o.failure];
}

namespace {
// The six and the optional figures, each with its caption.
template <class Each> void eachFigure(const RunTally &t, Each &&each)
{
    const std::array<QString, 6> &captions = figureCaptions();
    for (std::size_t i = 0; i < t.figures.size(); ++i)
        each(captions[i], t.figures[i]);
    for (std::size_t i = 0; i < t.optional.size(); ++i)
        each(t.optionalCaptions.value(qsizetype(i)), t.optional[i]);
}

int failuresOf(const RunTally::Figure &f)
{
    int n = 0;
    for (const auto &[failure, count] : f.failures)
        n += count;
    return n;
}
} // namespace

bool RunTally::nothingRead() const
{
    int asked = 0;
    bool read = false;
    eachFigure(*this, [&](const QString &, const Figure &f) {
        read = read || f.read > 0;
        asked += f.asked;
    });
    return !read && asked > 0;
}

bool RunTally::someSourceReadNothing() const
{
    bool found = false;
    eachFigure(*this, [&](const QString &, const Figure &f) { found = found || (f.read == 0 && failuresOf(f) > 0); });
    return found && !nothingRead();
}

int RunTally::readCount() const
{
    int n = 0;
    eachFigure(*this, [&](const QString &, const Figure &f) { n += f.read; });
    return n;
}

int RunTally::failedCount() const
{
    int n = 0;
    eachFigure(*this, [&](const QString &, const Figure &f) { n += failuresOf(f); });
    return n;
}

QStringList RunTally::failureLines() const
{
    QStringList lines;
    eachFigure(*this, [&](const QString &caption, const Figure &f) {
        if (f.failures.empty())
            return;
        QStringList reasons;
        for (const auto &[failure, count] : f.failures)
            reasons << failureText(failure) + QStringLiteral(": ") + QString::number(count);
        lines << caption + QStringLiteral(": получено ") + QString::number(f.read) + QStringLiteral(" из ")
                + QString::number(f.asked) + QStringLiteral(" (") + reasons.join(QStringLiteral(", ")) + QLatin1Char(')');
    });
    return lines;
}

QString RunTally::reasonsSummary() const
{
    std::map<Failure, int> all;
    eachFigure(*this, [&](const QString &, const Figure &f) {
        for (const auto &[failure, count] : f.failures)
            all[failure] += count;
    });
    std::vector<std::pair<Failure, int>> sorted(all.begin(), all.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    QStringList parts;
    for (const auto &[failure, count] : sorted)
        parts << failureText(failure) + QStringLiteral(": ") + QString::number(count);
    return parts.join(QStringLiteral(", "));
}

RunTally::Result RunTally::result() const
{
    if (nothingRead())
        return Result::NothingRead;
    return failedCount() > 0 ? Result::SomeFailed : Result::AllRead;
}

QString RunTally::endMessage() const
{
    switch (result()) {
    case Result::AllRead:
        break;
    case Result::SomeFailed:
        return QStringLiteral("Информация получена не полностью: получено показателей: %1, не получено: %2.")
            .arg(readCount())
            .arg(failedCount());
    case Result::NothingRead:
        return kMsgNothingRead + reasonsSummary() + QLatin1Char('.');
    }
    return kMsgDone;
}

QString RunTally::endStatus() const
{
    switch (result()) {
    case Result::AllRead:
        break;
    case Result::SomeFailed:
        return kStatusDone + QStringLiteral(": получено %1 из %2").arg(readCount()).arg(readCount() + failedCount());
    case Result::NothingRead:
        return kStatusDone + QStringLiteral(": ничего не получено");
    }
    return kStatusDone;
}

QStringList RunTally::skippedLines() const
{
    QStringList lines;
    const std::array<QString, 6> &captions = figureCaptions();
    for (const auto &[figure, site] : skipped)
        lines << captions.at(size_t(figure)) + QStringLiteral(": ") + failureText(Failure::Skipped)
                + QStringLiteral(" (после сайта %1)").arg(site);
    return lines;
}

std::unique_ptr<HttpClient> RunHost::newWorkerClient()
{
    return std::make_unique<HttpClient>();
}

namespace {
constexpr int kStepsPerSite = 7;

void endRun(RunHost &host)
{
    host.setStatusText(1, QString());
    host.leaveRunningState();
    host.hideProgress();
    host.restoreCursor();
}

// A site's requests asked at once: one worker thread per host, each asking its sources in
// the order of the metric set, one request at a time. The outcomes come back to the
// calling thread, which hands them to the host as they arrive and keeps its window alive
// meanwhile.
class SiteAtOnce {
public:
    using Ask = std::function<FigureOutcome(const Source &, HttpClient &)>;

    SiteAtOnce(RunHost &host, const std::function<QString(int)> &hostOf, const std::vector<const Source *> &asked,
               Ask ask)
        : m_ask(std::move(ask))
    {
        // Group by host as the request names it; letter case aside.
        std::vector<QString> keys;
        for (const Source *source : asked) {
            const QString key = hostOf(source->subItem).toLower();
            auto at = std::find(keys.begin(), keys.end(), key);
            if (at == keys.end()) {
                keys.push_back(key);
                m_groups.emplace_back();
                m_groups.back().client = host.newWorkerClient();
                at = keys.end() - 1;
            }
            m_groups[size_t(at - keys.begin())].sources.push_back(source);
        }
        m_pending = int(asked.size());
    }

    // Left before every answer came (a worker failed, the run was given up): the requests
    // still waiting are cancelled rather than waited for, up to their time-outs each.
    ~SiteAtOnce()
    {
        m_abandon = true;
        for (Group &g : m_groups)
            g.client->cancel();
        for (Group &g : m_groups)
            if (g.thread.joinable())
                g.thread.join();
    }

    void start()
    {
        for (Group &g : m_groups)
            g.thread = std::thread([this, &g] { work(g); });
    }

    // Waits up to `ms` for outcomes; those that came, in the order they came.
    std::vector<std::pair<const Source *, FigureOutcome>> take(int ms)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_done.empty() || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        std::vector<std::pair<const Source *, FigureOutcome>> out;
        out.swap(m_done);
        m_pending -= int(out.size());
        return out;
    }

    int pending() const
    {
        std::lock_guard lock(m_mutex);
        return m_pending;
    }

    // The sources still asked or waiting their turn, in the order of the metric set.
    std::vector<const Source *> waiting() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<const Source *> out;
        for (const Group &g : m_groups)
            for (size_t k = g.next; k < g.sources.size(); ++k)
                out.push_back(g.sources[k]);
        std::sort(out.begin(), out.end(), [](const Source *a, const Source *b) { return a->subItem < b->subItem; });
        return out;
    }

private:
    struct Group {
        std::vector<const Source *> sources;
        std::unique_ptr<HttpClient> client;
        size_t next = 0; // the first source not answered yet
        std::thread thread;
    };

    void work(Group &g)
    {
        try {
            for (const Source *source : g.sources) {
                if (m_abandon)
                    return;
                FigureOutcome outcome = m_ask(*source, *g.client);
                std::lock_guard lock(m_mutex);
                m_done.emplace_back(source, std::move(outcome));
                ++g.next;
                m_ready.notify_one();
            }
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_failure)
                m_failure = std::current_exception();
            m_ready.notify_one();
        }
    }

    Ask m_ask;
    std::deque<Group> m_groups;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<std::pair<const Source *, FigureOutcome>> m_done;
    std::exception_ptr m_failure;
    std::atomic<bool> m_abandon{false};
    int m_pending = 0;
};

// With proxies and requests at once: the proxied sources of the sites ahead are asked on
// as many threads as the proxies can carry (one request per proxy per host, which the pool
// keeps), a few sites ahead of the one being stored. Their outcomes wait here until the
// run comes to their site.
class ProxiedAhead {
public:
    using Ask = std::function<FigureOutcome(const Source &, const QString &, HttpClient &)>;

    // `asks`: each site's figures asked (bit k: figure k); the others are not asked ahead.
    ProxiedAhead(RunHost &host, QStringList urls, std::vector<int> asks, std::vector<const Source *> proxied, int threads,
                 Ask ask)
        : m_urls(std::move(urls)), m_asks(std::move(asks)), m_proxied(std::move(proxied)), m_ask(std::move(ask))
        , m_ahead(std::max(2, threads))
    {
        for (int t = 0; t < threads; ++t)
            m_clients.push_back(host.newWorkerClient());
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([this, t] { work(*m_clients[size_t(t)]); });
    }
    // Left at the run's end, a stop, a close or a failure: the requests still under way (for
    // sites ahead that will not be stored) are cancelled rather than waited for.
    ~ProxiedAhead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_abandon = true;
        }
        m_changed.notify_all();
        for (const std::unique_ptr<HttpClient> &c : m_clients)
            c->cancel();
        for (std::thread &t : m_threads)
            t.join();
    }
    bool asks(int subItem) const
    {
        return std::any_of(m_proxied.begin(), m_proxied.end(), [subItem](const Source *s) { return s->subItem == subItem; });
    }
    // The run is at this site: the workers may go up to a few sites past it.
    void reached(int site)
    {
        {
            std::lock_guard lock(m_mutex);
            m_site = site;
        }
        m_changed.notify_all();
    }
    // The outcome of the site's source, once asked; waits up to `ms`.
    std::optional<FigureOutcome> take(int site, int subItem, int ms)
    {
        std::unique_lock lock(m_mutex);
        const auto key = std::make_pair(site, subItem);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_done.count(key) > 0 || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        const auto found = m_done.find(key);
        if (found == m_done.end())
            return std::nullopt;
        FigureOutcome o = std::move(found->second);
        m_done.erase(found);
        return o;
    }

private:
    void work(HttpClient &client)
    {
        try {
            for (;;) {
                std::pair<int, const Source *> item;
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [&] {
                        return m_abandon || m_next >= size_t(m_urls.size()) * m_proxied.size()
                            || int(m_next / m_proxied.size()) <= m_site + m_ahead;
                    });
                    if (m_abandon || m_next >= size_t(m_urls.size()) * m_proxied.size())
                        return;
                    item = {int(m_next / m_proxied.size()), m_proxied[m_next % m_proxied.size()]};
                    ++m_next;
                }
                if (!((m_asks[size_t(item.first)] >> item.second->subItem) & 1))
                    continue;
                FigureOutcome o = m_ask(*item.second, m_urls[item.first], client);
                {
                    std::lock_guard lock(m_mutex);
                    m_done.emplace(std::make_pair(item.first, item.second->subItem), std::move(o));
                }
                m_changed.notify_all();
            }
        } catch (...) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_failure)
                    m_failure = std::current_exception();
            }
            m_changed.notify_all();
        }
    }

    QStringList m_urls;
    std::vector<int> m_asks;
    std::vector<const Source *> m_proxied;
    Ask m_ask;
    int m_ahead;
    std::vector<std::unique_ptr<HttpClient>> m_clients;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::pair<int, int>, FigureOutcome> m_done;
    size_t m_next = 0;
    int m_site = 0;
    bool m_abandon = false;
    std::exception_ptr m_failure;
};

QString waitingText(const std::vector<const Source *> &waiting)
{
    QStringList steps;
    for (const Source *source : waiting)
        steps << source->stepText;
    return steps.join(QStringLiteral(", "));
}

std::future<OptionalOutcomes> askOptional(OptionalRun &optional, const QString &url)
{
    return std::async(std::launch::async, [&optional, url] { return optional.ask(url); });
}

// The lists brought up to date and the batch asked on a thread of their own, while the
// window goes on (a list of 80 MB takes a while). The downloads' progress is handed to the
// host's callback here, on the calling thread: each list's latest figures, in order.
void prepareOptional(RunHost &host, OptionalRun &optional, const QStringList &urls)
{
    struct Update {
        const OptionalSource *source;
        qint64 got;
        qint64 total;
    };
    std::mutex mutex;
    std::vector<Update> pending;
    auto tell = std::move(optional.listProgress);
    if (tell)
        optional.listProgress = [&](const OptionalSource &source, qint64 got, qint64 total) {
            std::lock_guard lock(mutex);
            if (!pending.empty() && pending.back().source == &source)
                pending.back() = {&source, got, total};
            else
                pending.push_back({&source, got, total});
        };
    struct Restore {
        OptionalRun &run;
        std::function<void(const OptionalSource &, qint64, qint64)> &tell;
        ~Restore() { run.listProgress = std::move(tell); }
    } restore{optional, tell};
    std::future<void> prepared = std::async(std::launch::async, [&optional, &urls] { optional.prepare(urls); });
    auto passOn = [&] {
        std::vector<Update> updates;
        {
            std::lock_guard lock(mutex);
            updates.swap(pending);
        }
        for (const Update &u : updates)
            tell(*u.source, u.got, u.total);
    };
    while (prepared.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        passOn();
        host.pump();
        // A list of 80 MB takes minutes on a slow line: a stop is not left waiting for it.
        if (host.stopRequested())
            optional.requestStop();
    }
    passOn();
    prepared.get();
}

// Figures an earlier run of today read, put back where this run failed: the six and the
// optional sources' alike. Asked of the file only when something failed.
void keepReadToday(RunHost &host, int index, qint64 siteId, QStringList &figures, SiteOutcomes &outcomes,
                   OptionalOutcomes &optional)
{
    const bool sixFailed = std::any_of(outcomes.begin(), outcomes.end(), [](const FigureOutcome &o) { return o.failed(); });
    if (sixFailed) {
        const std::array<std::optional<QString>, 6> read = host.figuresReadToday(siteId);
        for (size_t k = 0; k < outcomes.size(); ++k) {
            if (!outcomes[k].failed() || !read[k])
                continue;
            figures[qsizetype(k)] = *read[k];
            outcomes[k] = FigureOutcome{*read[k], Failure::None, QString()};
            host.setItemFigure(index, int(k), *read[k]);
            host.figureObtained(index, int(k), outcomes[k]);
        }
    }
    const bool optionalFailed =
        std::any_of(optional.begin(), optional.end(), [](const OptionalOutcome &o) { return o.outcome.failed(); });
    if (!optionalFailed)
        return;
    const QHash<QString, QString> read = host.optionalReadToday(siteId);
    for (size_t k = 0; k < optional.size(); ++k) {
        OptionalOutcome &o = optional[k];
        const auto kept = read.constFind(o.key);
        if (!o.outcome.failed() || kept == read.constEnd())
            continue;
        o.outcome = FigureOutcome{*kept, Failure::None, QString()};
        host.setItemFigure(index, 6 + int(k), *kept);
        host.figureObtained(index, 6 + int(k), o.outcome);
    }
}
} // namespace

RunOutcome runCollection(RunHost &host, RunTally *tally)
{
    RunTally ownTally;
    RunTally &counts = tally ? *tally : ownTally;
    const std::array<bool, 6> turnedOn = host.sixOn();
    if (std::none_of(turnedOn.begin(), turnedOn.end(), [](bool on) { return on; }) && !host.optionalRun()) {
        host.showMessage(kMsgNothingAsked);
        return RunOutcome::NothingAsked;
    }
    host.enterRunningState();
    host.setBusyCursor();
    host.pump();
    host.startProgress(kStepsPerSite * host.itemCount());
    host.pump();

    const int n = host.itemCount();
    const ServiceHosts hosts = host.hosts();
    bool stopped = false;
    std::unique_ptr<HttpClient> client;
    const bool skipBlocked = host.skipBlockedServices();
    const bool atOnce = host.concurrentRequests();
    const bool keepRead = host.keepReadFigures();
    std::map<int, int> limitedInARow; // by figure
    std::map<int, bool> leftOut;      // by figure
    OptionalRun *const optional = host.optionalRun();
    PageRoads *const roads = host.pageRoads();
    // A page count by a road asks the road's service; the rest ask their page.
    auto hostOf = [&hosts, roads](int subItem) {
        return roads && roads->routes(subItem) ? roads->host(subItem) : sourceHost(subItem, hosts);
    };
    ProxyPool *const proxies = host.proxyPool();
    auto obtain = [&hosts, roads, proxies](const Source &source, const QString &url, HttpClient &c) {
        if (roads && roads->routes(source.subItem))
            return roads->ask(source.subItem, url, [&c] { return c.cancelled(); });
        c.setProxyPool(proxies);
        FigureOutcome o = source.obtain(url, c, hosts);
        // A failure through a proxy names it (host and port only).
        if (o.failed() && !c.lastProxy().isEmpty() && !o.detail.contains(kAllProxiesResting))
            o.detail += (o.detail.isEmpty() ? QStringLiteral("прокси ") : QStringLiteral(", прокси ")) + c.lastProxy();
        return o;
    };
    // With proxies and requests at once, the proxied sources run ahead of the sites.
    std::unique_ptr<ProxiedAhead> ahead;
    if (proxies && atOnce && !proxies->empty()) {
        std::vector<const Source *> proxied;
        QStringList proxiedHostKeys;
        for (const Source &source : sources()) {
            if (!turnedOn[size_t(source.subItem)] || (roads && roads->routes(source.subItem)))
                continue;
            const QString key = hostOf(source.subItem).toLower();
            if (proxies->routes(key)) {
                proxied.push_back(&source);
                if (!proxiedHostKeys.contains(key))
                    proxiedHostKeys << key;
            }
        }
        if (!proxied.empty()) {
            QStringList urls;
            std::vector<int> asks;
            for (int i = 0; i < n; ++i) {
                urls << host.itemCaption(i);
                asks.push_back(host.figuresToAsk(i));
            }
            const int threads = int(std::min<qsizetype>(64, qsizetype(proxies->size()) * proxiedHostKeys.size()));
            ahead = std::make_unique<ProxiedAhead>(host, urls, std::move(asks), proxied, threads, obtain);
        }
    }
    try {
        if (optional) {
            QStringList urls;
            for (int i = 0; i < n; ++i)
                urls << host.itemCaption(i);
            prepareOptional(host, *optional, urls);
            if (optional->stopRequested()) {
                host.setStatusText(0, kStatusStopped);
                stopped = true;
            }
        }
        int taken = 0; // the sites collected so far: a pause goes before each but the first
        for (int i = 0; i < n && !stopped; ++i) {
            if (i < host.itemCount() && !host.takesItem(i)) {
                for (int step = 0; step < kStepsPerSite; ++step)
                    host.stepProgress();
                host.pump();
                continue;
            }
            // Nothing of this site to ask (a run that asks again, its day over): passed over.
            const int ask = i < host.itemCount() ? host.figuresToAsk(i) : kEverySix;
            if (ask == 0)
                continue;
            if (taken++ > 0) {
                const int pause = host.pauseSeconds();
                if (pause > 0)
                    host.sleepMs(pause * 1000);
                if (host.pauseInterrupted()) {
                    host.setStatusText(0, kStatusStopped);
                    stopped = true;
                    break;
                }
            }
            if (!atOnce)
                client = host.newClient();
            // Refills are held back during a run, so the list keeps its items; this only
            // guards against reading past its end.
            if (i >= host.itemCount())
                break;
            const QString url = host.itemCaption(i);
            host.siteBegins(i, url);
            host.setStatusText(0, siteStatusText(url, i + 1, host.itemCount()));
            host.pump();

            const qint64 siteId = host.lookupSiteId(url);
            // A run that asks again keeps what it does not ask as stored; a site whose day
            // went meanwhile has nothing to keep.
            std::optional<StoredDay> stored;
            if (ask != kEverySix && !(stored = host.storedToday(siteId)))
                continue;
            auto asks = [ask](const Source &source) { return ((ask >> source.subItem) & 1) != 0; };

            QStringList figures;
            for (size_t k = 0; k < sources().size(); ++k)
                figures << QString();
            SiteOutcomes outcomes;
            // Hands one figure to the host; the skip count goes by the figure's own
            // sequence of sites, so the order in which figures arrive does not matter.
            auto record = [&](const Source &source, FigureOutcome outcome, bool skip) {
                if (skipBlocked && !skip) {
                    int &inARow = limitedInARow[source.subItem];
                    inARow = outcome.failure == Failure::AccessLimited ? inARow + 1 : 0;
                    if (inARow >= kBlockedInARow) {
                        leftOut[source.subItem] = true;
                        counts.skipped.emplace_back(source.subItem, i + 1);
                    }
                }
                host.setItemFigure(i, source.subItem, outcome.figure);
                host.figureObtained(i, source.subItem, outcome);
                if (outcome.failure != Failure::NotAsked)
                    counts.add(source.subItem, outcome);
                figures[source.subItem] = outcome.figure;
                outcomes[size_t(source.subItem)] = std::move(outcome);
                host.stepProgress();
                host.pump();
            };
            // A figure not asked: as stored, neither counted nor asked again.
            auto keep = [&](const Source &source) {
                const int k = source.subItem;
                host.setItemFigure(i, k, stored->figures.value(k));
                host.figureObtained(i, k, stored->outcomes[size_t(k)]);
                figures[k] = stored->figures.value(k);
                outcomes[size_t(k)] = stored->outcomes[size_t(k)];
                host.stepProgress();
            };

            // The optional sources' hosts are none of the six's: at once, they are asked
            // beside them.
            std::future<OptionalOutcomes> optionalAsked;
            // Left by a failure while they are asked beside the six: the optional sources'
            // requests are given up, not waited for (the future waits for them as it goes).
            struct GiveUpOptional {
                OptionalRun *optional;
                std::future<OptionalOutcomes> &asked;
                const int failures = std::uncaught_exceptions();
                ~GiveUpOptional()
                {
                    if (optional && asked.valid() && std::uncaught_exceptions() > failures)
                        optional->requestStop();
                }
            } giveUp{optional, optionalAsked};
            if (optional && atOnce && !stored)
                optionalAsked = askOptional(*optional, url);
            if (atOnce) {
                if (ahead)
                    ahead->reached(i);
                std::vector<const Source *> asked;
                std::vector<const Source *> askedAhead;
                for (const Source &source : sources()) {
                    if (!asks(source))
                        keep(source);
                    else if (!turnedOn[size_t(source.subItem)])
                        record(source, notAskedOutcome(), true);
                    else if (ahead && ahead->asks(source.subItem))
                        askedAhead.push_back(&source);
                    else if (leftOut[source.subItem])
                        record(source, skippedOutcome(source.subItem), true);
                    else
                        asked.push_back(&source);
                }
                SiteAtOnce site(host, hostOf, asked, [&url, &obtain](const Source &source, HttpClient &c) {
                    return obtain(source, url, c);
                });
                site.start();
                QString shown;
                while (site.pending() > 0) {
                    const QString text = waitingText(site.waiting());
                    if (text != shown) {
                        host.setStatusText(1, text);
                        shown = text;
                    }
                    for (auto &[source, outcome] : site.take(50))
                        record(*source, std::move(outcome), false);
                    host.pump();
                }
                for (const Source *source : askedAhead) {
                    std::optional<FigureOutcome> outcome;
                    while (!(outcome = ahead->take(i, source->subItem, 50)))
                        host.pump();
                    // Asked ahead already; a service left out since is still left out.
                    if (leftOut[source->subItem])
                        record(*source, skippedOutcome(source->subItem), true);
                    else
                        record(*source, std::move(*outcome), false);
                }
            } else {
                for (const Source &source : sources()) {
                    if (!asks(source)) {
                        keep(source);
                        continue;
                    }
                    if (!turnedOn[size_t(source.subItem)]) {
                        record(source, notAskedOutcome(), true);
                        continue;
                    }
                    host.setStatusText(1, source.stepText);
                    host.pump();
                    const bool skip = leftOut[source.subItem];
                    record(source, skip ? skippedOutcome(source.subItem) : obtain(source, url, *client), skip);
                }
                client.reset();
            }
            host.pump();

            OptionalOutcomes optionalOutcomes;
            if (stored) {
                optionalOutcomes = stored->optional;
            } else if (optional) {
                // On a thread of its own, so that the window goes on meanwhile; at once, it
                // was asked beside the six.
                if (!optionalAsked.valid())
                    optionalAsked = askOptional(*optional, url);
                while (optionalAsked.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
                    host.pump();
                optionalOutcomes = optionalAsked.get();
                // The Search API's page count is asked once: by the road, when Yandex's
                // goes by it, and its own column shows the same figure.
                if (roads && roads->road(2) == Road::SearchApi && turnedOn[2])
                    for (OptionalOutcome &o : optionalOutcomes)
                        if (o.key == QLatin1String("searchapi_pages"))
                            o.outcome = outcomes[2];
                for (std::size_t k = 0; k < optionalOutcomes.size(); ++k) {
                    FigureOutcome &o = optionalOutcomes[k].outcome;
                    // The file keeps a failed optional figure empty: the item shows it so.
                    if (o.failed())
                        o.figure.clear();
                    const auto &shown = optional->figures();
                    counts.addOptional(int(k), k < shown.size() ? shown[k]->caption : optionalOutcomes[k].key, o);
                    host.setItemFigure(i, 6 + int(k), optionalOutcomes[k].outcome.figure);
                    host.figureObtained(i, 6 + int(k), optionalOutcomes[k].outcome);
                }
                host.pump();
            }

            if (keepRead)
                keepReadToday(host, i, siteId, figures, outcomes, optionalOutcomes);
            // A figure asked that failed and may pass gets its next ask, counted on from the
            // attempts today's stored day has.
            if (std::any_of(sources().begin(), sources().end(), [&](const Source &source) {
                    const FigureOutcome &o = outcomes[size_t(source.subItem)];
                    return asks(source) && o.failed() && mayPass(o);
                })) {
                if (!stored)
                    stored = host.storedToday(siteId);
                std::array<int, 6> before{};
                if (stored)
                    for (size_t k = 0; k < before.size(); ++k)
                        before[k] = stored->outcomes[k].attempts;
                setRetryTimes(outcomes, ask, before, host.now(), randomJitter);
            }
            host.storeSiteDay(siteId, figures, outcomes, optionalOutcomes);
            host.siteStored(i, figures);
            host.setPickerToToday();
            host.stepProgress();
            host.pump();

            if (host.stopRequested()) {
                host.setStatusText(0, kStatusStopped);
                stopped = true;
                break;
            }
        }
    } catch (...) {
        client.reset();
        endRun(host);
        host.clearStopRequest();
        throw;
    }
    if (!stopped)
        host.setStatusText(0, counts.endStatus());

    endRun(host);
    if (!host.stopRequested()) {
        host.showEndMessage(counts.endMessage(), counts);
        return RunOutcome::Completed;
    }
    host.clearStopRequest();
    host.showEndMessage(kMsgStopped, counts);
    return RunOutcome::Stopped;
}

} // namespace korvalis::collect
