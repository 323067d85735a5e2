// The window on a database server (PostgreSQL, a private cluster): the setting Database/url
// names it for the window and korvalis-cli alike; the window shows what korvalis-cli wrote
// there and follows its writes as they land, the selection kept; "База данных…" checks a
// connection in words and stores the choice without any password; a server that goes away
// is said and taken up again; a newer schema is refused with its reason.
#include "CliProcess.h"

#include "tests/app/AppTestSupport.h"
#include "tests/db/BothEngines.h"
#include "tests/faults/FaultSupport.h"

#include "app/FileFollower.h"
#include "app/RunSharing.h"
#include "app/WindowDatabase.h"
#include "collect/CollectionRun.h"
#include "db/FigureFailures.h"
#include "db/Migrations.h"
#include "db/WorkSharing.h"
#include "db/SiteStatements.h"
#include "db/ServerEngine.h"
#include "dialogs/DatabaseDialog.h"

#include <QApplication>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <map>

using namespace korvalis;
using namespace korvalis::faults;
using namespace korvalis::testing;
using namespace std::chrono_literals;

namespace {

const std::string kTwin = KORVALIS_CLI_TESTABLE;

class ServerWindow : public AppTest {
protected:
    QString home() const
    {
        QString d = documents();
        return d.left(d.size() - int(qstrlen("/Documents/")));
    }
    CliOptions options(const FakeService &fake) const { return CliOptions{home(), fake.host(), today}; }
    void chooseInSettings(const QString &uri) { writeSettings(QStringLiteral("[Database]\nurl=%1\n").arg(uri)); }
    QString settingsText() const
    {
        QFile f(settingsFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static QStringList figuresOf(TForm1 &w, int row)
    {
        QStringList figures;
        for (int k = 1; k <= 6; ++k)
            figures << w.itemText(row, k);
        return figures;
    }
    static QString selected(TForm1 &w)
    {
        const QList<QTreeWidgetItem *> items = w.ListView1->selectedItems();
        return items.size() == 1 ? items.first()->text(0) : QStringLiteral("<%1 selected>").arg(items.size());
    }
    // Opens "База данных…" and runs fn on its dialog while it is shown.
    void withDialog(TForm1 &w, const std::function<void(DatabaseDialog &)> &fn)
    {
        bool ran = false;
        QTimer::singleShot(0, &w, [&] {
            auto *dialog = qobject_cast<DatabaseDialog *>(QApplication::activeModalWidget());
            ran = dialog != nullptr;
            if (!dialog)
                return;
            fn(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        w.Database1->trigger();
        ASSERT_TRUE(ran) << "no dialog";
    }
    QString psql(const QString &uri, const QString &sql) const
    {
        return db::testing::cluster().psql(sql, uri.section(u'?', 0, 0).section(u'/', -1));
    }
    // Every row written to the day's table is noted, so a site stored twice shows even
    // though the second write replaces the first.
    void noteStores(const QString &uri) const
    {
        psql(uri, QStringLiteral("CREATE TABLE stored_log (web bigint, dates text);"
                                 "CREATE FUNCTION note_store() RETURNS trigger LANGUAGE plpgsql AS "
                                 "$$ BEGIN INSERT INTO stored_log VALUES (NEW.web, NEW.dates); RETURN NEW; END $$;"
                                 "CREATE TRIGGER list_noted AFTER INSERT ON list FOR EACH ROW EXECUTE FUNCTION note_store();"));
    }
    static void addSites(const QString &uri, int n)
    {
        db::Connection c;
        c.openServer(uri);
        db::Command cmd(c);
        db::inTransaction(c, [&] {
            for (int i = 1; i <= n; ++i)
                db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(i));
        });
    }
    // Each site stored once today, by one of the collectors, its claim done.
    void expectEverySiteStoredOnce(const QString &uri, int sites) const
    {
        const QString day = today.toString(Qt::ISODate);
        EXPECT_EQ(psql(uri, QStringLiteral("SELECT count(DISTINCT web) FROM list WHERE dates='%1';").arg(day)), QString::number(sites));
        EXPECT_EQ(psql(uri, QStringLiteral("SELECT count(*) FROM list WHERE dates='%1';").arg(day)), QString::number(sites));
        EXPECT_EQ(psql(uri, QStringLiteral("SELECT count(DISTINCT web) FROM stored_log;")), QString::number(sites));
        EXPECT_EQ(psql(uri, QStringLiteral("SELECT count(*) FROM stored_log;")), QString::number(sites)) << "a site stored twice";
        EXPECT_EQ(psql(uri, QStringLiteral("SELECT count(*) FROM work_claims WHERE dates='%1' AND done_at IS NOT NULL;").arg(day)),
                  QString::number(sites));
    }
    // The fake's requests by site and service.
    static std::map<std::pair<int, int>, int> requestsBySite(const FakeService &fake)
    {
        std::map<std::pair<int, int>, int> counts;
        for (const FakeRequest &r : fake.requests()) {
            const std::string path = r.target.substr(0, r.target.find('?'));
            for (int k = 0; k < 6; ++k) {
                const std::string &p = kServicePaths[size_t(k)];
                if (p.back() == '*' ? path.rfind(p.substr(0, p.size() - 1), 0) == 0 : path == p)
                    ++counts[{siteNumberIn(r.target), k}];
            }
        }
        return counts;
    }
    static FakeService::Options busyFake()
    {
        FakeService::Options o;
        o.lifetime = std::chrono::minutes(2);
        o.maxConnections = 20'000;
        return o;
    }
    static QString check(DatabaseDialog &d, const QString &uri)
    {
        d.serverChoice()->setChecked(true);
        d.uriEdit()->setText(uri);
        d.checkButton()->click();
        if (!QTest::qWaitFor([&] { return !d.checking(); }, 20000))
            return QStringLiteral("<still checking>");
        return d.checkResult()->text();
    }
};

TEST_F(ServerWindow, ShowsTheDayTheCliWroteAndFollowsItsWritesKeepingTheSelection)
{
    const QString uri = db::testing::freshServerDatabase();
    chooseInSettings(uri); // for both programs: korvalis-cli below is given no database
    FakeService fake;
    serveAll(fake, [](int k, int n) { return respond(normalAnswer(k, n)); });
    ASSERT_EQ(runCli(kTwin, {"add", "http://site1.ru/", "http://site2.ru/", "http://site3.ru/", "--quiet"}, options(fake)).code, 0);
    const CliResult run = runCli(kTwin, {"collect", "--pause", "0", "--quiet"}, options(fake));
    ASSERT_EQ(run.code, 0) << run.err;

    TForm1 &w = start();
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty()) << messages.texts(QStringLiteral("error")).front().toStdString();
    EXPECT_TRUE(w.ADOConnection1.isServer());
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 3);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(figuresOf(w, n - 1), normalFigures(n)) << "site " << n;
    EXPECT_EQ(w.DateTimePicker1->date(), today);
    EXPECT_FALSE(QFile::exists(dataFile())) << "no data file made for a window on a server";
    // Backup and restore copy the data file: greyed, and they say why.
    EXPECT_FALSE(w.Backup1->isEnabled());
    EXPECT_FALSE(w.Restore1->isEnabled());
    EXPECT_EQ(w.Backup1->toolTip(), WindowDatabase::kFileOnly);

    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(1));
    ASSERT_EQ(selected(w), QStringLiteral("http://site2.ru/"));
    // A collector beside the window: its rows show as they land.
    ASSERT_EQ(runCli(kTwin, {"add", "http://site4.ru/", "--quiet"}, options(fake)).code, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ListView1->topLevelItemCount() == 4; }, 6000)) << "w.ListView1->topLevelItemCount()";
    EXPECT_EQ(figuresOf(w, 3), QStringList(6, QString()));
    const QString shots = qEnvironmentVariable("KORVALIS_SHOTS_DIR");
    if (!shots.isEmpty())
        w.grab().save(shots + QStringLiteral("/server-window-before-collector.png"));
    CliProcess collector(kTwin, {"collect", "--pause", "0"}, options(fake));
    EXPECT_EQ(collector.wait(), 0) << collector.err;
    ASSERT_TRUE(QTest::qWaitFor([&] { return figuresOf(w, 3) == normalFigures(4); }, 6000)) << "figuresOf(w, 3)";
    if (!shots.isEmpty())
        w.grab().save(shots + QStringLiteral("/server-window-after-collector.png"));
    EXPECT_EQ(selected(w), QStringLiteral("http://site2.ru/"));
    ASSERT_NE(w.ListView1->currentItem(), nullptr);
    EXPECT_EQ(w.ListView1->currentItem()->text(0), QStringLiteral("http://site2.ru/"));
    // The window's own writes are no news to it.
    w.ToolButton1->setEnabled(true);
    EXPECT_FALSE(w.fileFollower()->look());
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
}

