#pragma once
// Which changes of a figure matter: a threshold per figure (a share of the earlier value, a
// step, any change, or none) and whether only a change for the worse counts. What the
// notices after a run and `korvalis-cli changes` report; the marks show every change.
// Kept in the user's settings file (group "Notices"), shared by the window and the CLI.
#include "db/FigureChange.h"

#include <QString>
#include <QStringView>
#include <optional>

class QSettings;

namespace korvalis::db {

struct Threshold {
    enum class Kind { Off, Any, Percent, Step };
    Kind kind = Kind::Off;
    double amount = 0;      // the share in percent, or the step
    bool worseOnly = false; // a change for the better never counts
    bool operator==(const Threshold &) const = default;
};

// The key a figure of the six is kept under (the sources' names): "tic", "pagerank", ...
QString figureKey(Figure figure);

// Page counts 20 %, ranks 10 %, the citation index and PageRank any change; any other
// figure none. A key not known here is a rank when smaller is better, else none.
Threshold defaultThreshold(QStringView key, bool smallerIsBetter);

// Whether the change from before to now passes the threshold: by at least the share of
// the earlier value (or the step), in either direction unless worseOnly. No change never
// passes; a share of an earlier 0 is passed by any change.
bool changeMatters(const Threshold &threshold, double before, double now, bool smallerIsBetter);

// "off", "any", "20%", "5": the setting's text and back; an unreadable text gives nothing.
QString thresholdText(const Threshold &threshold);
std::optional<Threshold> thresholdFromText(QStringView text);
// "±20 %", "±5", "любое", "нет"; with worseOnly "хуже на 20 %" and so on.
QString thresholdCaption(const Threshold &threshold);

// Notices/KEY/threshold and Notices/KEY/worseOnly, or the default where unset or unreadable.
Threshold readThreshold(const QSettings &settings, const QString &key, bool smallerIsBetter);
void writeThreshold(QSettings &settings, const QString &key, const Threshold &threshold);

// Notices/enabled: the desktop notices after a run, on unless turned off.
bool noticesEnabled(const QSettings &settings);
void setNoticesEnabled(QSettings &settings, bool on);

} // namespace korvalis::db
