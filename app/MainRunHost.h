#pragma once
// The main window as the collection run sees it: the window's controls and database
// objects are handed in, so the run's host does not depend on the window class.
#include "collect/CollectionRun.h"
#include "collect/Sources.h"
#include "db/SiteStatements.h"

#include <QDate>
#include <QStringList>
#include <array>
#include <utility>
#include <vector>
#include <functional>

class QAction;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace korvalis {

class RunSharing;

// What of the window the run uses.
struct MainRunControls {
    QWidget *window = nullptr; // title and parent of the end message
    QTreeWidget *list = nullptr;
    QPushButton *getInfo = nullptr;
    QPushButton *addButton = nullptr;
    QAction *deleteSite = nullptr;
    QAction *clearList = nullptr;
    std::array<QLabel *, 3> panels{};
    QProgressBar *progress = nullptr;
    QDateEdit *picker = nullptr;
    db::Query *idQuery = nullptr;
    db::Command *command = nullptr;
    collect::ServiceHosts hosts;
    std::function<int()> pauseSeconds;
    std::function<void(int ms)> sleep;
    bool showFailures = false; // failed figures greyed with their reason, and counted at the end
    // The pause processes events in small steps, and a stop request during it ends the run.
    bool responsivePause = false;
    bool skipBlocked = false; // a service that limits access is left out for the rest of the run
    bool atOnce = false;      // a site's hosts asked at once
    bool keepRead = false;    // what today already read is kept where this run fails
    std::array<bool, 6> sixOn{true, true, true, true, true, true}; // which of the six are asked
    // The window is being closed: the run ends without its end message.
    std::function<bool()> closing;
    // The optional sources turned on for the run; null when none is.
    collect::OptionalRun *optional = nullptr;
    // The page counts' roads; null when both go by the search page.
    collect::PageRoads *roads = nullptr;
    // The user's proxies; null without any.
    collect::ProxyPool *proxies = nullptr;
    // A run that asks again: the items it goes over, each with the figures asked of it (bit
    // k: figure k), planned for the day `againDay`; empty: every item, every figure.
    std::vector<std::pair<int, int>> again;
    QDate againDay;
    // On a database server: the day shared with the collectors there; null on the data file.
    RunSharing *sharing = nullptr;
    // After a site's row of today was stored: its item, its id and its figures.
    std::function<void(int item, qint64 siteId, const QStringList &figures)> rowStored;
};

class MainRunHost : public collect::RunHost {
public:
    explicit MainRunHost(MainRunControls controls);

    int itemCount() const override;
    QString itemCaption(int i) const override;
    bool takesItem(int i) override;
    void setItemFigure(int i, int subItem, const QString &figure) override;
    void setStatusText(int panel, const QString &text) override;
    void enterRunningState() override;
    void leaveRunningState() override;
    void setBusyCursor() override;
    void restoreCursor() override;
    void startProgress(int maximum) override;
    void stepProgress() override;
    void hideProgress() override;
    bool stopRequested() const override;
    void clearStopRequest() override;
    int pauseSeconds() const override;
    void sleepMs(int ms) override;
    bool pauseInterrupted() const override;
    bool skipBlockedServices() const override { return m_c.skipBlocked; }
    bool concurrentRequests() const override { return m_c.atOnce; }
    bool keepReadFigures() const override { return m_c.keepRead; }
    std::array<bool, 6> sixOn() const override { return m_c.sixOn; }
    collect::PageRoads *pageRoads() override { return m_c.roads; }
    collect::ProxyPool *proxyPool() override { return m_c.proxies; }
    std::array<std::optional<QString>, 6> figuresReadToday(qint64 siteId) override;
    int figuresToAsk(int index) const override;
    std::optional<collect::StoredDay> storedToday(qint64 siteId) override;
    QDateTime now() const override;
    QHash<QString, QString> optionalReadToday(qint64 siteId) override;
    void pump() override;
    qint64 lookupSiteId(const QString &url) override;
    void storeRow(qint64 siteId, const QStringList &figures) override;
    void storeSiteDay(qint64 siteId, const QStringList &figures, const collect::SiteOutcomes &outcomes) override;
    void storeSiteDay(qint64 siteId, const QStringList &figures, const collect::SiteOutcomes &outcomes,
                      const collect::OptionalOutcomes &optional) override;
    collect::OptionalRun *optionalRun() override { return m_c.optional; }
    void figureObtained(int index, int subItem, const collect::FigureOutcome &outcome) override;
    void showEndMessage(const QString &text, const collect::RunTally &tally) override;
    void setPickerToToday() override;
    void showMessage(const QString &text) override;
    std::unique_ptr<collect::HttpClient> newClient() override;
    collect::ServiceHosts hosts() const override;

private:
    // The list's item of the run's index i.
    QTreeWidgetItem *item(int i) const;

    MainRunControls m_c;
    db::SiteIdLookup m_ids;
    int m_item = -1; // the item the run writes into
    bool m_pauseInterrupted = false;
};

} // namespace korvalis
