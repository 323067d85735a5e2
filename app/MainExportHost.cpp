/*
 * Adapts the main window's list and progress bar to the spreadsheet export's interfaces.
 * MainExportTable reads cell texts from the tree's top-level items by row and column.
 * MainExportHost forwards cursor, progress and event-pump calls to shared helpers and the bar it
 * was given.
 */
#include "app/MainExportHost.h"

#include "app/SiteItem.h"
#include "shell/BusyCursor.h"
#include "shell/EventPump.h"

#include <QProgressBar>
#include <QTreeWidget>

namespace korvalis {

MainExportTable::MainExportTable(const QTreeWidget *list)
    : m_list(list)
{
}

QString MainExportTable::text(int row, int column) const
{
    const QTreeWidgetItem *item = m_list->topLevelItem(row);
    // An out-of-range row yields a null item, so the cell reads as an empty string.
    return item ? item->text(column) : QString();
}

int MainExportTable::rowCount() const
{
    return m_list->topLevelItemCount();
}

QString MainExportTable::caption(int row) const
{
    return text(row, 0);
}

QString MainExportTable::subItem(int row, int k) const
{
    // Column 0 holds the site, so figure k = 0 is column 1.
    return text(row, k + 1);
}

// The columns after the site's and the six.
QStringList MainExportTable::extraCaptions() const
{
    QStringList captions;
    // Any columns from SiteItem::kTexts onward are extras; their captions are the header texts, so
    // an empty list results when there are none.
    for (int c = SiteItem::kTexts; c < m_list->columnCount(); ++c)
        captions << m_list->headerItem()->text(c);
    return captions;
}

QString MainExportTable::extraItem(int row, int k) const
{
    return text(row, SiteItem::kTexts + k);
}

MainExportHost::MainExportHost(QProgressBar *progress)
    : m_progress(progress)
{
}

void MainExportHost::setBusyCursor()
{
    showBusyCursor();
}

void MainExportHost::restoreCursor()
{
    showDefaultCursor();
}

void MainExportHost::setProgressMaximum(int max)
{
    // The minimum is always 0; only the maximum comes from the export.
    m_progress->setRange(0, max);
}

void MainExportHost::setProgressPosition(int pos)
{
    m_progress->setValue(pos);
}

int MainExportHost::progressMaximum() const
{
    return m_progress->maximum();
}

void MainExportHost::showProgress()
{
    m_progress->show();
}

void MainExportHost::hideProgress()
{
    m_progress->hide();
}

void MainExportHost::pump()
{
    EventPump::pump();
}

} // namespace korvalis
