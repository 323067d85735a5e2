#include "app/FileFollower.h"

#include "app/SiteItem.h"
#include "shell/ErrorHandling.h"

#include <QApplication>
#include <QScrollBar>
#include <QSet>
#include <QTreeWidget>

namespace korvalis {

namespace {

// An item's identity across a refill: its site id where it has one, its URL otherwise.
QString keyOf(const QTreeWidgetItem *item)
{
    const auto *site = dynamic_cast<const SiteItem *>(item);
    if (site && site->siteId() != 0)
        return QString::number(site->siteId());
    return QStringLiteral("url:") + item->text(0);
}

} // namespace

FileFollower::FileFollower(Window window, QObject *parent)
    : QObject(parent)
    , m_w(std::move(window))
    , m_watch(*m_w.connection)
{
    m_timer.setInterval(kIntervalMs);
    // Coarse: a look a little late costs nothing, and the system may wake less often.
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        QWidget *parent = m_w.list ? m_w.list->window() : nullptr;
        runHandler(parent, [this] { look(); });
    });
    m_timer.start();
}

bool FileFollower::look()
{
    if ((m_w.busy && m_w.busy()) || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    if (!m_watch.changed())
        return false;

    QTreeWidget *list = m_w.list;
    QSet<QString> selected;
    for (const QTreeWidgetItem *item : list->selectedItems())
        selected.insert(keyOf(item));
    const QString current = list->currentItem() ? keyOf(list->currentItem()) : QString();
    const int currentColumn = list->currentColumn();
    const int scroll = list->verticalScrollBar()->value();
    const int across = list->horizontalScrollBar()->value();

    m_w.refill();

    QTreeWidgetItem *newCurrent = nullptr;
    QList<QTreeWidgetItem *> reselect;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = list->topLevelItem(i);
        const QString key = keyOf(item);
        if (!current.isEmpty() && key == current && !newCurrent)
            newCurrent = item;
        if (selected.contains(key))
            reselect << item;
    }
    list->clearSelection();
    if (newCurrent)
        list->setCurrentItem(newCurrent, std::max(currentColumn, 0), QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem *item : reselect)
        item->setSelected(true);
    list->verticalScrollBar()->setValue(scroll);
    list->horizontalScrollBar()->setValue(across);
    return true;
}

} // namespace korvalis
