#include "db/Backup.h"

#include "db/EngineErrors.h"
#include "db/FileLocks.h"
#include "db/KeyDerivation.h"
#include "db/Migrations.h"
#include "db/PageCheck.h"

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
#include <future>
#include <optional>
#include <algorithm>
#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korvalis::db {

namespace {

// Pages per step of the engine's page copy: 4 MB of the file's 1 KB pages, a progress call
// each (measured against 1 MB steps: no difference beyond the noise).
constexpr int kPagesPerStep = 4096;
// Pages per step of the copy of the file's pages as they are: 1 MB, a progress call each.
constexpr int kPagesPerRead = 1024;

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

// The engine's check of the file: every page of every table and index read (which checks
// each page's HMAC: a page changed or cut off, or another key, fails), the tree of pages
// whole, every page used once; "ok" or its first findings. The full integrity_check also
// compares each index with its table, which on a big file takes six times as long and
// finds only what the engine itself got wrong in a file whose pages are all its own.
QString integrity(Connection &c)
{
    Query q(c);
    q.setSql(QStringLiteral("PRAGMA quick_check(5);"));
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

void writeAll(int fd, const char *data, qint64 size, const QString &what)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw DbError(what + QString::fromLocal8Bit(strerror(n < 0 ? errno : ENOSPC)));
        data += n;
        size -= n;
    }
}

// Copies the pages of source's file as they are, enciphered, into fd: the engine's page copy
// deciphers every page and enciphers it again, which made a backup cost many times a plain
// copy. Called inside a read transaction that has read (Snapshot). The file alone holds that
// state once a checkpoint has folded in every frame of the journal while the transaction
// was open, and then stays as it is until the transaction ends: the engine folds in no frame
// past the state an open read transaction sees, and writers only add to the journal. Each
// page's HMAC is checked as it is copied, as the engine checks a page it reads. Returns
// false, having written nothing, when that cannot be had (a reader of an older state kept
// the journal from being folded in, the file is in the rollback journal mode, key is not
// the file's): the engine's page copy is taken then.
// Whether every frame of the file's journal is in the file itself now (checked by a
// checkpoint that folds in what it can).
bool journalFoldedIn(Connection &by)
{
    int inJournal = -1;
    int folded = -1;
    return sqlite3_wal_checkpoint_v2(by.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &inJournal, &folded) == SQLITE_OK
        && inJournal >= 0 && folded == inJournal;
}

// The engine's own descriptor of source's file, or -1. The kernel copies from it as cp does,
// without the pages passing through the program; a descriptor of the program's own would
// drop the engine's locks on the file when closed. The unix files of the engine begin with
// their methods, their VFS, their inode's record and the descriptor; what is read there is
// taken only when it is a descriptor of this very file.
int engineDescriptor(sqlite3_file *file, const QString &path)
{
    struct UnixFileHead {
        const sqlite3_io_methods *methods;
        sqlite3_vfs *vfs;
        void *inode;
        int descriptor;
    };
    sqlite3_vfs *unix = sqlite3_vfs_find("unix");
    const auto *head = reinterpret_cast<const UnixFileHead *>(file);
    if (!unix || head->vfs != unix || head->descriptor < 0)
        return -1;
    struct stat wanted {};
    struct stat found {};
    if (::stat(QFile::encodeName(path).constData(), &wanted) != 0 || ::fstat(head->descriptor, &found) != 0
        || !S_ISREG(found.st_mode) || found.st_dev != wanted.st_dev || found.st_ino != wanted.st_ino)
        return -1;
    const int flags = ::fcntl(head->descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY)
        return -1;
    return head->descriptor;
}

// Copies size bytes at offset of from into to at the same offset: in the kernel where it
// can (copy_file_range, as cp), else through a buffer of the program's.
void copyRange(int from, int to, qint64 offset, qint64 size, std::vector<char> &buffer, bool &inKernel,
               const QString &what)
{
    while (size > 0 && inKernel) {
        loff_t in = offset;
        loff_t out = offset;
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            inKernel = false; // another file system, or a kernel without it
            break;
        }
        if (n < 0)
            throw DbError(what + QString::fromLocal8Bit(strerror(errno)));
        if (n == 0)
            throw DbError(what + QStringLiteral("файл данных короче, чем в нём страниц"));
        offset += n;
        size -= n;
    }
    if (size > 0 && buffer.empty())
        buffer.resize(size_t(kPagesPerRead) * kPageSize);
    while (size > 0) {
        const qint64 step = std::min<qint64>(size, qint64(buffer.size()));
        const qint64 got = readAt(from, buffer.data(), step, offset);
        if (got < 0)
            throw DbError(what + QString::fromLocal8Bit(strerror(errno)));
        if (got < step)
            throw DbError(what + QStringLiteral("файл данных короче, чем в нём страниц"));
        if (::lseek(to, off_t(offset), SEEK_SET) < 0)
            throw DbError(what + QString::fromLocal8Bit(strerror(errno)));
        writeAll(to, buffer.data(), got, what);
        offset += got;
        size -= got;
    }
}