// The window's own commands write to the server as they write to the file: a run with its
// failures, the history window, deleting a site and clearing the list.
TEST_F(ServerWindow, TheWindowsRunDeleteAndClearWriteToTheServer)
{
    const QString uri = db::testing::freshServerDatabase();
    chooseInSettings(uri);
    FakeService fake;
    serveAll(fake, [](int k, int n) { return n == 3 ? FakeResponse::withStatus(500) : respond(normalAnswer(k, n)); });
    ASSERT_EQ(runCli(kTwin, {"add", "http://site1.ru/", "http://site2.ru/", "http://site3.ru/", "--quiet"}, options(fake)).code, 0);
    TForm1 &w = start();
    w.setServiceHosts(hostsAt(fake.host()));
    w.setSleeper([](int) {});
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 3);
    w.GetInfoClick();
    // Its end as on the file: the counts of what was read and what was not.
    ASSERT_EQ(messages.texts(QStringLiteral("warning")).size(), 1u);
    EXPECT_TRUE(messages.texts(QStringLiteral("warning"))[0].contains(QStringLiteral("получено показателей: 12, не получено: 6")));

    db::Connection c;
    c.openServer(uri);
    db::Query q(c);
    const std::vector<db::Site> sites = db::allSites(q);
    ASSERT_EQ(sites.size(), 3u);
    for (int n = 1; n <= 2; ++n)
        EXPECT_EQ(db::figuresFor(q, sites[size_t(n - 1)].id, today), normalFigures(n)) << n;
    EXPECT_EQ(db::failedFiguresOfDay(c, today).value(sites[2].id), 0b111111) << "every figure of site 3 failed";
    // Shown greyed with their reasons, as on the file.
    w.ShowFailures1->trigger();
    EXPECT_FALSE(w.ListView1->topLevelItem(2)->toolTip(1).isEmpty());

    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(0));
    w.SiteHistory1Click();
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(1));
    w.DelURLClick();
    EXPECT_EQ(listed(w), (QStringList{QStringLiteral("http://site1.ru/"), QStringLiteral("http://site3.ru/")}));
    EXPECT_EQ(db::allSites(q).size(), 2u);
    w.N4Click();
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(db::allSites(q).size(), 0u);
    q.setSql(QStringLiteral("SELECT count(*) FROM list;"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toLongLong(), 0) << "the days go with their sites";
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty()) << messages.texts(QStringLiteral("error")).front().toStdString();
    EXPECT_FALSE(QFile::exists(dataFile()));
}

