// The desktop notice after korvalis-cli's collections (the timer's), through a fake
// notification service on a private session bus (the test runs under dbus-run-session): the
// day's run tells the changes of what it read; asking again (`collect --failed`) tells only
// those of the figures it asked, and nothing when it read nothing. As korvalis-cli the
// notice is sent by a process of its own that waits for the action and ends when the notice
// is closed.
#include "CliProcess.h"

#include "db/DataFile.h"
#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/SiteStatements.h"
#include "tests/db/BothEngines.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/FakeNotifications.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

const std::string kTwin = KORVALIS_CLI_TESTABLE;
const QDate kYesterday(2026, 5, 19);
const QDate kToday(2026, 5, 20);

class CliNoticesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(service.registered);
        QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
        ASSERT_TRUE(db::placeDataFile(dataFile()));
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Command cmd(c);
        db::addSite(cmd, QStringLiteral("http://site1.ru/"));
        db::addSite(cmd, QStringLiteral("http://site2.ru/"));
        faults::serveAll(m_fake, [this](int k, int site) {
            // The Yandex count of site 1 fails while it is "down".
            if (k == 2 && site == 1 && yandexDown)
                return FakeResponse::withStatus(503);
            return faults::respond(faults::normalAnswer(k, site));
        });
    }

    QString dataFile() const { return m_home.path() + QStringLiteral("/Documents/korvalis.dat"); }
    int collect(const std::string &program, const QDate &day, std::vector<std::string> args = {},
                std::string *err = nullptr, bool withBus = true)
    {
        args.insert(args.begin(), "collect");
        args.push_back("--pause=0");
        args.push_back("--quiet");
        CliOptions options{m_home.path(), m_fake.host(), day};
        if (!withBus) // as on a server: no bus named, none at the user's runtime folder
            options.env = {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", m_home.path().toStdString()}};
        CliProcess p(program, args, options);
        const int code = p.wait();
        if (err)
            *err = p.err;
        return code;
    }
    // One figure of a stored day replaced, the rest as read.
    void storeFigure(qint64 site, const QDate &day, int figure, const QString &text)
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Query q(c);
        QStringList figures = db::figuresFor(q, site, day).value_or(QStringList());
        ASSERT_EQ(figures.size(), 6);
        figures[figure] = text;
        db::Command cmd(c);
        db::DayFailures read;
        read.recorded = true;
        db::replaceDayRow(cmd, site, day, figures, read);
    }
    // What the service shows after `count` notices, waiting for them (another process sends).
    std::vector<FakeNotifications::Shown> waitForShown(std::size_t count, int ms = 10000)
    {
        const QDeadlineTimer deadline(ms);
        while (service.shown().size() < count && !deadline.hasExpired())
            QThread::msleep(20);
        return service.shown();
    }

    QTemporaryDir m_home;
    FakeNotificationService service;
    faults::FakeService m_fake;
    std::atomic<bool> yandexDown{false};
};

TEST_F(CliNoticesTest, TheDaysRunTellsWhatItReadAndAskingAgainOnlyWhatItAsked)
{
    ASSERT_EQ(collect(kTwin, kYesterday), 0);
    EXPECT_TRUE(service.shown().empty()) << "no day before: nothing to compare with";
    // Yesterday's тИЦ was 5 at both sites, and site 1's Yandex count 1.
    storeFigure(1, kYesterday, 0, QStringLiteral("5"));
    storeFigure(2, kYesterday, 0, QStringLiteral("5"));
    storeFigure(1, kYesterday, 2, QStringLiteral("1"));

    yandexDown = true;
    ASSERT_EQ(collect(kTwin, kToday), 0);
    std::vector<FakeNotifications::Shown> shown = waitForShown(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, QStringLiteral("Korvalis: 2 изменения у 2 сайтов"));
    EXPECT_EQ(shown[0].body, QStringLiteral("http://site2.ru/: тИЦ 5 → 12 (лучше)\n"
                                            "http://site1.ru/: тИЦ 5 → 11 (лучше)"))
        << "the Yandex count failed: no change";

    // Asking again while it still fails: nothing read, nothing told.
    EXPECT_EQ(collect(kTwin, kToday, {"--failed"}), 3);
    QThread::msleep(300);
    EXPECT_EQ(service.shown().size(), 1u);

    // Asked again and read, by korvalis-cli itself: a process of its own shows the notice
    // with its action, and ends when the notice is closed.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString cli = bin.path() + QStringLiteral("/korvalis-cli");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kTwin), cli));
    yandexDown = false;
    ASSERT_EQ(collect(cli.toStdString(), kToday, {"--failed"}), 0);
    shown = waitForShown(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].summary, QStringLiteral("Korvalis: 1 изменение у 1 сайта"));
    EXPECT_EQ(shown[1].body, QStringLiteral("http://site1.ru/: YA страницы 1 → 1 000 (лучше)"))
        << "only the figure asked again";
    EXPECT_EQ(shown[1].actions, (QStringList{"default", "Открыть"}));
    ASSERT_FALSE(shown[1].sender.isEmpty());
    EXPECT_TRUE(service.onBus(shown[1].sender)) << "waits for the action";
    service.close(shown[1].id);
    const QDeadlineTimer gone(10000);
    while (service.onBus(shown[1].sender) && !gone.hasExpired())
        QThread::msleep(20);
    EXPECT_FALSE(service.onBus(shown[1].sender)) << "closed: it ends";
}

