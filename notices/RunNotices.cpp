/*
 * Builds and sends the desktop notice that follows a collection run. dueNotice decides what is due
 * from the settings, the run's end and the day's changes read through db::dayChanges.
 * changesNotice and nothingReadNotice make the notice's text, and sendNotice shows it. The caller
 * then records a showing with noticeShown, which keeps the nothing-read notice to once a day. The
 * only state shared between calls is the day stored in the settings under kNothingReadDay.
 */
#include "notices/RunNotices.h"

#include "notices/ChangeSetup.h"

#include <QSet>
#include <QSettings>
#include <algorithm>

namespace korvalis::notices {

namespace {

// The Russian form of a noun after a number: one, few, many.
QString counted(int n, const char *one, const char *few, const char *many)
{
    // The teens take the many form whatever their last digit: 11 and 112 give many, 21 gives one,
    // 23 gives few, and 25 and 0 give many.
    const int tens = n % 100;
    const int units = n % 10;
    if (tens >= 11 && tens <= 14)
        return QString::fromUtf8(many);
    if (units == 1)
        return QString::fromUtf8(one);
    if (units >= 2 && units <= 4)
        return QString::fromUtf8(few);
    return QString::fromUtf8(many);
}

// Settings key for the ISO day of the last nothing-read notice shown: noticeShown writes it and
// dueNotice compares against it.
const QString kNothingReadDay = QStringLiteral("Notices/nothingReadDay");

} // namespace

QString changesSummary(int changes, int sites)
{
    // The sites get one form after 1, 21, 31 and so on, and a single other form for every other
    // count, since the few and many arguments are the same word.
    return QStringLiteral("Korvalis: %1 %2 у %3 %4")
        .arg(changes)
        .arg(counted(changes, "изменение", "изменения", "изменений"))
        .arg(sites)
        .arg(counted(sites, "сайта", "сайтов", "сайтов"));
}

NoticeText changesNotice(const std::vector<db::FigureMove> &moves, const QStringList &captions)
{
    // Each site counts once, however many of its figures moved.
    QSet<qint64> sites;
    for (const db::FigureMove &m : moves)
        sites.insert(m.siteId);
    // Pointers into the unchanged moves, so sorting copies no FigureMove.
    std::vector<const db::FigureMove *> largest;
    for (const db::FigureMove &m : moves)
        largest.push_back(&m);
    // The largest share comes first. stable_sort keeps equal shares in their order in moves, so
    // the same input always lists the same three.
    std::stable_sort(largest.begin(), largest.end(),
                     [](const db::FigureMove *a, const db::FigureMove *b) { return a->share() > b->share(); });
    if (largest.size() > 3)
        largest.resize(3);
    QStringList lines;
    for (const db::FigureMove *m : largest)
        lines << QStringLiteral("%1: %2 %3 → %4 (%5)")
                     .arg(m->url, captions.value(m->figure), shownFigure(m->before), shownFigure(m->now),
                          m->change.better ? QStringLiteral("лучше") : QStringLiteral("хуже"));
    // The summary counts every move, not only the three lines listed.
    return {changesSummary(int(moves.size()), int(sites.size())), lines.join(QLatin1Char('\n'))};
}

NoticeText nothingReadNotice(const QString &reason)
{
    return {QStringLiteral("Korvalis: сбор не получил ни одного показателя"), reason};
}

DueNotice dueNotice(db::Connection &c, QSettings &settings, const RunEnd &end)
{
    DueNotice due;
    settings.sync(); // the other program may have turned them off, or noticed today already
    if (!db::noticesEnabled(settings))
        return due;
    // Checked before the nothing-read branch, so a failing round of asking again neither shows a
    // notice nor uses up the day's nothing-read notice.
    if (end.nothingRead && end.askedAgain)
        return due;
    if (end.nothingRead) {
        const QString day = end.day.toString(Qt::ISODate);
        // If this day's notice was already shown, nothing is due until noticeShown records a
        // different day.
        if (settings.value(kNothingReadDay).toString() == day)
            return due;
        due.kind = DueNotice::Kind::NothingRead;
        due.text = nothingReadNotice(end.reason);
        due.day = end.day;
        return due;
    }
    ChangeSetup setup = changeSetup(settings, end.day);
    // Only moves past their thresholds are asked for, whatever the change setup says.
    setup.question.onlyMatters = true;
    std::vector<db::FigureMove> moves = db::dayChanges(c, setup.question);
    if (end.askedAgain) {
        const QHash<qint64, int> &asked = *end.askedAgain;
        // A move stays only when its site's mask has the figure's bit set. A mask of 5 keeps
        // figures 0 and 2. A site absent from the hash reads as 0 and loses all its moves.
        std::erase_if(moves, [&asked](const db::FigureMove &m) {
            return m.figure >= db::kFigureCount || !((asked.value(m.siteId) >> m.figure) & 1);
        });
    }
    // If filtering leaves nothing, no notice is due, rather than one reporting zero changes.
    if (moves.empty())
        return due;
    due.kind = DueNotice::Kind::Changes;
    due.text = changesNotice(moves, setup.captions);
    due.day = end.day;
    return due;
}

void noticeShown(QSettings &settings, const DueNotice &notice)
{
    // Only the nothing-read kind is remembered, so a changes notice may repeat on the same day.
    if (notice.kind != DueNotice::Kind::NothingRead)
        return;
    settings.setValue(kNothingReadDay, notice.day.toString(Qt::ISODate));
    // Written out at once so that the other program, which syncs before deciding, sees it.
    settings.sync();
}

bool sendNotice(DesktopNotifier &notifier, const DueNotice &notice, std::function<void(const QDate &)> openDay)
{
    switch (notice.kind) {
    case DueNotice::Kind::None:
        return false;
    case DueNotice::Kind::NothingRead:
        // This kind has no action, hence the empty action text and callback.
        return notifier.show(notice.text.summary, notice.text.body, QString(), {});
    case DueNotice::Kind::Changes:
        break;
    }
    return notifier.show(notice.text.summary, notice.text.body, QStringLiteral("Открыть"),
                         [openDay = std::move(openDay), day = notice.day] {
                             if (openDay)
                                 openDay(day);
                         });
}

} // namespace korvalis::notices