TEST_F(ServerWindow, TheDialogChecksTheConnectionInWordsAndStoresTheChoiceWithoutAPassword)
{
    const QString uri = db::testing::freshServerDatabase();
    const QString dbName = uri.section(u'?', 0, 0).section(u'/', -1);
    db::testing::cluster().psql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname='viewer') "
                                               "THEN CREATE ROLE viewer LOGIN PASSWORD 'right-one'; END IF; END $$;"));
    db::testing::cluster().psql(QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO viewer;"), dbName);
    const QString viewer = db::testing::cluster().uri(dbName, QStringLiteral("viewer"));
    // The viewer's password where libpq looks for it: a file named by PGPASSFILE.
    const QString passFile = home() + QStringLiteral("/pgpass");
    const auto writePass = [&](const char *password) {
        QFile f(passFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("*:*:*:viewer:") + password + "\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    };
    qputenv("PGPASSFILE", passFile.toUtf8());
    struct Unset {
        ~Unset() { qunsetenv("PGPASSFILE"); }
    } unset;
    const QString nowhere = QStringLiteral("postgresql:///x?host=%1/none&port=5433").arg(home());

    TForm1 &w = start(); // on the data file
    EXPECT_FALSE(w.ADOConnection1.isServer());
    EXPECT_TRUE(w.Backup1->isEnabled());
    struct Case {
        const char *name;
        const char *password; // in the password file
        QString uri;
        bool ok;
        QString says;
    };
    const Case cases[] = {
        {"as the tables' owner", "", uri, true, QStringLiteral("Соединение установлено: PostgreSQL 15")},
        {"the viewer, its password in PGPASSFILE", "right-one", viewer, true, QStringLiteral("таблицы Korvalis на месте")},
        {"a wrong password", "wrong-one", viewer, false, QStringLiteral("неверный пароль или имя пользователя")},
        {"no password anywhere", nullptr, viewer, false, QStringLiteral("сервер требует пароль, а он не найден")},
        {"no server there", "", nowhere, false, QStringLiteral("сервер базы данных не отвечает")},
        {"a password in the URI", "", QStringLiteral("postgresql://viewer:right-one@localhost/x"), false,
         QStringLiteral("содержит пароль")},
    };
    withDialog(w, [&](DatabaseDialog &d) {
        EXPECT_TRUE(d.fileChoice()->isChecked());
        EXPECT_TRUE(d.findChild<QLabel *>(QStringLiteral("OpenNow"))->text().contains(dataFile()));
        if (const QString shots = qEnvironmentVariable("KORVALIS_SHOTS_DIR"); !shots.isEmpty()) {
            d.serverChoice()->setChecked(true);
            d.uriEdit()->setText(QStringLiteral("postgresql://db.example/korvalis?sslmode=verify-full"));
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            if (c.password)
                writePass(c.password);
            else
                QFile::remove(passFile);
            const QString said = check(d, c.uri);
            EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
            EXPECT_EQ(said.startsWith(QStringLiteral("✔")), c.ok) << said.toStdString();
            EXPECT_FALSE(said.contains(QStringLiteral("right-one")) || said.contains(QStringLiteral("wrong-one")));
            if (const QString shots = qEnvironmentVariable("KORVALIS_SHOTS_DIR"); !shots.isEmpty() && !c.ok) {
                QTest::qWait(50);
                d.grab().save(shots + QStringLiteral("/database-dialog-%1.png").arg(QString::fromLatin1(c.name).replace(u' ', u'-')));
            }
        }
        if (const QString shots = qEnvironmentVariable("KORVALIS_SHOTS_DIR"); !shots.isEmpty()) {
            writePass("right-one");
            check(d, viewer);
            QTest::qWait(50); // the dialog's layout after the words came
            d.grab().save(shots + QStringLiteral("/database-dialog.png"));
        }
        // A URI with a password is not taken, whatever the button.
        d.uriEdit()->setText(QStringLiteral("postgresql://viewer:right-one@localhost/x"));
        d.accept();
        EXPECT_TRUE(d.isVisible());
        writePass("right-one");
        d.uriEdit()->setText(viewer);
        d.accept();
    });
    // Reopened on the server, the choice stored for both programs, no password with it.
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty()) << messages.texts(QStringLiteral("error")).front().toStdString();
    EXPECT_TRUE(w.ADOConnection1.isServer());
    EXPECT_FALSE(w.Backup1->isEnabled());
    QSettings stored(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("Database/url")).toString(), viewer);
    EXPECT_FALSE(settingsText().contains(QStringLiteral("right-one")));
    EXPECT_FALSE(settingsText().contains(QStringLiteral("password"), Qt::CaseInsensitive));

    // The data file again: the setting goes, the file's commands come back.
    withDialog(w, [&](DatabaseDialog &d) {
        EXPECT_TRUE(d.serverChoice()->isChecked());
        EXPECT_EQ(d.uriEdit()->text(), viewer);
        d.fileChoice()->setChecked(true);
        d.accept();
    });
    EXPECT_FALSE(w.ADOConnection1.isServer());
    EXPECT_TRUE(w.Backup1->isEnabled());
    QSettings after(settingsFile(), QSettings::IniFormat);
    EXPECT_FALSE(after.contains(QStringLiteral("Database/url")));

    // A server that cannot be opened: the window stays on what it had, and says why.
    withDialog(w, [&](DatabaseDialog &d) {
        d.serverChoice()->setChecked(true);
        d.uriEdit()->setText(nowhere);
        d.accept();
    });
    ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
    EXPECT_TRUE(messages.texts(QStringLiteral("error"))[0].contains(QStringLiteral("сервер базы данных не отвечает")));
    EXPECT_FALSE(w.ADOConnection1.isServer());
    EXPECT_TRUE(w.ADOConnection1.isOpen());
    QSettings still(settingsFile(), QSettings::IniFormat);
    EXPECT_FALSE(still.contains(QStringLiteral("Database/url")));
}

