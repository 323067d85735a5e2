// korvalis-cli collect: the window's collection run with the console as its host.
#include "cli/Cli.h"
#include "cli/Progress.h"
#include "cli/StopSignals.h"

#include "base/Clock.h"
#include "base/ExtraOptions.h"
#include "base/SettingsStore.h"
#include "collect/CollectionRun.h"
#include "collect/HttpClient.h"
#include "collect/ProxyPool.h"
#include "collect/sources/OptionalRun.h"
#include "db/DataFile.h"
#include "db/FigureFailures.h"
#include "db/OptionalFigures.h"
#include "db/ServerEngine.h"
#include "db/SiteStatements.h"
#include "db/WorkSharing.h"

#include "collect/sources/KeyPace.h"
#include "collect/sources/SourceSettings.h"

#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace korvalis::cli {

namespace {

// The run as the console sees it: the sites as the window lists them, the figures
// reported by site, the stop request from a signal.
class ConsoleRunHost : public collect::RunHost {
public:
    ConsoleRunHost(std::vector<db::Site> sites, db::Connection &connection, int pause,
                   const collect::ServiceHosts &hosts, Progress &progress, const StopSignals &signals)
        : m_sites(std::move(sites))
        , m_query(connection)
        , m_command(connection)
        , m_pause(pause)
        , m_hosts(hosts)
        , m_progress(progress)
        , m_signals(signals)
    {
    }

    // A collector that shares the day: the sites of each batch it claimed, one run per
    // batch. The progress goes on over the batches, and the end message is said once, by
    // the command, for all of them.
    void shareDay(db::WorkClaims *claims) { m_claims = claims; }
    void setBatch(std::vector<db::Site> sites, int offset)
    {
        m_sites = std::move(sites);
        m_offset = offset;
        m_batchIds.clear();
        for (const db::Site &s : m_sites)
            m_batchIds.insert(s.url, s.id);
    }
    // The run's failure to renew its claims, kept for the end of the site (the renewal is
    // asked from inside the requests' wait, where nothing may be thrown).
    const std::optional<db::DbError> &renewalFailure() const { return m_renewalFailure; }

    // Asking again on a server: a site is asked by one collector at a time, and not once
    // more when another asked it since the figures were listed (its retries changed).
    void shareAskingAgain(db::WorkClaims *again, QHash<qint64, QString> listed)
    {
        m_again = again;
        m_listedRetries = std::move(listed);
    }
    bool takesItem(int index) override
    {
        if (!m_again)
            return true;
        const qint64 id = m_sites.at(size_t(index)).id;
        if (m_again->claimSites({id}).empty())
            return false;
        if (db::retryStateOf(m_query.connection(), id, Clock::today()) != m_listedRetries.value(id)) {
            m_again->release(id);
            return false;
        }
        return true;
    }

