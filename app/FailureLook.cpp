/*
 * Gives the main list's cells their look for figures that were not read: a grey foreground with
 * the reason in a tooltip for a failure, and a tooltip only for a figure not asked. It also turns
 * a site's run outcomes into the failures record the data file keeps, and a stored day back into
 * the outcomes a repeated run works from. The grey returned by failureColor is also the test
 * shownCellText uses to put the dash into empty failed cells.
 */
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
    // The dash appears only when the text is empty and the foreground equals the failure grey
    // exactly: "" greyed gives "—", while "12" greyed stays "12".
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
    // Column 0 holds the site, so figures 0..5 sit in columns 1..6.
    const int column = figure + 1;
    // NotAsked is tested before failed(), so a figure not asked is never greyed.
    if (outcome.failure == collect::Failure::NotAsked) {
        // Clearing both roles resets a cell that an earlier outcome had greyed.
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
    // Unlike showOutcome, figures that did not fail are left untouched, so this only adds to the
    // item's look.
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
    // Bit k marks column k+1: figures 5 (0b101) puts the tooltip on columns 1 and 3.
    for (int k = 0; k < 6; ++k)
        if ((figures >> k) & 1)
            item->setData(k + 1, Qt::ToolTipRole, notAskedToolTip());
}

db::DayFailures dayFailuresOf(const collect::SiteOutcomes &outcomes)
{
    db::DayFailures f;
    // Set whatever the outcomes hold, so the record counts as recorded even when no figure failed.
    f.recorded = true;
    for (std::size_t k = 0; k < outcomes.size(); ++k)
        if (outcomes[k].failed()) {
            f.add(int(k), collect::failureCode(outcomes[k].failure), outcomes[k].detail);
            // Retry timing is kept only for a failed figure with at least one attempt.
            if (outcomes[k].attempts > 0)
                f.setRetry(int(k), {outcomes[k].attempts, outcomes[k].retryAt});
        }
    return f;
}

namespace {
// A kept failure stays a failure even when its code is one this program does not know.
collect::Failure keptFailure(QByteArrayView code)
{
    const collect::Failure f = collect::failureFromCode(code);
    return f == collect::Failure::None ? collect::Failure::NoFigure : f;
}
} // namespace

collect::StoredDay storedDayOf(const db::StoredDayRecord &day)
{
    collect::StoredDay d;
    d.figures = day.figures;
    for (int k = 0; k < 6; ++k) {
        collect::FigureOutcome &o = d.outcomes[size_t(k)];
        // The figure's text is copied for every figure, failed or not.
        o.figure = day.figures.value(k);
        if (!day.failures.figureFailed(k))
            continue;
        o.failure = keptFailure(day.failures.code(k));
        o.detail = day.failures.detail(k);
        if (const std::optional<db::DayFailures::Retry> r = day.failures.retry(k)) {
            o.attempts = r->attempts;
            o.retryAt = r->next;
        }
    }
    // Optional figures carry their text, failure and detail but no retry timing.
    for (auto it = day.optional.cbegin(); it != day.optional.cend(); ++it)
        d.optional.push_back({it.key(), collect::FigureOutcome{it->text, it->failed() ? keptFailure(it->code) : collect::Failure::None, it->detail}});
    return d;
}

} // namespace korvalis
