#pragma once
// Which sources are on and where they are asked: the settings Sources/NAME/enabled,
// Sources/NAME/url (the documented endpoint when unset) and Sources/searchapi/folder,
// shared by the window and korvalis-cli. The six are on unless turned off; an optional
// source is off unless turned on.
#include "collect/sources/OptionalSources.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <memory>

class QSettings;

namespace korvalis::collect {

// The user's settings file, the one the settings store keeps (Dorstan/Korvalis).
std::unique_ptr<QSettings> userSettings();

bool sourceEnabled(const QSettings &settings, const OptionalSource &source);
void setSourceEnabled(QSettings &settings, const OptionalSource &source, bool on);
// Which of the six a run asks, in the order of the metric set.
std::array<bool, 6> sixOn(const QSettings &settings);
QString sourceUrl(const QSettings &settings, const OptionalSource &source);
QString searchApiFolder(const QSettings &settings);
// An empty folder id removes the setting.
void setSearchApiFolder(QSettings &settings, const QString &folder);
// The optional sources turned on, in column order.
std::vector<const OptionalSource *> enabledSources(const QSettings &settings);

// A daily list's lookup file in the cache folder, and how old and large it is.
QString listLookupPath(const OptionalSource &source);
struct ListState {
    bool present = false;
    QDateTime written;
    qint64 size = 0;
};
ListState listState(const OptionalSource &source);
// "копия от 15.12.2026, 12,3 МБ" or "списка ещё нет".
QString listStateText(const ListState &state);

} // namespace korvalis::collect
