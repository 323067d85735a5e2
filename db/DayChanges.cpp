#include "db/DayChanges.h"

#include "db/FigureFailures.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"

#include <QHash>
#include <QSet>
#include <cmath>
#include <optional>

namespace korvalis::db {

double FigureMove::share() const
{
    if (beforeValue == 0)
        return nowValue == 0 ? 0 : 1;
    return std::abs(nowValue - beforeValue) / std::abs(beforeValue);
}

std::array<Threshold, kFigureCount> storedThresholds(const QSettings &settings)
{
    std::array<Threshold, kFigureCount> t;
    for (int k = 0; k < kFigureCount; ++k)
        t[size_t(k)] = readThreshold(settings, figureKey(Figure(k)), smallerIsBetter(Figure(k)));
    return t;
}

namespace {

using Texts = std::array<QString, kFigureCount>;

Texts textsOf(const DayFigures::Texts &t)
{
    Texts out;
    for (int k = 0; k < kFigureCount; ++k)
        out[size_t(k)] = QString::fromUtf8(t[size_t(k)]);
    return out;
}

Texts textsOf(const QStringList &t)
{
    Texts out;
    for (int k = 0; k < kFigureCount && k < t.size(); ++k)
        out[size_t(k)] = t.at(k);
    return out;
}

// Which figures of a day failed, site by site, read once per day.
class FailedByDay {
public:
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
    ReadTransaction snapshot(c);
    Query q(c);
    const std::vector<Site> sites = allSites(q);
    const std::vector<qint64> ids = runSiteIds(sites);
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
    QSet<qint64> seen;

    for (std::size_t i = 0; i < sites.size(); ++i) {
        const qint64 id = ids[i];
        if (seen.contains(id))
            continue;
        seen.insert(id);
        std::optional<Texts> now;
        std::optional<Texts> before;
        QDate beforeDay;
        if (chosen) {
            day.read(id, [&](const DayFigures::Texts &t) { now = textsOf(t); });
            if (!now)
                continue;
            against->read(id, [&](const DayFigures::Texts &t) { before = textsOf(t); });
            beforeDay = question.against;
        } else {
            const bool read = withPrevious->read(id, [&](const DayFigures::Texts *t, QByteArrayView previousDay,
                                                         const DayFigures::Texts *previous) {
                if (t)
                    now = textsOf(*t);
                if (previous) {
                    before = textsOf(*previous);
                    beforeDay = dayFromValue(Value(QString::fromUtf8(previousDay)));
                }
            });
            if (!read) {
                const DayWithPrevious both = figuresWithPrevious(q, id, question.day);
                if (both.figures)
                    now = textsOf(*both.figures);
                if (both.previous) {
                    before = textsOf(both.previous->figures);
                    beforeDay = both.previous->day;
                }
            }
            if (!now)
                continue;
        }
        const DayFailures nowFailures = failed.of(question.day, id);
        const DayFailures beforeFailures = before ? failed.of(beforeDay, id) : DayFailures();

        // Each figure's earlier side: the day compared with, or, where it failed that day
        // (or the site has no row then), the latest day before it on which it was read.
        std::array<Earlier, kFigureCount> earlier;
        int walk = 0;
        for (int k = 0; k < kFigureCount; ++k) {
            if (nowFailures.figureFailed(k))
                continue;
            if (!before || beforeFailures.figureFailed(k)) {
                walk |= 1 << k;
                continue;
            }
            earlier[size_t(k)] = {true, beforeDay, (*before)[size_t(k)], obtainedOf(beforeFailures, k)};
        }
        // Without a chosen day a site with no earlier row has nothing to compare with.
        if (walk && (before || chosen)) {
            const QDate from = before ? beforeDay : question.against.addDays(1);
            const std::array<EarlierFigure, 6> found = earlierReadFigures(c, id, from, walk);
            for (int k = 0; k < kFigureCount; ++k)
                if (((walk >> k) & 1) && found[size_t(k)].found)
                    earlier[size_t(k)] = {true, found[size_t(k)].day, found[size_t(k)].text, found[size_t(k)].obtained};
        }
        for (int k = 0; k < kFigureCount; ++k) {
            const Earlier &e = earlier[size_t(k)];
            if (!e.found)
                continue;
            const auto figure = Figure(k);
            const std::optional<double> a = comparableValue(figure, e.text, e.obtained);
            const std::optional<double> b = comparableValue(figure, (*now)[size_t(k)], obtainedOf(nowFailures, k));
            const Change change = valueChange(figure, a, b);
            if (change.direction == Direction::None)
                continue;
            FigureMove m;
            m.siteId = id;
            m.url = sites[i].url;
            m.figure = k;
            m.before = e.text;
            m.now = (*now)[size_t(k)];
            m.beforeValue = *a;
            m.nowValue = *b;
            m.beforeDay = e.day;
            m.change = change;
            m.matters = changeMatters(question.thresholds[size_t(k)], *a, *b, smallerIsBetter(figure));
            moves.push_back(std::move(m));
        }

        // The optional figures against the same day; one not obtained on either day is none.
        if (question.optional.empty() || !beforeDay.isValid())
            continue;
        const OptionalDay *today = optional.of(question.day, id);
        const OptionalDay *then = today ? optional.of(beforeDay, id) : nullptr;
        if (!then)
            continue;
        for (int k = 0; k < int(question.optional.size()); ++k) {
            const ChangeFigure &f = question.optional[size_t(k)];
            const OptionalValue x = then->value(f.key);
            const OptionalValue y = today->value(f.key);
            if (x.failed() || y.failed())
                continue;
            // Read as a page count is: any number, 0 included.
            const std::optional<double> a = figureValue(Figure::YandexPages, x.text);
            const std::optional<double> b = figureValue(Figure::YandexPages, y.text);
            if (!a || !b || *a == *b)
                continue;
            const bool up = *b > *a;
            FigureMove m;
            m.siteId = id;
            m.url = sites[i].url;
            m.figure = kFigureCount + k;
            m.before = x.text;
            m.now = y.text;
            m.beforeValue = *a;
            m.nowValue = *b;
            m.beforeDay = beforeDay;
            m.change = Change{up ? Direction::Up : Direction::Down, up != f.smallerIsBetter};
            m.matters = changeMatters(f.threshold, *a, *b, f.smallerIsBetter);
            moves.push_back(std::move(m));
        }
    }
    return moves;
}

} // namespace korvalis::db
