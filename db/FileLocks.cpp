/*
 * Finds which processes hold POSIX locks on the data file or its -shm by reading the kernel's lock
 * table in /proc/locks and matching each lock to a file by the device and inode that stat gives.
 * fileIdOf names a file without opening it, posixLocks parses the table text, lockIsOn compares
 * one lock with one file, and inodeAloneFor decides whether the device may take part in that
 * comparison. processHoldsLock and otherLockHolders read the table once per call and filter it by
 * process id, this process or the others.
 */
#include "db/FileLocks.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace korvalis::db {

FileId fileIdOf(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

bool isEngineFileOf(const QString &path, const QString &dataFile)
{
    const FileId file = fileIdOf(path);
    if (!file.valid() || dataFile.isEmpty())
        return false;
    // The empty suffix is the data file itself; each name is compared by identity, so a link or
    // another name to the same file also matches, and a missing sibling's invalid id never equals
    // the valid one.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        if (fileIdOf(dataFile + QLatin1String(suffix)) == file)
            return true;
    return false;
}

std::vector<PosixLock> posixLocks(QByteArrayView procLocks)
{
    // "1: POSIX  ADVISORY  READ 4711 fe:00:10952846 1073741826 1073742335"; a waiting
    // request has "->" after the number.
    std::vector<PosixLock> locks;
    for (const QByteArray &line : procLocks.toByteArray().split('\n')) {
        // simplified turns runs of blanks into one, so fields line up; a waiting request has "->"
        // in field 1 and FLOCK or OFDLCK lines another word there, so only granted POSIX locks
        // pass.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "POSIX")
            continue;
        bool pidOk = false;
        const qint64 pid = fields.at(4).toLongLong(&pidOk);
        const QByteArray &file = fields.at(5);
        const QList<QByteArray> parts = file.split(':');
        if (!pidOk || parts.size() != 3)
            continue;
        bool majorOk = false;
        bool minorOk = false;
        bool inodeOk = false;
        // Device parts are hexadecimal and the inode decimal: "fe:00:10952846" gives major 254,
        // minor 0, inode 10952846.
        const quint32 major = parts[0].toUInt(&majorOk, 16);
        const quint32 minor = parts[1].toUInt(&minorOk, 16);
        const quint64 inode = parts[2].toULongLong(&inodeOk);
        if (majorOk && minorOk && inodeOk)
            locks.push_back({pid, major, minor, inode});
    }
    return locks;
}

bool lockIsOn(const PosixLock &lock, const FileId &file, bool inodeAlone)
{
    if (lock.inode != file.inode)
        return false;
    return inodeAlone || (lock.major == ::major(dev_t(file.device)) && lock.minor == ::minor(dev_t(file.device)));
}

bool inodeAloneFor(const QString &path)
{
    constexpr unsigned long kBtrfs = 0x9123683E;
    constexpr unsigned long kOverlay = 0x794C7630;
    struct statfs fs {};
    // When statfs fails, the inode alone is compared, so a lock is not missed over a device
    // mismatch.
    if (::statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return true;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == kBtrfs || type == kOverlay;
}

namespace {
QByteArray readProcLocks()
{
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray text;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read cut short by a signal is retried; 0 is the end of the table, and any other error
        // keeps what was read so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, n);
    }
    ::close(fd);
    return text;
}
} // namespace

bool processHoldsLock(const QString &path)
{
    const FileId id = fileIdOf(path);
    if (!id.valid())
        return false;
    // An unreadable table is empty text, which yields no locks and so false.
    const QByteArray text = readProcLocks();
    const qint64 self = ::getpid();
    const bool inodeAlone = inodeAloneFor(path);
    for (const PosixLock &lock : posixLocks(text))
        if (lock.pid == self && lockIsOn(lock, id, inodeAlone))
            return true;
    return false;
}

std::vector<qint64> otherLockHolders(const QString &path)
{
    const FileId file = fileIdOf(path);
    // Either file may exist without the other; only when neither does is there nobody to find.
    const FileId shm = fileIdOf(path + QStringLiteral("-shm"));
    std::vector<qint64> pids;
    if (!file.valid() && !shm.valid())
        return pids;
    const qint64 self = ::getpid();
    const bool inodeAlone = inodeAloneFor(path);
    for (const PosixLock &lock : posixLocks(readProcLocks())) {
        const bool ours = (file.valid() && lockIsOn(lock, file, inodeAlone)) || (shm.valid() && lockIsOn(lock, shm, inodeAlone));
        // One process may hold several locks, on both files or on several ranges, so each pid is
        // listed once, this process left out.
        if (ours && lock.pid != self && std::find(pids.begin(), pids.end(), lock.pid) == pids.end())
            pids.push_back(lock.pid);
    }
    return pids;
}

QString processName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    // The comm file ends in a line break, which trimmed removes.
    return QString::fromUtf8(comm.readAll()).trimmed();
}

} // namespace korvalis::db