    int itemCount() const override { return int(m_sites.size()); }
    QString itemCaption(int i) const override { return m_sites.at(size_t(i)).url; }
    void setItemFigure(int, int subItem, const QString &figure) override
    {
        // The optional figures follow the six on the site's plain line.
        if (subItem >= 6)
            m_optionalTexts << figure;
    }
    void setStatusText(int, const QString &) override {}
    void enterRunningState() override {}
    void leaveRunningState() override {}
    void setBusyCursor() override {}
    void restoreCursor() override {}
    void startProgress(int) override
    {
        if (!m_claims)
            m_progress.start(itemCount());
    }
    void stepProgress() override {}
    void hideProgress() override
    {
        if (!m_claims)
            m_progress.finish();
    }
    bool stopRequested() const override { return m_signals.requested(); }
    void clearStopRequest() override {}
    int pauseSeconds() const override { return m_pause; }
    void sleepMs(int ms) override
    {
        // A second at a time, so that the elapsed time shown goes on during the pause.
        for (int left = ms; left > 0 && !m_signals.requested(); left -= 1000) {
            m_signals.sleep(std::min(left, 1000));
            m_progress.tick();
        }
    }
    bool pauseInterrupted() const override { return m_signals.requested(); }
    bool skipBlockedServices() const override { return skipBlocked; }
    bool concurrentRequests() const override { return atOnce; }
    bool keepReadFigures() const override { return keepRead; }
    std::array<bool, 6> sixOn() const override { return six; }
    std::array<std::optional<QString>, 6> figuresReadToday(qint64 siteId) override
    {
        return db::figuresReadOn(m_query.connection(), siteId, Clock::today());
    }
    QHash<QString, QString> optionalReadToday(qint64 siteId) override
    {
        return db::optionalFiguresReadOn(m_query.connection(), siteId, Clock::today());
    }
    void pump() override
    {
        if (m_signals.requested())
            m_progress.stopping();
        m_progress.tick();
        if (db::WorkClaims *held = m_claims ? m_claims : m_again; held && !m_renewalFailure) {
            try {
                held->renewWhenDue();
            } catch (const db::DbError &e) {
                m_renewalFailure = e;
            }
        }
    }
    qint64 lookupSiteId(const QString &url) override
    {
        // A claimed site is known by its id already.
        if (const auto found = m_batchIds.constFind(url); found != m_batchIds.constEnd())
            return *found;
        return m_ids.idFor(url);
    }
    void storeRow(qint64 siteId, const QStringList &figures) override
    {
        db::replaceDayRow(m_command, siteId, Clock::today(), figures);
    }
    void storeSiteDay(qint64 siteId, const QStringList &figures, const collect::SiteOutcomes &outcomes) override
    {
        storeSiteDay(siteId, figures, outcomes, collect::OptionalOutcomes());
    }
    void storeSiteDay(qint64 siteId, const QStringList &figures, const collect::SiteOutcomes &outcomes,
                      const collect::OptionalOutcomes &optional) override
    {
        db::OptionalDay optionalDay;
        for (const collect::OptionalOutcome &o : optional)
            optionalDay.insert(o.key, db::OptionalValue{o.outcome.figure, collect::failureCode(o.outcome.failure),
                                                        o.outcome.detail});
        db::DayFailures failures;
        failures.recorded = true;
        for (std::size_t k = 0; k < outcomes.size(); ++k)
            if (outcomes[k].failed()) {
                failures.add(int(k), collect::failureCode(outcomes[k].failure), outcomes[k].detail);
                if (outcomes[k].attempts > 0)
                    failures.setRetry(int(k), {outcomes[k].attempts, outcomes[k].retryAt});
            }
        if (!m_claims) {
            db::replaceDayRow(m_command, siteId, Clock::today(), figures, failures, optionalDay);
            // Asked again and stored: the next round may claim it.
            if (m_again)
                m_again->release(siteId);
            return;
        }
        if (m_renewalFailure)
            throw *m_renewalFailure;
        // The day and its claim done, together: another collector never finds the site
        // stored yet still open, nor done yet without its day.
        db::inTransaction(m_command.connection(), [&] {
            db::replaceDayRow(m_command, siteId, Clock::today(), figures, failures, optionalDay);
            m_claims->finish(siteId);
        });
    }
    int figuresToAsk(int index) const override
    {
        if (asks.empty())
            return collect::kEverySix;
        // Asked again only on the day they failed.
        return Clock::today() == againDay && size_t(index) < asks.size() ? asks[size_t(index)] : 0;
    }
    std::optional<collect::StoredDay> storedToday(qint64 siteId) override
    {
        db::Query q(m_query.connection());
        const std::optional<db::StoredDayRecord> day = db::storedDay(q, siteId, Clock::today());
        return day ? std::optional<collect::StoredDay>(storedDayOf(*day)) : std::nullopt;
    }
    QDateTime now() const override { return Clock::now(); }
    collect::OptionalRun *optionalRun() override { return optional && !optional->isEmpty() ? optional.get() : nullptr; }
    collect::PageRoads *pageRoads() override { return roads.get(); }
    collect::ProxyPool *proxyPool() override { return proxies.get(); }
    void setPickerToToday() override {}
    void showEndMessage(const QString &text, const collect::RunTally &tally) override
    {
        // One batch's end is not the run's: the command says that once.
        if (m_claims && text != collect::kMsgStopped)
            return;
        RunHost::showEndMessage(text, tally);
    }
    void showMessage(const QString &text) override
    {
        // Said on standard error in the console's own words (runCollect).
        if (text == collect::kMsgNothingAsked)
            return;
        // SIGINT is the user at the keyboard, whom the window's words fit; any other
        // signal came from elsewhere (a shutdown, a service manager) and is named.
        if (text == collect::kMsgStopped && m_signals.exitCode() != kExitInterrupted)
            m_progress.message(QStringLiteral("Сбор данных остановлен: получен сигнал ")
                               + QLatin1String(m_signals.signalName()));
        else
            m_progress.message(text);
    }
    std::unique_ptr<collect::HttpClient> newClient() override
    {
        return std::make_unique<collect::HttpClient>([this] { pump(); });
    }
    collect::ServiceHosts hosts() const override { return m_hosts; }
    void siteBegins(int index, const QString &url) override { m_progress.siteBegins(m_offset + index, url); }
    void siteStored(int index, const QStringList &figures) override
    {
        m_progress.siteStored(m_offset + index, itemCaption(index), figures + m_optionalTexts);
        m_optionalTexts.clear();
        ++m_stored;
    }
    int stored() const { return m_stored; }

