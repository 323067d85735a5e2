// korvalis-cli on a database server: the database chosen by --database or KORVALIS_DATABASE;
// db init; the site commands, collect and export working there
// as on the data file, which is never made meanwhile.
#include "CliProcess.h"

#include "collect/CollectionRun.h"
#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/ServerEngine.h"
#include "db/SiteStatements.h"
#include "tests/db/BothEngines.h"
#include "tests/faults/FaultSupport.h"

#include <QDir>
#include <QFile>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

const std::string kCli = KORVALIS_CLI;
const std::string kTwin = KORVALIS_CLI_TESTABLE;
const QDate kToday(2026, 5, 20);

bool contains(const std::string &text, const QString &part)
{
    return text.find(part.toStdString()) != std::string::npos;
}

class CliServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    CliOptions options(const QString &uri = {}, const std::string &fakeHost = {}) const
    {
        CliOptions o{m_home.path(), fakeHost, kToday};
        if (!uri.isEmpty())
            o.env.push_back({"KORVALIS_DATABASE", uri.toStdString()});
        return o;
    }
    bool dataFileMade() const { return QFile::exists(m_home.path() + QStringLiteral("/Documents/korvalis.dat")); }

    QTemporaryDir m_home;
};

TEST_F(CliServerTest, DbInitMakesTheTablesOnceAndNeedsAServer)
{
    const QString uri = db::testing::freshServerDatabase(false);
    const CliResult noServer = runCli(kCli, {"db", "init"}, options());
    EXPECT_EQ(noServer.code, 2);
    EXPECT_TRUE(contains(noServer.err, QStringLiteral("--database"))) << noServer.err;

    const CliResult made = runCli(kCli, {"--database", uri.toStdString(), "db", "init"}, options());
    EXPECT_EQ(made.code, 0) << made.err;
    EXPECT_TRUE(contains(made.out, QStringLiteral("Таблицы Korvalis созданы"))) << made.out;
    const CliResult again = runCli(kCli, {"db", "init"}, options(uri));
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(contains(again.err, QStringLiteral("уже есть таблицы"))) << again.err;
    EXPECT_FALSE(dataFileMade());

    // A database without the tables: the commands say what to run.
    const QString empty = db::testing::freshServerDatabase(false);
    const CliResult list = runCli(kCli, {"list"}, options(empty));
    EXPECT_EQ(list.code, 1);
    EXPECT_TRUE(contains(list.err, QStringLiteral("korvalis-cli db init"))) << list.err;
}

TEST_F(CliServerTest, SiteCommandsCollectAndExportWorkOnTheServer)
{
    const QString uri = db::testing::freshServerDatabase();
    const CliResult added = runCli(kCli, {"add", "http://site1.ru/", "http://SITE1.ru/", "http://site2.ru/"}, options(uri));
    EXPECT_EQ(added.code, 0) << added.err;
    EXPECT_TRUE(contains(added.out + added.err, QStringLiteral("уже в списке"))) << added.out << added.err;
    const QString listFile = m_home.filePath(QStringLiteral("sites.txt"));
    {
        QFile f(listFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("site3.ru/\nhttp://site2.RU/\n");
    }
    const CliResult imported = runCli(kCli, {"import", listFile.toStdString()}, options(uri));
    EXPECT_EQ(imported.code, 0) << imported.err;
    EXPECT_TRUE(contains(imported.out, QStringLiteral("Добавлено: 1, уже в списке: 1"))) << imported.out;

    faults::FakeService fake;
    faults::serveAll(fake, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    const CliResult run = runCli(kTwin, {"collect", "--pause", "0"}, options(uri, fake.host()));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, collect::kMsgDone)) << run.out;

    // The rows are on the server, one per site, and list reads them from there.
    db::Connection c;
    c.openServer(uri);
    db::Query q(c);
    const std::vector<db::Site> sites = db::allSites(q);
    ASSERT_EQ(sites.size(), 3u);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(db::figuresFor(q, sites[size_t(n - 1)].id, kToday), faults::normalFigures(n)) << n;
    const CliResult list = runCli(kCli, {"list"}, options(uri));
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_TRUE(contains(list.out, QStringLiteral("\nhttp://site2.ru/\t") + faults::normalFigures(2).join(u'\t') + "\n"))
        << list.out;

    const QString csv = m_home.filePath(QStringLiteral("history.csv"));
    const CliResult exported = runCli(kCli, {"export", csv.toStdString(), "--quiet"}, options(uri));
    EXPECT_EQ(exported.code, 0) << exported.err;
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("http://site3.ru/"));

    // Deleted through the window's rule: letter case ignored; the rows go with it.
    EXPECT_EQ(db::deleteSitesByUrl(*std::make_unique<db::Command>(c), QStringLiteral("HTTP://site1.RU/")), 1);
    EXPECT_EQ(db::allSites(q).size(), 2u);
    EXPECT_FALSE(dataFileMade());
}

