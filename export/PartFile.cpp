/*
 * Lets a file be written under a hidden name beside its target and then moved onto the target. The
 * constructor reserves a unique hidden sibling such as ".report.xlsx.0a3f09c2.part"; the caller
 * writes to path(); commit() flushes that file and renames it over the target. If commit never
 * succeeds, the destructor deletes the hidden file. Every failure goes through failWriting, which
 * throws std::runtime_error naming the target.
 */
#include "export/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace korvalis::exporting {

namespace {

// Common errno values map to short Russian reasons; any other value falls back to the system's
// strerror text, decoded from the local 8-bit encoding.
QString reasonFor(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("на диске нет места");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("папка не найдена");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EISDIR:
        return QStringLiteral("это папка");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace

void failWriting(const QString &target, int error)
{
    failWriting(target, reasonFor(error));
}

void failWriting(const QString &target, const QString &reason)
{
    throw std::runtime_error(QStringLiteral("Не удалось записать файл «%1»: %2")
                                 .arg(QDir::toNativeSeparators(target), reason)
                                 .toUtf8()
                                 .toStdString());
}

PartFile::PartFile(const QString &target) : m_target(target)
{
    const QFileInfo info(target);
    if (info.isDir())
        failWriting(target, EISDIR);
    const QString folder = info.absolutePath();
    // Each attempt draws a new random 32-bit value, printed as 8 zero-padded hex digits, so a name
    // clash only costs another try.
    for (int attempt = 0;; ++attempt) {
        const QString candidate = folder + QStringLiteral("/.") + info.fileName()
                                  + QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        // 0666 less the umask, as any new file of the user's: not the 0600 of a temporary file.
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL makes open fail with EEXIST when the name already exists, so no existing file is
        // ever reused. The descriptor is closed at once because the caller writes through path().
        if (fd >= 0) {
            ::close(fd);
            m_path = candidate;
            return;
        }
        // Only EEXIST is retried. Any other error, or a clash on attempt 101 (the 102nd try),
        // throws with errno's reason.
        if (errno != EEXIST || attempt > 100)
            failWriting(target, errno);
    }
}

PartFile::~PartFile()
{
    // The unlink result is ignored: a destructor has nowhere to report a failure.
    if (!m_committed)
        ::unlink(QFile::encodeName(m_path).constData());
}

void PartFile::commit()
{
    const QByteArray from = QFile::encodeName(m_path);
    // The data reach the disk before the name does: a crash right after leaves either
    // no file or the whole one.
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        failWriting(m_target, errno);
    const bool synced = ::fsync(fd) == 0;
    // errno is saved before close(), which may change it.
    const int syncError = errno;
    ::close(fd);
    if (!synced)
        failWriting(m_target, syncError);
    // The rename stays within one folder and replaces the target in a single step. m_committed is
    // set only after it succeeds, so a throw here still lets the destructor remove the part file.
    if (std::rename(from.constData(), QFile::encodeName(m_target).constData()) != 0)
        failWriting(m_target, errno);
    m_committed = true;
}

} // namespace korvalis::exporting
