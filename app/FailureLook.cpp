#include "app/FailureLook.h"

#include "shell/Hints.h"

#include <QTreeWidgetItem>

namespace korvalis {

QColor failureColor()
{
    return QColor(140, 140, 140);
}

QString shownCellText(const QVariant &text, const QVariant &foreground)
{
    const QString t = text.toString();
    if (t.isEmpty() && foreground.isValid() && foreground.value<QColor>() == failureColor())
        return kFailedEmptyMark;
    return t;
}

QString failureToolTip(collect::Failure failure, const QString &detail)
{
    return plainToolTip(QStringLiteral("Не получено: ") + collect::reasonText(failure, detail));
}

QString notAskedToolTip()
{
    return plainToolTip(collect::failureText(collect::Failure::NotAsked));
}

void showOutcome(QTreeWidgetItem *item, int figure, const collect::FigureOutcome &outcome)
{
    const int column = figure + 1;
    if (outcome.failure == collect::Failure::NotAsked) {
        item->setData(column, Qt::ForegroundRole, QVariant());
        item->setData(column, Qt::ToolTipRole, notAskedToolTip());
    } else if (outcome.failed()) {
        item->setData(column, Qt::ForegroundRole, failureColor());
        item->setData(column, Qt::ToolTipRole, failureToolTip(outcome.failure, outcome.detail));
    } else {
        item->setData(column, Qt::ForegroundRole, QVariant());
        item->setData(column, Qt::ToolTipRole, QVariant());
    }
}

void showFailures(QTreeWidgetItem *item, const db::DayFailures &failures)
{
    for (int k = 0; k < 6; ++k) {
        if (!failures.figureFailed(k))
            continue;
        const collect::Failure failure = collect::failureFromCode(failures.code(k));
        if (failure == collect::Failure::NotAsked) {
            item->setData(k + 1, Qt::ToolTipRole, notAskedToolTip());
            continue;
        }
        item->setData(k + 1, Qt::ForegroundRole, failureColor());
        item->setData(k + 1, Qt::ToolTipRole, failureToolTip(failure, failures.detail(k)));
    }
}

void showNotAsked(QTreeWidgetItem *item, int figures)
{
    for (int k = 0; k < 6; ++k)
        if ((figures >> k) & 1)
            item->setData(k + 1, Qt::ToolTipRole, notAskedToolTip());
}

db::DayFailures dayFailuresOf(const collect::SiteOutcomes &outcomes)
{
    db::DayFailures f;
    f.recorded = true;
    for (std::size_t k = 0; k < outcomes.size(); ++k)
        if (outcomes[k].failed())
            f.add(int(k), collect::failureCode(outcomes[k].failure), outcomes[k].detail);
    return f;
}

} // namespace korvalis