TEST_F(CliNoticesTest, WithoutASessionBusNothingIsSentAndNothingSaid)
{
    ASSERT_EQ(collect(kTwin, kYesterday), 0);
    storeFigure(1, kYesterday, 0, QStringLiteral("5"));
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString cli = bin.path() + QStringLiteral("/korvalis-cli");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kTwin), cli));
    for (const std::string &program : {kTwin, cli.toStdString()}) {
        std::string err;
        EXPECT_EQ(collect(program, kToday, {}, &err, false), 0) << program;
        EXPECT_EQ(err, "") << program;
    }
    QThread::msleep(300);
    EXPECT_TRUE(service.shown().empty());
}

TEST_F(CliNoticesTest, OffWithItsSwitch)
{
    QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
    QFile settings(m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[Notices]\nenabled=false\n");
    settings.close();
    ASSERT_EQ(collect(kTwin, kYesterday), 0);
    storeFigure(1, kYesterday, 0, QStringLiteral("5"));
    ASSERT_EQ(collect(kTwin, kToday), 0);
    QThread::msleep(300);
    EXPECT_TRUE(service.shown().empty());
}

// On a server (a private PostgreSQL cluster; label pg): the notice's action opens the window,
// which takes its database from the setting alone. On the setting's database the action is
// offered and waited for; on one named for the run alone it is not, and nothing waits.
TEST_F(CliNoticesTest, OnAServerTheActionOnlyWhereTheWindowLooks)
{
    const QString uri = db::testing::freshServerDatabase();
    {
        db::Connection c;
        c.openServer(uri);
        db::Command cmd(c);
        const qint64 site = db::addSite(cmd, QStringLiteral("http://server-site.ru/"));
        db::DayFailures read;
        read.recorded = true;
        db::replaceDayRow(cmd, site, kYesterday, {"5", "1", "100", "100", "100", "1"}, read);
        db::replaceDayRow(cmd, site, kToday, {"6", "1", "100", "100", "100", "1"}, read);
    }
    const std::vector<std::string> notify{"changes", "--notify", "--day", kToday.toString(Qt::ISODate).toStdString()};
    CliProcess forTheRun(KORVALIS_CLI, notify, CliOptions{m_home.path(), {}, {}, {{"KORVALIS_DATABASE", uri.toStdString()}}});
    EXPECT_EQ(forTheRun.wait(), 0) << forTheRun.err;
    std::vector<FakeNotifications::Shown> shown = waitForShown(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, QStringLiteral("Korvalis: 1 изменение у 1 сайта"));
    EXPECT_EQ(shown[0].body, QStringLiteral("http://server-site.ru/: тИЦ 5 → 6 (лучше)"));
    EXPECT_TRUE(shown[0].actions.isEmpty()) << "the window would open another database";

    QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
    QFile settings(m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("[Database]\nurl=%1\n").arg(uri).toUtf8());
    settings.close();
    CliProcess bySetting(KORVALIS_CLI, notify, CliOptions{m_home.path(), {}, {}});
    shown = waitForShown(2);
    ASSERT_EQ(shown.size(), 2u) << bySetting.err;
    EXPECT_EQ(shown[1].actions, (QStringList{"default", "Открыть"}));
    service.close(shown[1].id);
    EXPECT_EQ(bySetting.wait(), 0) << "closed: it ends";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the fake service's bus connection wants one
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
