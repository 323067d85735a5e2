#pragma once
// The design's fonts (Tahoma, MS Sans Serif) are not on a Linux desktop and their stand-ins
// are wider: the designed positions and sizes are the minimum, and a control grows to its
// text. Controls after a grown one move along by as much.
#include <QRect>
#include <QWidget>

#include <algorithm>

namespace korvalis {

// Gives w its designed rectangle, widened and heightened to its size hint where that is
// larger, and moved right by `shift` (what the controls before it in its row grew).
// Returns how far its right edge now lies beyond the designed one: the shift of the next.
inline int placeGrown(QWidget *w, const QRect &designed, int shift = 0)
{
    const QSize size = designed.size().expandedTo(w->sizeHint());
    w->setGeometry(designed.x() + shift, designed.y(), size.width(), size.height());
    return shift + size.width() - designed.width();
}

} // namespace korvalis
