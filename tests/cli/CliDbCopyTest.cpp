// korvalis-cli db copy: the data file's history to a server and back into a new data file,
// every table the same; a second copy adds nothing; an existing file is never written; a
// copy whose rows do not all arrive is an error and leaves nothing behind.
#include "CliProcess.h"

#include "db/DataFile.h"
#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/OptionalFigures.h"
#include "db/ServerEngine.h"
#include "db/SiteStatements.h"
#include "tests/db/BothEngines.h"

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

const std::string kCli = KORVALIS_CLI;

bool contains(const std::string &text, const QString &part)
{
    return text.find(part.toStdString()) != std::string::npos;
}

// Every table of a database as sorted lines of its values, the sites by their URL in
// place of their ids (which differ from one database to another).
struct Tables {
    QStringList web, list, failures, optional;
    bool operator==(const Tables &o) const
    {
        return web == o.web && list == o.list && failures == o.failures && optional == o.optional;
    }
};

QStringList linesOf(db::Connection &c, const QString &sql)
{
    db::Query q(c);
    q.setSql(sql);
    q.open();
    QStringList lines;
    for (int r = 0; r < q.recordCount(); ++r) {
        QStringList fields;
        for (int col = 0; col < int(q.columnNames().size()); ++col) {
            const db::Value v = q.valueAt(r, col);
            fields << (v.isValid() ? v.toString() : QStringLiteral("<null>"));
        }
        lines << fields.join(u'|');
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

Tables tablesOf(db::Connection &c)
{
    Tables t;
    t.web = linesOf(c, QStringLiteral("SELECT url FROM web;"));
    t.list = linesOf(c, QStringLiteral("SELECT w.url, l.dates, l.tic, l.pr, l.yandex, l.google, l.val1, l.val2, l.val3 "
                                       "FROM list l JOIN web w ON w.id = l.web;"));
    t.failures = linesOf(c, QStringLiteral("SELECT w.url, f.dates, f.failed, f.reasons FROM figure_failures f "
                                           "JOIN web w ON w.id = f.web;"));
    t.optional = linesOf(c, QStringLiteral("SELECT w.url, o.dates, o.figure, o.value, o.code, o.detail FROM "
                                           "optional_figures o JOIN web w ON w.id = o.web;"));
    return t;
}

class CliDbCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(m_home.filePath(QStringLiteral("Documents")));
        m_file = m_home.filePath(QStringLiteral("Documents/korvalis.dat"));
        ASSERT_TRUE(db::placeDataFile(m_file));
        db::Connection c;
        c.open(m_file, db::databaseKey());
        db::Command cmd(c);
        // Sites as they come: Cyrillic, letter case the rule ignores, a day stored before
        // failures were kept (no failures row), a day with an optional figure that failed.
        const QStringList urls{QStringLiteral("http://site1.ru/"), QStringLiteral("http://ПРИМЕР.рф/"),
                               QStringLiteral("http://Site3.ru/path?q=1"), QStringLiteral("http://site4.ru/")};
        db::inTransaction(c, [&] {
            for (const QString &url : urls)
                db::addSite(cmd, url);
        });
        db::Query q(c);
        const std::vector<db::Site> sites = db::allSites(q);
        const QDate first(2026, 5, 1);
        for (size_t s = 0; s < sites.size(); ++s) {
            for (int d = 0; d < 5; ++d) {
                const QDate day = first.addDays(d);
                QStringList figures;
                for (int k = 0; k < 6; ++k)
                    figures << QString::number(int(s) * 100 + d * 10 + k);
                if (s == 3 && d == 0) {
                    db::replaceDayRow(cmd, sites[s].id, day, figures);
                    continue;
                }
                db::DayFailures failures;
                failures.recorded = true;
                if (d % 2 == 1)
                    failures.add(2, "timeout", QStringLiteral("нет ответа за 30 с"));
                db::OptionalDay optional;
                optional.insert(QStringLiteral("tranco"), db::OptionalValue{QString::number(1000 + d), {}, {}});
                if (d == 4)
                    optional.insert(QStringLiteral("opr"), db::OptionalValue{QString(), "key_rejected", QStringLiteral("401")});
                db::replaceDayRow(cmd, sites[s].id, day, figures, failures, optional);
            }
        }
        m_original = tablesOf(c);
        m_uri = db::testing::freshServerDatabase();
    }

    CliOptions options() const { return CliOptions{m_home.path(), {}, {}}; }
    QString psql(const QString &sql) const
    {
        return db::testing::cluster().psql(sql, m_uri.section(u'?', 0, 0).section(u'/', -1));
    }
    Tables serverTables() const
    {
        db::Connection c;
        c.openServer(m_uri);
        return tablesOf(c);
    }

    QTemporaryDir m_home;
    QString m_file;
    QString m_uri;
    Tables m_original;
};

