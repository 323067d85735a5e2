/*
 * Turns the settings and the keyring into a run setup, then drives the optional sources through
 * one collection run. The constructor makes one Asker per enabled source and flattens their
 * figures into m_figures in that same order. prepare() runs once before any site: it updates the
 * daily lists, asks Open PageRank for every domain in one go, builds the per-site askers, or marks
 * a source stopped. ask() then gives each site one outcome per figure, in that order. The atomic
 * m_stop is read between sources and handed to list downloads and per-site askers, and the
 * destructor wipes every key.
 */
#include "collect/sources/OptionalRun.h"

#include "collect/sources/PageRoads.h"
#include "collect/sources/RankList.h"
#include "collect/sources/RegistrableDomain.h"
#include "collect/sources/SourceKeys.h"
#include "collect/sources/SourceSettings.h"

#include <QFileInfo>
#include <QSettings>
#include <optional>

namespace korvalis::collect {

namespace {

FigureOutcome failed(Failure f, const QString &detail)
{
    return FigureOutcome{QString(), f, detail};
}

FigureOutcome notListed()
{
    return failed(Failure::NotListed, QString());
}

} // namespace

// listDir comes only from the first DailyList source's lookup path, and later lists are looked up
// in that same folder. The key stays empty when the source needs none or its URL is refused, and
// prepare() later reports either case as KeyRejected.
OptionalRunSetup optionalRunSetup(const QSettings &settings, Keyring &keyring, const QDate &today)
{
    OptionalRunSetup setup;
    setup.today = today;
    for (const OptionalSource *s : enabledSources(settings)) {
        OptionalRunSource on;
        on.source = s;
        on.url = sourceUrl(settings, *s);
        // The keyring is asked only for a source that is on, takes a key, and may be sent it.
        if (s->needsKey && keyedUrlRefusal(on.url).isEmpty())
            on.key = findSourceKey(QString::fromLatin1(s->name), keyring).key;
        if (s->kind == SourceKind::DailyList && setup.listDir.isEmpty())
            setup.listDir = QFileInfo(listLookupPath(*s)).absolutePath();
        setup.sources.push_back(std::move(on));
    }
    setup.searchApiFolder = searchApiFolder(settings);
    // A Yandex page count turned off asks no road: the Search API then asks its own.
    setup.searchApiByRoad = pageRoad(settings, 2) == Road::SearchApi && sixOn(settings)[2];
    return setup;
}

// How one source is asked during the run.
struct OptionalRun::Asker {
    // Refers into m_setup.sources. The methods here only change keys in place, so the reference
    // stays valid for the whole run.
    const OptionalRunSource &on;
    // Once this is set, ask() gives this outcome for each of the source's figures without asking
    // anything.
    std::optional<FigureOutcome> stopped; // the whole source fails with this
    RankLookup list;
    // Filled once by prepare(), keyed by lowercased registrable domain.
    QHash<QString, FigureOutcome> batch; // by registrable domain
    std::unique_ptr<WebmasterAccount> webmaster;
    std::unique_ptr<SearchApiAsker> searchApi;

