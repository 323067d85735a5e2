// A backup of the data file of 10,000 sites x 365 days through the engine (korvalis-cli backup,
// the window's "Резервная копия…") against cp of the same file, and the copy's parts: the
// pages copied (read, decrypted, encrypted again, written) and the check of the copy. Best of
// three each, the file in the system's cache first.
#include "BenchData.h"

#include "db/Backup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace korvalis;

int main(int argc, char **argv)
{
    const QString file = bench::benchFile(10000);
    QCoreApplication app(argc, argv);
    QTemporaryDir out(QDir::tempPath() + QStringLiteral("/korvalis-backup-bench-XXXXXX"));
    if (!out.isValid())
        return 1;
    bench::warmFileCache(file);
    const double mb = QFileInfo(file).size() / 1048576.0;

    auto best = [](auto fn) {
        double ms = 1e18;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            fn(i);
            ms = std::min(ms, t.nsecsElapsed() / 1e6);
        }
        return ms;
    };
    const double cp = best([&](int i) {
        const QString target = out.filePath(QStringLiteral("cp-%1.dat").arg(i));
        QProcess::execute(QStringLiteral("cp"), {file, target});
    });
    const double cpSync = best([&](int i) {
        const QString target = out.filePath(QStringLiteral("cp-sync-%1.dat").arg(i));
        QProcess::execute(QStringLiteral("cp"), {file, target});
        QProcess::execute(QStringLiteral("sync"), {target});
    });
    db::Connection source;
    source.open(file, db::databaseKey());
    db::BackupFacts facts;
    const double backup = best([&](int i) {
        facts = db::writeBackup(source, out.filePath(QStringLiteral("backup-%1.dat").arg(i)), db::databaseKey());
    });
    const double check = best([&](int i) {
        db::Connection c;
        c.openReadOnly(out.filePath(QStringLiteral("backup-%1.dat").arg(i)), db::databaseKey());
        db::Query q(c);
        q.setSql(QStringLiteral("PRAGMA integrity_check;"));
        q.open();
    });
    std::printf("backup of %lld sites, %lld rows (%.0f MB), best of 3:\n", facts.sites, facts.rows, mb);
    std::printf("  cp                                  %8.0f ms\n", cp);
    std::printf("  cp, then sync                       %8.0f ms\n", cpSync);
    std::printf("  backup through the engine, checked  %8.0f ms  (%.2f x cp, %.2f x cp+sync)  [goal <= 2 x cp]\n", backup,
                backup / cp, backup / cpSync);
    std::printf("    of which the copy's check         %8.0f ms  (integrity_check of the copy alone)\n", check);
    return 0;
}
