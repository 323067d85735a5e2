#pragma once
// How the main list shows a figure that was not read, when the user asked to see
// failures: the text as the rule made it, greyed, and the reason in its tooltip.
#include "collect/CollectionRun.h"
#include "collect/FigureOutcome.h"
#include "db/OptionalFigures.h"
#include "db/FigureFailures.h"

#include <QColor>

class QTreeWidgetItem;

namespace korvalis {

QColor failureColor();
// A failed figure with no text (a page count not read, an optional figure) shows this
// dash, greyed, so the failure is seen without hovering; the text itself stays empty, and
// so do the copies and exports made from it.
inline const QString kFailedEmptyMark = QStringLiteral("—");
// What a cell of the main list shows: its text, or the dash for a failed empty figure.
QString shownCellText(const QVariant &text, const QVariant &foreground);

// "Не получено: доступ ограничен — переадресация на страницу с капчей (yandex.ru)"
QString failureToolTip(collect::Failure failure, const QString &detail);

// "не запрашивался": a figure of a service turned off, which is no failure: never greyed.
QString notAskedToolTip();

// Figure `figure` (0..5) of the item as obtained: greyed with its reason, or as usual; one
// not asked with its tooltip only.
void showOutcome(QTreeWidgetItem *item, int figure, const collect::FigureOutcome &outcome);
// Every failed figure of a stored day.
void showFailures(QTreeWidgetItem *item, const db::DayFailures &failures);
// The figures of a stored day not asked (bit i: figure i), shown without "Показывать сбои".
void showNotAsked(QTreeWidgetItem *item, int figures);

// The failures of a site's day, as the data file keeps them (when each is asked again too).
db::DayFailures dayFailuresOf(const collect::SiteOutcomes &outcomes);
// A stored day as a run that asks again keeps it.
collect::StoredDay storedDayOf(const db::StoredDayRecord &day);

} // namespace korvalis