    explicit Asker(const OptionalRunSource &source) : on(source) {}
};

// m_figures points into the static source table. Its order, source by source and figure by figure,
// is the order in which ask() emits outcomes.
OptionalRun::OptionalRun(OptionalRunSetup setup) : m_setup(std::move(setup))
{
    for (const OptionalRunSource &on : m_setup.sources) {
        for (const OptionalFigure &f : on.source->figures)
            m_figures.push_back(&f);
        m_askers.push_back(std::make_unique<Asker>(on));
    }
}

OptionalRun::~OptionalRun()
{
    // The askers, which hold copies of the keys, are destroyed before the wipe, so none of them
    // outlives the cleared key text.
    m_askers.clear();
    // The keys' texts go with the run (the askers' copies share them).
    for (OptionalRunSource &on : m_setup.sources)
        wipeKey(on.key);
}

void OptionalRun::prepare(const QStringList &urlsAsListed)
{
    QStringList domains;
    for (const QString &url : urlsAsListed)
        domains << registrableDomain(url);
    for (const std::unique_ptr<Asker> &a : m_askers) {
        // A stop leaves the remaining sources with neither an asker nor a stopped outcome.
        if (m_stop)
            break;
        const OptionalSource &source = *a->on.source;
        // This is checked before the key checks, so the Search API source is set aside here even
        // when it has no key.
        if (m_setup.searchApiByRoad && qstrcmp(source.name, "searchapi") == 0) {
            a->stopped = notListed(); // the run puts the road's figure here
            continue;
        }
        // A keyed URL that keyedUrlRefusal turns down stops the source with that reason, before
        // any key could be sent.
        if (source.needsKey) {
            const QString refusal = keyedUrlRefusal(a->on.url);
            if (!refusal.isEmpty()) {
                a->stopped = failed(Failure::KeyRejected, refusal);
                continue;
            }
        }
        if (source.needsKey && a->on.key.isEmpty()) {
            a->stopped = failed(Failure::KeyRejected, QStringLiteral("ключ не задан"));
            continue;
        }
        switch (source.kind) {
        case SourceKind::DailyList: {
            const ListUpdate update = updateList(source, a->on.url, m_setup.listDir, m_setup.today, m_setup.limits,
                                                 [&](qint64 got, qint64 total) {
                                                     if (listProgress)
                                                         listProgress(source, got, total);
                                                 },
                                                 [this] { return m_stop.load(); });
            // A failed download is reported but not fatal: the list is still opened below from the
            // copy already in listDir.
            if (update.result == ListUpdate::Result::Failed)
                m_listProblems << source.title + QStringLiteral(": список не обновлён — ")
                        + (update.local ? reasonText(Failure::LocalFault, update.error) : update.error);
            // The whole source stops only when no copy opens at all, as LocalFault or ServiceError
            // depending on where the download failed.
            if (!a->list.open(lookupFileIn(m_setup.listDir, source)))
                a->stopped = update.local ? failed(Failure::LocalFault, QStringLiteral("списка нет: ") + update.error)
                                          : failed(Failure::ServiceError, QStringLiteral("списка нет: ") + update.error);
            break;
        }
        case SourceKind::Batch:
            a->batch = askOpenPageRank(a->on.url, a->on.key, domains, m_setup.pace);
            // Asked once for the whole run: its key is needed no more.
            wipeKey(m_setup.sources[size_t(&a - m_askers.data())].key);
            break;
        case SourceKind::PerSite:
            // Any PerSite source not named webmaster is treated as the Search API.
            if (qstrcmp(source.name, "webmaster") == 0) {
                a->webmaster = std::make_unique<WebmasterAccount>(a->on.url, a->on.key);
                a->webmaster->setStop([this] { return m_stop.load(); });
            } else if (m_setup.searchApiFolder.isEmpty()) {
                a->stopped = failed(Failure::ServiceError, QStringLiteral("не задан каталог (Sources/searchapi/folder)"));
            } else {
                a->searchApi = std::make_unique<SearchApiAsker>(a->on.url, a->on.key, m_setup.searchApiFolder, m_setup.pace);
                a->searchApi->setStop([this] { return m_stop.load(); });
            }
            break;
        // Nothing to prepare here. The six have no figures in the table, so ask() adds no outcomes
        // for them.
        case SourceKind::Six:
            break;
        }
    }
}

OptionalOutcomes OptionalRun::ask(const QString &urlAsListed)
{
    std::vector<FigureOutcome> out;
    const QString domain = registrableDomain(urlAsListed);
    for (const std::unique_ptr<Asker> &a : m_askers) {
        const OptionalSource &source = *a->on.source;
        const size_t count = source.figures.size();
        if (a->stopped) {
            out.insert(out.end(), count, *a->stopped);
            continue;
        }
        switch (source.kind) {
        case SourceKind::DailyList: {
            // A row's columns come back in figure order. A row shorter than the figure count, or
            // no row at all, leaves the remaining figures NotListed.
            const QList<QByteArray> found = domain.isEmpty() ? QList<QByteArray>() : a->list.find(domain.toLatin1());
            for (size_t k = 0; k < count; ++k)
                out.push_back(qsizetype(k) < found.size() ? FigureOutcome{QString::fromLatin1(found[qsizetype(k)]), Failure::None, QString()}
                                                          : notListed());
            break;
        }
        case SourceKind::Batch:
            // The same batch outcome fills each of the source's figures. A domain the batch lacks
            // reads as NotListed.
            out.insert(out.end(), count, domain.isEmpty() ? notListed() : a->batch.value(domain.toLower(), notListed()));
            break;
        case SourceKind::PerSite:
            if (a->webmaster) {
                // Webmaster gives a pair of outcomes; any figure beyond the second would read
                // NotListed.
                const std::array<FigureOutcome, 2> pair = a->webmaster->ask(urlAsListed);
                for (size_t k = 0; k < count; ++k)
                    out.push_back(k < pair.size() ? pair[k] : notListed());
            } else if (a->searchApi) {
                out.insert(out.end(), count, a->searchApi->ask(urlAsListed));
            } else {
                out.insert(out.end(), count, notListed());
            }
            break;
        case SourceKind::Six:
            out.insert(out.end(), count, notListed());
            break;
        }
    }
    OptionalOutcomes keyed;
    // Every branch above adds exactly count outcomes per source, so out lines up with m_figures
    // index by index. The bound on both sizes only guards the pairing.
    for (size_t k = 0; k < out.size() && k < m_figures.size(); ++k)
        keyed.push_back(OptionalOutcome{QString::fromLatin1(m_figures[k]->key), std::move(out[k])});
    return keyed;
}

} // namespace korvalis::collect