    bool skipBlocked = false;
    bool atOnce = false;
    bool keepRead = false;
    std::array<bool, 6> six{true, true, true, true, true, true};
    // A run that asks again: each site's figures asked (bit k: figure k), failed on againDay.
    std::vector<int> asks;
    QDate againDay;
    std::unique_ptr<collect::OptionalRun> optional;
    std::unique_ptr<collect::PageRoads> roads;
    std::unique_ptr<collect::ProxyPool> proxies;

private:
    // A kept failure stays a failure even when its code is one this program does not know.
    static collect::Failure keptFailure(QByteArrayView code)
    {
        const collect::Failure f = collect::failureFromCode(code);
        return f == collect::Failure::None ? collect::Failure::NoFigure : f;
    }
    static collect::StoredDay storedDayOf(const db::StoredDayRecord &day)
    {
        collect::StoredDay d;
        d.figures = day.figures;
        for (int k = 0; k < 6; ++k) {
            collect::FigureOutcome &o = d.outcomes[size_t(k)];
            o.figure = day.figures.value(k);
            if (!day.failures.figureFailed(k))
                continue;
            o.failure = keptFailure(day.failures.code(k));
            o.detail = day.failures.detail(k);
            if (const std::optional<db::DayFailures::Retry> r = day.failures.retry(k)) {
                o.attempts = r->attempts;
                o.retryAt = r->next;
            }
        }
        for (auto it = day.optional.cbegin(); it != day.optional.cend(); ++it)
            d.optional.push_back(
                {it.key(), collect::FigureOutcome{it->text, it->failed() ? keptFailure(it->code) : collect::Failure::None, it->detail}});
        return d;
    }

    std::vector<db::Site> m_sites;
    db::Query m_query;
    db::SiteIdLookup m_ids{m_query};
    db::Command m_command;
    int m_pause;
    collect::ServiceHosts m_hosts;
    Progress &m_progress;
    const StopSignals &m_signals;
    QStringList m_optionalTexts;
    db::WorkClaims *m_claims = nullptr;
    db::WorkClaims *m_again = nullptr;
    QHash<qint64, QString> m_listedRetries;
    int m_offset = 0;
    int m_stored = 0;
    QHash<QString, qint64> m_batchIds;
    std::optional<db::DbError> m_renewalFailure;
};

const QString kMsgNothingToAskAgain =
    QStringLiteral("Несобранных за сегодня показателей, которые стоит запросить снова, нет.");

int pauseArgument(const QString &text)
{
    bool ok = false;
    const int seconds = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw UsageError(QStringLiteral("--pause: «%1» — не целое число секунд").arg(text));
    if (seconds < 0 || seconds > kMaxPauseSeconds)
        throw UsageError(QStringLiteral("--pause: %1 — вне пределов от 0 до %2 секунд").arg(text).arg(kMaxPauseSeconds));
    return seconds;
}

// The optional sources turned on, with their keys from the keyring (asked only when a
// source that takes a key is on) or $CREDENTIALS_DIRECTORY; nothing when none is on.
std::optional<collect::OptionalRunSetup> optionalSetup(Environment &env)
{
    const QSettings settings = userSettings();
    if (collect::enabledSources(settings).empty())
        return std::nullopt;
    std::unique_ptr<collect::Keyring> own;
    collect::Keyring *keyring = env.keyring;
    if (!keyring) {
        own = collect::systemKeyring();
        keyring = own.get();
    }
    return collect::optionalRunSetup(settings, *keyring, Clock::today());
}

std::unique_ptr<collect::OptionalRun> optionalRun(const collect::OptionalRunSetup &setup, Progress &progress)
{
    auto run = std::make_unique<collect::OptionalRun>(setup);
    run->listProgress = [&progress](const collect::OptionalSource &source, qint64 got, qint64 total) {
        progress.listDownload(source.title, got, total);
    };
    return run;
}

// Stands in for the keyring where no secret is stored in it.
class EmptyKeyring : public collect::Keyring {
public:
    std::optional<QString> read(const QString &) override { return std::nullopt; }
    bool write(const QString &, const QString &, QString *) override { return false; }
};

// The page counts' roads, with their keys; nothing when both go by the search page.
std::unique_ptr<collect::PageRoads> pageRoads(Environment &env, collect::KeyPace *pace)
{
    const QSettings settings = userSettings();
    if (collect::pageRoad(settings, 2) == collect::Road::Page && collect::pageRoad(settings, 3) == collect::Road::Page)
        return nullptr;
    std::unique_ptr<collect::Keyring> own;
    collect::Keyring *keyring = env.keyring;
    if (!keyring) {
        own = collect::systemKeyring();
        keyring = own.get();
    }
    collect::PageRoadSetup setup = collect::pageRoadSetup(settings, *keyring);
    setup.pace = pace;
    return std::make_unique<collect::PageRoads>(std::move(setup));
}

// The lease of a claim: the setting Database/leaseSeconds, 10 minutes without one.
std::chrono::seconds leaseSetting()
{
    return db::leaseFromSetting(userSettings().value(QStringLiteral("Database/leaseSeconds")).toString());
}

// The text of a shared run that the server left: what was written, what was not.
db::DbError lostServer(const db::DbError &e, int stored)
{
    return db::DbError(QStringLiteral("Сбор прерван: база данных на сервере недоступна. Записано сайтов: %1; "
                                      "сайт, который собирался, не записан — его возьмёт другой сборщик. (%2)")
                           .arg(stored)
                           .arg(e.message().section(QLatin1Char('\n'), 0, 0).trimmed()),
                       e.busy());
}

} // namespace