TEST_F(ServerWindow, AServerThatWentAwayIsSaidOnceAndTakenUpAgain)
{
    const QString uri = db::testing::freshServerDatabase();
    chooseInSettings(uri);
    FakeService fake;
    ASSERT_EQ(runCli(kTwin, {"add", "http://site1.ru/", "http://site2.ru/", "--quiet"}, options(fake)).code, 0);
    TForm1 &w = start();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 2);
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(1));

    // The server ends the window's connection (as a restart or a lost network does).
    db::testing::cluster().psql(
        QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name='korvalis';"));
    runHandler(&w, [&] { w.LoadDB(); });
    ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
    EXPECT_TRUE(messages.texts(QStringLiteral("error"))[0].contains(QStringLiteral("Соединение с сервером базы данных потеряно")))
        << messages.texts(QStringLiteral("error"))[0].toStdString();
    // The follower says it once, connects again by itself, and the list follows again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusPanels[0]->text() == FileFollower::kServerBack; }, 10000));
    EXPECT_EQ(messages.texts(QStringLiteral("warning")), std::vector<QString>{FileFollower::kServerLost});
    EXPECT_EQ(selected(w), QStringLiteral("http://site2.ru/"));
    ASSERT_EQ(runCli(kTwin, {"add", "http://site3.ru/", "--quiet"}, options(fake)).code, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ListView1->topLevelItemCount() == 3; }, 6000)) << "w.ListView1->topLevelItemCount()";
    EXPECT_EQ(selected(w), QStringLiteral("http://site2.ru/"));
    EXPECT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
}

