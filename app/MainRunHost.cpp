#include "app/MainRunHost.h"

#include "app/FailureLook.h"
#include "app/RunSharing.h"
#include "app/SiteItem.h"
#include "base/Clock.h"
#include "db/FigureFailures.h"
#include "collect/HttpClient.h"
#include "db/OptionalFigures.h"
#include "shell/BusyCursor.h"
#include "shell/ErrorHandling.h"
#include "shell/EventPump.h"

#include <QAction>
#include <QDateEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

namespace korvalis {

MainRunHost::MainRunHost(MainRunControls controls)
    : m_c(std::move(controls))
    , m_ids(*m_c.idQuery)
{
}

QTreeWidgetItem *MainRunHost::item(int i) const
{
    if (m_c.again.empty())
        return m_c.list->topLevelItem(i);
    return i >= 0 && size_t(i) < m_c.again.size() ? m_c.list->topLevelItem(m_c.again[size_t(i)].first) : nullptr;
}

int MainRunHost::itemCount() const
{
    return m_c.again.empty() ? m_c.list->topLevelItemCount() : int(m_c.again.size());
}

QString MainRunHost::itemCaption(int i) const
{
    const QTreeWidgetItem *it = item(i);
    return it ? it->text(0) : QString();
}

bool MainRunHost::takesItem(int i)
{
    if (!m_c.sharing)
        return true;
    const QTreeWidgetItem *it = item(i);
    if (!it)
        return true; // past the list's end: the run stops there
    const auto *site = dynamic_cast<const SiteItem *>(it);
    const qint64 id = site && site->siteId() != 0 ? site->siteId() : m_ids.idFor(it->text(0));
    return m_c.sharing->takes(id);
}

int MainRunHost::figuresToAsk(int index) const
{
    if (m_c.again.empty())
        return collect::kEverySix;
    // Asked again only on the day they failed.
    if (Clock::today() != m_c.againDay || index < 0 || size_t(index) >= m_c.again.size())
        return 0;
    return m_c.again[size_t(index)].second;
}

std::optional<collect::StoredDay> MainRunHost::storedToday(qint64 siteId)
{
    db::Query q(m_c.idQuery->connection());
    const std::optional<db::StoredDayRecord> day = db::storedDay(q, siteId, Clock::today());
    if (!day)
        return std::nullopt;
    return storedDayOf(*day);
}

QDateTime MainRunHost::now() const
{
    return Clock::now();
}

void MainRunHost::setItemFigure(int i, int subItem, const QString &figure)
{
    m_item = m_c.again.empty() ? i : (size_t(i) < m_c.again.size() ? m_c.again[size_t(i)].first : -1);
    if (QTreeWidgetItem *item = this->item(i)) {
        item->setTextAlignment(subItem + 1, Qt::AlignCenter);
        item->setText(subItem + 1, figure);
    }
}

void MainRunHost::setStatusText(int panel, const QString &text)
{
    m_c.panels[panel]->setText(text);
}

// Deleting and clearing would pull sites from under the run: held back until its end.
void MainRunHost::enterRunningState()
{
    m_c.addButton->setEnabled(false);
    m_c.deleteSite->setEnabled(false);
    m_c.clearList->setEnabled(false);
    m_c.getInfo->setText(collect::kCaptionRunning);
}

void MainRunHost::leaveRunningState()
{
    m_c.addButton->setEnabled(true);
    m_c.deleteSite->setEnabled(true);
    m_c.clearList->setEnabled(true);
    m_c.getInfo->setText(collect::kCaptionIdle);
}

void MainRunHost::setBusyCursor()
{
    showBusyCursor();
}

void MainRunHost::restoreCursor()
{
    showDefaultCursor();
}

void MainRunHost::startProgress(int maximum)
{
    m_c.progress->setRange(0, maximum);
    m_c.progress->setValue(0);
    m_c.progress->show();
}

void MainRunHost::stepProgress()
{
    QProgressBar *bar = m_c.progress;
    bar->setValue(std::min(bar->value() + 1, bar->maximum()));
}

void MainRunHost::hideProgress()
{
    m_c.progress->hide();
}

bool MainRunHost::stopRequested() const
{
    return !m_c.getInfo->isEnabled();
}

void MainRunHost::clearStopRequest()
{
    m_c.getInfo->setEnabled(true);
}

int MainRunHost::pauseSeconds() const
{
    return m_c.pauseSeconds ? m_c.pauseSeconds() : 1;
}

void MainRunHost::sleepMs(int ms)
{
    if (!m_c.responsivePause) {
        m_c.sleep(ms);
        return;
    }
    // In steps short enough for the window to repaint and the stop button to answer.
    constexpr int kStepMs = 20;
    for (int left = ms; left > 0; left -= kStepMs) {
        EventPump::pumpNow();
        if (stopRequested()) {
            m_pauseInterrupted = true;
            return;
        }
        m_c.sleep(std::min(left, kStepMs));
    }
    EventPump::pumpNow();
    m_pauseInterrupted = stopRequested();
}

bool MainRunHost::pauseInterrupted() const
{
    return m_pauseInterrupted;
}

void MainRunHost::pump()
{
    EventPump::pump();
    if (m_c.sharing)
        m_c.sharing->pump();
}

qint64 MainRunHost::lookupSiteId(const QString &url)
{
    return m_ids.idFor(url);
}

void MainRunHost::storeRow(qint64 siteId, const QStringList &figures)
{
    if (m_c.sharing)
        m_c.sharing->store(siteId, [&] { db::replaceDayRow(*m_c.command, siteId, Clock::today(), figures); });
    else
        db::replaceDayRow(*m_c.command, siteId, Clock::today(), figures);
    if (m_c.rowStored)
        m_c.rowStored(m_item, siteId, figures);
}

void MainRunHost::storeSiteDay(qint64 siteId, const QStringList &figures, const collect::SiteOutcomes &outcomes)
{
    storeSiteDay(siteId, figures, outcomes, collect::OptionalOutcomes());
}

void MainRunHost::storeSiteDay(qint64 siteId, const QStringList &figures, const collect::SiteOutcomes &outcomes,
                               const collect::OptionalOutcomes &optional)
{
    // The optional sources' figures go with the day's row, in its transaction.
    db::OptionalDay optionalDay;
    for (const collect::OptionalOutcome &o : optional)
        optionalDay.insert(o.key, db::OptionalValue{o.outcome.figure, collect::failureCode(o.outcome.failure),
                                                    o.outcome.detail});
    const auto write = [&] {
        db::replaceDayRow(*m_c.command, siteId, Clock::today(), figures, dayFailuresOf(outcomes), optionalDay);
    };
    if (m_c.sharing)
        m_c.sharing->store(siteId, write); // with its claim, on a server
    else
        write();
    if (m_c.rowStored)
        m_c.rowStored(m_item, siteId, figures);
}

std::array<std::optional<QString>, 6> MainRunHost::figuresReadToday(qint64 siteId)
{
    return db::figuresReadOn(m_c.idQuery->connection(), siteId, Clock::today());
}

QHash<QString, QString> MainRunHost::optionalReadToday(qint64 siteId)
{
    return db::optionalFiguresReadOn(m_c.idQuery->connection(), siteId, Clock::today());
}

void MainRunHost::figureObtained(int index, int subItem, const collect::FigureOutcome &outcome)
{
    QTreeWidgetItem *item = this->item(index);
    if (!item)
        return;
    if (m_c.showFailures) {
        showOutcome(item, subItem, outcome);
        return;
    }
    // A figure not asked says so whether or not the failures are shown; one asked again
    // loses the words (a cell without them is left alone: a change is a repaint).
    const int column = subItem + 1;
    if (outcome.failure == collect::Failure::NotAsked)
        item->setData(column, Qt::ToolTipRole, notAskedToolTip());
    else if (item->QTreeWidgetItem::data(column, Qt::ToolTipRole).isValid())
        item->setData(column, Qt::ToolTipRole, QVariant());
}

void MainRunHost::showEndMessage(const QString &text, const collect::RunTally &tally)
{
    if (m_c.closing && m_c.closing())
        return;
    // A run that did not read everything says so, whatever "Показывать сбои" says; a stop
    // keeps its own words.
    const bool partial = text != collect::kMsgStopped && tally.result() != collect::RunTally::Result::AllRead;
    QStringList lines = m_c.showFailures || partial ? tally.failureLines() : QStringList();
    lines += tally.skippedLines();
    if (m_c.optional)
        lines += m_c.optional->listProblems();
    // The sites left to the other collectors are theirs, not failures: a line of their own,
    // and a run that left every one of them says only that.
    QString said = text;
    if (m_c.sharing && m_c.sharing->leftOut() > 0) {
        if (text != collect::kMsgStopped && m_c.again.empty() && m_c.sharing->leftOut() == itemCount())
            said = RunSharing::kAllLeftOut;
        else
            lines += m_c.sharing->leftOutLine();
    }
    const QString shown = lines.isEmpty() ? said : said + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
    if (partial)
        messages().warning(m_c.window, m_c.window->windowTitle(), shown);
    else
        showMessage(shown);
}

void MainRunHost::setPickerToToday()
{
    // A run that passes midnight moves the upper bound along with it.
    const QDate today = Clock::today();
    QDateEdit *picker = m_c.picker;
    if (picker->maximumDate() < today)
        picker->setMaximumDate(today);
    picker->setDate(today);
}

void MainRunHost::showMessage(const QString &text)
{
    messages().information(m_c.window, m_c.window->windowTitle(), text);
}

std::unique_ptr<collect::HttpClient> MainRunHost::newClient()
{
    // The client processes events while it waits, like the run itself (the claims renewed too).
    return std::make_unique<collect::HttpClient>([this] { pump(); });
}

collect::ServiceHosts MainRunHost::hosts() const
{
    return m_c.hosts;
}

} // namespace korvalis
