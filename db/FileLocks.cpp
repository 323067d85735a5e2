#include "db/FileLocks.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "POSIX")
            continue;
        bool pidOk = false;
        const qint64 pid = fields.at(4).toLongLong(&pidOk);
        const QByteArray &file = fields.at(5);
        bool inodeOk = false;
        const quint64 inode = file.mid(file.lastIndexOf(':') + 1).toULongLong(&inodeOk);
        if (pidOk && inodeOk && file.count(':') == 2)
            locks.push_back({pid, inode});
    }
    return locks;
}

bool processHoldsLock(const QString &path)
{
    const FileId id = fileIdOf(path);
    if (!id.valid())
        return false;
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray text;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, n);
    }
    ::close(fd);
    const qint64 self = ::getpid();
    for (const PosixLock &lock : posixLocks(text))
        if (lock.pid == self && lock.inode == id.inode)
            return true;
    return false;
}

} // namespace korvalis::db