// The server goes away in the middle of the window's run: the run ends with the reason, the
// site in progress has no half-written day, and the window takes the server up again.
TEST_F(ServerWindow, AServerLostDuringARunEndsItWithNothingHalfWritten)
{
    const QString uri = db::testing::freshServerDatabase();
    chooseInSettings(uri);
    FakeService fake;
    serveAll(fake, [](int k, int n) { return respond(normalAnswer(k, n)); });
    ASSERT_EQ(runCli(kTwin, {"add", "http://site1.ru/", "http://site2.ru/", "http://site3.ru/", "--quiet"}, options(fake)).code, 0);
    TForm1 &w = start();
    w.setServiceHosts(hostsAt(fake.host()));
    int pauses = 0;
    // Before the second site: the server ends the window's connection.
    w.setSleeper([&](int) {
        if (++pauses == 1)
            db::testing::cluster().psql(QStringLiteral(
                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name='korvalis';"));
    });
    w.GetInfo->click(); // as the user presses it: an error ends the handler with its message
    EXPECT_FALSE(w.collectionRunning());
    EXPECT_EQ(w.GetInfo->text(), collect::kCaptionIdle);
    const std::vector<QString> errors = messages.texts(QStringLiteral("error"));
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors[0].contains(QStringLiteral("Соединение с сервером базы данных потеряно"))) << errors[0].toStdString();

    db::Connection c;
    c.openServer(uri);
    db::Query q(c);
    const std::vector<db::Site> sites = db::allSites(q);
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(db::figuresFor(q, sites[0].id, today), normalFigures(1));
    q.setSql(QStringLiteral("SELECT (SELECT count(*) FROM list WHERE web<>?1) + (SELECT count(*) FROM figure_failures WHERE web<>?1) "
                            "+ (SELECT count(*) FROM optional_figures WHERE web<>?1);"));
    q.bind(1, db::Value(sites[0].id));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toLongLong(), 0) << "a row of a site after the server went away";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusPanels[0]->text() == FileFollower::kServerBack; }, 10000));
    EXPECT_TRUE(w.ADOConnection1.isServer());
}

