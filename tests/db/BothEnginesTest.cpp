// The statements of the window, the run and korvalis-cli, each case run on the data file
// and on a database server: the same calls must give the same answers on both.
#include "BothEngines.h"

#include "db/FigureFailures.h"
#include "db/History.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"

#include <QDate>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

// One fixed day for every case; the history case's expected strings follow from it, kDay plus one
// being 2015-03-19.
const QDate kDay(2015, 3, 18);
// Six figure texts of a day row in the order replaceDayRow takes them; the spaces and the decimal
// point show they are stored as text, unchanged.
const QStringList kSix = {"10", "2", "1 234", "5 678", "123456", "4.5"};

// Holds one Query and one Command on the fixture's connection for every case; each TEST_P runs
// once per engine through the instantiation at the end.
class EngineStatements : public BothEnginesTest {
protected:
    void SetUp() override
    {
        BothEnginesTest::SetUp();
        // Built only after the base SetUp has opened m_db, since both bind to it.
        m_q = std::make_unique<Query>(m_db);
        m_cmd = std::make_unique<Command>(m_db);
    }
    void TearDown() override
    {
        // Released before the base TearDown closes m_db, so no statement outlives its connection.
        m_q.reset();
        m_cmd.reset();
        BothEnginesTest::TearDown();
    }
    // Reads through the streaming DayFigures reader: nullopt when read reports no row, else the
    // texts copied out, so it compares directly with figuresFor.
    std::optional<QStringList> readDay(qint64 site, const QDate &day)
    {
        DayFigures reader(m_db, day);
        QStringList texts;
        if (!reader.read(site, [&texts](const DayFigures::Texts &f) {
                // The views are only valid inside the callback, so each is converted to a QString
                // at once.
                for (const QByteArrayView &t : f)
                    texts << QString::fromUtf8(t);
            }))
            return std::nullopt;
        return texts;
    }
    std::unique_ptr<Query> m_q;
    std::unique_ptr<Command> m_cmd;
};

