/*
 * Works out, per site and day, which figures moved up or down against an earlier stored day, and
 * draws those moves as small arrows in the list's cells. Each changeMarks variant compares two
 * days' texts through markIfChanged. The changeMarksKeepingFailures variants instead compare each
 * read figure with the last day it was read, via db::comparableValue and db::valueChange.
 * marksOfToday and readSiteDay choose between these paths. A ChangeMarks exists only once some
 * figure changed. ChangeMarkDelegate reads the kind back through kChangeMarkRole and paints a
 * cached arrow pixmap over the normal cell.
 */
#include "app/ChangeMarks.h"

#include "app/FailureLook.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvalis {

// Figures below kFigureCount index the fixed arrays; higher ones index the optional vectors at
// figure - kFigureCount.
MarkKind ChangeMarks::kind(int figure) const
{
    if (figure < 0)
        return MarkKind::None;
    // An optional figure past the end of optionalChanges counts as unmarked, since that vector
    // stays empty unless an optional figure changed.
    if (figure >= db::kFigureCount && size_t(figure - db::kFigureCount) >= optionalChanges.size())
        return MarkKind::None;
    const db::Change &c =
        figure < db::kFigureCount ? changes[size_t(figure)] : optionalChanges[size_t(figure - db::kFigureCount)];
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

// The tooltip is empty for every unmarked figure, because it reuses kind() for the bounds and
// direction checks.
QString ChangeMarks::toolTip(int figure) const
{
    if (kind(figure) == MarkKind::None)
        return QString();
    if (figure >= db::kFigureCount) {
        const size_t k = size_t(figure - db::kFigureCount);
        const double value = optionalPrevious[k];
        // A per-figure day wins when one is recorded and valid; otherwise the site's common
        // previousDay is shown.
        const QDate &day = k < optionalPreviousDays.size() && optionalPreviousDays[k].isValid() ? optionalPreviousDays[k]
                                                                                                : previousDay;
        return QStringLiteral("было %1 (%2)")
            .arg(db::groupedDigits(QString::number(value, 'g', 12)), day.toString(QStringLiteral("dd.MM.yyyy")));
    }
    const double value = previous[size_t(figure)];
    // A whole value below 1e15 prints through qint64 so it never falls into exponent form. For
    // example, 12345678901234 with 'g' and 12 digits would read 1.23456789012e+13. Optional
    // figures above always take the 'g' form.
    const QString number = value == std::floor(value) && std::abs(value) < 1e15
        ? QString::number(qint64(value))
        : QString::number(value, 'g', 12);
    const QDate &day = previousDays[size_t(figure)].isValid() ? previousDays[size_t(figure)] : previousDay;
    return QStringLiteral("было %1 (%2)").arg(db::groupedDigits(number), day.toString(QStringLiteral("dd.MM.yyyy")));
}

namespace {

// Adds the figure's mark when it changed from before to now; previousDay() gives the
// earlier day, asked for once.
template <class Day>
void markIfChanged(std::unique_ptr<ChangeMarks> &marks, int k, QStringView before, QStringView now,
                   const Day &previousDay)
{
    const auto figure = db::Figure(k);
    const db::Change c = db::figureChange(figure, before, now);
    if (c.direction == db::Direction::None)
        return;
    // The marks and the previous-day lookup come only with the first changed figure. An unchanged
    // site therefore costs neither an allocation nor a date parse.
    if (!marks) {
        marks = std::make_unique<ChangeMarks>();
        marks->previousDay = previousDay();
    }
    // An earlier text that does not read as a number is stored as 0.
    marks->previous[size_t(k)] = db::figureValue(figure, before).value_or(0);
    marks->changes[size_t(k)] = c;
}

// A figure as the data file keeps it (UTF-8), decoded for reading as a number: into a
// buffer of its own when it is short ASCII, as figures nearly always are, which spares a
// string per figure and site in a refill with marks.
class FigureText {
public:
    // At most 32 bytes, all below 0x80, are widened byte by byte into m_buffer. Any longer or
    // non-ASCII text goes through QString::fromUtf8 into m_spill instead.
    explicit FigureText(QByteArrayView utf8)
    {
        if (utf8.size() <= qsizetype(m_buffer.size())) {
            qsizetype i = 0;
            for (; i < utf8.size(); ++i) {
                const auto c = static_cast<unsigned char>(utf8[i]);
                if (c >= 0x80)
                    break;
                m_buffer[size_t(i)] = char16_t(c);
            }
            // Reaching the end means every byte was ASCII, so only the first i buffer slots are
            // ever read.
            if (i == utf8.size()) {
                m_view = QStringView(m_buffer.data(), i);
                return;
            }
        }
        m_spill = QString::fromUtf8(utf8);
        m_view = m_spill;
    }
    // Copying is deleted because m_view may point into this object's own m_buffer, and a copy's
    // view would still point at the source.
    FigureText(const FigureText &) = delete;
    FigureText &operator=(const FigureText &) = delete;

    QStringView view() const { return m_view; }

private:
    std::array<char16_t, 32> m_buffer;
    QString m_spill;
    QStringView m_view;
};

} // namespace

std::unique_ptr<ChangeMarks> changeMarks(const std::optional<QStringList> &figures,
                                         const std::optional<db::DayRow> &previous)
{
    // With either day missing there is nothing to compare, so no marks.
    if (!figures || !previous)
        return nullptr;
    // Made only when something changed: most cells of a day often stay as they were.
    std::unique_ptr<ChangeMarks> marks;
    const QStringList &before = previous->figures;
    const QStringList &now = *figures;
    // Only positions present in both lists are compared, capped at the fixed figure count. A
    // shorter day simply marks fewer figures.
    const int count = int(std::min({before.size(), now.size(), qsizetype(db::kFigureCount)}));
    for (int k = 0; k < count; ++k)
        markIfChanged(marks, k, before.at(k), now.at(k), [&] { return previous->day; });
    return marks;
}

std::unique_ptr<ChangeMarks> changeMarks(const db::DayFigures::Texts &figures, QByteArrayView previousDay,
                                         const db::DayFigures::Texts &previous)
{
    std::unique_ptr<ChangeMarks> marks;
    for (int k = 0; k < db::kFigureCount; ++k) {
        const FigureText before(previous[size_t(k)]);
        const FigureText now(figures[size_t(k)]);
        // The stored previous-day text is decoded only if markIfChanged needs it, which is when
        // the first mark is made.
        markIfChanged(marks, k, before.view(), now.view(),
                      [&] { return db::dayFromValue(db::Value(QString::fromUtf8(previousDay))); });
    }
    return marks;
}

std::unique_ptr<ChangeMarks> changeMarksKeepingFailures(db::Connection &c, qint64 siteId, const QDate &day,
                                                        const QStringList &figures,
                                                        const db::DayFailures &failures)
{
    // Bit k is set for each figure that did not fail. For example, if only figures 0 and 2 were
    // read, wanted is 0b101 = 5, and only those are looked up.
    int wanted = 0;
    for (int k = 0; k < db::kFigureCount && k < figures.size(); ++k)
        if (!failures.figureFailed(k))
            wanted |= 1 << k;
    // With every figure failed there is nothing to compare, and no query is made.
    if (wanted == 0)
        return nullptr;
    const std::array<db::EarlierFigure, 6> earlier = db::earlierReadFigures(c, siteId, day, wanted);
    std::unique_ptr<ChangeMarks> marks;
    for (int k = 0; k < db::kFigureCount && k < figures.size(); ++k) {
        const db::EarlierFigure &e = earlier[size_t(k)];
        // A figure is skipped if it failed today or was never read on an earlier day.
        if (!((wanted >> k) & 1) || !e.found)
            continue;
        const auto figure = db::Figure(k);
        const std::optional<double> before = db::comparableValue(figure, e.text, e.obtained);
        const std::optional<double> now = db::comparableValue(figure, figures.at(k), db::obtainedOf(failures, k));
        const db::Change change = db::valueChange(figure, before, now);
        if (change.direction == db::Direction::None)
            continue;
        // The common previousDay becomes the day of the first figure marked. Each figure also
        // keeps its own day in previousDays.
        if (!marks) {
            marks = std::make_unique<ChangeMarks>();
            marks->previousDay = e.day;
        }
        marks->previousDays[size_t(k)] = e.day;
        marks->previous[size_t(k)] = *before;
        marks->changes[size_t(k)] = change;
    }
    return marks;
}

bool changeMarksKeepingFailures(const db::DayFigures::Texts &figures, const db::DayFailures &failures,
                                const QDate &previousDay, const db::DayFigures::Texts &previous,
                                const db::DayFailures &previousFailures, std::unique_ptr<ChangeMarks> &marks)
{
    // This shortcut holds only when today's failures were recorded and neither day failed
    // anything. In that case the previous stored day is every figure's earlier reading. On false,
    // marks is left untouched for the caller's query-based path.
    if (!failures.recorded || failures.failed != 0 || previousFailures.failed != 0)
        return false;
    // Earlier marks are dropped, so marks ends null when nothing changed.
    marks.reset();
    for (int k = 0; k < db::kFigureCount; ++k) {
        const auto figure = db::Figure(k);
        const FigureText beforeText(previous[size_t(k)]);
        const FigureText nowText(figures[size_t(k)]);
        const std::optional<double> before =
            db::comparableValue(figure, beforeText.view(), db::obtainedOf(previousFailures, k));
        // Today's figures all count as read, since failed is zero here.
        const std::optional<double> now = db::comparableValue(figure, nowText.view(), db::Obtained::Read);
        const db::Change change = db::valueChange(figure, before, now);
        if (change.direction == db::Direction::None)
            continue;
        if (!marks) {
            marks = std::make_unique<ChangeMarks>();
            marks->previousDay = previousDay;
        }
        marks->previousDays[size_t(k)] = previousDay;
        marks->previous[size_t(k)] = *before;
        marks->changes[size_t(k)] = change;
    }
    return true;
}

std::unique_ptr<ChangeMarks> marksOfToday(db::Connection &c, db::Query &q, qint64 siteId, const QDate &day,
                                          const QStringList &figures)
{
    const db::DayFailures failures = db::dayFailures(q, siteId, day);
    // A day stored with its failures compares each figure with its last read day. A day without
    // them compares with the plain previous stored day.
    if (failures.recorded)
        return changeMarksKeepingFailures(c, siteId, day, figures, failures);
    const db::DayWithPrevious stored = db::figuresWithPrevious(q, siteId, day);
    return changeMarks(figures, stored.previous);
}

SiteDay readSiteDay(db::Query &q, qint64 siteId, const QDate &day, bool withMarks)
{
    SiteDay result;
    if (!withMarks) {
        result.figures = db::figuresFor(q, siteId, day);
        return result;
    }
    db::DayWithPrevious both = db::figuresWithPrevious(q, siteId, day);
    // Marks are computed before both.figures is moved out, because changeMarks reads it.
    result.marks = changeMarks(both.figures, both.previous);
    result.figures = std::move(both.figures);
    return result;
}

// Both colours are fixed RGB values, shared by the arrows and anything else that calls these.
QColor ChangeMarkDelegate::betterColor()
{
    return QColor(0, 150, 0);
}

QColor ChangeMarkDelegate::worseColor()
{
    return QColor(210, 0, 0);
}

namespace {

// The four arrows, drawn once per size and kept: a refill repaints the visible rows at
// every event processing, and filling a path for each marked cell each time showed up in
// the refill's time.
const QPixmap &arrowPixmap(MarkKind kind, int height, qreal ratio)
{
    struct Key {
        MarkKind kind;
        int height;
        qreal ratio;
    };
    // The cache is a linear search over (kind, height, ratio). It holds few entries because it is
    // cleared beyond 32.
    static std::vector<std::pair<Key, QPixmap>> cache;
    for (const auto &[key, pixmap] : cache)
        if (key.kind == kind && key.height == height && key.ratio == ratio)
            return pixmap;

    const bool up = kind == MarkKind::UpBetter || kind == MarkKind::UpWorse;
    const bool better = kind == MarkKind::UpBetter || kind == MarkKind::DownBetter;
    const qreal h = height;
    // The width is 1.2 times the height, rounded. For example, a height of 6 gives 7.2, which
    // becomes 7 logical pixels, and the bitmap is that size times ratio in device pixels.
    const qreal w = std::round(h * 1.2);
    QPixmap pixmap(QSize(int(w * ratio), int(h * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(better ? ChangeMarkDelegate::betterColor() : ChangeMarkDelegate::worseColor());
    QPainterPath arrow;
    // An up arrow has its apex at top centre and its base along the bottom. A down arrow is the
    // mirror image.
    if (up) {
        arrow.moveTo(w / 2, 0);
        arrow.lineTo(w, h);
        arrow.lineTo(0, h);
    } else {
        arrow.moveTo(0, 0);
        arrow.lineTo(w, 0);
        arrow.lineTo(w / 2, h);
    }
    arrow.closeSubpath();
    p.drawPath(arrow);
    p.end();
    // The cache is cleared before it exceeds 33 entries, so it stays bounded. Arrows are simply
    // redrawn on the next request.
    if (cache.size() > 32)
        cache.clear(); // sizes and screens seldom change; never let it grow
    cache.push_back({Key{kind, height, ratio}, pixmap});
    return cache.back().second;
}

} // namespace

QString ChangeMarkDelegate::shownText(const QModelIndex &index)
{
    return shownCellText(index.data(Qt::DisplayRole), index.data(Qt::ForegroundRole));
}

void ChangeMarkDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Only figure columns with no display text take the failure look's text. HasDisplay is set so
    // the style actually draws it.
    if (index.column() > 0 && option->text.isEmpty()) {
        option->text = shownText(index);
        if (!option->text.isEmpty())
            option->features |= QStyleOptionViewItem::HasDisplay;
    }
}

// The normal cell is drawn first, so the arrow lies on top of its background and text.
void ChangeMarkDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const auto kind = MarkKind(index.data(kChangeMarkRole).toInt());
    if (kind == MarkKind::None)
        return;
    // A small triangle at the right edge, clear of the centred figure in all but the
    // narrowest cells.
    const int height = std::max(5, int(std::lround(option.fontMetrics.height() * 0.4)));
    // Without a paint device the ratio is taken as 1.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap &arrow = arrowPixmap(kind, height, ratio);
    const QSizeF size = arrow.deviceIndependentSize();
    // rect.right() is the last pixel column, hence the +1. The arrow ends 3 pixels from the cell's
    // edge, and the +0.5 rounds its vertical centre.
    const QPointF at(option.rect.right() - 3 - size.width() + 1, option.rect.center().y() - size.height() / 2 + 0.5);
    painter->drawPixmap(at, arrow);
}

} // namespace korvalis
