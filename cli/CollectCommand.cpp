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
#include "db/SiteStatements.h"

#include "collect/sources/SourceSettings.h"

#include <QSettings>
#include <algorithm>
#include <cstdio>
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
    void startProgress(int) override { m_progress.start(itemCount()); }
    void stepProgress() override {}
    void hideProgress() override { m_progress.finish(); }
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
    }
    qint64 lookupSiteId(const QString &url) override { return m_ids.idFor(url); }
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
            if (outcomes[k].failed())
                failures.add(int(k), collect::failureCode(outcomes[k].failure), outcomes[k].detail);
        db::replaceDayRow(m_command, siteId, Clock::today(), figures, failures, optionalDay);
    }
    collect::OptionalRun *optionalRun() override { return optional && !optional->isEmpty() ? optional.get() : nullptr; }
    collect::PageRoads *pageRoads() override { return roads.get(); }
    collect::ProxyPool *proxyPool() override { return proxies.get(); }
    void setPickerToToday() override {}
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
    void siteBegins(int index, const QString &url) override { m_progress.siteBegins(index, url); }
    void siteStored(int index, const QStringList &figures) override
    {
        m_progress.siteStored(index, itemCaption(index), figures + m_optionalTexts);
        m_optionalTexts.clear();
    }

    bool skipBlocked = false;
    bool atOnce = false;
    bool keepRead = false;
    std::array<bool, 6> six{true, true, true, true, true, true};
    std::unique_ptr<collect::OptionalRun> optional;
    std::unique_ptr<collect::PageRoads> roads;
    std::unique_ptr<collect::ProxyPool> proxies;

private:
    std::vector<db::Site> m_sites;
    db::Query m_query;
    db::SiteIdLookup m_ids{m_query};
    db::Command m_command;
    int m_pause;
    collect::ServiceHosts m_hosts;
    Progress &m_progress;
    const StopSignals &m_signals;
    QStringList m_optionalTexts;
};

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
std::unique_ptr<collect::OptionalRun> optionalRun(Environment &env, Progress &progress)
{
    const QSettings settings = userSettings();
    if (collect::enabledSources(settings).empty())
        return nullptr;
    std::unique_ptr<collect::Keyring> own;
    collect::Keyring *keyring = env.keyring;
    if (!keyring) {
        own = collect::systemKeyring();
        keyring = own.get();
    }
    auto run = std::make_unique<collect::OptionalRun>(collect::optionalRunSetup(settings, *keyring, Clock::today()));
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
std::unique_ptr<collect::PageRoads> pageRoads(Environment &env)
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
    return std::make_unique<collect::PageRoads>(collect::pageRoadSetup(settings, *keyring));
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
    line.addOption({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("выводить только ошибки"));
    if (!line.parse(arguments, env))
        return kExitOk;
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
    db::Connection connection;
    openDatabase(connection, env);
    std::vector<db::Site> sites;
    {
        db::Query query(connection);
        sites = db::allSites(query);
    }
    Progress progress(env.out, env.outIsTerminal, quiet);
    if (sites.empty()) {
        progress.message(collect::kMsgEmptyList);
        return kExitOk;
    }
    const StopSignals signals(env.outIsTerminal ? fileno(env.out) : -1);
    ConsoleRunHost host(std::move(sites), connection, *pause, env.hosts, progress, signals);
    host.skipBlocked = options.skipBlockedServices;
    host.atOnce = options.concurrentRequests;
    host.keepRead = options.keepReadFigures;
    host.six = collect::sixOn(userSettings());
    host.optional = optionalRun(env, progress);
    host.roads = pageRoads(env);
    {
        const QSettings settings = userSettings();
        std::unique_ptr<collect::Keyring> own;
        collect::Keyring *keyring = env.keyring;
        if (!keyring && settings.value(QStringLiteral("Proxies/stored")).toString() == QLatin1String("true")) {
            own = collect::systemKeyring();
            keyring = own.get();
        }
        EmptyKeyring none;
        host.proxies = collect::proxyPoolFor(settings, keyring ? *keyring : none, env.hosts);
    }
    collect::RunTally tally;
    if (collect::runCollection(host, &tally) == collect::RunOutcome::NothingAsked) {
        // Turned off on purpose: no failure, yet the timer's journal tells why nothing came.
        print(env.err, QStringLiteral("korvalis-cli: все источники выключены, сбор не начат "
                                      "(включить: korvalis-cli sources on ИМЯ)\n"));
        return kExitOk;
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
    if (code == kExitOk)
        noticeAfterRun(connection, {Clock::today(), nothingRead, lines.join(QLatin1Char('\n'))}, env);
    if (code == kExitOk && nothingRead)
        return kExitNothingRead;
    // Something was read, yet a service asked gave nothing at all: the timer's journal
    // should show it.
    if (code == kExitOk && tally.someSourceReadNothing())
        return kExitSourceReadNothing;
    return code;
}

} // namespace korvalis::cli
