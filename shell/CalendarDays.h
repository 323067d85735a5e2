#pragma once
// A date picker's calendar that shows where the data is: days with stored figures in
// bold, days the picker cannot take greyed. Only the page on show is marked, each time it
// is shown or turned, so the data file is asked about a few weeks at a time.
#include <QDate>
#include <QObject>
#include <functional>
#include <vector>

class QCalendarWidget;

namespace korvalis {

class CalendarDays : public QObject {
public:
    // storedDays(from, to): the days in that span that have figures, in order.
    using DaysSource = std::function<std::vector<QDate>(const QDate &from, const QDate &to)>;

    CalendarDays(QCalendarWidget *calendar, DaysSource storedDays);

    // Marks the page on show again (also done on every showing and page turn).
    void refresh();
    // The span of dates the calendar's page shows, the neighbouring months' days included.
    static std::pair<QDate, QDate> pageSpan(int year, int month);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCalendarWidget *m_calendar; // the parent: never outlived
    DaysSource m_storedDays;
};

} // namespace korvalis
