#include "app/FileFollower.h"

#include "app/SiteItem.h"
#include "db/Database.h"
#include "db/ServerEngine.h"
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

void FileFollower::followServer(const QString &uri)
{
    m_server = uri;
    m_stood = serverStanding();
    m_lostSaid = false;
}

bool FileFollower::serverStanding() const
{
    const db::ServerSession *s = m_w.connection->server();
    return m_w.connection->isOpen() && s && s->connected();
}

bool FileFollower::reconnect()
{
    QWidget *parent = m_w.list ? m_w.list->window() : nullptr;
    if (m_stood && !m_lostSaid) {
        // Said once; the commands tried meanwhile say it in their own errors.
        m_lostSaid = true;
        if (m_w.say)
            m_w.say(kServerLost);
        messages().warning(parent, parent ? parent->windowTitle() : QString(), kServerLost);
    }
    // A server far away may take long to answer: it is tried on a thread, the window's own
    // connection made again only once it did.
    if (!m_probe.valid()) {
        m_probe = std::async(std::launch::async, [uri = m_server] { return db::checkServerConnection(uri).ok; });
        return false;
    }
    if (m_probe.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    if (!m_probe.get())
        return false; // the next look tries again
    try {
        m_w.connection->openServer(m_server);
    } catch (const db::DbError &) {
        return false;
    }
    if (m_lostSaid && m_w.say)
        m_w.say(kServerBack);
    m_lostSaid = false;
    return true;
}

bool FileFollower::look()
{
    if ((m_w.busy && m_w.busy()) || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    if (!m_server.isEmpty() && !serverStanding()) {
        if (!reconnect())
            return false;
        if (!m_stood && m_w.reopened) {
            // Never open before (the start could not reach it): opened now as at the start.
            m_stood = true;
            m_w.reopened();
            return true;
        }
    } else if (!m_watch.changed()) {
        if (!m_server.isEmpty())
            m_stood = true;
        return false;
    }
    if (!m_server.isEmpty())
        m_stood = true;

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
