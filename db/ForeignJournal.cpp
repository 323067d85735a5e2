/*
 * Moves a -wal left beside the data file out of the way before opening, when no process holds the
 * file and the engine's trial says file and journal do not make a whole database. Each notice is
 * kept in one process-wide list behind a mutex, which takeJournalNotices empties.
 */
#include "db/ForeignJournal.h"

#include "db/FileLocks.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace korvalis::db {

namespace {

std::mutex &noticesMutex()
{
    static std::mutex m;
    return m;
}

QStringList &notices()
{
    static QStringList n;
    return n;
}

} // namespace

QString setAsideForeignJournal(const QString &path, const std::function<bool()> &readsWhole)
{
    const QString journal = path + QStringLiteral("-wal");
    const QFileInfo info(journal);
    // A missing or empty journal has nothing to read in.
    if (!info.isFile() || info.size() == 0)
        return QString();
    // A program has the file open: the journal is its own, in use.
    if (processHoldsLock(path) || !otherLockHolders(path).empty())
        return QString();
    // The trial runs only once no lock is held, so it never judges a journal another program is
    // writing.
    if (readsWhole())
        return QString();
    const QString aside =
        journal + QStringLiteral(".orphan-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!QFile::rename(journal, aside))
        return QString(); // the engine's own checks decide, as before
    const QString notice =
        QStringLiteral("Рядом с файлом данных лежал журнал %1, который к нему не подходит (вероятно, файл данных был "
                       "заменён копией, пока журнал оставался рядом). Журнал не прочитан в файл данных, а отложен как %2.")
            .arg(QDir::toNativeSeparators(journal), QDir::toNativeSeparators(aside));
    std::lock_guard<std::mutex> lock(noticesMutex());
    notices() << notice;
    return notice;
}

QStringList takeJournalNotices()
{
    std::lock_guard<std::mutex> lock(noticesMutex());
    QStringList taken;
    // Swapping leaves the shared list empty, so each notice is taken exactly once.
    taken.swap(notices());
    return taken;
}

} // namespace korvalis::db