TEST_P(EngineStatements, SitesAddedListedAndFoundIgnoringCase)
{
    // The third URL looks like a statement, to show URLs are bound rather than spliced; the fourth
    // differs from the first only in case and is still stored as a new site.
    const QStringList urls = {"http://b.ru", "http://ПРИМЕР.рф/Путь", "'; DROP TABLE web; --http://x",
                              "HTTP://B.RU"};
    std::vector<qint64> ids;
    for (const QString &u : urls)
        ids.push_back(addSite(*m_cmd, u));
    // Ids start at 1 and follow the order of insertion.
    EXPECT_EQ(ids, (std::vector<qint64>{1, 2, 3, 4}));
    const std::vector<Site> sites = allSites(*m_q);
    ASSERT_EQ(sites.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sites[size_t(i)].url, urls[i]);

    struct Case {
        const char *what;
        QString asked;
        QString listed; // empty: none
        qint64 id;
    };
    const std::vector<Case> cases = {
        {"Latin, other case", "http://B.ru", "http://b.ru", 1},
        {"Cyrillic, other case", "http://пример.РФ/пУТЬ", "http://ПРИМЕР.рф/Путь", 2},
        {"quotes bound, not spliced", "'; drop table web; --HTTP://X", "'; DROP TABLE web; --http://x", 3},
        {"none", "http://c.ru", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // listedUrlLike returns the spelling as stored, not as asked, while siteIdForUrl throws
        // DbError when nothing matches.
        EXPECT_EQ(listedUrlLike(*m_q, c.asked), c.listed);
        if (c.id)
            EXPECT_EQ(siteIdForUrl(*m_q, c.asked), c.id);
        else
            EXPECT_THROW(siteIdForUrl(*m_q, c.asked), DbError);
    }
    // The lookup matches ignoring case too; with two spellings of b.ru stored, the first id is the
    // one expected.
    SiteIdLookup lookup(*m_q);
    EXPECT_EQ(lookup.idFor(QStringLiteral("http://B.RU")), 1);
    EXPECT_EQ(lookup.idFor(QStringLiteral("http://пример.рф/путь")), 2);

    // Both spellings of b.ru go, with their rows.
    replaceDayRow(*m_cmd, 4, kDay, kSix);
    // Sites 1 and 4 both match ignoring case, so 2 are deleted; the row of site 4 goes with them,
    // leaving list empty.
    EXPECT_EQ(deleteSitesByUrl(*m_cmd, QStringLiteral("http://b.RU")), 2);
    EXPECT_EQ(allSites(*m_q).size(), 2u);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM list;")), 0);
    // An id is never given twice.
    EXPECT_EQ(addSite(*m_cmd, QStringLiteral("http://d.ru")), 5);
    deleteAllSites(*m_cmd);
    EXPECT_TRUE(allSites(*m_q).empty());
}

TEST_P(EngineStatements, LengthLimitsRefuseWithTheColumnsName)
{
    // 7 + 248 = 255 characters are accepted and 249 make 256; each letter takes two bytes in
    // UTF-8, so the limit counts characters, not bytes.
    const QString head = QStringLiteral("http://");
    addSite(*m_cmd, head + QString(248, QChar(0x0434)));
    try {
        addSite(*m_cmd, head + QString(249, QChar(0x0434)));
        ADD_FAILURE() << "a URL of 256 characters was stored";
    } catch (const DbError &e) {
        // The refusal names the check on the column, on both engines.
        EXPECT_TRUE(e.message().contains(QLatin1String("url_max_255"))) << e.message().toStdString();
    }
    // The refused insert leaves only the first site.
    EXPECT_EQ(allSites(*m_q).size(), 1u);
}

TEST_P(EngineStatements, DayRowsReadTheSameWayEveryReaderReadsThem)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    const qint64 c = addSite(*m_cmd, QStringLiteral("http://c.ru"));
    // Site a gets rows three days before and on kDay (written twice), b one the day before with
    // empty figures, c only a day after.
    replaceDayRow(*m_cmd, a, kDay.addDays(-3), {"1", "1", "1", "1", "1", "1"});
    replaceDayRow(*m_cmd, a, kDay, kSix);
    replaceDayRow(*m_cmd, a, kDay, kSix); // replaced, not doubled
    replaceDayRow(*m_cmd, b, kDay.addDays(-1), {"7", "", "", "", "", "Ж"});
    replaceDayRow(*m_cmd, c, kDay.addDays(1), kSix);
    // Two rows for a, so the second write on kDay replaced the first.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM list WHERE web=%1;").arg(a)), 2);

    struct Case {
        const char *what;
        qint64 site;
        QDate day;
        std::optional<QStringList> figures;
        QDate previous; // invalid: none
    };
    const std::vector<Case> cases = {
        {"a row and an earlier one", a, kDay, kSix, kDay.addDays(-3)},
        {"no row that day, one before", b, kDay, std::nullopt, kDay.addDays(-1)},
        {"a row with empty figures", b, kDay.addDays(-1), QStringList{"7", "", "", "", "", "Ж"}, QDate()},
        {"no row at all up to the day", c, kDay, std::nullopt, QDate()},
    };
    // Built once for kDay and reused for each site below.
    DayFiguresWithPrevious marks(m_db, kDay);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The one-row query, the streaming reader and the reader with previous day must all agree.
        EXPECT_EQ(figuresFor(*m_q, k.site, k.day), k.figures);
        EXPECT_EQ(readDay(k.site, k.day), k.figures);
        const DayWithPrevious both = figuresWithPrevious(*m_q, k.site, k.day);
        EXPECT_EQ(both.figures, k.figures);
        // The previous day is checked only where a row exists.
        if (k.figures) {
            EXPECT_EQ(both.previous ? both.previous->day : QDate(), k.previous);
        }
        if (k.day == kDay) {
            std::optional<QStringList> got;
            QByteArray previousDay;
            // The callback gets a null figures pointer when the site has no row that day, and the
            // text of the previous day; the third argument is not used here.
            ASSERT_TRUE(marks.read(k.site, [&](const DayFigures::Texts *f, QByteArrayView day, const DayFigures::Texts *) {
                if (f) {
                    got.emplace();
                    for (const QByteArrayView &t : *f)
                        *got << QString::fromUtf8(t);
                }
                previousDay = day.toByteArray();
            }));
            EXPECT_EQ(got, k.figures);
            if (k.figures) {
                // Only site a reaches this check, expecting the day three before kDay as text.
                EXPECT_EQ(QString::fromUtf8(previousDay), dayToText(k.previous));
            }
        }
    }

    // The site's history, its span and the days stored.
    const std::vector<DayRow> history = siteHistory(*m_q, a);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].day, kDay.addDays(-3));
    EXPECT_EQ(history[1].figures, kSix);
    // Limiting the history to kDay..kDay leaves only that day's row.
    EXPECT_EQ(siteHistory(*m_q, a, kDay, kDay).size(), 1u);
    const DaySpan span = siteDays(*m_q, a);
    EXPECT_EQ(span.first, kDay.addDays(-3));
    EXPECT_EQ(span.last, kDay);
    // Every day any site has a row in the range, once each and in order.
    EXPECT_EQ(storedDays(*m_q, kDay.addDays(-10), kDay.addDays(10)),
              (std::vector<QDate>{kDay.addDays(-3), kDay.addDays(-1), kDay, kDay.addDays(1)}));
    // With site b given, only its one day in kDay-2..kDay.
    EXPECT_EQ(storedDays(*m_q, kDay.addDays(-2), kDay, b), (std::vector<QDate>{kDay.addDays(-1)}));
    EXPECT_EQ(earliestDay(*m_q), kDay.addDays(-3));
    EXPECT_EQ(latestDay(*m_q), kDay.addDays(1));
}