TEST_F(CliDbCopyTest, ThereAndBackGivesTheSameRowsAndASecondCopyAddsNothing)
{
    ASSERT_EQ(m_original.web.size(), 4);
    ASSERT_EQ(m_original.list.size(), 20);
    ASSERT_EQ(m_original.failures.size(), 19);
    ASSERT_EQ(m_original.optional.size(), 23);

    const CliResult to = runCli(kCli, {"db", "copy", "--to", m_uri.toStdString()}, options());
    ASSERT_EQ(to.code, 0) << to.err;
    EXPECT_TRUE(contains(to.out, QStringLiteral("Сайтов: 4 (добавлено 4, уже были 0)"))) << to.out;
    EXPECT_TRUE(contains(to.out, QStringLiteral("Дней: 20 (добавлено 20, уже были 0)"))) << to.out;
    EXPECT_TRUE(contains(to.out, QStringLiteral("Причин: 19 (добавлено 19"))) << to.out;
    EXPECT_TRUE(contains(to.out, QStringLiteral("Необязательных показателей: 23 (добавлено 23"))) << to.out;
    EXPECT_EQ(serverTables(), m_original);

    const CliResult again = runCli(kCli, {"db", "copy", "--to", m_uri.toStdString()}, options());
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(contains(again.out, QStringLiteral("Сайтов: 4 (добавлено 0, уже были 4)"))) << again.out;
    EXPECT_TRUE(contains(again.out, QStringLiteral("Дней: 20 (добавлено 0, уже были 20)"))) << again.out;
    EXPECT_EQ(serverTables(), m_original);

    // Back into a new file: the same rows in every table.
    const QString back = m_home.filePath(QStringLiteral("back.dat"));
    const CliResult from = runCli(kCli, {"db", "copy", "--from", m_uri.toStdString(), back.toStdString()}, options());
    ASSERT_EQ(from.code, 0) << from.err;
    EXPECT_TRUE(contains(from.out, QStringLiteral("Дней: 20 (добавлено 20, уже были 0)"))) << from.out;
    {
        db::Connection c;
        c.open(back, db::databaseKey());
        EXPECT_EQ(tablesOf(c), m_original);
    }
    // An existing file is never written: neither that one nor the data file.
    const QByteArray before = db::testing::readAll(back);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"db", "copy", "--from", m_uri.toStdString(), back.toStdString()},
          std::vector<std::string>{"db", "copy", "--from", m_uri.toStdString()}}) {
        const CliResult refused = runCli(kCli, args, options());
        EXPECT_EQ(refused.code, 1);
        EXPECT_TRUE(contains(refused.err, QStringLiteral("уже есть"))) << refused.err;
    }
    EXPECT_EQ(db::testing::readAll(back), before);
}

