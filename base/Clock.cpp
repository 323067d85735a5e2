#include "base/Clock.h"

namespace korvalis {

namespace {
std::optional<QDate> &fixedDay()
{
    static std::optional<QDate> day;
    return day;
}
} // namespace

QDate Clock::today()
{
    return fixedDay() ? *fixedDay() : QDate::currentDate();
}

void Clock::setToday(std::optional<QDate> fixed)
{
    fixedDay() = fixed;
}

} // namespace korvalis