TEST_P(EngineStatements, FigureTooLongIsCutAndAFailedWriteLeavesNothing)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    QStringList six = kSix;
    // Sixty characters are given; the stored figure holds the first fifty.
    six[0] = QString(60, QChar(0x0416));
    replaceDayRow(*m_cmd, a, kDay, six);
    EXPECT_EQ(figuresFor(*m_q, a, kDay)->at(0), QString(50, QChar(0x0416)));

    // A day row for a site that is gone: refused, and the transaction leaves no half.
    EXPECT_THROW(replaceDayRow(*m_cmd, 999, kDay, kSix), DbError);
    // The failed write leaves no transaction open behind it.
    EXPECT_FALSE(m_db.transactionOpen());
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM list;")), 1);

    // A write the caller's transaction rolls back is gone on either engine.
    try {
        // inTransaction rolls back when the body throws and passes the error on, caught here.
        inTransaction(m_db, [&] {
            replaceDayRow(*m_cmd, a, kDay.addDays(1), kSix);
            throw DbError(QStringLiteral("stop"));
        });
    } catch (const DbError &) {
    }
    EXPECT_EQ(figuresFor(*m_q, a, kDay.addDays(1)), std::nullopt);
}

// A second connection writes after this one has read inside a ReadTransaction: the reads up to
// end() keep seeing the state of the first.
TEST_P(EngineStatements, ReadTransactionSeesOneState)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    replaceDayRow(*m_cmd, a, kDay, kSix);
    Connection other;
    // A second connection to the same file or database.
    if (onServer())
        other.openServer(m_uri);
    else
        other.open(m_file, databaseKey());
    ReadTransaction read(m_db);
    EXPECT_EQ(figuresFor(*m_q, a, kDay), kSix);
    Command write(other);
    replaceDayRow(write, a, kDay, {"1", "1", "1", "1", "1", "1"});
    // Still the old figures after the other connection's write.
    EXPECT_EQ(figuresFor(*m_q, a, kDay), kSix);
    read.end();
    // Once the transaction ends, the write is seen.
    EXPECT_EQ(figuresFor(*m_q, a, kDay), (QStringList{"1", "1", "1", "1", "1", "1"}));
}

