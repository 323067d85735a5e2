#pragma once
// Where "today" comes from. Tests set a fixed day.
#include <QDate>
#include <optional>

namespace korvalis {

class Clock {
public:
    static QDate today();
    static void setToday(std::optional<QDate> fixed); // nullopt: the system's date
};

} // namespace korvalis
