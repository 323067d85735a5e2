#pragma once
// Backups and restores of the data file through the engine, never by copying its bytes: a
// copy taken while a program writes is still one state of the file, a journal beside the
// file is read into the copy rather than left behind, and a restore writes through the
// engine's own journal, so no journal of another file can be replayed into it.
#include "db/Database.h"

#include <QString>

#include <functional>

namespace korvalis::db {

// Pages copied so far of how many; called now and then while a copy runs. Whatever it
// throws stops the copy and leaves the destination as it was.
using CopyProgress = std::function<void(qint64 done, qint64 total)>;

// What a checked copy holds.
struct BackupFacts {
    int schemaVersion = 0;
    qint64 sites = 0;
    qint64 rows = 0;
};

// Writes a copy of the file open on source to target, keyed with key, as one state of the
// file (a write of another program meanwhile is in it whole or not at all), checked: each
// page's HMAC as it is copied, or the engine's quick_check of the copy when the pages had to
// be enciphered anew. The copy stands alone: no journal beside it. Never replaces
// anything at target: throws DbError when something is there, and leaves nothing there
// when it fails.
BackupFacts writeBackup(Connection &source, const QString &target, const QByteArray &key,
                        const CopyProgress &progress = {});

// Checks a copy before it is trusted: the key opens it, the engine finds it whole, it has
// the tables of a data file and a schema version this program knows (an older one is
// brought up to date after a restore; a newer one is refused). Reads the file only, on a
// connection of its own (any thread may call it). Throws DbError with the reason; also when
// stopRequested (asked now and then from inside the engine's check) says so.
BackupFacts checkBackup(const QString &file, const QByteArray &key, const std::function<bool()> &stopRequested = {});

// The other programs that have the data file at path open now, as "korvalis-cli (pid 123)",
// joined by ", "; empty when none.
QString otherProgramsUsing(const QString &path);

// Where a restore keeps the file it replaced.
QString beforeRestorePath(const QString &dataFile);

// Replaces the contents of the data file open on data with the copy at backup: refuses
// while another program has the data file open (naming it), checks the copy first
// (checkBackup), writes the file as it stands now to beforeRestorePath() (its journal read
// in), then writes the copy's pages into the data file in one transaction of the engine and
// runs the schema steps on it. Throws DbError; the data file is unchanged then.
// stopRequested stops the first check as it does checkBackup's.
BackupFacts restoreBackup(Connection &data, const QString &backup, const QByteArray &key,
                          const CopyProgress &progress = {}, const std::function<bool()> &stopRequested = {});

} // namespace korvalis::db