TEST_F(ServerWindow, ASchemaOfANewerProgramIsRefusedWithItsReason)
{
    const QString uri = db::testing::freshServerDatabase();
    db::testing::cluster().psql(QStringLiteral("UPDATE korvalis_schema SET version=%1;").arg(db::kServerSchemaVersion + 1),
                                uri.section(u'?', 0, 0).section(u'/', -1));
    chooseInSettings(uri);
    TForm1 &w = start();
    ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
    EXPECT_TRUE(messages.texts(QStringLiteral("error"))[0].contains(QStringLiteral("более новой версией программы")))
        << messages.texts(QStringLiteral("error"))[0].toStdString();
    EXPECT_FALSE(w.ADOConnection1.isOpen());
    EXPECT_FALSE(QFile::exists(dataFile()));
    // The menu still lets the user choose another database.
    EXPECT_TRUE(w.Database1->isEnabled());
}

} // namespace

namespace {

// The window's run on a server beside a korvalis-cli collector on the same day: each takes
// the sites the other does not hold, every site is asked and stored once, and the window's
// end message counts the sites it left to the collector apart from the failures.
TEST_F(ServerWindow, TheWindowsRunSharesTheDayWithACollector)
{
    constexpr int kSites = 40;
    const QString uri = db::testing::freshServerDatabase();
    chooseInSettings(uri);
    noteStores(uri);
    addSites(uri, kSites);
    FakeService fake(busyFake());
    serveAll(fake, [](int k, int n) {
        FakeResponse r = respond(normalAnswer(k, n));
        r.delay = std::chrono::milliseconds(5);
        return r;
    });
    TForm1 &w = start();
    w.setServiceHosts(hostsAt(fake.host()));
    w.setSleeper([](int) {});
    ASSERT_EQ(w.ListView1->topLevelItemCount(), kSites);
    CliProcess collector(kTwin, {"collect", "--pause", "0", "--collector", "cli"}, options(fake));
    // The collector holds its first batch when the window's run begins.
    ASSERT_TRUE(collector.waitForLine("", 20s)) << collector.err;
    w.GetInfoClick();
    EXPECT_EQ(collector.wait(60s), 0) << collector.err;

    expectEverySiteStoredOnce(uri, kSites);
    const auto requests = requestsBySite(fake);
    EXPECT_EQ(requests.size(), size_t(6 * kSites));
    for (const auto &[key, count] : requests)
        EXPECT_EQ(count, 1) << "site " << key.first << ", service " << key.second;
    const QString day = today.toString(Qt::ISODate);
    const int byCli = psql(uri, QStringLiteral("SELECT count(*) FROM work_claims WHERE dates='%1' AND collector='cli';").arg(day)).toInt();
    const int byWindow =
        psql(uri, QStringLiteral("SELECT count(*) FROM work_claims WHERE dates='%1' AND collector='%2';").arg(day, db::collectorName()))
            .toInt();
    EXPECT_GT(byCli, 0);
    EXPECT_GT(byWindow, 0);
    EXPECT_EQ(byCli + byWindow, kSites);
    // Its end: what it read itself, and the collector's sites in a line of their own.
    EXPECT_TRUE(messages.texts(QStringLiteral("warning")).empty());
    const std::vector<QString> said = messages.texts(QStringLiteral("information"));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].startsWith(collect::kMsgDone)) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains(QStringLiteral("собираемых другими сборщиками базы данных: %1 (это не сбои)").arg(byCli)))
        << said[0].toStdString();
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
    // The collector's rows come through the follower: the whole day shows.
    const auto allShown = [&] {
        for (int row = 0; row < kSites; ++row) {
            const int n = w.itemText(row, 0).mid(11).section(u'.', 0, 0).toInt();
            if (figuresOf(w, row) != normalFigures(n))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(allShown, 6000));
    if (const QString shots = qEnvironmentVariable("KORVALIS_SHOTS_DIR"); !shots.isEmpty()) {
        w.show();
        QTest::qWait(50);
        w.grab().save(shots + QStringLiteral("/server-window-shared-run.png"));
        // The end message as the user reads it (the test's seam only records it).
        QMessageBox box(QMessageBox::Information, w.windowTitle(), said[0], QMessageBox::Ok, &w);
        box.show();
        QTest::qWait(50);
        box.grab().save(shots + QStringLiteral("/server-window-shared-run-message.png"));
    }

    // A second run the same day: every site is done, nothing is asked again.
    const std::size_t asked = fake.requests().size();
    w.GetInfoClick();
    EXPECT_EQ(fake.requests().size(), asked);
    ASSERT_EQ(messages.texts(QStringLiteral("information")).size(), 2u);
    EXPECT_EQ(messages.texts(QStringLiteral("information"))[1], RunSharing::kAllLeftOut);
    EXPECT_EQ(psql(uri, QStringLiteral("SELECT count(*) FROM stored_log;")), QString::number(kSites));
}

