#pragma once
// What the main window opens in the browser: the selected site, every site, a search for
// the selected site's pages, and the maker's two sites. The list and the search hosts are
// handed in.
#include <QString>
#include <memory>
#include <optional>

class QTreeWidget;
class QWidget;

namespace korvalis {

namespace collect {
struct ServiceHosts;
}

class BrowserActions {
public:
    BrowserActions(QWidget *window, const QTreeWidget *list, const collect::ServiceHosts *hosts);

    void openSelected();
    // Every listed site, processing events after each one.
    void openAll();
    void searchYandex();
    void searchGoogle();
    // The maker's address as the status bar's link shows it.
    void openMakerSite(const QString &linkText);
    void openOtherSite();

    // The domain name shown in the menu: the host without a "www." in front and any port.
    static QString domainOf(const QString &host);

private:
    // Hands url to the system. The first address of a command that the system cannot open
    // is reported, once for the whole command: its addresses share `reported`.
    void open(const QString &url, const std::shared_ptr<bool> &reported = std::make_shared<bool>(false));
    std::optional<QString> selectedSiteText() const;

    QWidget *m_window;
    const QTreeWidget *m_list;
    const collect::ServiceHosts *m_hosts;
};

} // namespace korvalis
