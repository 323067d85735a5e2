#pragma once
// The main window's date picker beyond the widget itself: its calendar pop-up shows which
// days have figures, and a day picked there or typed into the picker is handed on.
#include <QObject>
#include <QPointer>
#include <functional>

class QDateEdit;
class QWidget;

namespace korvalis {

class CalendarDays;
namespace db {
class Connection;
}

class DayPicker : public QObject {
public:
    // closedUp: the calendar pop-up closed, whether or not a day was picked; keyUp: a key
    // let go in the picker. Errors are shown over window.
    DayPicker(QDateEdit *picker, db::Connection &connection, QWidget *window, std::function<void()> closedUp,
              std::function<void()> keyUp);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showStoredDays();
    bool isPopup(QObject *watched) const;

    QDateEdit *m_picker;
    db::Connection &m_connection;
    QWidget *m_window;
    std::function<void()> m_closedUp;
    std::function<void()> m_keyUp;
    QPointer<CalendarDays> m_calendarDays; // made with the picker's calendar
};

} // namespace korvalis
