#include "collect/CollectionRun.h"

#include "collect/HttpClient.h"

namespace korvalis::collect {

QString siteStatusText(const QString &url, int number, int count)
{
    return QStringLiteral("Сбор данных для %1 (сайт %2 из %3)").arg(url).arg(number).arg(count);
}

namespace {
constexpr int kStepsPerSite = 7;

void endRun(RunHost &host)
{
    host.setStatusText(1, QString());
    host.leaveRunningState();
    host.hideProgress();
    host.restoreCursor();
}
} // namespace

RunOutcome runCollection(RunHost &host)
{
    host.enterRunningState();
    host.setBusyCursor();
    host.pump();
    host.startProgress(kStepsPerSite * host.itemCount());
    host.pump();

    const int n = host.itemCount();
    const ServiceHosts hosts = host.hosts();
    bool stopped = false;
    std::unique_ptr<HttpClient> client;
    try {
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                const int pause = host.pauseSeconds();
                if (pause > 0)
                    host.sleepMs(pause * 1000);
                if (host.pauseInterrupted()) {
                    host.setStatusText(0, kStatusStopped);
                    stopped = true;
                    break;
                }
            }
            client = host.newClient();
            // Refills are held back during a run, so the list keeps its items; this only
            // guards against reading past its end.
            if (i >= host.itemCount())
                break;
            const QString url = host.itemCaption(i);
            host.siteBegins(i, url);
            host.setStatusText(0, siteStatusText(url, i + 1, host.itemCount()));
            host.pump();

            const qint64 siteId = host.lookupSiteId(url);

            QStringList figures;
            for (const Source &source : sources()) {
                host.setStatusText(1, source.stepText);
                host.pump();
                const QString figure = source.run(url, *client, hosts);
                host.setItemFigure(i, source.subItem, figure);
                figures << figure;
                host.stepProgress();
                host.pump();
            }
            client.reset();
            host.pump();

            host.storeRow(siteId, figures);
            host.siteStored(i, figures);
            host.setPickerToToday();
            host.stepProgress();
            host.pump();

            if (host.stopRequested()) {
                host.setStatusText(0, kStatusStopped);
                stopped = true;
                break;
            }
        }
    } catch (...) {
        client.reset();
        endRun(host);
        host.clearStopRequest();
        throw;
    }
    if (!stopped)
        host.setStatusText(0, kStatusDone);

    endRun(host);
    if (!host.stopRequested()) {
        host.showMessage(kMsgDone);
        return RunOutcome::Completed;
    }
    host.clearStopRequest();
    host.showMessage(kMsgStopped);
    return RunOutcome::Stopped;
}

} // namespace korvalis::collect
