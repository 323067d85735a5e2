/*
 * Reports a workbook that could not be written or opened both as the base opener does and in an
 * error box.
 */
#include "app/SpreadsheetOpener.h"

#include "shell/ErrorHandling.h"

#include <QApplication>

namespace korvalis {

void WindowSpreadsheetOpener::failed(const QString &message)
{
    DesktopSpreadsheetOpener::failed(message);
    messages().error(QApplication::activeWindow(), QString::fromUtf8(kApplicationTitle), errorBoxText(message));
}

QDate WindowSpreadsheetOpener::day()
{
    // A day provider, when set, replaces the base opener's day.
    return m_dayShown ? m_dayShown() : DesktopSpreadsheetOpener::day();
}

} // namespace korvalis
