#include "app/BrowserActions.h"

#include "collect/Sources.h"
#include "collect/TextOps.h"
#include "korvalis/hosts_config.h"
#include "shell/ErrorHandling.h"
#include "shell/EventPump.h"
#include "shell/UrlOpener.h"

#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

namespace korvalis {

BrowserActions::BrowserActions(QWidget *window, const QTreeWidget *list, const collect::ServiceHosts *hosts)
    : m_window(window), m_list(list), m_hosts(hosts)
{
}

QString BrowserActions::domainOf(const QString &host)
{
    QString d = host;
    const int colon = d.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        d.truncate(colon);
    if (d.startsWith(QLatin1String("www.")))
        d.remove(0, 4);
    return d;
}

void BrowserActions::open(const QString &url, const std::shared_ptr<bool> &reported)
{
    // The system's own opener says nothing a user sees when it finds no browser: the
    // window says it, as the system's own dialog would.
    QPointer<QWidget> window(m_window);
    urlOpener().open(url, m_window, [window, url, reported](const QString &reason) {
        if (!window || *reported)
            return;
        *reported = true;
        runHandler(window, [&] {
            messages().warning(window, window->windowTitle(),
                               QStringLiteral("Не удалось открыть ") + url + QStringLiteral(": ") + reason);
        });
    });
}

void BrowserActions::openSelected()
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    if (!selected.isEmpty())
        open(selected.first()->text(0));
}

void BrowserActions::openAll()
{
    const int n = m_list->topLevelItemCount();
    // One command: a browser missing is said once, not once per site.
    const auto reported = std::make_shared<bool>(false);
    // The list can be refilled or shortened while events are processed: never read past
    // its current end.
    for (int i = 0; i < n && i < m_list->topLevelItemCount(); ++i) {
        open(m_list->topLevelItem(i)->text(0), reported);
        EventPump::pump();
    }
}

// The site text of the two searches: the selected row's caption without "http://".
std::optional<QString> BrowserActions::selectedSiteText() const
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    return collect::ReplaceAll(selected.first()->text(0), QStringLiteral("http://"), QString());
}

void BrowserActions::searchYandex()
{
    if (const std::optional<QString> site = selectedSiteText())
        open(QStringLiteral("http://") + m_hosts->yandexSearch + QStringLiteral("/yandsearch?text=url:") + *site
             + QStringLiteral("/*"));
}

void BrowserActions::searchGoogle()
{
    if (const std::optional<QString> site = selectedSiteText())
        open(QStringLiteral("http://") + m_hosts->googleSearch + QStringLiteral("/search?hl=ru&q=site:") + *site
             + QStringLiteral("&newwindow=1&filter=0"));
}

void BrowserActions::openMakerSite(const QString &linkText)
{
    open(QStringLiteral("http://") + collect::ReplaceAll(linkText, QStringLiteral("www."), QString()));
}

void BrowserActions::openOtherSite()
{
    open(QStringLiteral("http://") + QString::fromUtf8(config::kMakerOtherHost));
}

} // namespace korvalis
