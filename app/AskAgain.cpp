// "Повторить несобранные": today's failed figures that may pass (no answer, a service
// error, a limited access) asked again now, whatever their back-off says: the user asked.
// It is the run itself, over those figures alone; what it does not ask stays as stored.
#include "app/Unit1.h"

#include "app/RunSharing.h"
#include "app/SiteItem.h"
#include "base/Clock.h"
#include "db/FigureFailures.h"
#include "shell/ErrorHandling.h"

#include <QSet>
#include <QTreeWidget>

namespace {
const QString kMsgNothingToAskAgain =
    QStringLiteral("Несобранных за сегодня показателей, которые стоит запросить снова, нет.");
}

void TForm1::RetryFailed1Click()
{
    if (m_runActive)
        return; // the run going on asks; its end message says what is still missing
    const QDate today = korvalis::Clock::today();
    // On a server, before the figures: a site another collector asks again meanwhile shows by
    // its changed state, and is not asked twice.
    QHash<qint64, QString> states = korvalis::RunSharing::retryStates(ADOConnection1, today);
    const QHash<qint64, int> failed = korvalis::db::retryableFigures(ADOConnection1, today);
    const QList<QTreeWidgetItem *> selected = ListView1->selectedItems();
    const QSet<QTreeWidgetItem *> chosen(selected.cbegin(), selected.cend());
    std::vector<std::pair<int, int>> again;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = ListView1->topLevelItem(i);
        if (!chosen.isEmpty() && !chosen.contains(item))
            continue;
        const auto *site = dynamic_cast<const korvalis::SiteItem *>(item);
        const int figures = site ? failed.value(site->siteId()) : 0;
        if (figures != 0)
            again.emplace_back(i, figures);
    }
    if (again.empty()) {
        korvalis::messages().information(this, windowTitle(), kMsgNothingToAskAgain);
        return;
    }
    collectRun(again, today, std::move(states));
}
