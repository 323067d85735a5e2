#pragma once
// The program's spreadsheet opener: the desktop's spreadsheet program, with a workbook
// that could not be written or opened reported to the user like any other error, and the
// workbook named after the day the main window's table shows.
#include "export/InProcessSpreadsheet.h"

#include <functional>

namespace korvalis {

class WindowSpreadsheetOpener : public exporting::DesktopSpreadsheetOpener {
public:
    void failed(const QString &message) override;
    QDate day() override;

    // Where the day shown comes from (the main window's date picker); without it, today.
    void setDayShown(std::function<QDate()> dayShown) { m_dayShown = std::move(dayShown); }

private:
    std::function<QDate()> m_dayShown;
};

} // namespace korvalis
