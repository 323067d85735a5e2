#pragma once
// The spreadsheet application that answers to "Excel.Application" in this program. It keeps
// its workbooks in memory while the export fills them; when the last reference to it (or to
// anything obtained from it) is released and it has been made visible, every workbook is
// written as an .xlsx file into the folder Korvalis in Documents, named after the day shown
// ("Korvalis 2026-12-15.xlsx", then "Korvalis 2026-12-15 (2).xlsx" ..., never overwriting),
// and handed to the user's spreadsheet program through the opener. The user's program then
// saves into a file that stays, never into a temporary folder.
#include "export/Automation.h"

#include <QDate>
#include <QString>
#include <memory>

namespace korvalis::exporting {

inline const QString kSpreadsheetProgId = QStringLiteral("Excel.Application");

// Finds and starts the user's spreadsheet program.
class SpreadsheetOpener {
public:
    virtual ~SpreadsheetOpener() = default;
    // Whether some program on this machine opens .xlsx files.
    virtual bool available() = 0;
    // Opens the written workbook; must not wait for the program.
    virtual void open(const QString &path) = 0;
    // The workbook could not be written or opened. It happens when the export lets go of
    // the application, where nothing can be thrown; the program shows it to the user.
    virtual void failed(const QString &message);
    // The folder the workbook is written into (created when missing): Korvalis in the
    // user's Documents.
    virtual QString folder();
    // The day the workbook is named after: today, unless the program says which day its
    // table shows.
    virtual QDate day();
};

// A name for a workbook of that day in the folder that no file or folder has yet:
// "Korvalis 2026-12-15.xlsx", else "Korvalis 2026-12-15 (2).xlsx" and so on. The file is
// created empty, so the name stays taken until the workbook is written over it. Empty, with
// the reason in *error, when no file can be created there.
QString reserveWorkbookPath(const QString &folder, const QDate &day, QString *error);

// The desktop's choice: asks `xdg-mime` for the default application of .xlsx files and
// opens the file with `xdg-open`, detached.
class DesktopSpreadsheetOpener : public SpreadsheetOpener {
public:
    bool available() override;
    void open(const QString &path) override;
};

// Registers the in-process application under "Excel.Application" with this opener (replacing
// any class registered there). Creating it fails when the opener is not available.
void installSpreadsheetApplication(std::shared_ptr<SpreadsheetOpener> opener =
                                       std::make_shared<DesktopSpreadsheetOpener>());
void uninstallSpreadsheetApplication();

// A new application object on its own, without the registry.
ObjectRef createSpreadsheetApplication(std::shared_ptr<SpreadsheetOpener> opener);

} // namespace korvalis::exporting
