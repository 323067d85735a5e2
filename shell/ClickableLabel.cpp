/*
 * Turns a QLabel's mouse events into signals, then passes each event on to QLabel.
 */
#include "shell/ClickableLabel.h"

#include <QMouseEvent>

namespace korvalis {

void ClickableLabel::mouseReleaseEvent(QMouseEvent *e)
{
    // Only a left-button release still inside the label counts, so pressing and dragging off
    // cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        Q_EMIT clicked();
    QLabel::mouseReleaseEvent(e);
}

void ClickableLabel::mouseMoveEvent(QMouseEvent *e)
{
    Q_EMIT mouseMoved();
    QLabel::mouseMoveEvent(e);
}

void ClickableLabel::enterEvent(QEnterEvent *e)
{
    // Entering is the first move over the label.
    Q_EMIT mouseMoved();
    QLabel::enterEvent(e);
}

void ClickableLabel::leaveEvent(QEvent *e)
{
    Q_EMIT mouseLeft();
    QLabel::leaveEvent(e);
}

} // namespace korvalis
