#pragma once
// The main window as the spreadsheet export sees it: the list it copies and the progress
// bar it moves, handed in.
#include "export/SpreadsheetExport.h"

class QProgressBar;
class QTreeWidget;

namespace korvalis {

// The list as shown: captions and the figures of each row.
class MainExportTable : public exporting::ExportTable {
public:
    explicit MainExportTable(const QTreeWidget *list);
    int rowCount() const override;
    QString caption(int row) const override;
    QString subItem(int row, int k) const override;
    QStringList extraCaptions() const override;
    QString extraItem(int row, int k) const override;

private:
    QString text(int row, int column) const;
    const QTreeWidget *m_list;
};

class MainExportHost : public exporting::ExportHost {
public:
    explicit MainExportHost(QProgressBar *progress);
    void setBusyCursor() override;
    void restoreCursor() override;
    void setProgressMaximum(int max) override;
    void setProgressPosition(int pos) override;
    int progressMaximum() const override;
    void showProgress() override;
    void hideProgress() override;
    void pump() override;

private:
    QProgressBar *m_progress;
};

} // namespace korvalis
