#pragma once
// Where "today" and "now" come from. Tests set a fixed day, or a fixed moment (its day is
// then today, unless a day is fixed too).
#include <QDate>
#include <QDateTime>
#include <optional>

namespace korvalis {

class Clock {
public:
    static QDate today();
    static void setToday(std::optional<QDate> fixed); // nullopt: the system's date
    // The local time; with a fixed day alone, that day at the system's time of day.
    static QDateTime now();
    static void setNow(std::optional<QDateTime> fixed); // nullopt: the system's time
};

} // namespace korvalis