bool copyPagesAsTheyAre(Connection &source, int fd, const QByteArray &key, const CopyProgress &progress,
                        const QString &what, std::optional<BackupFacts> *counted)
{
    if (single(source, QStringLiteral("PRAGMA page_size;")) != kPageSize)
        return false;
    const qint64 total = single(source, QStringLiteral("PRAGMA page_count;"));
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(source.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods)
        return false;
    const int from = engineDescriptor(file, source.path());
    if (from < 0)
        return false;
    // Another key than the file's: the engine's page copy enciphers it anew.
    std::vector<char> first(kPageSize);
    if (readAt(from, first.data(), kPageSize, 0) != kPageSize)
        return false;
    const QByteArray salt(first.data(), kKdfSaltSize);
    const QByteArray derived = DerivedKeys::get(key, salt);
    const PageCheck check(derived, salt);
    if (check.firstBad(first.data(), 1, 1) != 0)
        return false;
    Connection folder;
    try {
        folder.open(source.path(), key);
    } catch (const DbError &) {
        return false;
    }
    if (!journalFoldedIn(folder))
        return false;
    // The sites are counted on the folding connection, on a thread of its own while the pages
    // are copied, when it reads the very state being copied: it began reading after the fold,
    // and still no frame is in the journal that the file does not hold (source's read
    // transaction keeps any later one out of the file). Otherwise the copy is counted. The
    // rows are counted from the file's own pages then (the entries of the index on days):
    // the engine's count deciphers each page of that index through the cipher library's
    // shared state, and was what the backup waited for last, longer than the copy itself.
    std::future<BackupFacts> counting;
    folder.exec(QStringLiteral("BEGIN;"));
    folder.takeSnapshot();
    bool same = false;
    try {
        Connection witness;
        witness.open(source.path(), key);
        same = journalFoldedIn(witness);
    } catch (const DbError &) {
    }
    if (same) {
        counting = std::async(std::launch::async, [&folder, from, derived, total] {
            BackupFacts facts;
            facts.schemaVersion = int(single(folder, QStringLiteral("PRAGMA user_version;")));
            facts.sites = single(folder, QStringLiteral("SELECT count(*) FROM web;"));
            const qint64 root = single(
                folder, QStringLiteral("SELECT coalesce((SELECT rootpage FROM sqlite_master WHERE type = 'index' "
                                       "AND name = 'list_dates' AND tbl_name = 'list'), 0);"));
            const std::optional<std::int64_t> rows =
                root > 0 ? indexEntries(from, derived, std::uint32_t(root), std::uint32_t(total)) : std::nullopt;
            facts.rows = rows ? *rows : single(folder, QStringLiteral("SELECT count(*) FROM list;"));
            return facts;
        });
    } else {
        folder.exec(QStringLiteral("COMMIT;"));
    }

    constexpr int kMostCheckers = 4;
    const int checkers = int(std::clamp(std::thread::hardware_concurrency(), 2u, unsigned(kMostCheckers)));
    // Copied here, in steps; read again and checked on threads of their own meanwhile
    // (checker k takes steps k, k + checkers, ...), as the engine checks a page it reads.
    // The file does not change under the copy (see above), so what they read is what is
    // copied. The check costs more than the copy: it gets the cores there are, up to four.
    const qint64 steps = (total + kPagesPerRead - 1) / kPagesPerRead;
    std::atomic<std::uint32_t> bad{0}; // the first page found failing
    std::atomic<bool> giveUp{false};
    std::atomic<int> unreadable{0};    // errno of a read that failed
    const auto checkSteps = [&](int k) {
        std::vector<char> pages(size_t(kPagesPerRead) * kPageSize);
        for (qint64 step = k; step < steps && !giveUp && !bad; step += checkers) {
            const qint64 firstPage = step * kPagesPerRead;
            const qint64 count = std::min<qint64>(kPagesPerRead, total - firstPage);
            const qint64 got = readAt(from, pages.data(), count * kPageSize, firstPage * kPageSize);
            if (got != count * kPageSize) {
                unreadable = got < 0 ? errno : EIO;
                return;
            }
            if (const std::uint32_t found = check.firstBad(pages.data(), count, std::uint32_t(firstPage + 1))) {
                std::uint32_t seen = 0;
                while (!bad.compare_exchange_weak(seen, found) && seen > found) {
                }
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    const auto endChecks = [&] {
        for (std::thread &t : threads)
            t.join();
        threads.clear();
    };
    try {
        for (int k = 0; k < checkers; ++k)
            threads.emplace_back(checkSteps, k);
        std::vector<char> buffer; // for a copy through the program
        bool inKernel = true;
        for (qint64 step = 0; step < steps && !bad && !unreadable; ++step) {
            const qint64 done = step * kPagesPerRead;
            const qint64 count = std::min<qint64>(kPagesPerRead, total - done);
            copyRange(from, fd, done * kPageSize, count * kPageSize, buffer, inKernel, what);
            // On its way to the disk while the rest is copied: the fsync before the copy
            // gets its name then waits for less.
            ::sync_file_range(fd, off_t(done * kPageSize), off_t(count * kPageSize), SYNC_FILE_RANGE_WRITE);
            if (progress)
                progress(done + count, total);
        }
    } catch (...) {
        giveUp = true;
        endChecks();
        throw;
    }
    endChecks();
    // A page that fails leaves the copy unfinished, and removed.
    if (bad)
        throw DbError(what + QStringLiteral("страница %1 файла данных повреждена: её подпись не сходится").arg(bad.load()));
    if (unreadable)
        throw DbError(what + QString::fromLocal8Bit(strerror(unreadable)));
    if (counting.valid()) {
        try {
            *counted = counting.get();
        } catch (const DbError &) {
        }
        folder.exec(QStringLiteral("COMMIT;"));
    }
    return true;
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
    std::future<int> synced; // the copy's fsync and close: their errno, 0 when done
    std::optional<BackupFacts> counted;
    try {
        bool asTheyAre = false;
        {
            // As private as the data file itself.
            const int fd = ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                throw DbError(what + QString::fromLocal8Bit(strerror(errno)));
            try {
                Snapshot snapshot(source);
                asTheyAre = copyPagesAsTheyAre(source, fd, key, progress, what, &counted);
            } catch (...) {
                ::close(fd);
                throw;
            }
            if (asTheyAre) {
                // On the disk before the copy has its name, written out while the engine
                // opens the copy and counts what it holds.
                synced = std::async(std::launch::async, [fd] {
                    const int error = ::fsync(fd) == 0 ? 0 : errno;
                    return ::close(fd) == 0 ? error : (error ? error : errno);
                });
            } else if (::close(fd) != 0) {
                throw DbError(what + QString::fromLocal8Bit(strerror(errno)));
            }
        }
        Connection copy;
        if (asTheyAre) {
            // Every page checked as it was copied; the engine opens the copy under the key.
            copy.open(part, key);
        } else {
            QFile::remove(part);
            copy.createNew(part, key);
            QFile::setPermissions(part, QFile::ReadOwner | QFile::WriteOwner);
            {
                Snapshot snapshot(source);
                copyPages(source, copy, progress, what);
            }
        }
        // Counted while the copy is being written out (the journal mode switched below
        // waits for that), unless counted while it was copied.
        if (asTheyAre)
            facts = counted ? *counted : factsOf(copy);
        // The pages carry the journal mode of the file they came from: the copy is one
        // file on its own.
        copy.exec(QStringLiteral("PRAGMA journal_mode=DELETE;"));
        if (!asTheyAre) {
            const QString found = integrity(copy);
            if (found != QLatin1String("ok"))
                throw DbError(what + QStringLiteral("проверка копии нашла ошибки: ") + found);
            facts = factsOf(copy);
        }
        copy.close();
        if (synced.valid()) {
            if (const int error = synced.get())
                throw DbError(what + QString::fromLocal8Bit(strerror(error)));
        }
        giveName(part, target, replace);
    } catch (...) {
        if (synced.valid())
            synced.wait();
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

BackupFacts checkBackup(const QString &file, const QByteArray &key, const std::function<bool()> &stopRequested)
{
    const QString refused = QStringLiteral("Копия %1 не годится для восстановления: ").arg(shown(file));
    Connection c;
    try {
        c.openReadOnly(file, key);
    } catch (const DbError &e) {
        throw DbError(refused + e.message(), e.busy());
    }
    if (stopRequested) {
        // Asked every few thousand steps of the engine's program; a yes interrupts it.
        sqlite3_progress_handler(
            c.handle(), 4096, [](void *stop) { return (*static_cast<const std::function<bool()> *>(stop))() ? 1 : 0; },
            const_cast<std::function<bool()> *>(&stopRequested));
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

BackupFacts restoreBackup(Connection &data, const QString &backup, const QByteArray &key, const CopyProgress &progress,
                          const std::function<bool()> &stopRequested)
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
    checkBackup(backup, key, stopRequested);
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
