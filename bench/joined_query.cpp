// The floor of the first fill at start and of the warm refill: the rows of one day read by
// the engine at its best, in a process of its own, as a user of the engine's shell would
// read them. The file is opened and its key checked first (not timed); then each form of
// the query (EngineFloor.h) runs once on the new connection ("cold": its page cache empty,
// the system's file cache warm) and then again and again ("warm", best of 5), with the
// engine's default page cache (the shell's) and with the program's 32 MB one, each on a
// connection of its own. When the engine's shell (`sqlcipher`, or the program named in
// KORVALIS_BENCH_SHELL) is there, the same statements are timed by the shell itself
// (`.timer on`, its output thrown away) beside them, so the floor is never slower than a
// plain shell command. Prints one line per source, form and cache:
//
//   floor <engine|shell> <form> <default|program> <cold wall ns> <cold cpu ns> <warm wall ns> <warm cpu ns>
//         <rows> <rows with figures>
//
// (rows -1 for the shell: its output is thrown away, not counted.)
//
//   bench_joined_query <data file> <yyyy-MM-dd>
#include "EngineFloor.h"

#include "db/DataFile.h"
#include "db/KeyDerivation.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

using namespace korvalis;

namespace {

constexpr int kWarmRuns = 5;
constexpr const char *kProgramCache = "PRAGMA cache_size=-32768;";

long long cpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (long long)ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

struct Times {
    long long coldWall = -1, coldCpu = -1;
    long long warmWall = std::numeric_limits<long long>::max(), warmCpu = std::numeric_limits<long long>::max();
    int rows = 0, withFigures = 0;
    bool ok = false;
};

void print(const char *source, const char *form, bool programCache, const Times &t)
{
    if (!t.ok) {
        std::fprintf(stderr, "%s, %s: the query failed\n", source, form);
        return;
    }
    std::printf("floor %s %s %s %lld %lld %lld %lld %d %d\n", source, form, programCache ? "program" : "default",
                t.coldWall, t.coldCpu, t.warmWall, t.warmCpu, t.rows, t.withFigures);
}

// The key as the program hands it to the engine: derived ahead, so that opening the file
// here does not wait for the engine's own derivation (opening is not timed anyway).
QByteArray keyFor(const QString &path)
{
    const QByteArray salt = db::fileSalt(path);
    return salt.isEmpty() ? db::databaseKey() : db::derivedKeyText(db::DerivedKeys::get(db::databaseKey(), salt));
}

// The key and the file format as the program sets them (Database.cpp), in the shell's words.
QByteArray keyStatements(const QByteArray &key)
{
    return "PRAGMA key=\"" + key + "\";\n"
           "PRAGMA cipher_page_size=1024;\nPRAGMA kdf_iter=64000;\n"
           "PRAGMA cipher_hmac_algorithm=HMAC_SHA1;\nPRAGMA cipher_kdf_algorithm=PBKDF2_HMAC_SHA1;\n";
}

Times onEngine(const QString &path, const QByteArray &key, const char *sql, const QByteArray &day, bool programCache)
{
    Times t;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return t;
    }
    const QByteArray setup = keyStatements(key) + (programCache ? kProgramCache : "")
                             + "SELECT count(*) FROM sqlite_master;";
    if (sqlite3_exec(db, setup.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return t;
    }
    t.ok = true;
    for (int run = 0; run <= kWarmRuns; ++run) {
        const long long cpu = cpuNs();
        QElapsedTimer wall;
        wall.start();
        const bench::JoinResult r = bench::runJoin(db, sql, day);
        const long long w = wall.nsecsElapsed(), c = cpuNs() - cpu;
        t.ok = t.ok && r.ok;
        t.rows = r.rows;
        t.withFigures = r.withFigures;
        if (run == 0) {
            t.coldWall = w;
            t.coldCpu = c;
        } else {
            t.warmWall = std::min(t.warmWall, w);
            t.warmCpu = std::min(t.warmCpu, c);
        }
    }
    sqlite3_close(db);
    return t;
}

// The engine's shell runs the statement once after opening, then again and again; its own
// timer gives each run's time (real, and user + system as the CPU time).
Times onShell(const QString &shell, const QString &path, const QByteArray &key, const char *sql, const QByteArray &day,
              bool programCache)
{
    Times t;
    QByteArray statement(sql);
    statement.replace("?1", "'" + day + "'");
    QByteArray script = keyStatements(key) + (programCache ? QByteArray(kProgramCache) + "\n" : QByteArray())
                        + "SELECT count(*) FROM sqlite_master;\n.output /dev/null\n.timer on\n";
    for (int run = 0; run <= kWarmRuns; ++run)
        script += statement + "\n";
    QProcess p;
    p.start(shell, {path});
    if (!p.waitForStarted())
        return t;
    p.write(script);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return t;
    static const QRegularExpression timer(QStringLiteral("Run Time: real ([0-9.]+) user ([0-9.]+) sys ([0-9.]+)"));
    int run = 0;
    auto it = timer.globalMatch(QString::fromUtf8(p.readAllStandardOutput()));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const long long w = (long long)(m.captured(1).toDouble() * 1e9);
        const long long c = (long long)((m.captured(2).toDouble() + m.captured(3).toDouble()) * 1e9);
        if (run++ == 0) {
            t.coldWall = w;
            t.coldCpu = c;
        } else {
            t.warmWall = std::min(t.warmWall, w);
            t.warmCpu = std::min(t.warmCpu, c);
        }
    }
    t.ok = run == kWarmRuns + 1;
    t.rows = t.withFigures = -1; // not counted: the shell's output is thrown away
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QByteArray day(argv[2]);
    const QByteArray key = keyFor(path);
    int failed = 0;
    for (const bench::JoinForm &form : bench::kJoinForms)
        for (bool programCache : {false, true}) {
            const Times t = onEngine(path, key, form.sql, day, programCache);
            print("engine", form.name, programCache, t);
            failed += t.ok ? 0 : 1;
        }
    const QString shell = qEnvironmentVariableIsSet("KORVALIS_BENCH_SHELL")
                              ? qEnvironmentVariable("KORVALIS_BENCH_SHELL")
                              : QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
    if (!shell.isEmpty()) {
        for (const bench::JoinForm &form : bench::kJoinForms)
            for (bool programCache : {false, true}) {
                const Times t = onShell(shell, path, key, form.sql, day, programCache);
                print("shell", form.name, programCache, t);
                failed += t.ok ? 0 : 1;
            }
    }
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
