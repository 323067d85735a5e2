/*
 * Adds a separator and a "Прокси…" action to the given menu; the action opens a proxies dialog. It
 * also builds the proxy pool a run takes. Both the dialog and the pool read settings and the
 * keyring through SourceColumns. The hosts are read through the pointer at each use, so a later
 * change to them is seen.
 */
#include "app/ProxyMenu.h"

#include "app/SourceColumns.h"
#include "base/Clock.h"
#include "collect/ProxyPool.h"
#include "dialogs/ProxiesDialog.h"
#include "shell/ErrorHandling.h"

#include <QMenu>
#include <QSettings>

namespace korvalis {

ProxyMenu::ProxyMenu(QMenu *menu, QWidget *window, SourceColumns &sources, const collect::ServiceHosts *hosts)
    : m_window(window), m_sources(sources), m_hosts(hosts)
{
    separator = menu->addSeparator();
    separator->setObjectName(QStringLiteral("ProxiesSeparator"));
    action = menu->addAction(QStringLiteral("Прокси…"));
    action->setObjectName(QStringLiteral("Proxies1"));
    QObject::connect(action, &QAction::triggered, window, guarded(window, [this] { openDialog(); }));
}

std::unique_ptr<collect::ProxyPool> ProxyMenu::poolForRun()
{
    QSettings &settings = m_sources.settings();
    settings.sync(); // korvalis-cli may have stored a list since
    // The keyring is asked only when a list was stored in it.
    return collect::proxyPoolFor(settings, m_sources.keyring(), *m_hosts, [] { return Clock::now(); });
}

void ProxyMenu::openDialog()
{
    // Built on the first open and reused after that; settings and keyring are passed as getters,
    // so they are read when needed.
    if (!m_dialog)
        m_dialog = new ProxiesDialog([this]() -> QSettings & { return m_sources.settings(); },
                                     [this]() -> collect::Keyring & { return m_sources.keyring(); }, *m_hosts, m_window);
    m_dialog->exec();
}

} // namespace korvalis
