/*
 * Marks a QCalendarWidget's visible page. refresh clears every date format, greys the days outside
 * the calendar's minimum and maximum, then bolds the stored days that the DaysSource returns for
 * pageSpan. It runs on each page turn and on each Show event the filter catches. Both go through
 * runHandler, so a failing source shows an error box instead of escaping into the event loop.
 */
#include "shell/CalendarDays.h"

#include "shell/ErrorHandling.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QTextCharFormat>

namespace korvalis {

CalendarDays::CalendarDays(QCalendarWidget *calendar, DaysSource storedDays)
    : QObject(calendar)
    , m_calendar(calendar)
    , m_storedDays(std::move(storedDays))
{
    calendar->installEventFilter(this);
    connect(calendar, &QCalendarWidget::currentPageChanged, this,
            [this] { runHandler(m_calendar, [this] { refresh(); }); });
}

std::pair<QDate, QDate> CalendarDays::pageSpan(int year, int month)
{
    // Six weeks, starting at most a week before the first of the month.
    const QDate first(year, month, 1);
    // Seven days before the first to forty days after spans 48 days. That covers the 42-day,
    // six-week grid whichever weekday the month begins on.
    return {first.addDays(-7), first.addDays(40)};
}

void CalendarDays::refresh()
{
    QCalendarWidget *calendar = m_calendar;
    const auto [from, to] = pageSpan(calendar->yearShown(), calendar->monthShown());
    const std::vector<QDate> stored = m_storedDays ? m_storedDays(from, to) : std::vector<QDate>();

    calendar->setDateTextFormat(QDate(), QTextCharFormat()); // forgets every earlier mark
    QTextCharFormat outside;
    outside.setForeground(calendar->palette().brush(QPalette::Disabled, QPalette::Text));
    const QDate lowest = calendar->minimumDate();
    const QDate highest = calendar->maximumDate();
    for (QDate d = from; d <= to; d = d.addDays(1))
        if (d < lowest || d > highest)
            calendar->setDateTextFormat(d, outside);
    for (const QDate &d : stored) {
        // Starts from the day's current format, so a stored day outside the range stays grey as
        // well as bold.
        QTextCharFormat f = calendar->dateTextFormat(d);
        f.setFontWeight(QFont::Bold);
        calendar->setDateTextFormat(d, f);
    }
}

bool CalendarDays::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: events also come while the calendar is being destroyed.
    if (event->type() == QEvent::Show && watched == m_calendar)
        runHandler(m_calendar, [this] { refresh(); });
    return QObject::eventFilter(watched, event);
}

} // namespace korvalis
