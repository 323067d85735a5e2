#pragma once
// The optional sources' part of a collection run: before the first site the daily lists are
// brought up to date and Open PageRank is asked for every site at once; then each site gets
// one outcome per optional figure, in column order. No widgets: the window and korvalis-cli
// each hand one to the run through their host.
#include "collect/FigureOutcome.h"
#include "collect/sources/OptionalSources.h"
#include "collect/sources/SourceFetch.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QSettings;

namespace korvalis::collect {

class KeyPace;
class Keyring;
class RankLookup;

// An optional figure's outcome with its key ("tranco", "opr", ...).
struct OptionalOutcome {
    QString key;
    FigureOutcome outcome;
};
using OptionalOutcomes = std::vector<OptionalOutcome>;

struct OptionalRunSource {
    const OptionalSource *source = nullptr;
    QString url; // the endpoint in force (the setting, or the documented one)
    QString key; // empty without one; never shown
};

struct OptionalRunSetup {
    std::vector<OptionalRunSource> sources; // the ones turned on, in column order
    QString searchApiFolder;
    // Yandex's page count goes by the Search API road: the run gives its figure to this
    // source's column too, and the source is not asked a second time.
    bool searchApiByRoad = false;
    QString listDir; // where the lists' lookup files are kept
    QDate today;
    ListLimits limits;
    // The pace the keyed sources share with other collectors; null: each its own.
    KeyPace *pace = nullptr;
};

// The setup as the settings and the keyring give it: the sources turned on, their URLs and
// keys, the lists in the cache folder. No sources when none is on.
OptionalRunSetup optionalRunSetup(const QSettings &settings, Keyring &keyring, const QDate &today);

class OptionalRun {
public:
    explicit OptionalRun(OptionalRunSetup setup);
    ~OptionalRun();
    OptionalRun(const OptionalRun &) = delete;
    OptionalRun &operator=(const OptionalRun &) = delete;

    // Called while a list downloads: its source, bytes so far, bytes in all (0 unknown).
    std::function<void(const OptionalSource &, qint64, qint64)> listProgress;

    bool isEmpty() const { return m_setup.sources.empty(); }
    // The figures the run gives, in column order (they follow the six).
    const std::vector<const OptionalFigure *> &figures() const { return m_figures; }

    // Before the first site: the lists brought up to date (a list that could not be
    // brought keeps yesterday's copy), Open PageRank asked for the sites' domains.
    void prepare(const QStringList &urlsAsListed);
    // A site's outcomes, one per figure, in the order of figures().
    OptionalOutcomes ask(const QString &urlAsListed);
    // What went wrong with the lists in prepare(): one line each ("Tranco: список не
    // обновлён — нет ответа"), for the end of the run.
    const QStringList &listProblems() const { return m_listProblems; }
    // From another thread while prepare() runs: a list downloading is given up (its copy
    // before stays) and no other source is asked; the run is to end without its sites.
    // While ask() runs: the request of a per-site source still waiting is given up (the
    // run abandoned the site).
    void requestStop() { m_stop = true; }
    bool stopRequested() const { return m_stop; }

private:
    struct Asker;
    OptionalRunSetup m_setup;
    std::vector<const OptionalFigure *> m_figures;
    std::vector<std::unique_ptr<Asker>> m_askers; // one per source, in the setup's order
    QStringList m_listProblems;
    std::atomic_bool m_stop = false;
};

} // namespace korvalis::collect
