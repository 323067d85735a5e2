#pragma once
// "Прокси…" in the list's pop-up menu, after the commands before it behind a separator of
// its own, and the pool of proxies a run takes.
#include "collect/Sources.h"

#include <memory>

class QAction;
class QMenu;
class QWidget;
class ProxiesDialog;

namespace korvalis {

namespace collect {
class ProxyPool;
}
class SourceColumns;

class ProxyMenu {
public:
    // `hosts`: the window's, which outlive the menu (tests may change them after the start).
    ProxyMenu(QMenu *menu, QWidget *window, SourceColumns &sources, const collect::ServiceHosts *hosts);

    // The proxies stored now, for the hosts of the services set; null without proxies.
    std::unique_ptr<collect::ProxyPool> poolForRun();
    void openDialog();
    ProxiesDialog *dialog() const { return m_dialog; }

    QAction *separator = nullptr; // "ProxiesSeparator"
    QAction *action = nullptr;    // "Proxies1"

private:
    QWidget *m_window;
    SourceColumns &m_sources;
    const collect::ServiceHosts *m_hosts;
    ProxiesDialog *m_dialog = nullptr;
};

} // namespace korvalis
