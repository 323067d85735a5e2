#include "app/FailureLook.h"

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
    return QStringLiteral("Не получено: ") + collect::reasonText(failure, detail);
}

void showOutcome(QTreeWidgetItem *item, int figure, const collect::FigureOutcome &outcome)
{
    const int column = figure + 1;
    if (outcome.failed()) {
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
        item->setData(k + 1, Qt::ForegroundRole, failureColor());
        item->setData(k + 1, Qt::ToolTipRole,
                      failureToolTip(collect::failureFromCode(failures.code(k)), failures.detail(k)));
    }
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
