#include "app/SpreadsheetOpener.h"

#include "app/ErrorHandling.h"

#include <QApplication>

namespace korvalis {

void WindowSpreadsheetOpener::failed(const QString &message)
{
    DesktopSpreadsheetOpener::failed(message);
    messages().error(QApplication::activeWindow(), QString::fromUtf8(kApplicationTitle), errorBoxText(message));
}

} // namespace korvalis
