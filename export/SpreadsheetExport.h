#pragma once
// The export of the main table into a new spreadsheet workbook, driven through the
// automation layer (export/Automation.h) by member names, as with any automation server.
#include <QString>
#include <QStringList>
#include <functional>

namespace korvalis::exporting {

// What the export reads: the list as shown, by position.
class ExportTable {
public:
    virtual ~ExportTable() = default;
    virtual int rowCount() const = 0;
    virtual QString caption(int row) const = 0;
    virtual QString subItem(int row, int k) const = 0; // "" when the row has no such sub-item
    // Columns the list shows after its own (the optional sources'), copied after the
    // export's five; none unless a source is on.
    virtual QStringList extraCaptions() const { return {}; }
    virtual QString extraItem(int /*row*/, int /*k*/) const { return {}; }
};

// What the export drives in the window: busy cursor, progress bar, event pump.
class ExportHost {
public:
    virtual ~ExportHost() = default;
    virtual void setBusyCursor() = 0;
    virtual void restoreCursor() = 0;
    virtual void setProgressMaximum(int max) = 0;
    virtual void setProgressPosition(int pos) = 0;
    virtual int progressMaximum() const = 0;
    virtual void showProgress() = 0;
    virtual void hideProgress() = 0;
    virtual void pump() = 0;
};

// Button4Click's work. Throws AutomationError (std::runtime_error) on the first failing
// step; references are released in every case.
void exportToSpreadsheet(const ExportTable &table, ExportHost &host);

} // namespace korvalis::exporting
