#pragma once
// How the main list shows a figure that was not read, when the user asked to see
// failures: the text as the rule made it, greyed, and the reason in its tooltip.
#include "collect/FigureOutcome.h"
#include "db/FigureFailures.h"

#include <QColor>

class QTreeWidgetItem;

namespace korvalis {

QColor failureColor();
// "Не получено: доступ ограничен — переадресация на страницу с капчей (yandex.ru)"
QString failureToolTip(collect::Failure failure, const QString &detail);

// Figure `figure` (0..5) of the item as obtained: greyed with its reason, or as usual.
void showOutcome(QTreeWidgetItem *item, int figure, const collect::FigureOutcome &outcome);
// Every failed figure of a stored day.
void showFailures(QTreeWidgetItem *item, const db::DayFailures &failures);

// The failures of a site's day, as the data file keeps them.
db::DayFailures dayFailuresOf(const collect::SiteOutcomes &outcomes);

} // namespace korvalis
