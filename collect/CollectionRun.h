#pragma once
// One collection run over the listed sites: pause, id lookup, the six sources, the
// site's row of the day. The window supplies everything it touches through RunHost, so
// the run itself knows no widgets and can be driven headlessly.
#include "collect/Sources.h"
#include "collect/sources/OptionalRun.h"
#include "collect/sources/PageRoads.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvalis::collect {

class HttpClient;
class ProxyPool;

inline const QString kCaptionIdle = QStringLiteral("Получить данные \u00BB");
inline const QString kCaptionRunning = QStringLiteral("Остановить \u00BB");
inline const QString kMsgEmptyList = QStringLiteral("Добавьте сайты в список для сбора информации по ним!");
inline const QString kMsgDone = QStringLiteral("Информация о параметрах сайтах в поисковых системах, получена!");
inline const QString kMsgStopped = QStringLiteral("Сбор данных остановлен пользователем!");
inline const QString kStatusDone = QStringLiteral("Сбор данных выполнен");
inline const QString kStatusStopped = QStringLiteral("Сбор данных остановлен");
inline const QString kMsgNothingRead = QStringLiteral("Ничего не получено: ");
inline const QString kMsgNothingAsked =
    QStringLiteral("Все источники выключены: сбор не начат. Включите нужные в окне «Источники…».");

QString siteStatusText(const QString &url, int number, int count);

// What a run obtained, figure by figure: how many were asked, how many read, and the
// failures by reason.
struct RunTally {
    struct Figure {
        int asked = 0;
        int read = 0;
        std::map<Failure, int> failures;
    };
    std::array<Figure, 6> figures;
    // The optional sources' figures, in column order, with their captions.
    std::vector<Figure> optional;
    QStringList optionalCaptions;

    void add(int figure, const FigureOutcome &o);
    // An optional figure (index in column order); a site its source does not hold is the
    // source's answer, neither read nor failed.
    void addOptional(int figure, const QString &caption, const FigureOutcome &o);
    // Whether any figure at all was asked and not one was read (the network is down).
    bool nothingRead() const;
    // Whether a figure that was asked was not read for any site and failed (a service
    // down, blocking or refusing the key) while others were read.
    bool someSourceReadNothing() const;
    int readCount() const;
    int failedCount() const;
    // One line per figure that had failures: "тИЦ: получено 0 из 50 (нет ответа: 50)".
    QStringList failureLines() const;
    // Every failure of the run by reason, the most frequent first: "нет ответа: 12, ...".
    QString reasonsSummary() const;

    enum class Result { AllRead, SomeFailed, NothingRead };
    Result result() const;
    // The end message and the first panel's text of a run that went to its last site.
    QString endMessage() const;
    QString endStatus() const;

    // The figures whose service was left out for the rest of the run, in the order it
    // happened, and one line for each: "тИЦ: пропущено: сервис ограничил доступ (после сайта 3)".
    std::vector<std::pair<int, int>> skipped; // figure, number of the last site asked
    QStringList skippedLines() const;
};

// A service that answered "доступ ограничен" this many sites in a row is left out.
inline constexpr int kBlockedInARow = 3;

// Every figure of the six, as a mask (bit k: figure k).
inline constexpr int kEverySix = 0x3f;

// Today's stored day of a site, as a run that asks again keeps what it does not ask.
struct StoredDay {
    QStringList figures;       // the six, as stored
    SiteOutcomes outcomes;     // how each was obtained; a failure's attempts and next ask too
    OptionalOutcomes optional; // the optional sources' figures, as stored
};

