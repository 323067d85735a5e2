// The optional sources' figures kept beside a day's row: the schema step that adds their
// table to a file of the previous version, writing them with the row, reading them back.
#include "db/FigureFailures.h"
#include "db/Migrations.h"
#include "db/OptionalFigures.h"
#include "db/Schema.h"
#include "db/SiteStatements.h"

#include "DbTestSupport.h"

#include <QDate>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

const QStringList kFigures{"120", "4", "1000", "2000", "?", "?"};

OptionalValue read(const char *text)
{
    return OptionalValue{QString::fromUtf8(text), QByteArray(), QString()};
}

OptionalValue failure(const char *code, const char *detail)
{
    return OptionalValue{QString(), QByteArray(code), QString::fromUtf8(detail)};
}

class OptionalFiguresTest : public OpenDataFileTest {};

// A file as the previous version left it (schema step 2, a day with its failures): opened,
// it gains the table, keeps every row and failure, and has no optional figures.
TEST_F(OptionalFiguresTest, AFileOfVersion2IsMigratedAndReadsAsBefore)
{
    const QString old = path(QStringLiteral("v2.dat"));
    const QDate day(2026, 12, 1);
    {
        Connection c;
        c.createNew(old, databaseKey());
        createSchema(c);
        c.exec(QStringLiteral(
            "CREATE TABLE figure_failures (web INTEGER NOT NULL REFERENCES web(id) ON DELETE CASCADE,"
            " dates TEXT NOT NULL, failed INTEGER NOT NULL DEFAULT 0, reasons TEXT NOT NULL DEFAULT '',"
            " PRIMARY KEY (web, dates)) WITHOUT ROWID;"
            "CREATE INDEX figure_failures_dates ON figure_failures(dates);"
            "PRAGMA user_version=2;"));
        Command cmd(c);
        const qint64 site = addSite(cmd, QStringLiteral("http://old-site.ru"));
        replaceDayRow(cmd, site, day, kFigures);
        c.exec(QStringLiteral("INSERT INTO figure_failures VALUES (%1, '2026-12-01', 1, '0\tnoanswer\tвремя');").arg(site));
        EXPECT_FALSE(keepsOptionalFigures(c)) << "a file made by createNew is version 0";
        // On a file without the table the row is stored alone.
        replaceDayRow(cmd, site, day.addDays(1), kFigures, DayFailures{}, OptionalDay{{"tranco", read("5")}});
    }
    Connection c;
    c.open(old, databaseKey());
    EXPECT_EQ(c.schemaVersion(), kSchemaVersion);
    EXPECT_TRUE(keepsOptionalFigures(c));
    EXPECT_TRUE(keepsFailures(c));
    Query q(c);
    q.setSql(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='optional_figures';"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toInt(), 1);
    q.close();
    const std::vector<Site> sites = allSites(q);
    ASSERT_EQ(sites.size(), 1u);
    const qint64 site = sites[0].id;
    EXPECT_EQ(figuresFor(q, site, day), std::optional<QStringList>(kFigures));
    EXPECT_EQ(dayFailures(q, site, day).code(0), QByteArray("noanswer"));
    EXPECT_EQ(figuresFor(q, site, day.addDays(1)), std::optional<QStringList>(kFigures));
    EXPECT_TRUE(optionalFiguresOfDay(c, day.addDays(1)).isEmpty());
    EXPECT_TRUE(siteOptionalFigures(q, site).isEmpty());

    // The migrated file takes them now.
    Command cmd(c);
    replaceDayRow(cmd, site, day, kFigures, DayFailures{}, OptionalDay{{"tranco", read("5")}});
    EXPECT_EQ(optionalFiguresOfDay(c, day).value(site).value(QStringLiteral("tranco")).text, QStringLiteral("5"));
}

TEST_F(OptionalFiguresTest, FiguresAreReplacedWithTheRowAndDeletedWithTheSite)
{
    Command cmd(m_db);
    Query q(m_db);
    const qint64 a = addSite(cmd, QStringLiteral("http://a-site.ru"));
    const qint64 b = addSite(cmd, QStringLiteral("http://b-site.ru"));
    const QDate day(2026, 12, 15);

    const OptionalDay first{{"tranco", read("1234")},
                            {"opr", failure("notlisted", "")},
                            {"sqi", failure("keyrejected", "HTTP 401\nline")}};
    replaceDayRow(cmd, a, day, kFigures, DayFailures{}, first);
    replaceDayRow(cmd, b, day, kFigures, DayFailures{}, OptionalDay{{"tranco", read("7")}});
    replaceDayRow(cmd, a, day.addDays(-1), kFigures, DayFailures{}, OptionalDay{{"tranco", read("1300")}});

    QHash<qint64, OptionalDay> all = optionalFiguresOfDay(m_db, day);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.value(a).size(), 3);
    EXPECT_EQ(all.value(a).value(QStringLiteral("tranco")), read("1234"));
    EXPECT_EQ(all.value(a).value(QStringLiteral("opr")), failure("notlisted", ""));
    EXPECT_TRUE(all.value(a).value(QStringLiteral("opr")).failed());
    EXPECT_EQ(all.value(a).value(QStringLiteral("sqi")).detail, QStringLiteral("HTTP 401 line"));
    EXPECT_EQ(all.value(b).value(QStringLiteral("tranco")).text, QStringLiteral("7"));

    // The day stored again: only the figures of the new run remain.
    replaceDayRow(cmd, a, day, kFigures, DayFailures{}, OptionalDay{{"opr", read("4.21")}});
    all = optionalFiguresOfDay(m_db, day);
    EXPECT_EQ(all.value(a), (OptionalDay{{"opr", read("4.21")}}));
    // Stored the way the previous version stores (no optional source on): none.
    replaceDayRow(cmd, b, day, kFigures);
    EXPECT_FALSE(optionalFiguresOfDay(m_db, day).contains(b));

    EXPECT_EQ(siteOptionalFigures(q, a).size(), 2);
    EXPECT_EQ(deleteSitesByUrl(cmd, QStringLiteral("http://a-site.ru")), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM optional_figures;")), 0);
}

// The row, its failures and its optional figures stand or fall together: a figure the file
// refuses leaves the day as it was.
TEST_F(OptionalFiguresTest, AFailedWriteLeavesTheDayAsItWas)
{
    Command cmd(m_db);
    Query q(m_db);
    const qint64 site = addSite(cmd, QStringLiteral("http://a-site.ru"));
    const QDate day(2026, 12, 15);
    replaceDayRow(cmd, site, day, kFigures, DayFailures{}, OptionalDay{{"tranco", read("10")}});
    m_db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON optional_figures WHEN NEW.figure='bad'"
                             " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));

    DayFailures f;
    f.add(0, "noanswer", QString());
    const QStringList other{"1", "1", "1", "1", "1", "1"};
    EXPECT_THROW(replaceDayRow(cmd, site, day, other, f, OptionalDay{{"tranco", read("11")}, {"bad", read("1")}}),
                 DbError);
    EXPECT_EQ(figuresFor(q, site, day), std::optional<QStringList>(kFigures));
    EXPECT_FALSE(dayFailures(q, site, day).figureFailed(0));
    EXPECT_EQ(optionalFiguresOfDay(m_db, day).value(site), (OptionalDay{{"tranco", read("10")}}));
}

TEST_F(OptionalFiguresTest, ASiteHistoryKeepsItsBounds)
{
    Command cmd(m_db);
    Query q(m_db);
    const qint64 site = addSite(cmd, QStringLiteral("http://a-site.ru"));
    const qint64 other = addSite(cmd, QStringLiteral("http://b-site.ru"));
    for (int d = 1; d <= 5; ++d)
        replaceDayRow(cmd, site, QDate(2026, 12, d), kFigures, DayFailures{},
                      OptionalDay{{"tranco", read(QByteArray::number(100 + d).constData())}});
    replaceDayRow(cmd, site, QDate(2026, 12, 6), kFigures); // a day without them
    replaceDayRow(cmd, other, QDate(2026, 12, 3), kFigures, DayFailures{}, OptionalDay{{"tranco", read("9")}});

    struct Case {
        QDate from, to;
        QList<QDate> days;
    };
    const Case cases[] = {
        {QDate(), QDate(), {QDate(2026, 12, 1), QDate(2026, 12, 2), QDate(2026, 12, 3), QDate(2026, 12, 4), QDate(2026, 12, 5)}},
        {QDate(2026, 12, 2), QDate(2026, 12, 3), {QDate(2026, 12, 2), QDate(2026, 12, 3)}},
        {QDate(2026, 12, 4), QDate(), {QDate(2026, 12, 4), QDate(2026, 12, 5)}},
        {QDate(), QDate(2026, 12, 1), {QDate(2026, 12, 1)}},
        {QDate(2026, 12, 6), QDate(2026, 12, 9), {}},
    };
    for (const Case &c : cases) {
        const QMap<QDate, OptionalDay> h = siteOptionalFigures(q, site, c.from, c.to);
        EXPECT_EQ(h.keys(), c.days) << c.from.toString().toStdString() << " " << c.to.toString().toStdString();
        for (auto it = h.cbegin(); it != h.cend(); ++it)
            EXPECT_EQ(it->value(QStringLiteral("tranco")).text, QString::number(100 + it.key().day()));
    }
}

} // namespace

