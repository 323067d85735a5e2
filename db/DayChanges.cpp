/*
 * Works out how each site's figures moved between a day and an earlier one. forEachDayChange reads
 * every site under one read snapshot and takes each site's figures on the day, plus either a
 * chosen day's or the site's previous stored day's. Figures failed on the earlier day are looked
 * up on the last day they were read, then optional figures are compared the same way. Each site's
 * moves reach the callback in figure order before the next site starts; dayChanges collects them
 * into a vector. Failures and optional figures are read once per day and kept.
 */
#include "db/DayChanges.h"

#include "db/FigureFailures.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <optional>

namespace korvalis::db {

// Relative move against the earlier value: 200 to 150 gives 50/200 = 0.25; from 0, any nonzero
// value gives 1 and 0 gives 0.
double FigureMove::share() const
{
    if (beforeValue == 0)
        return nowValue == 0 ? 0 : 1;
    return std::abs(nowValue - beforeValue) / std::abs(beforeValue);
}

// One threshold per fixed figure, read under that figure's key with its direction.
std::array<Threshold, kFigureCount> storedThresholds(const QSettings &settings)
{
    std::array<Threshold, kFigureCount> t;
    for (int k = 0; k < kFigureCount; ++k)
        t[size_t(k)] = readThreshold(settings, figureKey(Figure(k)), smallerIsBetter(Figure(k)));
    return t;
}

namespace {

// Which figures of a day failed, site by site, read once per day.
class FailedByDay {
public:
    // Runs failedFiguresOfDay once per day, then answers every site from the kept hash; a site
    // absent for that day gives recorded false.
    explicit FailedByDay(Connection &c)
        : m_c(c)
    {
    }
    DayFailures of(const QDate &day, qint64 siteId)
    {
        auto it = m_days.find(day);
        if (it == m_days.end())
            it = m_days.insert(day, failedFiguresOfDay(m_c, day));
        DayFailures f;
        if (const auto found = it->constFind(siteId); found != it->constEnd()) {
            f.recorded = true;
            f.failed = *found;
        }
        return f;
    }

private:
    Connection &m_c;
    QHash<QDate, QHash<qint64, int>> m_days;
};

// The optional figures of a day, every site's, read once per day.
class OptionalByDay {
public:
    // Runs optionalFiguresOfDay once per day; of() gives null for a site with no optional figures
    // that day.
    explicit OptionalByDay(Connection &c)
        : m_c(c)
    {
    }
    const OptionalDay *of(const QDate &day, qint64 siteId)
    {
        auto it = m_days.find(day);
        if (it == m_days.end())
            it = m_days.insert(day, optionalFiguresOfDay(m_c, day));
        const auto found = it->constFind(siteId);
        return found == it->constEnd() ? nullptr : &*found;
    }

private:
    Connection &m_c;
    QHash<QDate, QHash<qint64, OptionalDay>> m_days;
};

struct Earlier {
    bool found = false;
    QDate day;
    QString text;
    Obtained obtained = Obtained::Unknown;
};

} // namespace

std::vector<FigureMove> dayChanges(Connection &c, const ChangeQuestion &question)
{
    std::vector<FigureMove> moves;
    forEachDayChange(c, question, [&moves](FigureMove &m) { moves.push_back(std::move(m)); });
    return moves;
}

// No move when today's value failed or is no number. The earlier value comes from the compared day
// when present and not failed, otherwise from earlier(), which also moves beforeDay to the day it
// found; with neither, or equal values, there is none.
std::optional<OptionalMove> optionalMove(const OptionalValue &now, const OptionalDay *then, const QString &key,
                                         const QDate &thenDay, bool smallerIsBetter,
                                         const std::function<std::optional<EarlierOptional>()> &earlier)
{
    if (now.failed())
        return std::nullopt;
    // Every optional figure is read as a number by the YandexPages rule.
    const std::optional<double> b = figureValue(Figure::YandexPages, now.text);
    if (!b)
        return std::nullopt;
    OptionalMove m;
    m.beforeDay = thenDay;
    if (then && then->contains(key) && !then->value(key).failed()) {
        m.before = then->value(key).text;
    } else if (const std::optional<EarlierOptional> e = earlier ? earlier() : std::nullopt) {
        m.before = e->text;
        m.beforeDay = e->day;
    } else {
        return std::nullopt;
    }
    const std::optional<double> a = figureValue(Figure::YandexPages, m.before);
    if (!a || *a == *b)
        return std::nullopt;
    const bool up = *b > *a;
    m.beforeValue = *a;
    m.nowValue = *b;
    // The second field is true when the value rose and smaller is not better, or fell and smaller
    // is: 120 to 100 with smallerIsBetter false gives Down and false.
    m.change = Change{up ? Direction::Up : Direction::Down, up != smallerIsBetter};
    return m;
}

void forEachDayChange(Connection &c, const ChangeQuestion &question, const std::function<void(FigureMove &)> &each)
{
    using Texts = DayFigures::Texts;
    // One site's changes, handed on once the site is done (they are put in column order).
    std::vector<FigureMove> moves;
    ReadTransaction snapshot(c);
    Query q(c);
    const std::vector<Site> sites = allSites(q);
    // ids[i] differs from sites[i].id when the URL was listed earlier; the loop below skips those.
    const std::vector<qint64> ids = runSiteIds(sites);
    // A valid against day compares every site with that day; otherwise each site compares with its
    // own previous stored day.
    const bool chosen = question.against.isValid();
    DayFigures day(c, question.day);
    std::optional<DayFigures> against;
    std::optional<DayFiguresWithPrevious> withPrevious;
    if (chosen)
        against.emplace(c, question.against);
    else
        withPrevious.emplace(c, question.day);
    FailedByDay failed(c);
    OptionalByDay optional(c);

    // With onlyMatters set, a move under its threshold is dropped here.
    auto add = [&](qint64 id, const QString &url, int figure, QString before, QString now, double a, double b,
                   const QDate &beforeDay, Change change, bool matters) {
        if (question.onlyMatters && !matters)
            return;
        FigureMove m;
        m.siteId = id;
        m.url = url;
        m.figure = figure;
        m.before = std::move(before);
        m.now = std::move(now);
        m.beforeValue = a;
        m.nowValue = b;
        m.beforeDay = beforeDay;
        m.change = change;
        m.matters = matters;
        moves.push_back(std::move(m));
    };

    // One site: the texts are the file's (UTF-8), valid only during the call; strings are
    // made only for the figures that changed.
    auto compareSite = [&](qint64 id, const QString &url, const Texts &now, const Texts *before,
                           const QDate &beforeDay) {
        // Where this site's moves start, so only they are sorted below.
        const std::size_t first = moves.size();
        const DayFailures nowFailures = failed.of(question.day, id);
        const DayFailures beforeFailures = before ? failed.of(beforeDay, id) : DayFailures();
        int walk = 0;
        // A figure failed today is skipped; one with no earlier row or failed earlier gets its bit
        // in walk for a second pass: figures 0 and 3 give walk 0b1001.
        for (int k = 0; k < kFigureCount; ++k) {
            if (nowFailures.figureFailed(k))
                continue;
            // Where the day compared with failed the figure (or the site has no row then),
            // the latest day before it on which it was read.
            if (!before || beforeFailures.figureFailed(k)) {
                walk |= 1 << k;
                continue;
            }
            const auto figure = Figure(k);
            // An earlier value that cannot be compared gives no move for the figure.
            const std::optional<double> a = comparableValue(figure, (*before)[size_t(k)], obtainedOf(beforeFailures, k));
            if (!a)
                continue;
            const std::optional<double> b = comparableValue(figure, now[size_t(k)], obtainedOf(nowFailures, k));
            const Change change = valueChange(figure, a, b);
            if (change.direction == Direction::None)
                continue;
            add(id, url, k, QString::fromUtf8((*before)[size_t(k)]), QString::fromUtf8(now[size_t(k)]), *a, *b, beforeDay,
                change, changeMatters(question.thresholds[size_t(k)], *a, *b, smallerIsBetter(figure)));
        }
        // Without a chosen day a site with no earlier row has nothing to compare with.
        if (walk && (before || chosen)) {
            // With no row on the chosen day the search starts from the day after it, so the chosen
            // day itself can be the one found.
            const QDate from = before ? beforeDay : question.against.addDays(1);
            const std::array<EarlierFigure, 6> found = earlierReadFigures(c, id, from, walk);
            for (int k = 0; k < kFigureCount; ++k) {
                const EarlierFigure &e = found[size_t(k)];
                if (!((walk >> k) & 1) || !e.found)
                    continue;
                const auto figure = Figure(k);
                const std::optional<double> a = comparableValue(figure, e.text, e.obtained);
                const std::optional<double> b = comparableValue(figure, now[size_t(k)], obtainedOf(nowFailures, k));
                const Change change = valueChange(figure, a, b);
                if (change.direction == Direction::None)
                    continue;
                add(id, url, k, e.text, QString::fromUtf8(now[size_t(k)]), *a, *b, e.day, change,
                    changeMatters(question.thresholds[size_t(k)], *a, *b, smallerIsBetter(figure)));
            }
            // In column order, as if every figure had been compared in turn.
            std::stable_sort(moves.begin() + std::ptrdiff_t(first), moves.end(),
                             [](const FigureMove &x, const FigureMove &y) { return x.figure < y.figure; });
        }
        // The optional figures against the same day; one not obtained today is none, and one
        // not obtained on the day compared with compares with the last day before it was read.
        if (question.optional.empty() || !beforeDay.isValid())
            return;
        // No optional figures stored today means none to compare.
        const OptionalDay *today = optional.of(question.day, id);
        if (!today)
            return;
        const OptionalDay *then = optional.of(beforeDay, id);
        for (int k = 0; k < int(question.optional.size()); ++k) {
            const ChangeFigure &f = question.optional[size_t(k)];
            const std::optional<OptionalMove> m =
                optionalMove(today->value(f.key), then, f.key, beforeDay, f.smallerIsBetter,
                             [&] { return earlierReadOptional(c, id, f.key, beforeDay); });
            if (m)
                add(id, url, kFigureCount + k, m->before, today->value(f.key).text, m->beforeValue, m->nowValue,
                    m->beforeDay, m->change, changeMatters(f.threshold, m->beforeValue, m->nowValue, f.smallerIsBetter));
        }
    };

    // Hands each move on, then empties the vector, so it only ever holds one site.
    auto compare = [&](qint64 id, const QString &url, const Texts &now, const Texts *before, const QDate &beforeDay) {
        compareSite(id, url, now, before, beforeDay);
        for (FigureMove &m : moves)
            each(m);
        moves.clear();
    };

    // The earlier day as stored, read into a date once for all the sites that share it.
    QByteArray lastDayText;
    QDate lastDay;
    // Consecutive sites with the same stored previous day parse it into a date once.
    auto dayOf = [&](QByteArrayView stored) {
        if (stored != lastDayText) {
            lastDayText = stored.toByteArray();
            lastDay = dayFromValue(Value(QString::fromUtf8(lastDayText)));
        }
        return lastDay;
    };

    for (std::size_t i = 0; i < sites.size(); ++i) {
        const qint64 id = ids[i];
        // A URL listed twice is compared once, under its first site.
        if (id != sites[i].id)
            continue; // a URL listed twice: once, under its first site, where its figures are
        const QString &url = sites[i].url;
        if (chosen) {
            // No row on the chosen day: compared with nullptr, yet still against the chosen day.
            day.read(id, [&](const Texts &now) {
                if (!against->read(id, [&](const Texts &then) { compare(id, url, now, &then, question.against); }))
                    compare(id, url, now, nullptr, question.against);
            });
            continue;
        }
        const bool read = withPrevious->read(id, [&](const Texts *now, QByteArrayView previousDay, const Texts *previous) {
            if (now)
                compare(id, url, *now, previous, previous ? dayOf(previousDay) : QDate());
        });
        // false when the shared reader could not give this site's day; the per-site statement
        // below takes over.
        if (read)
            continue;
        // The day stored twice (never by the program itself): as the per-site statement reads it.
        const DayWithPrevious both = figuresWithPrevious(q, id, question.day);
        if (!both.figures)
            continue;
        // The Texts only view these bytes, so the QByteArrays must stay alive through the compare
        // call.
        std::array<QByteArray, kFigureCount> nowBytes, beforeBytes;
        Texts nowTexts, beforeTexts;
        for (int k = 0; k < kFigureCount; ++k) {
            nowBytes[size_t(k)] = both.figures->value(k).toUtf8();
            nowTexts[size_t(k)] = nowBytes[size_t(k)];
            if (both.previous) {
                beforeBytes[size_t(k)] = both.previous->figures.value(k).toUtf8();
                beforeTexts[size_t(k)] = beforeBytes[size_t(k)];
            }
        }
        compare(id, url, nowTexts, both.previous ? &beforeTexts : nullptr, both.previous ? both.previous->day : QDate());
    }
}

} // namespace korvalis::db
