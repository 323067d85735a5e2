#pragma once
// Big data files for the benchmarks: N sites with a row per site per day, generated once
// per N into the temporary folder (korvalis-bench/) and reused by later runs. 100,000
// sites get 30 days instead of 365 (36.5 M rows would take gigabytes and many minutes to
// make on a small machine). A file is made in a child process, so that what the
// generator took never shows in the benchmark's own peak memory.
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/Schema.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

namespace korvalis::bench {

inline const QDate kFirstDay(2014, 1, 1);

inline int daysFor(int sites)
{
    return sites >= 100000 ? 30 : 365;
}

// URL of site number s (ids follow it: site s gets id s).
inline QByteArray siteUrl(int s)
{
    return "http://www.site-" + QByteArray::number(s) + ".ru/";
}

inline void checkRc(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Rows are written day by day, all sites each day, as collection runs write them.
inline void generate(const QString &path, int sites, int days)
{
    using namespace korvalis::db;
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    QFile::remove(partial + QStringLiteral("-journal"));
    QElapsedTimer t;
    t.start();
    // Placed from the template, as the program places a user's file: it keeps the template's
    // salt, so its key is the one derived at build time and a start derives none (a file of
    // its own salt cost every start of the big file a key derivation no user's start makes).
    if (!placeDataFile(partial)) {
        std::fprintf(stderr, "cannot place %s\n", qPrintable(partial));
        std::exit(1);
    }
    Connection c;
    c.open(partial, databaseKey());
    // A throw-away file: no journal, no syncing, a big cache for the index inserts.
    c.exec(QStringLiteral("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-1000000;"));
    sqlite3 *db = c.handle();
    c.exec(QStringLiteral("BEGIN;"));
    sqlite3_stmt *site = c.prepare(QStringLiteral("INSERT INTO web (url) VALUES (?1);"));
    for (int s = 1; s <= sites; ++s) {
        const QByteArray url = siteUrl(s);
        sqlite3_bind_text(site, 1, url.constData(), int(url.size()), SQLITE_TRANSIENT);
        checkRc(sqlite3_step(site), db, "insert web");
        sqlite3_reset(site);
    }
    sqlite3_stmt *row = c.prepare(QStringLiteral(
        "INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);"));
    quint32 seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int d = 0; d < days; ++d) {
        const QByteArray day = dayToText(kFirstDay.addDays(d)).toUtf8();
        for (int s = 1; s <= sites; ++s) {
            sqlite3_bind_int64(row, 1, s);
            sqlite3_bind_text(row, 2, day.constData(), int(day.size()), SQLITE_STATIC);
            const QByteArray f[6] = {QByteArray::number(next() % 5000), QByteArray::number(next() % 11),
                                     QByteArray::number(next() % 1000000), QByteArray::number(next() % 1000000),
                                     QByteArray::number(next() % 20000000), QByteArray::number(next() % 1000) + ".5"};
            for (int i = 0; i < 6; ++i)
                sqlite3_bind_text(row, 3 + i, f[i].constData(), int(f[i].size()), SQLITE_TRANSIENT);
            checkRc(sqlite3_step(row), db, "insert list");
            sqlite3_reset(row);
        }
    }
    c.exec(QStringLiteral("COMMIT; PRAGMA journal_mode=DELETE;"));
    c.close();
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        std::fprintf(stderr, "cannot rename %s\n", qPrintable(partial));
        std::exit(1);
    }
    std::printf("  generated %d sites x %d days = %lld rows in %.1f s (%.0f MB)\n", sites, days,
                qint64(sites) * days, t.elapsed() / 1000.0, QFileInfo(path).size() / 1048576.0);
}

// Path of the cached file for that many sites, generated when missing (in a child
// process; call it before any thread is started, e.g. before the QApplication). The file is
// made from this build's template and named after its salt: a build with another template
// (every build of the data layer makes a new one) gets a file of its own, since a file of
// another salt would have its key derived at every start, which a file this build placed
// never has. Files of the same size made from other templates are removed.
inline QString benchFile(int sites)
{
    const int days = daysFor(sites);
    const QString folder = QDir::tempPath() + QStringLiteral("/korvalis-bench");
    QDir().mkpath(folder);
    const QString salt = QString::fromLatin1(db::templateBytes().left(4).toHex());
    const QString name = QStringLiteral("sites-%1-days-%2-").arg(sites).arg(days);
    const QString path = folder + u'/' + name + salt + QStringLiteral(".dat");
    for (const QString &old : QDir(folder).entryList({name + QStringLiteral("*.dat")}, QDir::Files))
        if (folder + u'/' + old != path)
            QFile::remove(folder + u'/' + old);
    if (!QFileInfo::exists(path)) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("fork");
            std::exit(1);
        }
        if (child == 0) {
            generate(path, sites, days);
            std::fflush(stdout);
            std::_Exit(0);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0
            || !QFileInfo::exists(path)) {
            std::fprintf(stderr, "making %s failed\n", qPrintable(path));
            std::exit(1);
        }
    }
    return path;
}

// Reads the whole file once, so that the system's file cache holds it: the measurements
// that follow then start from the same cache conditions, whichever ran first.
inline void warmFileCache(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (f.read(block.data(), block.size()) > 0) {
    }
}

} // namespace korvalis::bench
