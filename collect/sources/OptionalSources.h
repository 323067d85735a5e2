#pragma once
// The sources of the run in one table: the six, on unless turned off, and those a user may
// turn on beside them, each one file. A source says which figures it gives, how it is asked
// and where it is asked.
#include "collect/FigureOutcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace korvalis::collect {

struct OptionalFigure {
    const char *key;      // as the data file keeps it: "tranco", "majestic_subnets", ...
    QString caption;      // the column's caption
    bool smallerIsBetter; // a rank: a falling figure is a gain
};

enum class SourceKind {
    Six,       // one of the six, asked per site by its rule; on unless turned off
    DailyList, // a list downloaded once a day, looked up locally
    Batch,     // one request for many sites
    PerSite,   // one request per site
};

struct OptionalSource {
    const char *name;     // "tranco": the setting Sources/NAME/..., the CLI's NAME
    QString title;        // shown in the dialog and in `sources`
    QString gives;        // what its figures mean, one line
    SourceKind kind;
    QString defaultUrl;   // the documented endpoint; the setting Sources/NAME/url replaces it
    bool needsKey;
    QString keyLink;      // where a key is obtained; empty without a key
    std::vector<OptionalFigure> figures;
    // For a daily list: how its rows read.
    struct List {
        bool zipped = false;     // a zip holding the CSV as its first entry
        bool header = false;     // the first row names the columns
        int domainColumn = -1;
        std::vector<int> figureColumns; // one per figure, in the figures' order
    } list;
};

// The table: the six (no figures of their own here: theirs are the metric set), then the
// optional ones in column order.
const std::vector<OptionalSource> &sourceTable();
// The optional ones only, in column order.
std::vector<const OptionalSource *> optionalSources();
// An optional one by name, or nullptr.
const OptionalSource *optionalSource(QByteArrayView name);
// The six, in the order of the metric set.
std::vector<const OptionalSource *> sixSources();
// Any source of the table by name (the six's "tic" ... "xtool" too), or nullptr.
const OptionalSource *tableSource(QByteArrayView name);

// The failure a status of a keyed source stands for: 401/403 "ключ не принят" (the source
// stops for the rest of the run), 429 "квота исчерпана"; otherwise the common reading.
FigureOutcome keyedStatusOutcome(long status);
// True when a failure stops a source for the rest of the run.
bool stopsSource(Failure f);

// The entries of each source, defined in its own file.
OptionalSource trancoSource();
OptionalSource majesticSource();
OptionalSource openPageRankSource();
OptionalSource webmasterSource();
OptionalSource searchApiSource();

} // namespace korvalis::collect