class RunHost {
public:
    virtual ~RunHost() = default;
    virtual int itemCount() const = 0;
    virtual QString itemCaption(int i) const = 0;
    // Whether this run collects the item, asked when its turn comes: a run that shares the
    // day with the collectors on a database server collects only the sites it claimed
    // (db/WorkSharing.h). An item left out gets no pause, no request and no row; its
    // progress steps are made. Every item by default.
    virtual bool takesItem(int /*index*/) { return true; }
    virtual void setItemFigure(int i, int subItem, const QString &figure) = 0;
    virtual void setStatusText(int panel, const QString &text) = 0;
    // Add button disabled, run button captioned kCaptionRunning (and the reverse).
    virtual void enterRunningState() = 0;
    virtual void leaveRunningState() = 0;
    virtual void setBusyCursor() = 0;
    virtual void restoreCursor() = 0;
    virtual void startProgress(int maximum) = 0; // position 0, shown
    virtual void stepProgress() = 0;
    virtual void hideProgress() = 0;
    // The stop request is the run button being disabled.
    virtual bool stopRequested() const = 0;
    virtual void clearStopRequest() = 0;
    virtual int pauseSeconds() const = 0;
    virtual void sleepMs(int ms) = 0; // blocks; no events are processed
    // The pause was cut short by a stop request: the run ends before the next site. The
    // window's pause blocks, so a press during it is seen only within the next site.
    virtual bool pauseInterrupted() const { return false; }
    // A service that limited access kBlockedInARow sites in a row is not asked again in
    // this run; its figure is then the rule's failure figure, with Failure::Skipped.
    virtual bool skipBlockedServices() const { return false; }
    // A site's requests to different hosts go out together, never two at a time to one
    // host. The requests then run on worker threads with clients of newWorkerClient(); the
    // host's own calls all stay on the calling thread.
    virtual bool concurrentRequests() const { return false; }
    // A client used off the calling thread: no pump, the limits of newClient()'s.
    virtual std::unique_ptr<HttpClient> newWorkerClient();
    // Which of the six are asked, in the order of the metric set. One turned off is not
    // asked: its figure is empty with Failure::NotAsked, and the tally leaves it out.
    virtual std::array<bool, 6> sixOn() const { return {true, true, true, true, true, true}; }
    // A figure that an earlier run of today read is kept where this run failed.
    virtual bool keepReadFigures() const { return false; }
    // Today's stored figures of the site that were read, by figure; nothing for a figure
    // that failed, or for a day not stored or stored without its failures.
    virtual std::array<std::optional<QString>, 6> figuresReadToday(qint64 /*siteId*/) { return {}; }
    // Today's stored optional figures of the site that were read, by key.
    virtual QHash<QString, QString> optionalReadToday(qint64 /*siteId*/) { return {}; }
    // The figures of the six asked of site i (bit k: figure k). Every one in a run; a run that
    // asks again asks the failed ones and keeps the rest, and the optional figures, as
    // stored. A site with none is passed over. Never more during a run than at its start.
    virtual int figuresToAsk(int /*index*/) const { return kEverySix; }
    // Today's stored day of the site; nothing when today has none.
    virtual std::optional<StoredDay> storedToday(qint64 /*siteId*/) { return std::nullopt; }
    // The time a failed figure's next ask is counted from.
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
    virtual void pump() = 0;
    virtual qint64 lookupSiteId(const QString &url) = 0;
    virtual void storeRow(qint64 siteId, const QStringList &figures) = 0;
    // The row with how each figure was obtained, stored together; by default the row alone.
    virtual void storeSiteDay(qint64 siteId, const QStringList &figures, const SiteOutcomes & /*outcomes*/)
    {
        storeRow(siteId, figures);
    }
    // The day with the optional sources' figures too; by default without them.
    virtual void storeSiteDay(qint64 siteId, const QStringList &figures, const SiteOutcomes &outcomes,
                              const OptionalOutcomes & /*optional*/)
    {
        storeSiteDay(siteId, figures, outcomes);
    }
    // The optional sources turned on for this run (their figures go to sub-items 6, 7 ...);
    // none by default.
    virtual OptionalRun *optionalRun() { return nullptr; }
    // The roads of the two page counts, when either goes by a service rather than the
    // search page; null for the page (the default).
    virtual PageRoads *pageRoads() { return nullptr; }
    // The user's proxies, which the clients of the run take per request for the hosts it
    // names; null without proxies.
    virtual ProxyPool *proxyPool() { return nullptr; }
    // How a figure was obtained, told right after it was written into the item.
    virtual void figureObtained(int /*index*/, int /*subItem*/, const FigureOutcome & /*outcome*/) {}
    // The end message, with what the run obtained; by default the message alone.
    virtual void showEndMessage(const QString &text, const RunTally & /*tally*/) { showMessage(text); }
    virtual void setPickerToToday() = 0;
    virtual void showMessage(const QString &text) = 0;
    virtual std::unique_ptr<HttpClient> newClient() = 0;
    virtual ServiceHosts hosts() const = 0;
    // A site's turn begins (its URL read), and its row has been written: for a host that
    // reports progress by site rather than through the status texts.
    virtual void siteBegins(int /*index*/, const QString & /*url*/) {}
    virtual void siteStored(int /*index*/, const QStringList & /*figures*/) {}
};

enum class RunOutcome { Completed, Stopped, NothingAsked };

// Runs from "start" to "end". With every one of the six turned off and no optional source
// on, nothing is asked: kMsgNothingAsked is shown and nothing else changes. An error from the lookup, the row or the picker puts the
// window back to idle (cursor, progress, buttons) and is rethrown for the caller to show.
// The tally, when given, receives every figure's outcome.
RunOutcome runCollection(RunHost &host, RunTally *tally = nullptr);

} // namespace korvalis::collect
