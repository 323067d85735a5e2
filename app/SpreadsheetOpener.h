#pragma once
// The program's spreadsheet opener: the desktop's spreadsheet program, with a workbook
// that could not be written or opened reported to the user like any other error.
#include "export/InProcessSpreadsheet.h"

namespace korvalis {

class WindowSpreadsheetOpener : public exporting::DesktopSpreadsheetOpener {
public:
    void failed(const QString &message) override;
};

} // namespace korvalis
