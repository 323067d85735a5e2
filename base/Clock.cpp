/*
 * Keeps a fixed day and a fixed moment in function-local statics, each empty until set. today()
 * prefers the fixed day to the fixed moment's date, and now() prefers the fixed moment to the
 * fixed day.
 */
#include "base/Clock.h"

namespace korvalis {

namespace {
std::optional<QDate> &fixedDay()
{
    static std::optional<QDate> day;
    return day;
}
std::optional<QDateTime> &fixedNow()
{
    static std::optional<QDateTime> now;
    return now;
}
} // namespace

QDate Clock::today()
{
    if (fixedDay())
        return *fixedDay();
    return fixedNow() ? fixedNow()->date() : QDate::currentDate();
}

void Clock::setToday(std::optional<QDate> fixed)
{
    fixedDay() = fixed;
}

QDateTime Clock::now()
{
    if (fixedNow())
        return *fixedNow();
    if (fixedDay())
        return QDateTime(*fixedDay(), QTime::currentTime());
    return QDateTime::currentDateTime();
}

void Clock::setNow(std::optional<QDateTime> fixed)
{
    fixedNow() = fixed;
}

} // namespace korvalis
