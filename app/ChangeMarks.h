#pragma once
// Change marks of the main list: a small arrow in a figure's cell when the figure differs
// from the site's previous stored day, with the earlier figure in the cell's tooltip. The
// cell's text stays the figure, so whatever reads item texts sees the same as without.
#include "db/FigureChange.h"
#include "db/FigureFailures.h"
#include "db/SiteStatements.h"

#include <QStyledItemDelegate>
#include <array>
#include <memory>
#include <vector>

namespace korvalis {

// The item role that answers a cell's mark (a MarkKind as int).
inline constexpr int kChangeMarkRole = Qt::UserRole + 1;

enum class MarkKind { None = 0, UpBetter, UpWorse, DownBetter, DownWorse };

// One site's marks for the day shown. Plain numbers only: a refill makes one for nearly
// every site and drops them all at the next, and texts made that measurably slower.
struct ChangeMarks {
    QDate previousDay;
    // Where a figure compares with a day of its own (the day before it was a failure).
    std::array<QDate, db::kFigureCount> previousDays;
    std::array<double, db::kFigureCount> previous{}; // the figures of that day, where marked
    std::array<db::Change, db::kFigureCount> changes;
    // The optional sources' figures after the six (figure 6 + k), against previousDay;
    // empty unless one of them changed.
    std::vector<db::Change> optionalChanges;
    std::vector<double> optionalPrevious;
    std::vector<QDate> optionalPreviousDays; // where one compares with a day of its own

    MarkKind kind(int figure) const;
    // "было 1 230 000 (14.12.2026)"; empty for a figure without a mark.
    QString toolTip(int figure) const;
};

// Marks for a site whose figures of the day and of its previous stored day are given;
// null when no figure has changed (or either day is missing).
std::unique_ptr<ChangeMarks> changeMarks(const std::optional<QStringList> &figures,
                                         const std::optional<db::DayRow> &previous);
// The same from the texts as the data file keeps them (UTF-8), as the refill reads them;
// previousDay as stored ("yyyy-MM-dd").
std::unique_ptr<ChangeMarks> changeMarks(const db::DayFigures::Texts &figures, QByteArrayView previousDay,
                                         const db::DayFigures::Texts &previous);

// Marks for a site whose day was stored with its failures: a failed figure gets none, and
// each read figure compares with the latest earlier day on which it was read; null when
// no figure has changed.
std::unique_ptr<ChangeMarks> changeMarksKeepingFailures(db::Connection &c, qint64 siteId, const QDate &day,
                                                        const QStringList &figures,
                                                        const db::DayFailures &failures);

// The same from the texts as the refill reads them, the day's and its previous stored
// day's (UTF-8), with both days' failures (the previous day's not recorded when it kept
// none). Only where no figure failed on either day is that previous day what every figure
// compares with: false then, and the marks come from changeMarksKeepingFailures above.
bool changeMarksKeepingFailures(const db::DayFigures::Texts &figures, const db::DayFailures &failures,
                                const QDate &previousDay, const db::DayFigures::Texts &previous,
                                const db::DayFailures &previousFailures, std::unique_ptr<ChangeMarks> &marks);

// The marks of a site's figures just stored for `day`: against the last day each figure
// was read where the day kept its failures, against the day before otherwise.
std::unique_ptr<ChangeMarks> marksOfToday(db::Connection &c, db::Query &q, qint64 siteId, const QDate &day,
                                          const QStringList &figures);

// A site's figures for the day as the refill reads them, with the marks when asked for.
struct SiteDay {
    std::optional<QStringList> figures;
    std::unique_ptr<ChangeMarks> marks;
};
SiteDay readSiteDay(db::Query &q, qint64 siteId, const QDate &day, bool withMarks);

// Paints a cell as usual (a failed empty figure as a grey dash), then its mark's arrow at
// the cell's right edge.
class ChangeMarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static QColor betterColor();
    // The text the cell shows (see FailureLook.h).
    static QString shownText(const QModelIndex &index);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

public:
    static QColor worseColor();
};

} // namespace korvalis
