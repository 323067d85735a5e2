#include "db/Backup.h"

#include "db/EngineErrors.h"
#include "db/FileLocks.h"
#include "db/Migrations.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace korvalis::db {

namespace {

// Pages per step: 1 MB of the file's 1 KB pages, a progress call each.
constexpr int kPagesPerStep = 1024;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

qint64 single(Connection &c, const QString &sql)
{
    Query q(c);
    q.setSql(sql);
    q.open();
    return q.valueAt(0, 0).toLongLong();
}

// The engine's own check of every page and index; "ok" or its first findings.
QString integrity(Connection &c)
{
    Query q(c);
    q.setSql(QStringLiteral("PRAGMA integrity_check(5);"));
    q.open();
    QStringList found;
    for (int row = 0; row < q.recordCount(); ++row)
        found << q.valueAt(row, 0).toString();
    return found.join(QStringLiteral("; "));
}

BackupFacts factsOf(Connection &c)
{
    BackupFacts facts;
    facts.schemaVersion = int(single(c, QStringLiteral("PRAGMA user_version;")));
    facts.sites = single(c, QStringLiteral("SELECT count(*) FROM web;"));
    facts.rows = single(c, QStringLiteral("SELECT count(*) FROM list;"));
    return facts;
}

// Copies every page of from's main database into to's, in steps, as one state of from.
void copyPages(Connection &from, Connection &to, const CopyProgress &progress, const QString &what)
{
    sqlite3_backup *copy = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (!copy)
        throw DbError(what + engineErrorText(sqlite3_extended_errcode(to.handle()),
                                             QString::fromUtf8(sqlite3_errmsg(to.handle()))));
    int rc = SQLITE_OK;
    int waits = 0;
    for (;;) {
        rc = sqlite3_backup_step(copy, kPagesPerStep);
        const qint64 total = sqlite3_backup_pagecount(copy);
        if (progress) {
            // A caller that stops the copy throws from here: the copy ends unfinished, and
            // the destination's transaction is rolled back.
            try {
                progress(total - sqlite3_backup_remaining(copy), total);
            } catch (...) {
                sqlite3_backup_finish(copy);
                throw;
            }
        }
        if (rc == SQLITE_OK)
            continue;
        // The other file's lock: wait as a statement would (kBusyTimeoutMs).
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waits++ < kBusyTimeoutMs / 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        break;
    }
    sqlite3_backup_finish(copy);
    if (rc != SQLITE_DONE) {
        const QString text = engineErrorText(rc, QString::fromUtf8(sqlite3_errstr(rc)));
        throw DbError(what + text, rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    }
}

// A read transaction on source for the whole copy: every step reads the same state of the
// file, and another program's write meanwhile does not start the copy over.
class Snapshot {
public:
    explicit Snapshot(Connection &c) : m_c(c)
    {
        if (c.transactionOpen())
            return;
        c.exec(QStringLiteral("BEGIN;"));
        m_own = true;
        try {
            c.takeSnapshot();
        } catch (...) {
            end();
            throw;
        }
    }
    ~Snapshot() { end(); }
    void end()
    {
        if (!m_own)
            return;
        m_own = false;
        try { m_c.exec(QStringLiteral("COMMIT;")); } catch (...) {}
    }

private:
    Connection &m_c;
    bool m_own = false;
};

void removeEngineFiles(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// A fresh name beside target for the copy being written.
QString partName(const QString &target)
{
    for (;;) {
        const QString name = target + QStringLiteral(".part-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            return name;
    }
}

// Gives the finished copy its name; never replaces anything there (replace: only what is
// named so, a copy of our own).
void giveName(const QString &part, const QString &target, bool replace)
{
    const QByteArray from = QFile::encodeName(part);
    const QByteArray to = QFile::encodeName(target);
    if (replace) {
        if (::rename(from.constData(), to.constData()) != 0)
            throw DbError(QStringLiteral("Не удалось записать файл %1: %2").arg(shown(target), QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    if (error == EEXIST)
        throw DbError(QStringLiteral("Файл %1 уже существует: резервная копия не записана").arg(shown(target)));
    // A file system without the no-replace rename: a link fails the same way on a name taken.
    if (error == EINVAL || error == ENOSYS) {
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return;
        }
        if (errno == EEXIST)
            throw DbError(QStringLiteral("Файл %1 уже существует: резервная копия не записана").arg(shown(target)));
    }
    throw DbError(QStringLiteral("Не удалось записать файл %1: %2").arg(shown(target), QString::fromLocal8Bit(strerror(error))));
}

// Writes a checked copy of source's file to target by way of a part file beside it.
BackupFacts copyTo(Connection &source, const QString &target, const QByteArray &key, const CopyProgress &progress,
                   bool replace)
{
    if (!replace && (QFileInfo::exists(target) || QFileInfo(target).isSymLink()))
        throw DbError(QStringLiteral("Файл %1 уже существует: резервная копия не записана").arg(shown(target)));
    if (!source.isOpen())
        throw DbError(QStringLiteral("Нет соединения с файлом данных"));
    const QString part = partName(target);
    const QString what = QStringLiteral("Не удалось записать копию %1: ").arg(shown(target));
    BackupFacts facts;
    try {
        {
            Connection copy;
            copy.createNew(part, key);
            // As private as the data file itself.
            QFile::setPermissions(part, QFile::ReadOwner | QFile::WriteOwner);
            {
                Snapshot snapshot(source);
                copyPages(source, copy, progress, what);
            }
            // The pages carry the journal mode of the file they came from: the copy is one
            // file on its own.
            copy.exec(QStringLiteral("PRAGMA journal_mode=DELETE;"));
            const QString found = integrity(copy);
            if (found != QLatin1String("ok"))
                throw DbError(what + QStringLiteral("проверка копии нашла ошибки: ") + found);
            facts = factsOf(copy);
        }
        giveName(part, target, replace);
    } catch (...) {
        removeEngineFiles(part);
        throw;
    }
    return facts;
}

} // namespace

BackupFacts writeBackup(Connection &source, const QString &target, const QByteArray &key, const CopyProgress &progress)
{
    return copyTo(source, target, key, progress, false);
}

BackupFacts checkBackup(const QString &file, const QByteArray &key)
{
    const QString refused = QStringLiteral("Копия %1 не годится для восстановления: ").arg(shown(file));
    Connection c;
    try {
        c.openReadOnly(file, key);
    } catch (const DbError &e) {
        throw DbError(refused + e.message(), e.busy());
    }
    const QString found = integrity(c);
    if (found != QLatin1String("ok"))
        throw DbError(refused + QStringLiteral("проверка нашла ошибки: ") + found);
    if (single(c, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('web', 'list');")) != 2)
        throw DbError(refused + QStringLiteral("в ней нет таблиц файла данных"));
    const BackupFacts facts = factsOf(c);
    if (facts.schemaVersion > kSchemaVersion)
        throw DbError(refused + QStringLiteral("она записана более новой версией программы (версия схемы %1, эта программа знает до %2)")
                                    .arg(facts.schemaVersion)
                                    .arg(kSchemaVersion));
    return facts;
}

QString otherProgramsUsing(const QString &path)
{
    QStringList programs;
    for (const qint64 pid : otherLockHolders(path)) {
        const QString name = processName(pid);
        programs << (name.isEmpty() ? QStringLiteral("pid %1").arg(pid) : QStringLiteral("%1 (pid %2)").arg(name).arg(pid));
    }
    return programs.join(QStringLiteral(", "));
}

QString beforeRestorePath(const QString &dataFile)
{
    return dataFile + QStringLiteral(".before-restore");
}

BackupFacts restoreBackup(Connection &data, const QString &backup, const QByteArray &key, const CopyProgress &progress)
{
    if (!data.isOpen())
        throw DbError(QStringLiteral("Нет соединения с файлом данных"));
    const QString path = data.path();
    if (QFileInfo(backup).exists() && fileIdOf(backup) == fileIdOf(path))
        throw DbError(QStringLiteral("Копия %1 — это сам файл данных").arg(shown(backup)));
    const QString others = otherProgramsUsing(path);
    if (!others.isEmpty())
        throw DbError(QStringLiteral("Файл данных открыт другой программой: %1. Закройте её и повторите восстановление.").arg(others),
                      true);
    checkBackup(backup, key);
    // The file as it is now, with what its journal holds, kept beside it; a copy kept by an
    // earlier restore gives way to it.
    copyTo(data, beforeRestorePath(path), key, {}, true);

    Connection from;
    from.openReadOnly(backup, key);
    copyPages(from, data, progress, QStringLiteral("Не удалось восстановить файл данных из %1: ").arg(shown(backup)));
    from.close();
    // The copy's pages came with its schema version: an older one gets the later steps now.
    data.reopen(key);
    const QString found = integrity(data);
    if (found != QLatin1String("ok"))
        throw DbError(QStringLiteral("Проверка восстановленного файла данных нашла ошибки: %1. Прежний файл сохранён как %2.")
                          .arg(found, shown(beforeRestorePath(path))));
    return factsOf(data);
}

} // namespace korvalis::db
