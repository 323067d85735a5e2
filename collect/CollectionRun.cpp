#include "collect/CollectionRun.h"

#include "collect/HttpClient.h"

namespace korvalis::collect {

QString siteStatusText(const QString &url, int number, int count)
{
    // Joined, not substituted: a URL may hold "%1" or "%3A" of its own.
    return QStringLiteral("Сбор данных для ") + url + QStringLiteral(" (сайт ") + QString::number(number)
        + QStringLiteral(" из ") + QString::number(count) + QLatin1Char(')');
}

void RunTally::add(int figure, const FigureOutcome &o)
{
    Figure &f = figures.at(figure);
    ++f.asked;
    if (o.failed())
        ++f.failures[o.failure];
    else
        ++f.read;
}

bool RunTally::nothingRead() const
{
    int asked = 0;
    for (const Figure &f : figures) {
        if (f.read > 0)
            return false;
        asked += f.asked;
    }
    return asked > 0;
}

QStringList RunTally::failureLines() const
{
    QStringList lines;
    const std::array<QString, 6> &captions = figureCaptions();
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figure &f = figures[i];
        if (f.failures.empty())
            continue;
        QStringList reasons;
        for (const auto &[failure, count] : f.failures)
            reasons << failureText(failure) + QStringLiteral(": ") + QString::number(count);
        lines << captions[i] + QStringLiteral(": получено ") + QString::number(f.read) + QStringLiteral(" из ")
                + QString::number(f.asked) + QStringLiteral(" (") + reasons.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return lines;
}

QStringList RunTally::skippedLines() const
{
    QStringList lines;
    const std::array<QString, 6> &captions = figureCaptions();
    for (const auto &[figure, site] : skipped)
        lines << captions.at(size_t(figure)) + QStringLiteral(": ") + failureText(Failure::Skipped)
                + QStringLiteral(" (после сайта %1)").arg(site);
    return lines;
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

RunOutcome runCollection(RunHost &host, RunTally *tally)
{
    RunTally ownTally;
    RunTally &counts = tally ? *tally : ownTally;
    host.enterRunningState();
    host.setBusyCursor();
    host.pump();
    host.startProgress(kStepsPerSite * host.itemCount());
    host.pump();

    const int n = host.itemCount();
    const ServiceHosts hosts = host.hosts();
    bool stopped = false;
    std::unique_ptr<HttpClient> client;
    const bool skipBlocked = host.skipBlockedServices();
    std::map<int, int> limitedInARow; // by figure
    std::map<int, bool> leftOut;      // by figure
    OptionalRun *const optional = host.optionalRun();
    try {
        if (optional) {
            QStringList urls;
            for (int i = 0; i < n; ++i)
                urls << host.itemCaption(i);
            optional->prepare(urls);
        }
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
            SiteOutcomes outcomes;
            for (const Source &source : sources()) {
                host.setStatusText(1, source.stepText);
                host.pump();
                const bool skip = leftOut[source.subItem];
                FigureOutcome outcome = skip ? skippedOutcome(source.subItem) : source.obtain(url, *client, hosts);
                if (skipBlocked && !skip) {
                    int &inARow = limitedInARow[source.subItem];
                    inARow = outcome.failure == Failure::AccessLimited ? inARow + 1 : 0;
                    if (inARow >= kBlockedInARow) {
                        leftOut[source.subItem] = true;
                        counts.skipped.emplace_back(source.subItem, i + 1);
                    }
                }
                host.setItemFigure(i, source.subItem, outcome.figure);
                host.figureObtained(i, source.subItem, outcome);
                counts.add(source.subItem, outcome);
                figures << outcome.figure;
                outcomes[source.subItem] = std::move(outcome);
                host.stepProgress();
                host.pump();
            }
            OptionalOutcomes optionalOutcomes;
            if (optional) {
                optionalOutcomes = optional->ask(url);
                for (std::size_t k = 0; k < optionalOutcomes.size(); ++k) {
                    host.setItemFigure(i, 6 + int(k), optionalOutcomes[k].outcome.figure);
                    host.figureObtained(i, 6 + int(k), optionalOutcomes[k].outcome);
                }
            }
            client.reset();
            host.pump();

            host.storeSiteDay(siteId, figures, outcomes, optionalOutcomes);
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
        host.showEndMessage(kMsgDone, counts);
        return RunOutcome::Completed;
    }
    host.clearStopRequest();
    host.showEndMessage(kMsgStopped, counts);
    return RunOutcome::Stopped;
}

} // namespace korvalis::collect