TEST_P(EngineStatements, FailuresAndOptionalFiguresStoredAndReadWithTheirDay)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    DayFailures failures;
    failures.recorded = true;
    // Figure 2 failed with a code and a detail holding a tab.
    failures.add(2, "limit", QStringLiteral("лимит\tзапросов"));
    OptionalDay optional;
    optional.insert(QStringLiteral("tranco"), OptionalValue{QStringLiteral("1234"), {}, {}});
    optional.insert(QStringLiteral("opr"), OptionalValue{{}, "key", QStringLiteral("ключ не принят")});
    // The day before: failures recorded with none failed, so all its figures count as read.
    replaceDayRow(*m_cmd, a, kDay.addDays(-1), kSix, DayFailures{true, 0, {}, {}}, optional);
    replaceDayRow(*m_cmd, a, kDay, {"1", "2", "", "4", "5", "6"}, failures, optional);
    // Written again: replaced, not doubled (the server writes the optional rows in place).
    optional[QStringLiteral("tranco")].text = QStringLiteral("99");
    replaceDayRow(*m_cmd, a, kDay, {"1", "2", "", "4", "5", "6"}, failures, optional);
    replaceDayRow(*m_cmd, b, kDay, kSix);

    const QHash<qint64, DayFailures> ofDay = failuresOfDay(m_db, kDay);
    ASSERT_TRUE(ofDay.contains(a));
    EXPECT_FALSE(ofDay.contains(b));
    // failed is a bit mask: figure 2 gives 1 << 2 = 4.
    EXPECT_EQ(ofDay[a].failed, 1 << 2);
    EXPECT_EQ(ofDay[a].code(2), QByteArray("limit"));
    // The tab of the detail comes back as a space.
    EXPECT_EQ(ofDay[a].detail(2), QStringLiteral("лимит запросов"));
    EXPECT_EQ(failedFiguresOfDay(m_db, kDay).value(a), 1 << 2);
    // Both days count, since the day before has its failures recorded, even with none failed.
    EXPECT_EQ(siteFailures(*m_q, a).size(), 2);
    EXPECT_EQ(siteFailures(*m_q, a, kDay, kDay).size(), 1);
    // The failed figure falls back on the day before, where it was read.
    const auto earlier = earlierReadFigures(m_db, a, kDay, 1 << 2);
    EXPECT_TRUE(earlier[2].found);
    EXPECT_EQ(earlier[2].text, kSix[2]);
    EXPECT_EQ(earlier[2].day, kDay.addDays(-1));
    // The failed figure reads as empty, a read one as its text.
    const auto read = figuresReadOn(m_db, a, kDay);
    EXPECT_FALSE(read[2].has_value());
    EXPECT_EQ(read[0], std::optional<QString>(QStringLiteral("1")));

    // Only site a has optional figures on kDay.
    const QHash<qint64, OptionalDay> opt = optionalFiguresOfDay(m_db, kDay);
    ASSERT_EQ(opt.size(), 1);
    EXPECT_EQ(opt[a].value(QStringLiteral("tranco")).text, QStringLiteral("99"));
    EXPECT_EQ(opt[a].value(QStringLiteral("opr")).code, QByteArray("key"));
    EXPECT_EQ(siteOptionalFigures(*m_q, a).size(), 2);
    // From kDay with no end date, only kDay's row.
    EXPECT_EQ(siteOptionalFigures(*m_q, a, kDay, QDate()).size(), 1);
    // opr has a code but no text on any day, so only tranco has values.
    EXPECT_EQ(optionalKeysWithValues(m_db, kDay.addDays(-5), kDay, {QStringLiteral("opr"), QStringLiteral("tranco")}),
              QStringList{QStringLiteral("tranco")});
    OptionalDayReader reader(m_db);
    EXPECT_EQ(reader.read(kDay), opt);
    // Cells follow the order of the keys given; b has no optional figures, so texts returns false.
    DayOptionalTexts texts(m_db, kDay, {QStringLiteral("tranco"), QStringLiteral("opr")});
    std::vector<QByteArrayView> cells;
    ASSERT_TRUE(texts.texts(a, cells));
    EXPECT_EQ(cells.at(0), QByteArrayView("99"));
    EXPECT_FALSE(texts.texts(b, cells));

    // The day's row replaced without them takes its failures and optional figures along.
    replaceDayRow(*m_cmd, a, kDay, kSix);
    // Both come back empty for the whole day.
    EXPECT_TRUE(failuresOfDay(m_db, kDay).isEmpty());
    EXPECT_TRUE(optionalFiguresOfDay(m_db, kDay).isEmpty());
}

