// When a failed figure is asked again: the schema step that keeps it beside the reason, the
// migration of a file of the step before, and the look-up of what is due.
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

// The six figures every day row here is written with; only the failures and their retry state
// differ between rows.
const QStringList kFigures{"120", "4", "1000", "2000", "?", "?"};
const QDate kDay(2026, 12, 17);

class RetryStateTest : public OpenDataFileTest {};

// A file as the previous version (step 3) left it: three sites, four days, failures and
// optional figures, written with its own statements. Opened now, every row is there as
// before, the retry columns are empty, and nothing is taken to be due.
TEST_F(RetryStateTest, AFileOfTheStepBeforeIsMigratedWithEveryRowKept)
{
    const QString old = path(QStringLiteral("step3.dat"));
    {
        Connection c;
        c.createNew(old, databaseKey());
        createSchema(c);
        // The file is brought to step 3 by hand: the base schema, the SQL of steps 2 and 3, then
        // the version stamped as 3, so that opening it later runs only the steps after 3.
        c.exec(QString::fromUtf8(schemaStepSql(2)));
        c.exec(QString::fromUtf8(schemaStepSql(3)));
        c.exec(QStringLiteral("PRAGMA user_version=3;"));
        QString sql;
        for (int site = 1; site <= 3; ++site) {
            sql += QStringLiteral("INSERT INTO web (url) VALUES ('http://site-%1.ru');").arg(site);
            for (int d = 0; d < 4; ++d) {
                const QString day = kDay.addDays(-d).toString(Qt::ISODate);
                // The tic column holds site * 10 + d, for example '21' for site 2 one day back.
                // The check further down rebuilds it from the site's id, which works because the
                // three sites are the first rows of a new web table and get ids 1 to 3.
                sql += QStringLiteral("INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2)"
                                      " VALUES (%1, '%2', '%3', '4', '1000', '', '?', '?');")
                           .arg(site).arg(day).arg(site * 10 + d);
                // failed is a bit set of figure indexes: 8 is bit 3, the index the reasons text
                // starts with, so figureFailed(3) is expected true below.
                sql += QStringLiteral("INSERT INTO figure_failures (web, dates, failed, reasons)"
                                      " VALUES (%1, '%2', 8, '3\tnoanswer\tвремя ожидания истекло');")
                           .arg(site).arg(day);
                sql += QStringLiteral("INSERT INTO optional_figures (web, dates, figure, value)"
                                      " VALUES (%1, '%2', 'opr', '4.%3');")
                           .arg(site).arg(day).arg(d);
            }
        }
        c.exec(sql);
    }
    Connection c;
    c.open(old, databaseKey());
    // Opening the step-3 file runs the remaining migration steps, leaving it at the current
    // version with the retry state kept.
    EXPECT_EQ(c.schemaVersion(), kSchemaVersion);
    EXPECT_TRUE(keepsRetries(c));
    Query q(c);
    const std::vector<Site> sites = allSites(q);
    ASSERT_EQ(sites.size(), 3u);
    auto count = [&](const char *sql) {
        q.setSql(QString::fromLatin1(sql));
        q.open();
        const qint64 n = q.valueAt(0, 0).toLongLong();
        q.close();
        return n;
    };
    EXPECT_EQ(count("SELECT count(*) FROM list;"), 12);
    EXPECT_EQ(count("SELECT count(*) FROM figure_failures;"), 12);
    EXPECT_EQ(count("SELECT count(*) FROM optional_figures;"), 12);
    // The migration leaves the retry columns at their defaults: no row may come out with a retries
    // text or a next_retry time.
    EXPECT_EQ(count("SELECT count(*) FROM figure_failures WHERE retries<>'' OR next_retry IS NOT NULL;"), 0);
    for (const Site &s : sites) {
        for (int d = 0; d < 4; ++d) {
            const QDate day = kDay.addDays(-d);
            SCOPED_TRACE(s.url.toStdString() + " " + day.toString(Qt::ISODate).toStdString());
            const std::optional<QStringList> row = figuresFor(q, s.id, day);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->at(0), QString::number(s.id * 10 + d));
            const DayFailures f = dayFailures(q, s.id, day);
            EXPECT_TRUE(f.figureFailed(3));
            EXPECT_EQ(f.code(3), QByteArray("noanswer"));
            EXPECT_EQ(f.detail(3), QStringLiteral("время ожидания истекло"));
            EXPECT_FALSE(f.retry(3)) << "a failure kept before the step has no retry of its own";
            EXPECT_EQ(optionalFiguresReadOn(c, s.id, day).value(QStringLiteral("opr")), QStringLiteral("4.%1").arg(d));
        }
    }
    // No failure carries a retry after migration, so even the look-up with no due time finds
    // nothing.
    EXPECT_TRUE(retryableFigures(c, kDay).isEmpty());
    // The migrated file takes the new state at once.
    Command cmd(c);
    DayFailures f;
    f.add(1, "service", QStringLiteral("HTTP 503"));
    // Only figure 1 gets a retry, so the site's entry in the result is the mask 2, with bit 1 set.
    f.setRetry(1, {1, 1'000});
    replaceDayRow(cmd, sites[0].id, kDay, kFigures, f);
    EXPECT_EQ(retryableFigures(c, kDay), (QHash<qint64, int>{{sites[0].id, 2}}));
}

TEST_F(RetryStateTest, TheStateGoesWithItsRowAndOnlyWhatIsDueIsFound)
{
    Command cmd(m_db);
    Query q(m_db);
    const qint64 a = addSite(cmd, QStringLiteral("http://a-site.ru"));
    const qint64 b = addSite(cmd, QStringLiteral("http://b-site.ru"));
    const qint64 c = addSite(cmd, QStringLiteral("http://c-site.ru"));

    DayFailures fa;
    fa.add(0, "noanswer", QStringLiteral("время ожидания истекло"));
    // The second number of a Retry is the time compared against dueBy below. nextRetry reports the
    // smallest of these times: 1000, out of 1000 and 5000.
    fa.setRetry(0, {1, 1'000});
    fa.add(2, "limited", QStringLiteral("HTTP 429"));
    fa.setRetry(2, {3, 5'000});
    fa.add(4, "nofigure", QStringLiteral("в ответе нет метки показателя")); // never asked again
    replaceDayRow(cmd, a, kDay, kFigures, fa);
    DayFailures fb;
    fb.add(5, "keyrejected", QStringLiteral("HTTP 401"));
    replaceDayRow(cmd, b, kDay, kFigures, fb);
    DayFailures fc;
    fc.add(1, "service", QStringLiteral("HTTP 502"));
    fc.setRetry(1, {2, 2'000});
    replaceDayRow(cmd, c, kDay.addDays(-1), kFigures, fc); // yesterday's

    const DayFailures read = dayFailures(q, a, kDay);
    EXPECT_EQ(read.retry(0), (DayFailures::Retry{1, 1'000}));
    EXPECT_EQ(read.retry(2), (DayFailures::Retry{3, 5'000}));
    EXPECT_FALSE(read.retry(4));
    EXPECT_EQ(read.nextRetry(), std::optional<qint64>(1'000));
    EXPECT_EQ(failuresOfDay(m_db, kDay).value(a).retry(2), (DayFailures::Retry{3, 5'000}));
    EXPECT_EQ(siteFailures(q, a).value(kDay).retry(0), (DayFailures::Retry{1, 1'000}));

    struct Case {
        const char *what;
        std::optional<qint64> dueBy;
        QHash<qint64, int> found;
    };
    // Each expected value maps a site id to a bit mask of its due figures: 0b101 is figures 0 and
    // 2 of site a. A time counts when it is not later than dueBy, so 1000 finds figure 0 and 999
    // finds none. Site b's failure has no retry, and site c's row is of the day before, so neither
    // shows here.
    const std::vector<Case> cases = {
        {"every one, whatever its time", std::nullopt, {{a, 0b101}}},
        {"none due yet", 999, {}},
        {"the first due", 1'000, {{a, 0b001}}},
        {"both due", 5'000, {{a, 0b101}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(retryableFigures(m_db, kDay, k.dueBy), k.found);
    }
    // For the day before only c's figure 1 is found: the look-up keys on the day as well as the
    // time.
    EXPECT_EQ(retryableFigures(m_db, kDay.addDays(-1)), (QHash<qint64, int>{{c, 0b010}}));

    // Replaced with the row: a figure read now is no longer asked again.
    DayFailures again;
    again.add(2, "limited", QStringLiteral("HTTP 429"));
    again.setRetry(2, {4, 9'000});
    // Storing the row again replaces its whole failure set. Figure 0 goes, and figure 2's new time
    // of 9000 puts it out of reach of a due time of 8999.
    replaceDayRow(cmd, a, kDay, kFigures, again);
    EXPECT_EQ(retryableFigures(m_db, kDay), (QHash<qint64, int>{{a, 0b100}}));
    EXPECT_EQ(retryableFigures(m_db, kDay, 8'999), (QHash<qint64, int>{}));
    replaceDayRow(cmd, a, kDay, kFigures, DayFailures{true, 0, QString(), QString()});
    EXPECT_TRUE(retryableFigures(m_db, kDay).isEmpty());
    // Deleted with the site.
    EXPECT_EQ(deleteSitesByUrl(cmd, QStringLiteral("http://c-site.ru")), 1);
    // Deleting the site takes its failure rows, and their retry state, with it.
    EXPECT_TRUE(retryableFigures(m_db, kDay.addDays(-1)).isEmpty());
}

} // namespace