TEST_F(CliDbCopyTest, TheServersOwnDaysStayAndTheRestIsAdded)
{
    // The server already holds one of the sites (the rule's letter case aside) with a day
    // of its own collected there.
    {
        db::Connection c;
        c.openServer(m_uri);
        db::Command cmd(c);
        const qint64 id = db::addSite(cmd, QStringLiteral("HTTP://SITE1.RU/"));
        db::replaceDayRow(cmd, id, QDate(2026, 5, 3), QStringList(6, QStringLiteral("server")));
    }
    const CliResult to = runCli(kCli, {"db", "copy", "--to", m_uri.toStdString()}, options());
    ASSERT_EQ(to.code, 0) << to.err;
    EXPECT_TRUE(contains(to.out, QStringLiteral("Сайтов: 4 (добавлено 3, уже были 1)"))) << to.out;
    EXPECT_TRUE(contains(to.out, QStringLiteral("Дней: 20 (добавлено 19, уже были 1)"))) << to.out;
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM web;")), QStringLiteral("4"));
    EXPECT_EQ(psql(QStringLiteral("SELECT tic FROM list WHERE dates='2026-05-03' AND web=(SELECT id FROM web WHERE "
                                  "url='HTTP://SITE1.RU/');")),
              QStringLiteral("server"));
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM list;")), QStringLiteral("20"));
}

TEST_F(CliDbCopyTest, RowsThatDoNotArriveAreAnErrorAndNothingIsKept)
{
    // The server drops optional figures without a word (a trigger of someone else's).
    psql(QStringLiteral("CREATE FUNCTION swallow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$;"
                        "CREATE TRIGGER optional_swallowed BEFORE INSERT ON optional_figures FOR EACH ROW "
                        "EXECUTE FUNCTION swallow();"));
    const CliResult to = runCli(kCli, {"db", "copy", "--to", m_uri.toStdString()}, options());
    EXPECT_EQ(to.code, 1);
    EXPECT_TRUE(contains(to.err, QStringLiteral("Копия не сошлась"))) << to.err;
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM web;")), QStringLiteral("0"));
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) FROM list;")), QStringLiteral("0"));

    // Into a new file the same: the half-made file goes.
    psql(QStringLiteral("DROP TRIGGER optional_swallowed ON optional_figures;"));
    ASSERT_EQ(runCli(kCli, {"db", "copy", "--to", m_uri.toStdString(), "--quiet"}, options()).code, 0);
    const QString back = m_home.filePath(QStringLiteral("back.dat"));
    // A server that goes away before it is read: no file is left.
    const CliResult gone = runCli(kCli, {"db", "copy", "--from", QStringLiteral("postgresql:///nosuchdb?host=%1&port=%2")
                                                                      .arg(db::testing::cluster().socketDir())
                                                                      .arg(PgCluster::kPort)
                                                                      .toStdString(),
                                         back.toStdString()},
                                  options());
    EXPECT_EQ(gone.code, 1);
    EXPECT_FALSE(QFile::exists(back));
}

TEST_F(CliDbCopyTest, TheCallIsChecked)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"db", "copy"}, std::vector<std::string>{"db", "copy", "--to", "x", "--from", "y"},
          std::vector<std::string>{"db", "copy", "--to", "/tmp/file.dat"},
          std::vector<std::string>{"db", "copy", "--to", m_uri.toStdString(), "extra"},
          std::vector<std::string>{"db", "init", "--to", m_uri.toStdString()}}) {
        const CliResult r = runCli(kCli, args, options());
        EXPECT_EQ(r.code, 2) << args.size() << r.err;
    }
    // A password in the URI is refused as everywhere.
    const CliResult password = runCli(kCli, {"db", "copy", "--to", "postgresql://u:geheim@127.0.0.1/x"}, options());
    EXPECT_EQ(password.code, 1);
    EXPECT_TRUE(contains(password.err, QStringLiteral("~/.pgpass"))) << password.err;
    EXPECT_FALSE(contains(password.err, QStringLiteral("geheim"))) << password.err;
}

} // namespace
