#pragma once
// The notice after a collection run (the window's or the timer's): "Korvalis: 7 изменений у
// 4 сайтов" with the three largest changes past their thresholds, and an action that opens
// the window on that day with the changes marked; or, once a day, that a run read nothing
// and why. Off with Notices/enabled.
#include "db/DayChanges.h"
#include "notices/DesktopNotices.h"

#include <QDate>
#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSettings;

namespace korvalis::db {
class Connection;
}

namespace korvalis::notices {

struct NoticeText {
    QString summary;
    QString body;
};

// "Korvalis: 7 изменений у 4 сайтов", in the number's grammatical form.
QString changesSummary(int changes, int sites);
// The summary, and the three largest changes (relative to the earlier figure) one a line:
// "site.ru: YA страницы 1 000 → 700 (хуже)". moves: those that count.
NoticeText changesNotice(const std::vector<db::FigureMove> &moves, const QStringList &captions);
NoticeText nothingReadNotice(const QString &reason);

// How a run ended, as far as the notices care.
struct RunEnd {
    QDate day;              // the day the run stored
    bool nothingRead = false;
    QString reason;         // why, when nothing was read
    // A round of asking again: the figures it asked, by site id (bit k: figure k of the six).
    // Its notice tells only the changes of those (the day's run told the rest), and a round
    // that read nothing is no news: its figures were failures already.
    std::optional<QHash<qint64, int>> askedAgain;
};

// What is due after a run: a notice of changes (with the day its action opens), one that
// the run read nothing (unless one was shown that day already), or none. Reads the settings
// and the day's changes; writes nothing.
struct DueNotice {
    enum class Kind { None, Changes, NothingRead } kind = Kind::None;
    NoticeText text;
    QDate day;
};
DueNotice dueNotice(db::Connection &c, QSettings &settings, const RunEnd &end);

// Remembers a notice shown, for the "once a day" of the nothing-read one.
void noticeShown(QSettings &settings, const DueNotice &notice);

// Sends the due notice; the action, if the user picks it, calls openDay with the day (while
// the notifier lives). False when nothing was shown (none due, no bus, no service).
bool sendNotice(DesktopNotifier &notifier, const DueNotice &notice, std::function<void(const QDate &)> openDay);

} // namespace korvalis::notices