// When a failed figure is asked again: kept beside its reason, replaced with the row, and
// found by the time it is due, the same on both engines (the server took the same step).
TEST_P(EngineStatements, RetryStateKeptWithTheDayAndFoundWhenDue)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    DayFailures fa;
    // Figure 0 gets a retry of {2, 1'800'000'000}; figure 3 fails with no retry, so it is never
    // due.
    fa.add(0, "noanswer", QStringLiteral("время ожидания истекло"));
    fa.setRetry(0, {2, 1'800'000'000});
    fa.add(3, "nofigure", QStringLiteral("в ответе нет метки показателя"));
    replaceDayRow(*m_cmd, a, kDay, kSix, fa);
    DayFailures fb;
    fb.add(5, "limited", QStringLiteral("HTTP 429"));
    fb.setRetry(5, {1, 1'700'000'000});
    replaceDayRow(*m_cmd, b, kDay, kSix, fb);

    EXPECT_EQ(dayFailures(*m_q, a, kDay).retry(0), (DayFailures::Retry{2, 1'800'000'000}));
    EXPECT_FALSE(dayFailures(*m_q, a, kDay).retry(3));
    EXPECT_EQ(failuresOfDay(m_db, kDay).value(b).retry(5), (DayFailures::Retry{1, 1'700'000'000}));
    // Without a time both are due: a's mask is 1 (figure 0 only), b's 1 << 5.
    EXPECT_EQ(retryableFigures(m_db, kDay), (QHash<qint64, int>{{a, 1}, {b, 1 << 5}}));
    // With a time of 1'700'000'000 only b's second value is at or below it, so a is left out; one
    // second less leaves none.
    EXPECT_EQ(retryableFigures(m_db, kDay, 1'700'000'000), (QHash<qint64, int>{{b, 1 << 5}}));
    EXPECT_TRUE(retryableFigures(m_db, kDay, 1'699'999'999).isEmpty());
    EXPECT_TRUE(retryableFigures(m_db, kDay.addDays(1)).isEmpty());
    // Replacing b's row with no failures drops its retry with the rest.
    replaceDayRow(*m_cmd, b, kDay, kSix, DayFailures{true, 0, {}, {}});
    EXPECT_EQ(retryableFigures(m_db, kDay), (QHash<qint64, int>{{a, 1}}));
}

TEST_P(EngineStatements, HistoryOfARangeReadByRowAndBySite)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    // Site a gets days 0 to 4, b only the even days 0, 2 and 4.
    for (int d = 0; d < 5; ++d) {
        replaceDayRow(*m_cmd, a, kDay.addDays(d), {QString::number(d), "", "", "", "", ""});
        if (d % 2 == 0)
            replaceDayRow(*m_cmd, b, kDay.addDays(d), {QString::number(10 + d), "", "", "", "", ""});
    }
    // Days 1 to 3 hold a's three rows and b's day 2: four rows.
    const HistoryPlan plan = planHistory(m_db, kDay.addDays(1), kDay.addDays(3));
    EXPECT_EQ(plan.sites.size(), 2u);
    EXPECT_EQ(plan.days, (std::vector<QDate>{kDay.addDays(1), kDay.addDays(2), kDay.addDays(3)}));
    EXPECT_EQ(countRows(m_db, plan), 4);
    EXPECT_TRUE(siteHasRows(m_db, plan, b));
    QStringList seen;
    qint64 after = 0;
    // Rows come three at a time; each call returns where to go on, and 0 when none are left. Their
    // order is not checked, so they are sorted below.
    do {
        after = readStoredRows(m_db, plan, after, 3, [&seen](const HistoryRowView &row) {
            seen << QString::fromUtf8(row.day) + u'=' + QString::fromUtf8(row.figures[0]);
        });
    } while (after != 0);
    seen.sort();
    // Day 1 of a gives "2015-03-19=1"; day 2 holds both a's 2 and b's 12.
    EXPECT_EQ(seen, (QStringList{"2015-03-19=1", "2015-03-20=12", "2015-03-20=2", "2015-03-21=3"}));
    QStringList ofB;
    // Only b's day 2 lies in the plan's range, so one figure.
    readSiteHistory(m_db, plan, b, [&ofB](const HistoryRowView &row) { ofB << QString::fromUtf8(row.figures[0]); });
    EXPECT_EQ(ofB, QStringList{"12"});
}

// The readers that keep rows between fills (a day's rows, the sites) read again when the
// connection's changes or the data version moved: reads must move neither, or every site of a
// fill reads its whole day again.
TEST_P(EngineStatements, ReadsChangeNothingAndWritesCountTheirRows)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    addSite(*m_cmd, QStringLiteral("http://b.ru"));
    replaceDayRow(*m_cmd, a, kDay, kSix);
    // Both counters are taken after the writes, so the reads below must leave them as they are.
    const qint64 changes = m_db.changesMade();
    const qint64 version = m_db.dataVersion();
    EXPECT_EQ(allSites(*m_q).size(), 2u);
    EXPECT_EQ(figuresFor(*m_q, a, kDay), kSix);
    {
        DayFigures day(m_db, kDay);
        int read = 0;
        // One row read through the streaming reader.
        day.read(a, [&](const DayFigures::Texts &) { ++read; });
        EXPECT_EQ(read, 1);
    }
    EXPECT_EQ(m_db.changesMade(), changes);
    EXPECT_EQ(m_db.dataVersion(), version);
    // One site matches ignoring case, and the delete moves the change count.
    EXPECT_EQ(deleteSitesByUrl(*m_cmd, QStringLiteral("http://B.ru")), 1);
    EXPECT_GT(m_db.changesMade(), changes);
}

// Every case runs once on the data file and once on the server, with names from engineName.
INSTANTIATE_TEST_SUITE_P(Engines, EngineStatements, ::testing::Values(Engine::File, Engine::Server), engineName);

} // namespace