// An optional source's figure is a service's text of any length (a list's field, the Search
// API's count): stored cut to the bound of val1 and val2, as the six's are, and so is a
// failure's detail.
TEST_F(OptionalFiguresTest, AFigureOfAMegabyteIsStoredCutToItsBound)
{
    Command cmd(m_db);
    const qint64 a = addSite(cmd, QStringLiteral("http://a-site.ru"));
    const QDate day(2026, 12, 15);
    const QString huge(1024 * 1024, QLatin1Char('7'));
    DayFailures failures;
    failures.add(0, "nofigure", huge);
    replaceDayRow(cmd, a, day, kFigures, failures,
                  OptionalDay{{"tranco", OptionalValue{huge, QByteArray(), QString()}},
                              {"opr", OptionalValue{QString(), QByteArray("limited"), huge}}});
    const OptionalDay stored = optionalFiguresOfDay(m_db, day).value(a);
    EXPECT_EQ(stored.value(QStringLiteral("tranco")).text, huge.left(kStoredTextLimit));
    EXPECT_EQ(stored.value(QStringLiteral("opr")).detail, huge.left(kStoredTextLimit));
    Query q(m_db);
    EXPECT_EQ(dayFailures(q, a, day).detail(0), huge.left(kStoredTextLimit));
}
