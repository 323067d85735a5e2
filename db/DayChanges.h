#pragma once
// The changes of a stored day's figures, site by site: against each site's previous stored
// day (what the marks compare with) or against one chosen day, with whether each passes
// its threshold. One reading for the notices, `korvalis-cli changes` and the main list's
// marks against a chosen day. A failed figure is no change: where the day compared with
// failed a figure, that figure compares with the latest day before it was read.
#include "db/ChangeRule.h"
#include "db/Database.h"
#include "db/OptionalFigures.h"

#include <QDate>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace korvalis::db {

// A figure of the optional sources, by its key as the data file keeps it.
struct ChangeFigure {
    QString key;
    bool smallerIsBetter = false;
    Threshold threshold;
};

struct ChangeQuestion {
    QDate day;
    QDate against; // invalid: each site's previous stored day
    std::array<Threshold, kFigureCount> thresholds{};
    std::vector<ChangeFigure> optional; // compared after the six
    bool onlyMatters = false;           // leave out the changes under their thresholds
};

struct FigureMove {
    qint64 siteId = 0;
    QString url;
    int figure = 0; // 0..5 the six, 6 + k optional figure k
    QString before;
    QString now;
    double beforeValue = 0;
    double nowValue = 0;
    QDate beforeDay;
    Change change;
    bool matters = false; // passes the figure's threshold

    // The change relative to the earlier value, for ordering (any change of a 0 is 1).
    double share() const;
};

// Every changed figure of the day, sites in the list's order (a URL listed twice once, as
// the run stores it), figures in column order.
std::vector<FigureMove> dayChanges(Connection &c, const ChangeQuestion &question);
// The same, each change handed to `each` as it is found, none of them kept: a day of many
// sites' changes is written out as it is read.
void forEachDayChange(Connection &c, const ChangeQuestion &question, const std::function<void(FigureMove &)> &each);

// How an optional figure of the day (`now`) moved from the day compared with, thenDay (`then`:
// the site's optional figures of that day, null when it has none), read as a page count is:
// any number, 0 included. None when it was not obtained today, is no number, or is the same;
// one not obtained on thenDay compares with what `earlier` finds (the last day before it
// was read). The marks of the list and the changes of a day both take it.
struct OptionalMove {
    QString before;
    QDate beforeDay;
    double beforeValue = 0;
    double nowValue = 0;
    Change change;
};
std::optional<OptionalMove> optionalMove(const OptionalValue &now, const OptionalDay *then, const QString &key,
                                         const QDate &thenDay, bool smallerIsBetter,
                                         const std::function<std::optional<EarlierOptional>()> &earlier);

// The thresholds of the six as stored, or their defaults.
std::array<Threshold, kFigureCount> storedThresholds(const QSettings &settings);

} // namespace korvalis::db
