#pragma once
// A journal (-wal) found beside the data file while no program has the file open was left by
// a program that ended without closing it, and the engine reads it into the file on the next
// open. When the file was put in place by hand since (a copy over it), the journal belongs to
// another state of the file, and read in it corrupts the file. So before the file is opened,
// such a journal is tried first by a connection that only reads (it writes nothing into the
// file): when the file and the journal together do not open, or the engine's check of every
// page (PRAGMA quick_check) finds them broken, the journal is moved aside as
// "korvalis.dat-wal.orphan-<date and time>" and not read in; the notice says so.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace korvalis::db {

// Looks at the journal beside path as said above; returns the notice when it was moved
// aside, empty otherwise. readsWhole is the engine's trial: whether the file and its journal,
// opened only to read, make a whole database (it must not throw). Never throws.
QString setAsideForeignJournal(const QString &path, const std::function<bool()> &readsWhole);

// The notices of journals moved aside by this process since the last call (thread-safe):
// the window shows them, korvalis-cli prints them.
QStringList takeJournalNotices();

} // namespace korvalis::db