int runCollect(const QStringList &arguments, Environment &env)
{
    CommandLine line("collect");
    line.addOption({QStringLiteral("p"), QStringLiteral("pause")},
                   QStringLiteral("пауза перед каждым сайтом, кроме первого, 0–5 с (вместо настройки окна)"),
                   QStringLiteral("СЕКУНДЫ"));
    line.addOption({QStringLiteral("skip-blocked")},
                   QStringLiteral("не опрашивать до конца сбора сервис, %1 сайта подряд ограничивший доступ "
                                  "(вместо настройки окна)")
                       .arg(collect::kBlockedInARow));
    line.addOption({QStringLiteral("at-once")},
                   QStringLiteral("запросы сайта к разным сервисам — одновременно, к одному — по одному "
                                  "(вместо настройки окна)"));
    line.addOption({QStringLiteral("one-by-one")},
                   QStringLiteral("запросы сайта — по одному, друг за другом (вместо настройки окна)"));
    line.addOption({QStringLiteral("collector")},
                   QStringLiteral("имя этого сборщика на сервере базы данных (по умолчанию — имя машины и номер "
                                  "процесса)"),
                   QStringLiteral("ИМЯ"));
    line.addOption({QStringLiteral("failed")},
                   QStringLiteral("запросить снова только несобранные за сегодня показатели, которые могут "
                                  "быть получены (нет ответа, ошибка сервиса, доступ ограничен)"));
    line.addOption({QStringLiteral("due")},
                   QStringLiteral("с --failed: только те, чьё время повтора пришло; нечего повторять — "
                                  "выход с кодом 0 сразу и без вывода"));
    line.addOption({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("выводить только ошибки"));
    if (!line.parse(arguments, env))
        return kExitOk;
    const bool failedOnly = line.isSet(QStringLiteral("failed"));
    const bool dueOnly = line.isSet(QStringLiteral("due"));
    if (dueOnly && !failedOnly)
        throw UsageError(QStringLiteral("--due задаётся только вместе с --failed"));
    if (!line.positional().isEmpty())
        throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(line.positional().first()));
    std::optional<int> pause;
    if (line.isSet(QStringLiteral("pause")))
        pause = pauseArgument(line.value(QStringLiteral("pause")));
    const bool quiet = line.isSet(QStringLiteral("quiet"));

    ExtraOptions options;
    {
        const SettingsStore store;
        options = readExtraOptions(store);
        if (!pause)
            pause = storedPauseSeconds(store);
    }
    if (line.isSet(QStringLiteral("skip-blocked")))
        options.skipBlockedServices = true;
    const bool atOnce = line.isSet(QStringLiteral("at-once"));
    const bool oneByOne = line.isSet(QStringLiteral("one-by-one"));
    if (atOnce && oneByOne)
        throw UsageError(QStringLiteral("--at-once и --one-by-one вместе не задаются"));
    if (atOnce || oneByOne)
        options.concurrentRequests = atOnce;
    const QString server = chosenDatabase(env);
    if (line.isSet(QStringLiteral("collector")) && server.isEmpty())
        throw UsageError(QStringLiteral("--collector — для сбора на сервере базы данных (--database или KORVALIS_DATABASE)"));
    db::Connection connection;
    openDatabase(connection, env);
    // Asked again: today's failed figures that may pass, looked up before the list (by the
    // index; with nothing due, that look is all the hourly timer costs).
    const QDate today = Clock::today();
    QHash<qint64, int> again;
    // On a server, each site's retry state as it is before the list is read: a site another
    // collector asks again meanwhile shows by its changed state, and is not asked twice.
    QHash<qint64, QString> listedRetries;
    if (failedOnly && connection.isServer())
        listedRetries = db::retryStatesOn(connection, today);
    if (failedOnly) {
        again = db::retryableFigures(connection, today,
                                     dueOnly ? std::optional<qint64>(Clock::now().toSecsSinceEpoch()) : std::nullopt);
        if (again.isEmpty() && dueOnly)
            return kExitOk;
    }
    std::vector<db::Site> sites;
    std::vector<int> asks;
    {
        db::Query query(connection);
        sites = db::allSites(query);
    }
    Progress progress(env.out, env.outIsTerminal, quiet);
    if (failedOnly) {
        std::vector<db::Site> failedSites;
        for (db::Site &site : sites)
            if (const int figures = again.value(site.id); figures != 0) {
                failedSites.push_back(std::move(site));
                asks.push_back(figures);
            }
        sites = std::move(failedSites);
        if (sites.empty()) {
            progress.message(kMsgNothingToAskAgain);
            return kExitOk;
        }
    }
    if (sites.empty()) {
        progress.message(collect::kMsgEmptyList);
        return kExitOk;
    }
    const StopSignals signals(env.outIsTerminal ? fileno(env.out) : -1);
    // On a server, the day is shared with every other collector there: this one takes the
    // sites it claimed, a batch at a time, and the keyed sources keep one pace for all.
    // Asking again goes through its own sites, as on the file.
    std::unique_ptr<db::WorkClaims> claims;
    std::unique_ptr<db::WorkClaims> againClaims;
    std::unique_ptr<db::SharedPace> pace;
    if (connection.isServer()) {
        pace = std::make_unique<db::SharedPace>(server);
        const QString name = db::collectorName(line.value(QStringLiteral("collector")));
        if (!failedOnly) {
            claims = std::make_unique<db::WorkClaims>(connection, name, Clock::today(), leaseSetting());
            sites.clear();
        } else {
            // Asking again goes through its own sites, each claimed when its turn comes.
            againClaims =
                std::make_unique<db::WorkClaims>(connection, name, Clock::today(), leaseSetting(), QStringLiteral("again"));
        }
    }
    ConsoleRunHost host(std::move(sites), connection, *pause, env.hosts, progress, signals);
    host.skipBlocked = options.skipBlockedServices;
    host.atOnce = options.concurrentRequests;
    host.keepRead = options.keepReadFigures;
    host.six = collect::sixOn(userSettings());
    host.asks = std::move(asks);
    host.againDay = today;
    // Asked again are the six's failed figures alone; the optional ones stay as stored.
    std::optional<collect::OptionalRunSetup> optional;
    if (!failedOnly)
        optional = optionalSetup(env);
    if (optional)
        optional->pace = pace.get();
    if (optional && !claims)
        host.optional = optionalRun(*optional, progress);
    host.roads = pageRoads(env, pace.get());
    {
        const QSettings settings = userSettings();
        std::unique_ptr<collect::Keyring> own;
        collect::Keyring *keyring = env.keyring;
        if (!keyring && settings.value(QStringLiteral("Proxies/stored")).toString() == QLatin1String("true")) {
            own = collect::systemKeyring();
            keyring = own.get();
        }
        EmptyKeyring none;
        host.proxies = collect::proxyPoolFor(settings, keyring ? *keyring : none, env.hosts, [] { return Clock::now(); });
    }
    if (againClaims)
        host.shareAskingAgain(againClaims.get(), std::move(listedRetries));
    struct ReleaseAgain {
        db::WorkClaims *claims;
        ~ReleaseAgain()
        {
            try {
                if (claims)
                    claims->releaseAll();
            } catch (...) {
            }
        }
    } releaseAgain{againClaims.get()};
    collect::RunTally tally;
    bool nothingAsked = false;
    if (!claims)
        nothingAsked = collect::runCollection(host, &tally) == collect::RunOutcome::NothingAsked;
    else // seen before a site is claimed, as the run sees it
        nothingAsked = std::none_of(host.six.begin(), host.six.end(), [](bool on) { return on; }) && !optional;
    if (nothingAsked) {
        // Turned off on purpose: no failure, yet the timer's journal tells why nothing came.
        print(env.err, QStringLiteral("korvalis-cli: все источники выключены, сбор не начат "
                                      "(включить: korvalis-cli sources on ИМЯ)\n"));
        return kExitOk;
    }
    if (claims) {
        host.shareDay(claims.get());
        struct Release {
            db::WorkClaims &claims;
            // What this collector still holds goes back to the others at once; on a server
            // that is gone, the lease runs out by itself.
            ~Release()
            {
                try {
                    claims.releaseAll();
                } catch (...) {
                }
            }
        } release{*claims};
        try {
            db::DayWork work = claims->state();
            if (work.free + work.heldByOthers + work.mine == 0) {
                progress.message(QStringLiteral("Все сайты на сегодня уже собраны сборщиками этой базы данных."));
                return kExitOk;
            }
            progress.start(work.free + work.mine);
            bool waitingSaid = false;
            while (!signals.requested()) {
                std::vector<db::Site> batch = claims->claimBatch(claims->nextBatchSize());
                if (batch.empty()) {
                    work = claims->state();
                    if (work.free > 0)
                        continue;
                    if (work.heldByOthers == 0)
                        break;
                    // Only sites other collectors hold are left: they are theirs unless a
                    // lease runs out, which is when one of them died.
                    if (!waitingSaid)
                        progress.message(QStringLiteral("Свободных сайтов нет: остальные у других сборщиков; "
                                                        "ожидание, пока они закончат или истечёт срок их аренды"));
                    waitingSaid = true;
                    const qint64 wait = work.nextExpiryMs < 0 ? 1000 : std::clamp<qint64>(work.nextExpiryMs + 50, 100, 2000);
                    signals.sleep(int(wait));
                    progress.tick();
                    continue;
                }
                waitingSaid = false;
                if (host.stored() > 0 && *pause > 0)
                    host.sleepMs(*pause * 1000);
                if (signals.requested()) {
                    progress.message(collect::kMsgStopped);
                    break;
                }
                progress.setSites(host.stored() + int(batch.size()) + std::max(0, claims->state().free));
                host.setBatch(std::move(batch), host.stored());
                if (optional)
                    host.optional = optionalRun(*optional, progress);
                if (collect::runCollection(host, &tally) == collect::RunOutcome::Stopped)
                    break;
            }
        } catch (const db::DbError &e) {
            progress.finish();
            if (connection.server() && connection.server()->lost())
                throw lostServer(e, host.stored());
            throw;
        }
        progress.finish();
        if (!signals.requested())
            progress.message(host.stored() > 0 ? tally.endMessage()
                                               : QStringLiteral("Все сайты на сегодня собраны другими сборщиками."));
    }
    // What failed, on standard error even with --quiet: it is what the timer's journal keeps.
    QStringList lines = tally.failureLines() + tally.skippedLines();
    if (host.optional)
        lines += host.optional->listProblems();
    for (const QString &failureLine : lines)
        std::fprintf(env.err, "%s\n", tabField(failureLine).toUtf8().constData());
    std::fflush(env.err);
    const int code = signals.exitCode();
    // An optional figure read is a figure read: the six alone may all fail today.
    const bool nothingRead = tally.nothingRead();
    // Asking again tells only the changes of the figures it asked: the day's run told the rest.
    if (code == kExitOk) {
        notices::RunEnd end{Clock::today(), nothingRead, lines.join(QLatin1Char('\n')), std::nullopt};
        if (failedOnly)
            end.askedAgain = again;
        noticeAfterRun(connection, end, env);
    }
    if (code == kExitOk && nothingRead)
        return kExitNothingRead;
    // Something was read, yet a service asked gave nothing at all: the timer's journal
    // should show it.
    if (code == kExitOk && tally.someSourceReadNothing())
        return kExitSourceReadNothing;
    return code;
}

} // namespace korvalis::cli
