#include "app/ChangeMarks.h"

#include <QPainter>
#include <QPainterPath>

namespace korvalis {

MarkKind ChangeMarks::kind(int figure) const
{
    if (figure < 0 || figure >= db::kFigureCount)
        return MarkKind::None;
    const db::Change &c = changes[size_t(figure)];
    switch (c.direction) {
    case db::Direction::Up:
        return c.better ? MarkKind::UpBetter : MarkKind::UpWorse;
    case db::Direction::Down:
        return c.better ? MarkKind::DownBetter : MarkKind::DownWorse;
    case db::Direction::None:
        break;
    }
    return MarkKind::None;
}

QString ChangeMarks::toolTip(int figure) const
{
    if (kind(figure) == MarkKind::None)
        return QString();
    return QStringLiteral("было %1 (%2)")
        .arg(db::groupedDigits(previous[size_t(figure)].trimmed()), previousDay.toString(QStringLiteral("dd.MM.yyyy")));
}

std::unique_ptr<ChangeMarks> changeMarks(const std::optional<QStringList> &figures,
                                         const std::optional<db::DayRow> &previous)
{
    if (!figures || !previous)
        return nullptr;
    // Made only when something changed: most cells of a day often stay as they were.
    std::unique_ptr<ChangeMarks> marks;
    for (int k = 0; k < db::kFigureCount; ++k) {
        const db::Change c =
            db::figureChange(db::Figure(k), previous->figures.value(k), figures->value(k));
        if (c.direction == db::Direction::None)
            continue;
        if (!marks) {
            marks = std::make_unique<ChangeMarks>();
            marks->previousDay = previous->day;
        }
        marks->previous[size_t(k)] = previous->figures.value(k);
        marks->changes[size_t(k)] = c;
    }
    return marks;
}

SiteDay readSiteDay(db::Query &q, qint64 siteId, const QDate &day, bool withMarks)
{
    SiteDay result;
    if (!withMarks) {
        result.figures = db::figuresFor(q, siteId, day);
        return result;
    }
    db::DayWithPrevious both = db::figuresWithPrevious(q, siteId, day);
    result.marks = changeMarks(both.figures, both.previous);
    result.figures = std::move(both.figures);
    return result;
}

QColor ChangeMarkDelegate::betterColor()
{
    return QColor(0, 150, 0);
}

QColor ChangeMarkDelegate::worseColor()
{
    return QColor(210, 0, 0);
}

void ChangeMarkDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const auto kind = MarkKind(index.data(kChangeMarkRole).toInt());
    if (kind == MarkKind::None)
        return;
    const bool up = kind == MarkKind::UpBetter || kind == MarkKind::UpWorse;
    const bool better = kind == MarkKind::UpBetter || kind == MarkKind::DownBetter;
    // A small triangle at the right edge, clear of the centred figure in all but the
    // narrowest cells.
    const QRectF cell = option.rect;
    const qreal h = std::max<qreal>(5, option.fontMetrics.height() * 0.4);
    const qreal w = h * 1.2;
    const qreal right = cell.right() - 3;
    const qreal top = cell.center().y() - h / 2;
    QPainterPath arrow;
    if (up) {
        arrow.moveTo(right - w / 2, top);
        arrow.lineTo(right, top + h);
        arrow.lineTo(right - w, top + h);
    } else {
        arrow.moveTo(right - w, top);
        arrow.lineTo(right, top);
        arrow.lineTo(right - w / 2, top + h);
    }
    arrow.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(better ? betterColor() : worseColor());
    painter->drawPath(arrow);
    painter->restore();
}

} // namespace korvalis