// `changes` reads the server's days as it reads the file's: a failed figure compared with its
// last day read, the thresholds, a chosen day, exit 5 with nothing past them.
TEST_F(CliServerTest, ChangesReadTheServersDays)
{
    const QString uri = db::testing::freshServerDatabase();
    const QDate d1(2026, 12, 10), d2(2026, 12, 11), d3(2026, 12, 12);
    {
        db::Connection c;
        c.openServer(uri);
        db::Command cmd(c);
        const qint64 a = db::addSite(cmd, QStringLiteral("http://a-site.ru/"));
        db::DayFailures read;
        read.recorded = true;
        db::DayFailures yandexFailed;
        yandexFailed.add(2, "noanswer", QStringLiteral("нет ответа"));
        db::DayFailures ticNotAsked;
        ticNotAsked.add(0, "notasked", QStringLiteral("не запрашивался"));
        db::replaceDayRow(cmd, a, d1, {"100", "3", "1000", "2000", "50000", "?"}, read);
        db::replaceDayRow(cmd, a, d2, {"100", "3", "0", "2000", "50000", "?"}, yandexFailed);
        db::replaceDayRow(cmd, a, d3, {"", "3", "1500", "1900", "40000", "?"}, ticNotAsked);
    }
    const std::string header = "URL\tПоказатель\tБыло\tСтало\tСравнение с\tИзменение\n";
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{"--database", uri.toStdString(), "changes"},
         0,
         header + "http://a-site.ru/\tYA страницы\t1000\t1500\t2026-12-10\tлучше\n"
                  "http://a-site.ru/\tAlexa\t50000\t40000\t2026-12-11\tлучше\n"},
        {{"changes", "--all", "--against", "2026-12-10"},
         0,
         header + "http://a-site.ru/\tYA страницы\t1000\t1500\t2026-12-10\tлучше\n"
                  "http://a-site.ru/\tG страницы\t2000\t1900\t2026-12-10\tхуже\n"
                  "http://a-site.ru/\tAlexa\t50000\t40000\t2026-12-10\tлучше\n"},
        {{"changes", "--day", "2026-12-11"}, 5, ""},
    };
    for (const auto &c : cases) {
        const CliResult r = runCli(kCli, c.args, options(c.args.front() == "--database" ? QString() : uri));
        EXPECT_EQ(r.code, c.code) << c.args.back() << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
    EXPECT_FALSE(dataFileMade());
}

TEST_F(CliServerTest, TheOptionGoesBeforeTheEnvironmentAndAPasswordIsRefused)
{
    const QString byOption = db::testing::freshServerDatabase();
    const QString byEnvironment = db::testing::freshServerDatabase();
    EXPECT_EQ(runCli(kCli, {"add", "http://environment.ru/"}, options(byEnvironment)).code, 0);
    EXPECT_EQ(runCli(kCli, {"--database", byOption.toStdString(), "add", "http://option.ru/"}, options(byEnvironment)).code, 0);
    const auto only = [](const QString &uri) {
        db::Connection c;
        c.openServer(uri);
        db::Query q(c);
        const std::vector<db::Site> sites = db::allSites(q);
        return sites.size() == 1 ? sites[0].url : QString::number(sites.size());
    };
    EXPECT_EQ(only(byEnvironment), QStringLiteral("http://environment.ru/"));
    EXPECT_EQ(only(byOption), QStringLiteral("http://option.ru/"));
    EXPECT_FALSE(dataFileMade());

    // A password in the URI is refused, with where passwords go; nothing is opened.
    for (const CliOptions &o : {options(QStringLiteral("postgresql://korvalis:geheim@127.0.0.1/x")), options()}) {
        const std::vector<std::string> args = o.env.empty()
                                                  ? std::vector<std::string>{"--database", "postgresql://127.0.0.1/x?password=geheim", "list"}
                                                  : std::vector<std::string>{"list"};
        const CliResult refused = runCli(kCli, args, o);
        EXPECT_EQ(refused.code, 1);
        EXPECT_TRUE(contains(refused.err, QStringLiteral("~/.pgpass"))) << refused.err;
        EXPECT_FALSE(contains(refused.err, QStringLiteral("geheim"))) << refused.err;
    }
    EXPECT_FALSE(dataFileMade());
    // Without a server named, the data file as always.
    EXPECT_EQ(runCli(kCli, {"add", "http://file.ru/"}, options()).code, 0);
    EXPECT_TRUE(dataFileMade());
}

// The window's setting Database/url names the server for korvalis-cli too; the option and
// the environment still choose another for one run; a password there is refused as anywhere.
TEST_F(CliServerTest, TheWindowsSettingNamesTheServerUnlessTheRunNamesAnother)
{
    const QString bySetting = db::testing::freshServerDatabase();
    const QString forOneRun = db::testing::freshServerDatabase();
    const auto setting = [&](const QString &uri) {
        QDir().mkpath(m_home.filePath(QStringLiteral(".config/Dorstan")));
        QFile f(m_home.filePath(QStringLiteral(".config/Dorstan/Korvalis.conf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[Database]\nurl=%1\n").arg(uri).toUtf8());
    };
    setting(bySetting);
    EXPECT_EQ(runCli(kCli, {"add", "http://setting.ru/"}, options()).code, 0);
    EXPECT_EQ(runCli(kCli, {"add", "http://environment.ru/"}, options(forOneRun)).code, 0);
    EXPECT_EQ(runCli(kCli, {"--database", forOneRun.toStdString(), "add", "http://option.ru/"}, options()).code, 0);
    const CliResult listed = runCli(kCli, {"list"}, options());
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_TRUE(contains(listed.out, QStringLiteral("http://setting.ru/"))) << listed.out;
    EXPECT_FALSE(contains(listed.out, QStringLiteral("environment.ru")) || contains(listed.out, QStringLiteral("option.ru")))
        << listed.out;
    const CliResult other = runCli(kCli, {"list"}, options(forOneRun));
    EXPECT_TRUE(contains(other.out, QStringLiteral("http://environment.ru/")) && contains(other.out, QStringLiteral("http://option.ru/")))
        << other.out;
    EXPECT_FALSE(dataFileMade());

    setting(QStringLiteral("postgresql://korvalis:geheim@127.0.0.1/x"));
    const CliResult refused = runCli(kCli, {"list"}, options());
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(contains(refused.err, QStringLiteral("~/.pgpass"))) << refused.err;
    EXPECT_FALSE(dataFileMade());
}

} // namespace
