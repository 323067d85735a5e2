// The failures kept beside a day's row: the schema step that adds their table, writing and
// reading them, and what the marks and the charts compare once they are known.
#include "db/FigureChange.h"
#include "db/FigureFailures.h"
#include "db/Migrations.h"
#include "db/Schema.h"
#include "db/SiteStatements.h"

#include "DbTestSupport.h"

#include <QDate>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

const QStringList kFigures{"120", "4", "1000", "2000", "?", "?"};

class FigureFailuresTest : public OpenDataFileTest {};

TEST_F(FigureFailuresTest, TheFirstOpenAddsTheTableAndTheVersionOnce)
{
    EXPECT_EQ(m_db.schemaVersion(), kSchemaVersion);
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA user_version;")), kSchemaVersion);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='figure_failures';")), 1);
    // Opening again changes nothing.
    m_db.close();
    m_db.open(m_file, databaseKey());
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='figure_failures';")), 1);
    EXPECT_TRUE(keepsFailures(m_db));
}

// A file as the previous version left it (made here by hand from the template's schema, with
// days of its own): opened, it keeps every row, those days have no failures, and the
// statements of the previous version still run on it unchanged.
TEST_F(FigureFailuresTest, AFileOfThePreviousVersionIsMigratedAndStillReadsAsBefore)
{
    const QString old = path(QStringLiteral("old.dat"));
    {
        Connection c;
        c.createNew(old, databaseKey());
        createSchema(c);
        Command cmd(c);
        const qint64 site = addSite(cmd, QStringLiteral("http://old-site.ru"));
        replaceDayRow(cmd, site, QDate(2026, 12, 1), kFigures);
        EXPECT_EQ(c.schemaVersion(), 0);
        EXPECT_FALSE(keepsFailures(c));
        // Without the table the row is stored alone.
        DayFailures f;
        f.add(0, "noanswer", QStringLiteral("время ожидания истекло"));
        replaceDayRow(cmd, site, QDate(2026, 12, 2), kFigures, f);
    }
    Connection c;
    c.open(old, databaseKey());
    EXPECT_EQ(c.schemaVersion(), kSchemaVersion);
    Query q(c);
    const std::vector<Site> sites = allSites(q);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(figuresFor(q, sites[0].id, QDate(2026, 12, 1)), std::optional<QStringList>(kFigures));
    EXPECT_FALSE(dayFailures(q, sites[0].id, QDate(2026, 12, 2)).recorded) << "a day stored before has none";

    // The previous version's writes on the migrated file: the row replaced, the site deleted.
    Command cmd(c);
    replaceDayRow(cmd, sites[0].id, QDate(2026, 12, 3), kFigures);
    EXPECT_EQ(deleteSitesByUrl(cmd, QStringLiteral("http://OLD-site.ru")), 1);
    EXPECT_TRUE(allSites(q).empty());
}

