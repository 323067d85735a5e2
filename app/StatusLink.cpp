/*
 * Keeps a clickable label over a status bar panel. The constructor reparents it into the bar and
 * places it once; the event filter then re-places it whenever the panel moves or resizes; mouse
 * signals turn its underline off on move and on when the mouse leaves.
 */
#include "app/StatusLink.h"

#include "shell/ClickableLabel.h"
#include "shell/ErrorHandling.h"

#include <QEvent>
#include <QLabel>
#include <QStatusBar>

namespace korvalis {

StatusLink::StatusLink(ClickableLabel *link, QStatusBar *bar, QLabel *panel, QWidget *window)
    : QObject(window)
    , m_link(link)
    , m_panel(panel)
    , m_window(window)
{
    m_link->setParent(bar);
    m_link->move(m_window->width() - m_link->width() - 30, 2);
    place();
    m_link->show();
    m_panel->installEventFilter(this);
    connect(m_link, &ClickableLabel::mouseMoved, this, guarded(m_window, [this] { underline(false); }));
    connect(m_link, &ClickableLabel::mouseLeft, this, guarded(m_window, [this] { underline(true); }));
}

void StatusLink::place()
{
    // The link is held by a QPointer, so it reads null once the status bar has destroyed it, while
    // the panel may still send events.
    if (!m_link)
        return;
    // W less its width less 30, as long as that stays over the panel.
    const QRect panel = m_panel->geometry();
    int x = m_window->width() - m_link->width() - 30;
    // Clamped to the panel: window 800, link 100, panel at 500 and 200 wide give 670, capped at
    // 600 so the link ends at the panel's right edge.
    x = std::min(x, panel.x() + panel.width() - m_link->width());
    x = std::max(x, panel.x());
    m_link->move(x, std::max(0, panel.y() + (panel.height() - m_link->height()) / 2));
}

bool StatusLink::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        place();
    return QObject::eventFilter(watched, event);
}

void StatusLink::underline(bool on)
{
    QFont f = m_link->font();
    f.setUnderline(on);
    m_link->setFont(f);
}

} // namespace korvalis
