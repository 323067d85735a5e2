// How long a collection run takes per site through the real main window, every source
// answered at once by a fake service on 127.0.0.1 and a pause of 0: requests,
// extraction, list updates and the database writes all included; then the same run
// through korvalis-cli's collect (in this process, on its own connection to the same
// file). Prints the figures and two splits (the requests alone, the row writes alone);
// run by hand.
//
//   bench_run [N]     default: 1000 sites
#include "app/Clock.h"
#include "app/ErrorHandling.h"
#include "app/Unit1.h"
#include "cli/Cli.h"
#include "collect/CollectionRun.h"
#include "collect/HttpClient.h"
#include "collect/Sources.h"
#include "tests/support/PrivateHome.h"
#include "db/DataFile.h"
#include "db/SiteStatements.h"
#include "dialogs/Unit4.h"
#include "tests/app/FakeServices.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>

using namespace korvalis;

namespace {

// The end-of-run message box must not wait for a click.
class RecordedMessages : public MessageService {
public:
    void information(QWidget *, const QString &, const QString &text) override { last = text; }
    bool question(QWidget *, const QString &, const QString &) override { return false; }
    void error(QWidget *, const QString &, const QString &text) override
    {
        std::fprintf(stderr, "  ERROR: %s\n", qPrintable(text));
        ++errors;
    }
    QString last;
    int errors = 0;
};

QString siteUrl(int n)
{
    return QStringLiteral("http://site%1.ru/").arg(n);
}

double ms(qint64 ns)
{
    return ns / 1e6;
}

// One run through the run button; returns its time.
qint64 timedRun(TForm1 &w, RecordedMessages &messages)
{
    messages.last.clear();
    QElapsedTimer t;
    t.start();
    w.GetInfo->click();
    const qint64 ns = t.nsecsElapsed();
    if (messages.last != collect::kMsgDone)
        std::fprintf(stderr, "  the run ended with \"%s\"\n", qPrintable(messages.last));
    return ns;
}

// Rows of today and list items that do not hold the figures the fake gave their site.
int wrongResults(TForm1 &w, int sites)
{
    int wrong = 0;
    for (int i = 0; i < sites; ++i) {
        const QStringList expected = testing::expectedFigures(i + 1);
        for (int k = 0; k < 6; ++k)
            if (w.itemText(i, k + 1) != expected.at(k)) {
                ++wrong;
                break;
            }
    }
    db::Query q(w.ADOConnection1);
    q.setSql(QStringLiteral("SELECT count(*) FROM list WHERE dates=?1;"));
    q.bind(1, db::Value(db::dayToText(Clock::today())));
    q.open();
    const int rows = int(q.valueAt(0, 0).toLongLong());
    return wrong + std::abs(rows - sites);
}

// Today's rows that do not hold the figures the fake gave their site, and missing ones.
int wrongRows(db::Connection &c, int sites)
{
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT web.url, tic, pr, yandex, google, val1, val2 FROM list JOIN web ON web.id = list.web"
                            " WHERE dates=?1;"));
    q.bind(1, db::Value(db::dayToText(Clock::today())));
    q.open();
    int wrong = std::abs(q.recordCount() - sites);
    for (int r = 0; r < q.recordCount(); ++r) {
        const QString url = q.valueAt(r, 0).toString();
        const QStringList expected = testing::expectedFigures(url.mid(11, url.size() - 15).toInt());
        for (int k = 0; k < 6; ++k)
            if (q.valueAt(r, k + 1).toString() != expected.at(k)) {
                ++wrong;
                break;
            }
    }
    return wrong;
}

// The requests and extraction alone: one client per site, its six sources.
qint64 requestsOnly(const collect::ServiceHosts &hosts, int sites)
{
    QElapsedTimer t;
    t.start();
    for (int i = 1; i <= sites; ++i) {
        collect::HttpClient client([] { QApplication::processEvents(); });
        for (const collect::Source &s : collect::sources())
            s.run(siteUrl(i), client, hosts);
    }
    return t.nsecsElapsed();
}

// The database writes alone: each site's row of today replaced, on the window's own
// connection.
qint64 rowWritesOnly(TForm1 &w, int sites)
{
    const QStringList figures = testing::expectedFigures(7);
    QElapsedTimer t;
    t.start();
    for (int i = 1; i <= sites; ++i) {
        const qint64 id = db::siteIdForUrl(w.ADOQuery1, siteUrl(i));
        db::replaceDayRow(w.ADOCommand1, id, Clock::today(), figures);
    }
    return t.nsecsElapsed();
}

