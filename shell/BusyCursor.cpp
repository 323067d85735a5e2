/*
 * Pushes onto and pops Qt's override-cursor stack. showBusyCursor pushes one entry and
 * showDefaultCursor pops every entry, including a BusyCursorScope's. The scope pushes one entry in
 * its constructor and pops one in its destructor.
 */
#include "shell/BusyCursor.h"

#include <QApplication>

namespace korvalis {

void showBusyCursor()
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void showDefaultCursor()
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

} // namespace korvalis

namespace korvalis {

BusyCursorScope::BusyCursorScope()
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

BusyCursorScope::~BusyCursorScope()
{
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

} // namespace korvalis