TEST_F(FigureFailuresTest, FailuresAreStoredWithTheRowReplacedWithItAndDeletedWithTheSite)
{
    Command cmd(m_db);
    Query q(m_db);
    const qint64 a = addSite(cmd, QStringLiteral("http://a-site.ru"));
    const qint64 b = addSite(cmd, QStringLiteral("http://b-site.ru"));
    const QDate day(2026, 12, 15);

    DayFailures f;
    f.recorded = true;
    f.add(0, "limited", QStringLiteral("переадресация на страницу с капчей (yandex.ru)"));
    f.add(3, "noanswer", QStringLiteral("tab\there\nand a line"));
    replaceDayRow(cmd, a, day, kFigures, f);
    DayFailures none;
    none.recorded = true;
    replaceDayRow(cmd, b, day, kFigures, none);

    const DayFailures read = dayFailures(q, a, day);
    EXPECT_TRUE(read.recorded);
    EXPECT_TRUE(read.figureFailed(0));
    EXPECT_FALSE(read.figureFailed(1));
    EXPECT_TRUE(read.figureFailed(3));
    EXPECT_EQ(read.code(0), QByteArray("limited"));
    EXPECT_EQ(read.detail(0), QStringLiteral("переадресация на страницу с капчей (yandex.ru)"));
    EXPECT_EQ(read.detail(3), QStringLiteral("tab here and a line"));
    EXPECT_TRUE(read.code(1).isEmpty());

    const QHash<qint64, DayFailures> all = failuresOfDay(m_db, day);
    EXPECT_EQ(all.size(), 2);
    EXPECT_TRUE(all.value(b).recorded);
    EXPECT_EQ(all.value(b).failed, 0) << "a day read whole is kept too: its 0s are figures";

    // A second run of the day replaces the failures with the row.
    DayFailures later;
    later.add(5, "nofigure", QString());
    replaceDayRow(cmd, a, day, kFigures, later);
    const DayFailures replaced = dayFailures(q, a, day);
    EXPECT_FALSE(replaced.figureFailed(0));
    EXPECT_TRUE(replaced.figureFailed(5));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM figure_failures;")), 2);

    // Stored without failures (the way the previous version stores), the day has none.
    replaceDayRow(cmd, b, day, kFigures);
    EXPECT_FALSE(dayFailures(q, b, day).recorded);

    deleteSitesByUrl(cmd, QStringLiteral("http://a-site.ru"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM figure_failures;")), 0);
}

TEST_F(FigureFailuresTest, TheEarlierReadFigureSkipsDaysWhenItFailed)
{
    Command cmd(m_db);
    const qint64 site = addSite(cmd, QStringLiteral("http://a-site.ru"));
    // Day 1 stored before failures were kept; day 2 read; day 3 тИЦ failed; day 4 is asked about.
    replaceDayRow(cmd, site, QDate(2026, 12, 1), {"100", "3", "1", "1", "1", "1"});
    DayFailures read;
    read.recorded = true;
    replaceDayRow(cmd, site, QDate(2026, 12, 2), {"120", "0", "2", "2", "2", "2"}, read);
    DayFailures ticFailed;
    ticFailed.add(0, "noanswer", QString());
    replaceDayRow(cmd, site, QDate(2026, 12, 3), {"0", "5", "3", "3", "3", "3"}, ticFailed);

    const std::array<EarlierFigure, 6> e = earlierReadFigures(m_db, site, QDate(2026, 12, 4), 0b000011);
    EXPECT_TRUE(e[0].found);
    EXPECT_EQ(e[0].day, QDate(2026, 12, 2));
    EXPECT_EQ(e[0].text, QStringLiteral("120"));
    EXPECT_EQ(e[0].obtained, Obtained::Read);
    EXPECT_EQ(e[1].day, QDate(2026, 12, 3));
    EXPECT_FALSE(e[2].found) << "only the figures asked for";

    const std::array<EarlierFigure, 6> first = earlierReadFigures(m_db, site, QDate(2026, 12, 2), 1);
    EXPECT_EQ(first[0].day, QDate(2026, 12, 1));
    EXPECT_EQ(first[0].obtained, Obtained::Unknown);
}

TEST_F(FigureFailuresTest, TheFiguresReadOnADayAreThoseNotFailedOfADayStoredWithItsFailures)
{
    Command cmd(m_db);
    const qint64 site = addSite(cmd, QStringLiteral("http://a-site.ru"));
    const qint64 old = addSite(cmd, QStringLiteral("http://b-site.ru"));
    const QDate day(2026, 12, 15);
    DayFailures f;
    f.add(1, "noanswer", QString());
    f.add(4, "limited", QString());
    replaceDayRow(cmd, site, day, {"120", "0", "", "3000", "?", "5.1"}, f);
    replaceDayRow(cmd, old, day, kFigures); // as the previous version stores: nothing says what was read

    using Read = std::array<std::optional<QString>, 6>;
    EXPECT_EQ(figuresReadOn(m_db, site, day),
              (Read{QStringLiteral("120"), std::nullopt, QString(), QStringLiteral("3000"), std::nullopt,
                    QStringLiteral("5.1")}));
    EXPECT_EQ(figuresReadOn(m_db, old, day), Read{});
    EXPECT_EQ(figuresReadOn(m_db, site, day.addDays(-1)), Read{}) << "no row that day";
}

} // namespace

TEST(ComparableValue, AFailureIsNoFigureAndARead0IsOne)
{
    struct Case {
        Figure figure;
        const char *text;
        Obtained obtained;
        std::optional<double> value;
    };
    const Case cases[] = {
        {Figure::Tic, "0", Obtained::Unknown, std::nullopt}, // as before: 0 meant not read
        {Figure::Tic, "0", Obtained::Read, 0.0},
        {Figure::PageRank, "0", Obtained::Read, 0.0},
        {Figure::Tic, "120", Obtained::Failed, std::nullopt},
        {Figure::YandexPages, "?", Obtained::Read, std::nullopt},
        {Figure::GooglePages, "1 230", Obtained::Read, 1230.0},
        {Figure::Alexa, "12345", Obtained::Unknown, 12345.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(comparableValue(c.figure, QString::fromUtf8(c.text), c.obtained), c.value)
            << int(c.figure) << " " << c.text << " " << int(c.obtained);
    EXPECT_EQ(valueChange(Figure::Tic, 120.0, 0.0), (Change{Direction::Down, false}));
    EXPECT_EQ(valueChange(Figure::Tic, 120.0, std::nullopt), Change{});
}