// korvalis-cli collect --pause 0 --quiet, as a user runs it, in this process; its time
// includes opening the file. Returns its time, or -1 when it failed.
qint64 cliRun(const collect::ServiceHosts &hosts)
{
    cli::Environment env;
    env.hosts = hosts;
    env.out = std::fopen("/dev/null", "w");
    QElapsedTimer t;
    t.start();
    const int code = cli::run({QStringLiteral("korvalis-cli"), QStringLiteral("collect"), QStringLiteral("--pause"),
                               QStringLiteral("0"), QStringLiteral("--quiet")},
                              env);
    const qint64 ns = t.nsecsElapsed();
    std::fclose(env.out);
    return code == 0 ? ns : -1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sites = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    // A private home with a fresh data file holding the sites.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    korvalis::testing::usePrivateHome(home.path());
    const QString documents = home.path() + QStringLiteral("/Documents/");
    QDir().mkpath(documents);
    const QString dataFile = db::dataFilePath(documents);
    try {
        db::placeDataFile(dataFile);
        db::Connection c;
        c.open(dataFile, db::databaseKey());
        db::Command cmd(c);
        c.exec(QStringLiteral("BEGIN;"));
        for (int i = 1; i <= sites; ++i)
            db::addSite(cmd, siteUrl(i));
        c.exec(QStringLiteral("COMMIT;"));
    } catch (const db::DbError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    // One connection per site, kept by the fake until the site's client lets it go.
    testing::FakeService::Options options;
    options.maxConnections = 4 * sites + 100;
    options.lifetime = std::chrono::minutes(30);
    testing::FakeService fake(options);
    testing::answerAllSix(fake);

    RecordedMessages messages;
    setMessageService(&messages);
    int rc = 0;
    {
        TForm1 w;
        TNastr nastr([&w]() -> SettingsStore & { return w.store(); }, &w);
        w.setDialogs(nullptr, &nastr);
        nastr.TrackBar1->setValue(0);
        w.setServiceHosts(testing::hostsAt(fake));
        int sleeps = 0;
        w.setSleeper([&sleeps](int ms) { sleeps += ms > 0 ? 1 : 0; });
        w.show();
        QApplication::processEvents();

        std::printf("Collection run, %d sites, pause %d s, every source answered at once by a fake on %s\n", sites,
                    nastr.pauseSeconds(), fake.host().c_str());
        const qint64 first = timedRun(w, messages);
        const int wrongFirst = wrongResults(w, sites);
        const qint64 second = timedRun(w, messages);
        const int wrongSecond = wrongResults(w, sites);
        std::printf("  first run (new rows):       %8.1f ms, %.2f ms per site\n", ms(first), first / 1e6 / sites);
        std::printf("  second run (rows replaced): %8.1f ms, %.2f ms per site\n", ms(second), second / 1e6 / sites);
        // The program without its window, the window still open on the file.
        const qint64 byCli = cliRun(testing::hostsAt(fake));
        const int wrongCli = byCli < 0 ? 1 : wrongRows(w.ADOConnection1, sites);
        std::printf("  korvalis-cli collect (rows replaced, opening the file included): %8.1f ms, %.2f ms per site\n",
                    ms(byCli), byCli / 1e6 / sites);

        const qint64 requests = requestsOnly(testing::hostsAt(fake), sites);
        const qint64 writes = rowWritesOnly(w, sites);
        std::printf("  split: requests and extraction alone %.2f ms per site (6 requests, one client each)\n",
                    requests / 1e6 / sites);
        std::printf("  split: id lookup and row replaced alone %.2f ms per site\n", writes / 1e6 / sites);
        std::printf("  fake service: %d connections, %zu requests\n", fake.connectionCount(), fake.requestCount());
        // What the row writes would cost with the file kept another way (this file only).
        struct Setting {
            const char *pragmas;
            const char *what;
        };
        const Setting settings[] = {
            {"PRAGMA synchronous=NORMAL;", "WAL, synchronous=NORMAL"},
            {"PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", "rollback journal, synchronous=FULL"},
            {"PRAGMA synchronous=NORMAL;", "rollback journal, synchronous=NORMAL"},
        };
        for (const Setting &setting : settings) {
            w.ADOConnection1.exec(QString::fromLatin1(setting.pragmas));
            std::printf("  for comparison, id lookup and row replaced with %s: %.2f ms per site\n", setting.what,
                        rowWritesOnly(w, sites) / 1e6 / sites);
        }
        if (wrongFirst != 0 || wrongSecond != 0 || wrongCli != 0 || messages.errors != 0 || sleeps != 0) {
            std::fprintf(stderr, "  WRONG: %d / %d / %d wrong results, %d errors, %d pauses\n", wrongFirst, wrongSecond,
                         wrongCli, messages.errors, sleeps);
            rc = 1;
        }
    }
    setMessageService(nullptr);
    return rc;
}
