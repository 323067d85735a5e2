/*
 * Builds the table of sources once and answers lookups in it. The six come first, each without
 * URL, key or figures, then the optional sources in column order. The table is a function-local
 * static that nothing changes after it is built, so the pointers the lookups return stay valid for
 * the whole program. The file also reads a keyed source's HTTP status as a failure.
 */
#include "collect/sources/OptionalSources.h"

#include "collect/Sources.h"

namespace korvalis::collect {

namespace {

OptionalSource oneOfSix(const char *name, const QString &title, const QString &gives)
{
    return OptionalSource{name, title, gives, SourceKind::Six, QString(), false, QString(), {}, {}};
}

} // namespace

const std::vector<OptionalSource> &sourceTable()
{
    // Built on the first call only; C++ runs this initialiser once, even when several callers
    // arrive at the same time.
    static const std::vector<OptionalSource> table = [] {
        std::vector<OptionalSource> t;
        const std::array<const char *, 6> names{"tic", "pagerank", "yandexpages", "googlepages", "alexa", "xtool"};
        const std::array<QString, 6> gives{
            QStringLiteral("тематический индекс цитирования, сервис панели Яндекса"),
            QStringLiteral("PageRank, сервис панели инструментов Google"),
            QStringLiteral("страниц сайта в поиске Яндекса"),
            QStringLiteral("страниц сайта в поиске Google"),
            QStringLiteral("место в рейтинге Alexa"),
            QStringLiteral("траст по XTool"),
        };
        // The i-th caption of figureCaptions() goes with names[i], so the two orders have to
        // match.
        for (size_t i = 0; i < names.size(); ++i)
            t.push_back(oneOfSix(names[i], figureCaptions()[i], gives[i]));
        t.push_back(trancoSource());
        t.push_back(majesticSource());
        t.push_back(openPageRankSource());
        t.push_back(webmasterSource());
        t.push_back(searchApiSource());
        return t;
    }();
    return table;
}

std::vector<const OptionalSource *> optionalSources()
{
    std::vector<const OptionalSource *> out;
    for (const OptionalSource &s : sourceTable())
        if (s.kind != SourceKind::Six)
            out.push_back(&s);
    return out;
}

std::vector<const OptionalSource *> sixSources()
{
    std::vector<const OptionalSource *> out;
    for (const OptionalSource &s : sourceTable())
        if (s.kind == SourceKind::Six)
            out.push_back(&s);
    return out;
}

// A linear search by exact byte match; the first entry with that name wins.
const OptionalSource *tableSource(QByteArrayView name)
{
    for (const OptionalSource &s : sourceTable())
        if (name == s.name)
            return &s;
    return nullptr;
}

const OptionalSource *optionalSource(QByteArrayView name)
{
    for (const OptionalSource *s : optionalSources())
        if (name == s->name)
            return s;
    return nullptr;
}

// 401 or 403 give KeyRejected, 429 gives QuotaExhausted, and any other status outside 200–299
// gives ServiceError. A 2xx leaves the default outcome with no failure. For example, 503 gives
// ServiceError "HTTP 503" with the status kept, and a status of 0 lands there too.
FigureOutcome keyedStatusOutcome(long status)
{
    FigureOutcome o;
    const QString said = QStringLiteral("HTTP %1").arg(status);
    if (status == 401 || status == 403) {
        o.failure = Failure::KeyRejected;
        o.detail = said;
    } else if (status == 429) {
        o.failure = Failure::QuotaExhausted;
        o.detail = said;
    } else if (status < 200 || status > 299) {
        o.failure = Failure::ServiceError;
        o.detail = said;
        // Kept, so that a fault of the service's server is asked again later.
        o.status = status;
    }
    return o;
}

bool stopsSource(Failure f)
{
    return f == Failure::KeyRejected || f == Failure::QuotaExhausted;
}

} // namespace korvalis::collect
