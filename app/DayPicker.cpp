#include "app/DayPicker.h"

#include "db/Database.h"
#include "db/SiteStatements.h"
#include "shell/CalendarDays.h"
#include "shell/ErrorHandling.h"

#include <QChildEvent>
#include <QDateEdit>
#include <QKeyEvent>
#include <QTimer>

namespace korvalis {

DayPicker::DayPicker(QDateEdit *picker, db::Connection &connection, QWidget *window, std::function<void()> closedUp,
                     std::function<void()> keyUp)
    : QObject(window)
    , m_picker(picker)
    , m_connection(connection)
    , m_window(window)
    , m_closedUp(std::move(closedUp))
    , m_keyUp(std::move(keyUp))
{
    // The picker's keys, and its calendar pop-up as soon as the picker makes it: made on
    // first use, not at start, since it is not needed for the first frame and costs as
    // much as the rest of the window.
    m_picker->installEventFilter(this);
}

bool DayPicker::isPopup(QObject *watched) const
{
    return watched->parent() == m_picker && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow();
}

bool DayPicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_picker && event->type() == QEvent::ChildAdded) {
        // The picker's calendar pop-up is a window of its own among its children.
        static_cast<QChildEvent *>(event)->child()->installEventFilter(this);
    } else if (event->type() == QEvent::Show && isPopup(watched)) {
        showStoredDays();
    } else if (event->type() == QEvent::Hide && isPopup(watched)) {
        QTimer::singleShot(0, m_window, guarded(m_window, [this] { m_closedUp(); }));
    } else if (watched == m_picker && event->type() == QEvent::KeyRelease) {
        if (!static_cast<QKeyEvent *>(event)->isAutoRepeat())
            runHandler(m_window, [this] { m_keyUp(); });
    }
    return QObject::eventFilter(watched, event);
}

// The calendar shows which days have figures; set up the first time its pop-up opens.
void DayPicker::showStoredDays()
{
    if (m_calendarDays)
        return;
    m_calendarDays = new CalendarDays(m_picker->calendarWidget(), [this](const QDate &from, const QDate &to) {
        db::Query q(m_connection);
        return m_connection.isOpen() ? db::storedDays(q, from, to) : std::vector<QDate>();
    });
    // The calendar itself was shown a moment before its pop-up.
    runHandler(m_window, [this] { m_calendarDays->refresh(); });
}

} // namespace korvalis
