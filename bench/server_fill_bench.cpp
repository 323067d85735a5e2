// The main window's fill of a day from a database server, against psql running the same
// statements on the same server. A private PostgreSQL cluster (as the tests start one) gets
// 10,000 sites × 365 days; the window is opened on it through the setting Database/url.
// The statements the window sends for a refill are taken from the server's own log, and psql
// runs exactly those (values in place), printing every row, from its start to its end.
// Prints the figures; run by hand.
//
//   bench_server_fill [SITES [DAYS]]     default: 10000 365
#include "BenchTiming.h"
#include "PrintedMessages.h"

#include "app/Unit1.h"
#include "db/ServerEngine.h"
#include "tests/support/PgCluster.h"
#include "tests/support/PrivateHome.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>

using namespace korvalis;
using bench::ms;
using bench::Span;
using bench::Stopwatch;

namespace {

const QDate kFirstDay(2025, 1, 1);

void makeData(testing::PgCluster &cluster, const QString &name, int sites, int days)
{
    // As collection runs write them: day after day, every site each day. Indexes made after,
    // the site reference not checked row by row: the data only, the same table in the end.
    cluster.psql(QStringLiteral("DROP INDEX list_web_dates; DROP INDEX list_dates;"
                                "INSERT INTO web (url) SELECT 'http://site' || g || '.ru/' FROM generate_series(1, %1) g;")
                     .arg(sites),
                 name);
    const int chunk = 30;
    for (int from = 0; from < days; from += chunk) {
        cluster.psql(QStringLiteral("SET session_replication_role = replica;"
                                    "INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2)"
                                    " SELECT w.id, to_char(date '%1' + d, 'YYYY-MM-DD'), ((w.id * 7 + d) %% 500)::text,"
                                    " ((w.id + d) %% 10)::text, (w.id * 13 + d * 3)::text, (w.id * 17 + d)::text,"
                                    " (100000 + w.id * 3 + d)::text, ((w.id + d) %% 100)::text"
                                    " FROM generate_series(%2, %3) d, web w ORDER BY d, w.id;")
                         .arg(kFirstDay.toString(Qt::ISODate))
                         .arg(from)
                         .arg(std::min(days, from + chunk) - 1)
                         .replace(QStringLiteral("%%"), QStringLiteral("%")),
                     name);
        std::fprintf(stderr, "  days %d..%d written\n", from + 1, std::min(days, from + chunk));
    }
    cluster.psql(QStringLiteral("CREATE INDEX list_web_dates ON list(web, dates); CREATE INDEX list_dates ON list(dates);"
                                "ANALYZE;"),
                 name);
}

// The statements of the server's log after `from` (its length before), their values put in.
QStringList loggedStatements(const QString &log)
{
    QStringList out;
    static const QRegularExpression statement(QStringLiteral("LOG:  (?:statement|execute <unnamed>): (.*)$"));
    static const QRegularExpression parameters(QStringLiteral("DETAIL:  parameters: (.*)$"));
    static const QRegularExpression one(QStringLiteral("\\$(\\d+) = ('(?:[^']|'')*'|NULL)"));
    for (const QString &line : log.split(u'\n')) {
        if (const auto m = statement.match(line); m.hasMatch()) {
            out << m.captured(1);
        } else if (const auto p = parameters.match(line); p.hasMatch() && !out.isEmpty()) {
            QString &last = out.last();
            QList<std::pair<QString, QString>> values;
            for (auto it = one.globalMatch(p.captured(1)); it.hasNext();) {
                const auto v = it.next();
                values.prepend({QStringLiteral("$") + v.captured(1), v.captured(2)}); // $10 before $1
            }
            for (const auto &[name, value] : values)
                last.replace(name, value);
        }
    }
    return out;
}

// psql from its start to its end, the rows printed (unaligned, as text), read by this process;
// with timed set, the sum of what psql's own \timing says of the statements.
qint64 psqlRun(const testing::PgCluster &cluster, const QString &name, const QStringList &statements, qint64 *bytes,
               double *timed = nullptr)
{
    QStringList args{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                     QStringLiteral("-h"), cluster.socketDir(), QStringLiteral("-p"),
                     QString::number(testing::PgCluster::kPort), QStringLiteral("-U"), QStringLiteral("korvalis"),
                     QStringLiteral("-d"), name};
    if (timed)
        args << QStringLiteral("-c") << QStringLiteral("\\timing on");
    for (const QString &s : statements)
        args << QStringLiteral("-c") << s;
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("psql"), args);
    QByteArray out;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(1000);
        out += p.readAllStandardOutput();
        if (p.state() == QProcess::NotRunning && p.bytesAvailable() == 0)
            break;
    }
    p.waitForFinished();
    const qint64 ns = t.nsecsElapsed();
    if (p.exitCode() != 0)
        std::fprintf(stderr, "  psql failed: %s\n", p.readAllStandardError().constData());
    *bytes = out.size();
    if (timed) {
        *timed = 0;
        static const QRegularExpression time(QStringLiteral("^Time: ([0-9.]+) ms"), QRegularExpression::MultilineOption);
        for (auto it = time.globalMatch(QString::fromUtf8(out)); it.hasNext();)
            *timed += it.next().captured(1).toDouble();
    }
    return ns;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sites = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int days = argc > 2 ? std::atoi(argv[2]) : 365;
    bench::PrintedMessages messages;
    setMessageService(&messages);

    std::fprintf(stderr, "starting a private PostgreSQL cluster\n");
    testing::PgCluster cluster;
    const QString name = QStringLiteral("bench");
    const QString uri = cluster.createDatabase(name);
    {
        db::ServerSession s(uri);
        db::initServerSchema(s);
    }
    QElapsedTimer made;
    made.start();
    makeData(cluster, name, sites, days);
    std::printf("%d sites × %d days written in %.1f s\n", sites, days, made.elapsed() / 1000.0);

    QTemporaryDir home;
    testing::usePrivateHome(home.path());
    QDir().mkpath(home.filePath(QStringLiteral(".config/Dorstan")));
    QFile settings(home.filePath(QStringLiteral(".config/Dorstan/Korvalis.conf")));
    if (!settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write(QStringLiteral("[Database]\nurl=%1\n").arg(uri).toUtf8());
    settings.close();

    Stopwatch opening;
    TForm1 w;
    const Span opened = opening.span();
    w.show();
    QApplication::processEvents();
    if (!w.ADOConnection1.isServer() || w.ListView1->topLevelItemCount() != sites) {
        std::printf("WRONG: the window has %d sites, on %s\n", w.ListView1->topLevelItemCount(),
                    w.ADOConnection1.isServer() ? "the server" : "no server");
        return 1;
    }
    std::printf("window created (opened, latest day filled): %.1f ms\n", ms(opened.wall));

    // The statements of one refill, as the server logged them.
    const QDate probeDay = kFirstDay.addDays(days / 2);
    cluster.psql(QStringLiteral("ALTER SYSTEM SET log_statement = 'all';"));
    cluster.psql(QStringLiteral("SELECT pg_reload_conf();"));
    const qsizetype logBefore = cluster.logText().size();
    w.DateTimePicker1->setDate(probeDay);
    w.LoadDB();
    cluster.psql(QStringLiteral("ALTER SYSTEM RESET log_statement;"));
    cluster.psql(QStringLiteral("SELECT pg_reload_conf();"));
    QStringList statements;
    for (const QString &s : loggedStatements(cluster.logText().mid(logBefore)))
        if (!s.contains(QLatin1String("pg_reload_conf")) && !s.contains(QLatin1String("ALTER SYSTEM")))
            statements << s;
    std::printf("the window's statements for a refill:\n");
    for (const QString &s : statements)
        std::printf("  %s\n", qPrintable(s));

    // Each side reads days it did not read before (the window keeps a day it read until the
    // server announces a change).
    constexpr int kRounds = 7;
    Span window;
    qint64 psql = std::numeric_limits<qint64>::max();
    double psqlTimed = std::numeric_limits<double>::max();
    qint64 bytes = 0;
    int filled = 0;
    for (int r = 0; r < kRounds; ++r) {
        const QDate day = kFirstDay.addDays(days / 8 + r * (days / 16));
        w.DateTimePicker1->setDate(day);
        Stopwatch t;
        w.LoadDB();
        window.keepBest(t.span());
        filled = 0;
        for (int i = 0; i < w.ListView1->topLevelItemCount(); ++i)
            filled += w.itemText(i, 1).isEmpty() ? 0 : 1;
        QStringList forDay = statements;
        for (QString &s : forDay)
            s.replace(probeDay.toString(Qt::ISODate), day.addDays(1).toString(Qt::ISODate));
        psql = std::min(psql, psqlRun(cluster, name, forDay, &bytes));
        double timed = 0;
        qint64 ignored = 0;
        psqlRun(cluster, name, forDay, &ignored, &timed);
        psqlTimed = std::min(psqlTimed, timed);
    }
    std::printf("refill of a day (%d of %d sites with figures): window %.1f ms (cpu %.1f ms), psql %.1f ms "
                "(%lld bytes printed); window / psql = %.2f (target at most 2)\n",
                filled, sites, ms(window.wall), ms(window.cpu), ms(psql), static_cast<long long>(bytes),
                double(window.wall) / double(psql));
    std::printf("psql's own \\timing of the statements (the server's work and the rows' transfer, no process start, "
                "no printing): %.1f ms; window / that = %.2f\n",
                psqlTimed, ms(window.wall) / psqlTimed);
    setMessageService(nullptr);
    return filled == sites && messages.errors == 0 ? 0 : 1;
}
