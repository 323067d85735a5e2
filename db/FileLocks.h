#pragma once
// The engine's locks on the files it has open, as the system keeps them. A POSIX lock
// belongs to the process, and closing any descriptor of a file drops every lock the
// process holds on it, a descriptor the engine never saw included. Whatever opens and
// closes the data file or its -shm by path while the engine has them open takes the
// engine's hold away; the other program, closing its connection, then finds no other user,
// checkpoints and removes the journal this one still writes to. So nothing but the engine
// opens those files while it has them open, and a window checks its hold now and then.
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace korvalis::db {

// Which file a name leads to (links followed), by stat alone: the file is never opened.
// Invalid when there is no such file.
struct FileId {
    quint64 device = 0;
    quint64 inode = 0;
    bool valid() const { return inode != 0; }
    bool operator==(const FileId &) const = default;
};
FileId fileIdOf(const QString &path);

// True when path leads to the data file at dataFile or to one of the engine's files beside
// it (-wal, -shm, -journal), by whatever name or link. Looks with stat alone.
bool isEngineFileOf(const QString &path, const QString &dataFile);

struct PosixLock {
    qint64 pid = 0;
    quint32 major = 0; // of the device /proc/locks names (hexadecimal there)
    quint32 minor = 0;
    quint64 inode = 0;
};

// The granted POSIX locks of a /proc/locks text; requests still waiting, flock and
// open-file-description locks and leases are left out.
std::vector<PosixLock> posixLocks(QByteArrayView procLocks);

// Whether the lock is on the file: device and inode, or the inode alone where the device
// /proc/locks gives is not the one stat gives (see inodeAloneFor).
bool lockIsOn(const PosixLock &lock, const FileId &file, bool inodeAlone);
// True on the file systems where /proc/locks names another device than stat: btrfs (stat
// gives a subvolume's own device, the locks the file system's) and overlayfs (the locks are
// on the file of the layer beneath). Elsewhere (ext4, xfs, tmpfs, nfs ...) the two agree.
bool inodeAloneFor(const QString &path);

// True when this process holds a POSIX lock on the file at path, told by device and inode
// (the inode alone where inodeAloneFor says so). False when /proc/locks cannot be read.
bool processHoldsLock(const QString &path);

// The other processes that hold a POSIX lock on the file at path or on its -shm: those that
// have the data file open through the engine. Empty when /proc/locks cannot be read.
std::vector<qint64> otherLockHolders(const QString &path);

// A process's name as the system shows it ("korvalis-cli"); empty when it is gone.
QString processName(qint64 pid);

} // namespace korvalis::db