// A window run stopped in the middle, by the stop button or by closing the window, gives
// back the site it had claimed for its next turn, so a collector started then takes the
// rest at once, without waiting out a lease.
TEST_F(ServerWindow, AStoppedWindowRunGivesItsClaimsBackAtOnce)
{
    constexpr int kSites = 12;
    struct Case {
        const char *name;
        const char *option; // besides the pause that answers the stop
        std::function<void(TForm1 &)> stop;
        std::vector<QString> said;
    };
    const Case cases[] = {
        {"the stop button", "", [](TForm1 &w) { w.GetInfoClick(); }, {collect::kMsgStopped}},
        {"closing the window", "StopOnClose=1\n", [](TForm1 &w) { w.close(); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.shown.clear();
        const QString uri = db::testing::freshServerDatabase();
        // The lease is the default ten minutes.
        writeSettings(QStringLiteral("[Database]\nurl=%1\n[Korvalis]\nResponsivePause=1\n%2").arg(uri, QLatin1String(c.option)));
        noteStores(uri);
        addSites(uri, kSites);
        FakeService fake(busyFake());
        serveAll(fake, [](int k, int n) { return respond(normalAnswer(k, n)); });
        TForm1 &w = start();
        w.setServiceHosts(hostsAt(fake.host()));
        // In the pause before the fourth site, which the run has claimed, the run is stopped.
        w.setSleeper([&](int) {
            if (fake.requests().size() >= 3 * 6)
                c.stop(w);
        });
        w.GetInfoClick();
        EXPECT_FALSE(w.collectionRunning());
        EXPECT_EQ(messages.texts(QStringLiteral("information")), c.said);
        const QString day = today.toString(Qt::ISODate);
        EXPECT_EQ(psql(uri, QStringLiteral("SELECT count(*) FROM list WHERE dates='%1';").arg(day)), QStringLiteral("3"));
        EXPECT_EQ(psql(uri, QStringLiteral("SELECT count(*) FROM work_claims WHERE dates='%1' AND done_at IS NULL "
                                           "AND lease_until IS NOT NULL;").arg(day)),
                  QStringLiteral("0"))
            << "a claim still held";

        CliProcess collector(kTwin, {"collect", "--pause", "0", "--collector", "cli"}, options(fake));
        EXPECT_EQ(collector.wait(30s), 0) << collector.err;
        EXPECT_EQ(collector.out.find("Свободных сайтов нет"), std::string::npos) << collector.out;
        expectEverySiteStoredOnce(uri, kSites);
        EXPECT_EQ(psql(uri, QStringLiteral("SELECT count(*) FROM work_claims WHERE dates='%1' AND collector='cli';").arg(day)),
                  QString::number(kSites - 3));
        for (const auto &[key, count] : requestsBySite(fake))
            EXPECT_EQ(count, 1) << "site " << key.first << ", service " << key.second;
    }
}

// The window's claims are renewed while its run works: a site that takes it longer than
// the lease stays its own, and a collector beside it waits rather than asking it twice.
TEST_F(ServerWindow, TheWindowsClaimOutlivesItsLeaseWhileTheRunWorks)
{
    const QString uri = db::testing::freshServerDatabase();
    writeSettings(QStringLiteral("[Database]\nurl=%1\nleaseSeconds=1\n").arg(uri));
    noteStores(uri);
    addSites(uri, 3);
    FakeService fake(busyFake());
    // Site 1 takes the window about twice its lease.
    serveAll(fake, [](int k, int n) {
        FakeResponse r = respond(normalAnswer(k, n));
        if (n == 1)
            r.delay = std::chrono::milliseconds(350);
        return r;
    });
    TForm1 &w = start();
    w.setServiceHosts(hostsAt(fake.host()));
    w.setSleeper([](int) {});
    // While the window asks site 1, a collector starts beside it.
    std::unique_ptr<CliProcess> collector;
    QTimer::singleShot(300, &w, [&] {
        collector = std::make_unique<CliProcess>(kTwin, std::vector<std::string>{"collect", "--pause", "0", "--collector", "cli"},
                                                 options(fake));
    });
    w.GetInfoClick();
    ASSERT_NE(collector, nullptr);
    EXPECT_EQ(collector->wait(30s), 0) << collector->err;
    expectEverySiteStoredOnce(uri, 3);
    for (const auto &[key, count] : requestsBySite(fake))
        EXPECT_EQ(count, 1) << "site " << key.first << ", service " << key.second;
    db::Connection c;
    c.openServer(uri);
    db::Query q(c);
    const qint64 first = db::allSites(q).front().id;
    EXPECT_EQ(psql(uri, QStringLiteral("SELECT collector FROM work_claims WHERE web=%1;").arg(first)), db::collectorName());
}

// "Повторить несобранные" on a server shares its round as collect --failed does: a site
// another collector holds in that round, or has asked again since the window listed the
// failed figures, is left to it; the window's claims of the round are given back.
TEST_F(ServerWindow, AskingAgainLeavesOutWhatAnotherCollectorHoldsOrAskedSince)
{
    const QString uri = db::testing::freshServerDatabase();
    chooseInSettings(uri);
    addSites(uri, 4);
    FakeService fake(busyFake());
    std::atomic_bool failing = true;
    serveAll(fake, [&](int k, int n) { return failing ? FakeResponse::withStatus(500) : respond(normalAnswer(k, n)); });
    TForm1 &w = start();
    w.setServiceHosts(hostsAt(fake.host()));
    w.setSleeper([](int) {});
    w.GetInfoClick(); // every figure of every site fails, to be asked again
    ASSERT_EQ(messages.texts(QStringLiteral("warning")).size(), 1u);
    messages.shown.clear();
    db::Connection c;
    c.openServer(uri);
    db::Query q(c);
    const std::vector<db::Site> sites = db::allSites(q);
    ASSERT_EQ(sites.size(), 4u);
    const QString round = today.toString(Qt::ISODate) + QStringLiteral(" again");
    // Another collector holds site 2 in the round.
    psql(uri, QStringLiteral("INSERT INTO work_claims (web, dates) SELECT id, '%1' FROM web;"
                             "UPDATE work_claims SET collector='other', lease_until=now() + interval '10 minutes' "
                             "WHERE dates='%1' AND web=%2;")
                  .arg(round)
                  .arg(sites[1].id));
    failing = false;
    const std::size_t before = fake.requests().size();
    // In the pause before site 3: another collector asks site 4 again and stores its state.
    w.setSleeper([&](int) {
        psql(uri, QStringLiteral("UPDATE figure_failures SET retries = retries || ' ' WHERE web=%1;").arg(sites[3].id));
    });
    w.RetryFailed1Click();

    std::map<int, int> asked; // by site number
    const std::vector<FakeRequest> requests = fake.requests();
    for (std::size_t r = before; r < requests.size(); ++r)
        ++asked[siteNumberIn(requests[r].target)];
    EXPECT_EQ(asked, (std::map<int, int>{{1, 6}, {3, 6}}));
    EXPECT_EQ(db::figuresFor(q, sites[0].id, today), normalFigures(1));
    EXPECT_EQ(db::figuresFor(q, sites[2].id, today), normalFigures(3));
    EXPECT_EQ(db::failedFiguresOfDay(c, today).value(sites[1].id), 0b111111) << "site 2 is the other's";
    const std::vector<QString> said = messages.texts(QStringLiteral("information"));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].startsWith(collect::kMsgDone)) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains(QStringLiteral("запрашивают снова другие сборщики базы данных: 2 (это не сбои)")))
        << said[0].toStdString();
    // The window holds nothing of the round; the other's claim is left as it was.
    EXPECT_EQ(psql(uri, QStringLiteral("SELECT string_agg(web::text || ':' || collector, ',' ORDER BY web) FROM work_claims "
                                       "WHERE dates='%1' AND lease_until IS NOT NULL;").arg(round)),
              QStringLiteral("%1:other").arg(sites[1].id));
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
}

} // namespace
