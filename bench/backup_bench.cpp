// A backup of the data file of 10,000 sites x 365 days through the engine (korvalis-cli backup,
// the window's "Резервная копия…") against cp of the same file. The backup copies the pages as
// they are, each page's HMAC checked, when the journal can be folded in; otherwise (a reader
// of an older state open beside it) the engine's page copy, which deciphers and enciphers
// every page, and the engine's quick_check of the copy. The parts are timed too, and the way
// a backup was taken before (the engine's page copy in 1 MB steps, then the full
// integrity_check). The file in the system's cache first; cp, dd, cp then sync and the
// backup taken in turns, each from a settled disk, best of five; the rest best of three.
#include "BenchData.h"

#include "db/Backup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace korvalis;

namespace {

double best(const std::function<void(int)> &fn)
{
    double ms = 1e18;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        fn(i);
        ms = std::min(ms, t.nsecsElapsed() / 1e6);
    }
    return ms;
}

QString pragma(db::Connection &c, const QString &sql)
{
    db::Query q(c);
    q.setSql(sql);
    q.open();
    return q.valueAt(0, 0).toString();
}

// The engine's page copy alone, in steps of pages.
void enginePageCopy(db::Connection &source, const QString &target, int pagesPerStep)
{
    db::Connection copy;
    copy.createNew(target, db::databaseKey());
    sqlite3_backup *b = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
    int rc = SQLITE_OK;
    while ((rc = sqlite3_backup_step(b, pagesPerStep)) == SQLITE_OK) {
    }
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        std::exit(1);
    copy.exec(QStringLiteral("PRAGMA journal_mode=DELETE;"));
}

} // namespace

int main(int argc, char **argv)
{
    const QString file = bench::benchFile(10000);
    QCoreApplication app(argc, argv);
    QTemporaryDir out(QDir::tempPath() + QStringLiteral("/korvalis-backup-bench-XXXXXX"));
    if (!out.isValid())
        return 1;
    bench::warmFileCache(file);
    const double mb = QFileInfo(file).size() / 1048576.0;
    auto name = [&](const char *what, int i) { return out.filePath(QStringLiteral("%1-%2.dat").arg(QLatin1String(what)).arg(i)); };

    // Each copy timed from the same state of the system: the copies before it removed and
    // everything written out (sync, not timed), so none pays for another's writeback; cp,
    // dd, cp then sync and the backup taken in turns, the best of five each.
    db::Connection origin;
    origin.open(file, db::databaseKey());
    const auto settle = [&] {
        for (const QString &made : QDir(out.path()).entryList(QDir::Files))
            QFile::remove(out.filePath(made));
        QProcess::execute(QStringLiteral("sync"), {});
    };
    const auto timed = [&](const std::function<void()> &fn) {
        settle();
        QElapsedTimer t;
        t.start();
        fn();
        return t.nsecsElapsed() / 1e6;
    };
    double cp = 1e18, dd = 1e18, cpSync = 1e18, backup = 1e18;
    db::BackupFacts facts;
    for (int i = 0; i < 5; ++i) {
        cp = std::min(cp, timed([&] { QProcess::execute(QStringLiteral("cp"), {file, name("cp", i)}); }));
        // A copy through user space, 1 MB at a time (cp hands the copying to the kernel,
        // copy_file_range, as the backup does).
        dd = std::min(dd, timed([&] {
            QProcess::execute(QStringLiteral("dd"), {QStringLiteral("if=") + file, QStringLiteral("of=") + name("dd", i),
                                                     QStringLiteral("bs=1M"), QStringLiteral("status=none")});
        }));
        cpSync = std::min(cpSync, timed([&] {
            QProcess::execute(QStringLiteral("cp"), {file, name("cp-sync", i)});
            QProcess::execute(QStringLiteral("sync"), {name("cp-sync", i)});
        }));
        backup = std::min(backup, timed([&] { facts = db::writeBackup(origin, name("backup", i), db::databaseKey()); }));
    }
    origin.close();
    // --backup-only: the first lines alone, for runs repeated on a busy machine.
    const bool backupOnly = app.arguments().contains(QStringLiteral("--backup-only"));
    if (backupOnly) {
        std::printf("cp %.0f ms, dd %.0f ms, cp+sync %.0f ms, backup %.0f ms (%.2f x cp, %.2f x dd, %.2f x cp+sync)\n", cp, dd,
                    cpSync, backup, backup / cp, backup / dd, backup / cpSync);
        return 0;
    }
    // The same with a reader of an older state beside it: the journal cannot be folded in.
    // On a copy of the file, which gets a row written.
    double fallback = 0;
    {
        const QString copyOfFile = name("cp", 0);
        QProcess::execute(QStringLiteral("cp"), {file, copyOfFile});
        db::Connection source, reader, writer;
        source.open(copyOfFile, db::databaseKey());
        reader.open(copyOfFile, db::databaseKey());
        writer.open(copyOfFile, db::databaseKey());
        reader.exec(QStringLiteral("BEGIN;"));
        pragma(reader, QStringLiteral("SELECT count(*) FROM web;"));
        writer.exec(QStringLiteral("INSERT INTO web(url) VALUES('http://written-beside.ru/');"));
        fallback = best([&](int i) { db::writeBackup(source, name("fallback", i), db::databaseKey()); });
        reader.exec(QStringLiteral("COMMIT;"));
    }
    db::Connection source;
    source.open(file, db::databaseKey());
    const double copy1MB = best([&](int i) { enginePageCopy(source, name("steps-1mb", i), 1024); });
    const double copy4MB = best([&](int i) { enginePageCopy(source, name("steps-4mb", i), 4096); });
    auto check = [&](const char *sql) {
        return best([&](int i) {
            db::Connection c;
            Q_UNUSED(i);
            c.openReadOnly(name("backup", 4), db::databaseKey());
            pragma(c, QString::fromLatin1(sql));
        });
    };
    const double quick = check("PRAGMA quick_check;");
    const double full = check("PRAGMA integrity_check;");
    const double counts = check("SELECT (SELECT count(*) FROM web) + (SELECT count(*) FROM list);");

    std::printf("backup of %lld sites, %lld rows (%.0f MB); the first four best of 5 in turns, each from a settled disk,\n"
                "the rest best of 3:\n",
                facts.sites, facts.rows, mb);
    std::printf("  cp                                        %8.0f ms\n", cp);
    std::printf("  dd bs=1M                                  %8.0f ms\n", dd);
    std::printf("  cp, then sync                             %8.0f ms\n", cpSync);
    std::printf("  backup, pages as they are, checked        %8.0f ms  (%.2f x cp, %.2f x cp+sync)  [goal <= 2 x cp]\n",
                backup, backup / cp, backup / cpSync);
    std::printf("  backup beside a reader of an older state  %8.0f ms  (%.2f x cp)\n", fallback, fallback / cp);
    std::printf("  parts:\n");
    std::printf("    engine's page copy, 1 MB steps          %8.0f ms\n", copy1MB);
    std::printf("    engine's page copy, 4 MB steps          %8.0f ms\n", copy4MB);
    std::printf("    quick_check of the copy                 %8.0f ms\n", quick);
    std::printf("    integrity_check of the copy             %8.0f ms\n", full);
    std::printf("    the copy's counts of sites and rows     %8.0f ms\n", counts);
    std::printf("  before (1 MB steps + integrity_check + counts), summed: %.0f ms (%.2f x cp)\n", copy1MB + full + counts,
                (copy1MB + full + counts) / cp);
    return 0;
}
