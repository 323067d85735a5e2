// The program's statements: the view of one day, the day range, the URL lookup that
// ignores letter case (Cyrillic too), the day row of a run and the site list edits.
#include "DbTestSupport.h"

#include "db/SiteStatements.h"

#include <QDate>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

const QDate kDay(2015, 3, 18);

class StatementsTest : public OpenDataFileTest {
protected:
    void SetUp() override
    {
        OpenDataFileTest::SetUp();
        m_q = std::make_unique<Query>(m_db);
        m_cmd = std::make_unique<Command>(m_db);
    }

    // The sites added in this order, as the list reads them.
    std::vector<Site> addSites(const QStringList &urls)
    {
        for (const QString &u : urls)
            addSite(*m_cmd, u);
        return allSites(*m_q);
    }
    // The ids the fill takes for the sites, each checked against the run's own lookup.
    std::vector<qint64> runSiteIdsAsLookedUp(const std::vector<Site> &sites)
    {
        const std::vector<qint64> ids = runSiteIds(sites);
        EXPECT_EQ(ids.size(), sites.size());
        for (std::size_t k = 0; k < sites.size() && k < ids.size(); ++k)
            EXPECT_EQ(ids[k], siteIdForUrl(*m_q, sites[k].url)) << sites[k].url.toStdString();
        return ids;
    }

    // A row written directly, for shapes the program itself never writes.
    void insertRaw(qint64 site, const QDate &day, const std::vector<Value> &figures)
    {
        Command c(m_db);
        c.setText(QStringLiteral("INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2)"
                                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);"));
        c.bind(1, Value(site));
        c.bind(2, Value(dayToText(day)));
        for (size_t i = 0; i < figures.size(); ++i)
            c.bind(3 + int(i), figures[i]);
        c.execute();
    }

    qint64 rowsOf(qint64 site)
    {
        return scalar(QStringLiteral("SELECT count(*) FROM list WHERE web=%1;").arg(site));
    }

    std::unique_ptr<Query> m_q;
    std::unique_ptr<Command> m_cmd;
};

const QStringList kSix = {"10", "2", "1 234", "5 678", "123456", "4.5"};

TEST_F(StatementsTest, AllSitesInTheTablesOrderWithUrlsAsTyped)
{
    const QStringList urls = {"http://b.ru", "  http://a.ru/путь?q='1'", "'; DROP TABLE web; --http://x",
                              "http://b.ru"};
    for (const QString &url : urls)
        addSite(*m_cmd, url);
    const std::vector<Site> sites = allSites(*m_q);
    ASSERT_EQ(sites.size(), size_t(urls.size()));
    for (int i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(sites[size_t(i)].id, i + 1);
        EXPECT_EQ(sites[size_t(i)].url, urls[i]);
    }
    // Read straight into the result: the query keeps no copy of the list.
    EXPECT_FALSE(m_q->isOpen());
    EXPECT_EQ(m_q->recordCount(), 0);

    // URLs the program never writes, as a shell could: none, a number.
    m_db.exec(QStringLiteral("INSERT INTO web (url) VALUES (NULL); INSERT INTO web (url) VALUES (123);"));
    const std::vector<Site> more = allSites(*m_q);
    ASSERT_EQ(more.size(), size_t(urls.size()) + 2);
    EXPECT_EQ(more[size_t(urls.size())].url, QString());
    EXPECT_EQ(more[size_t(urls.size()) + 1].url, QStringLiteral("123"));
}

TEST_F(StatementsTest, UrlOfAtMost255Characters)
{
    struct Case {
        QString url;
        bool stored;
    };
    const QString head = QStringLiteral("http://");
    const std::vector<Case> cases = {
        {head + QString(248, u'a'), true},
        {head + QString(249, u'a'), false},
        {head + QString(248, QChar(0x0434)), true}, // Cyrillic: counted in characters
        {head + QString(249, QChar(0x0434)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.size());
        deleteAllSites(*m_cmd);
        if (c.stored) {
            addSite(*m_cmd, c.url);
            const std::vector<Site> sites = allSites(*m_q);
            ASSERT_EQ(sites.size(), 1u);
            EXPECT_EQ(sites[0].url, c.url);
        } else {
            EXPECT_THROW(addSite(*m_cmd, c.url), DbError);
            EXPECT_TRUE(allSites(*m_q).empty());
        }
    }
}

TEST_F(StatementsTest, FiguresOfOneSiteForOneDay)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    const qint64 c = addSite(*m_cmd, QStringLiteral("http://c.ru"));
    const qint64 d = addSite(*m_cmd, QStringLiteral("http://d.ru"));
    replaceDayRow(*m_cmd, a, kDay, kSix);
    replaceDayRow(*m_cmd, a, kDay.addDays(1), {"9", "9", "9", "9", "9", "9"});
    insertRaw(b, kDay, {Value("1"), Value("2"), Value("3"), Value("4"), Value(), Value()});
    insertRaw(c, kDay, {Value(), Value("2"), Value(), Value("4"), Value(""), Value("6")});
    // Two rows of one site and day: the first one written is shown.
    insertRaw(d, kDay, {Value("first"), Value("1"), Value("1"), Value("1"), Value("1"), Value("1")});
    insertRaw(d, kDay, {Value("second"), Value("2"), Value("2"), Value("2"), Value("2"), Value("2")});
    // Values the program never writes, as a shell could: numbers (stored as text by the
    // columns' type), bytes that are no UTF-8, a text behind a byte-order mark.
    const qint64 e = addSite(*m_cmd, QStringLiteral("http://e.ru"));
    insertRaw(e, kDay, {Value(qint64(-42)), Value(4.5), Value(0.1), Value(QByteArray("\xd0\x96\xff")),
                        Value(QStringLiteral("тИЦ")), Value(1e21)});
    m_db.exec(QStringLiteral("UPDATE list SET val1=CAST(X'EFBBBF35' AS TEXT) WHERE web=%1;").arg(e));

    struct Case {
        const char *what;
        qint64 site;
        QDate day;
        std::optional<QStringList> expected;
    };
    const std::vector<Case> cases = {
        {"a full row", a, kDay, kSix},
        {"the same site on another day", a, kDay.addDays(1), QStringList{"9", "9", "9", "9", "9", "9"}},
        {"a day without a row", a, kDay.addDays(-1), std::nullopt},
        {"Null Alexa and XTool", b, kDay, QStringList{"1", "2", "3", "4", "", ""}},
        {"Null page counts", c, kDay, QStringList{"", "2", "", "4", "", "6"}},
        {"two rows for the day", d, kDay, QStringList{"first", "1", "1", "1", "1", "1"}},
        {"a site that is not listed", 999, kDay, std::nullopt},
        {"numbers, bytes and a byte-order mark", e, kDay,
         QStringList{"-42", "4.5", "0.1", QString::fromUtf8("\xd0\x96\xff"), QStringLiteral("5"), "1.0e+21"}},
    };
    // The fill's reading of a day gives the same, decoded as the item decodes it.
    auto readDay = [this](qint64 site, const QDate &day) -> std::optional<QStringList> {
        DayFigures reader(m_db, day);
        QStringList texts;
        if (!reader.read(site, [&texts](const DayFigures::Texts &f) {
                for (const QByteArrayView &t : f)
                    texts << QString::fromUtf8(t);
            }))
            return std::nullopt;
        return texts;
    };
    // Twice over, in mixed order: the one prepared statement must not mix up results.
    for (int round = 0; round < 2; ++round) {
        for (const Case &k : cases) {
            SCOPED_TRACE(k.what);
            EXPECT_EQ(figuresFor(*m_q, k.site, k.day), k.expected);
            EXPECT_EQ(readDay(k.site, k.day), k.expected);
        }
    }
    // One reader for many sites, as the fill uses it.
    DayFigures day(m_db, kDay);
    for (const Case &k : cases) {
        if (k.day != kDay)
            continue;
        SCOPED_TRACE(k.what);
        std::optional<QStringList> got;
        const bool found = day.read(k.site, [&got](const DayFigures::Texts &f) {
            got.emplace();
            for (const QByteArrayView &t : f)
                *got << QString::fromUtf8(t);
        });
        EXPECT_EQ(found, got.has_value());
        EXPECT_EQ(got, k.expected);
    }
}

TEST_F(StatementsTest, EarliestAndLatestDayOfAnySite)
{
    EXPECT_FALSE(earliestDay(*m_q).isValid());
    EXPECT_FALSE(latestDay(*m_q).isValid());
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    // Written out of order; the text order of ISO days is their calendar order.
    replaceDayRow(*m_cmd, a, QDate(2015, 3, 18), kSix);
    replaceDayRow(*m_cmd, b, QDate(2016, 1, 2), kSix);
    replaceDayRow(*m_cmd, a, QDate(2014, 12, 31), kSix);
    replaceDayRow(*m_cmd, b, QDate(2015, 10, 1), kSix);
    EXPECT_EQ(earliestDay(*m_q), QDate(2014, 12, 31));
    EXPECT_EQ(latestDay(*m_q), QDate(2016, 1, 2)) << "the latest of any site, though a has no row then";

    deleteSitesByUrl(*m_cmd, QStringLiteral("http://a.ru"));
    EXPECT_EQ(earliestDay(*m_q), QDate(2015, 10, 1));
    deleteAllSites(*m_cmd);
    EXPECT_FALSE(earliestDay(*m_q).isValid());
}

TEST_F(StatementsTest, UrlEqualityIgnoresLetterCaseCyrillicIncluded)
{
    struct Case {
        QString stored;
        QString asked;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"http://Example.COM/Path", "http://example.com/path", true},
        {"http://Пример.рф", "http://пРИМЕР.РФ", true},
        {"http://ёлка.рф/Ё", "HTTP://ЁЛКА.РФ/ё", true},
        {"http://Ελλάδα.gr", "http://ΕΛΛΆΔΑ.GR", true},
        {"http://example.com", "http://example.com/", false},
        {"http://пример.рф", "http://пример.рф ", false},
        {"http://пример.рф", "http://примep.рф", false}, // Latin p and e in the asked one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString() + " / " + c.asked.toStdString());
        deleteAllSites(*m_cmd);
        addSite(*m_cmd, QStringLiteral("http://other.ru"));
        const qint64 id = addSite(*m_cmd, c.stored);
        if (c.equal) {
            EXPECT_EQ(siteIdForUrl(*m_q, c.asked), id);
            EXPECT_EQ(deleteSitesByUrl(*m_cmd, c.asked), 1);
        } else {
            EXPECT_THROW(siteIdForUrl(*m_q, c.asked), DbError);
            EXPECT_EQ(deleteSitesByUrl(*m_cmd, c.asked), 0);
        }
        EXPECT_EQ(allSites(*m_q).size(), c.equal ? 1u : 2u);
    }
}

TEST_F(StatementsTest, LookupOfAnUnlistedSiteSaysSo)
{
    addSite(*m_cmd, QStringLiteral("http://a.ru"));
    try {
        siteIdForUrl(*m_q, QStringLiteral("http://gone.ru"));
        ADD_FAILURE();
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("http://gone.ru")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("больше не числится")));
    }
    // The same URL listed twice: the first site's id.
    const qint64 first = addSite(*m_cmd, QStringLiteral("http://twice.ru"));
    addSite(*m_cmd, QStringLiteral("http://TWICE.ru"));
    EXPECT_EQ(siteIdForUrl(*m_q, QStringLiteral("http://twice.ru")), first);
}

// Letters outside ASCII that fold to ASCII ones (the Kelvin sign to k, the long s to s):
// the same URL to the run as the one spelled in ASCII, whichever comes first.
TEST_F(StatementsTest, AUrlThatFoldsToAnAsciiOneIsTheSameSite)
{
    const QStringList urls{QStringLiteral("http://kelvin.ru"), QStringLiteral("http://\u212Aelvin.ru"),
                           QStringLiteral("http://\u017Fite.ru"), QStringLiteral("http://SITE.ru"),
                           QStringLiteral("http://kelvin.ru/")};
    const std::vector<Site> sites = addSites(urls);
    const std::vector<qint64> ids = runSiteIdsAsLookedUp(sites);
    ASSERT_EQ(ids.size(), sites.size());
    EXPECT_EQ(ids, (std::vector<qint64>{sites[0].id, sites[0].id, sites[2].id, sites[2].id, sites[4].id}));
}

TEST_F(StatementsTest, EverySiteShowsTheFiguresOfTheIdTheRunLooksUpForItsUrl)
{
    // Ids with gaps: the first sites were deleted again.
    for (int i = 0; i < 3; ++i)
        addSite(*m_cmd, QStringLiteral("http://gone%1.ru").arg(i));
    deleteAllSites(*m_cmd);
    const QStringList urls{
        "http://twice.ru", "http://other.ru",  "http://TWICE.ru",  "http://twice.ru",  "http://Ёлка.рф",
        "http://ёлка.рф",  "http://twice.ru ", "http://other.ru/", "http://ΕΛΛΆΔΑ.gr", "http://ελλάδα.GR",
    };
    const std::vector<Site> sites = addSites(urls);
    const std::vector<qint64> ids = runSiteIdsAsLookedUp(sites);
    ASSERT_EQ(ids.size(), sites.size());
    // Spelled out: the copies take the first one's id, the others keep their own.
    const std::vector<qint64> first{sites[0].id, sites[1].id, sites[0].id, sites[0].id, sites[4].id,
                                    sites[4].id, sites[6].id, sites[7].id, sites[8].id, sites[8].id};
    EXPECT_EQ(ids, first);
    EXPECT_TRUE(runSiteIds({}).empty());
}

// The run's lookup answers as the file does, whatever changed since it read the list.
TEST_F(StatementsTest, TheRunsLookupAnswersAsTheFileDoes)
{
    // More sites than one read of the list takes, the same URL in other letter cases, a site
    // without a URL.
    std::vector<qint64> ids;
    inTransaction(m_db, [&] {
        for (int i = 0; i < 700; ++i)
            ids.push_back(addSite(*m_cmd, QStringLiteral("http://site%1.ru/").arg(i)));
    });
    const qint64 twiceFirst = addSite(*m_cmd, QStringLiteral("http://Дважды.рф"));
    const qint64 twiceSecond = addSite(*m_cmd, QStringLiteral("http://дВАЖДЫ.РФ"));
    const qint64 third = addSite(*m_cmd, QStringLiteral("http://ДВАЖДЫ.рф"));
    m_db.exec(QStringLiteral("INSERT INTO web (url) VALUES (NULL);"));

    SiteIdLookup lookup(*m_q);
    auto same = [&](const QString &url) {
        SCOPED_TRACE(url.toStdString());
        qint64 expected = -1;
        try {
            expected = siteIdForUrl(*m_q, url);
        } catch (const DbError &) {
        }
        if (expected < 0) {
            EXPECT_THROW(lookup.idFor(url), DbError);
            return expected;
        }
        EXPECT_EQ(lookup.idFor(url), expected);
        return expected;
    };
    // From the bottom of the list first, then from the top, then a letter-case variant.
    EXPECT_EQ(same(QStringLiteral("http://двАжды.рф")), twiceFirst);
    EXPECT_EQ(same(QStringLiteral("http://site0.ru/")), ids[0]);
    EXPECT_EQ(same(QStringLiteral("HTTP://SITE699.RU/")), ids[699]);
    EXPECT_EQ(same(QString()), -1) << "a site without a URL equals no text";
    EXPECT_EQ(same(QStringLiteral("http://none.ru/")), -1);

    // The first of two deleted: the next one; all deleted: none.
    m_cmd->setText(QStringLiteral("DELETE FROM web WHERE id=?1;"));
    m_cmd->bind(1, Value(twiceFirst));
    m_cmd->execute();
    EXPECT_EQ(same(QStringLiteral("http://дважды.рф")), twiceSecond);
    m_cmd->setText(QStringLiteral("DELETE FROM web WHERE id=?1;"));
    m_cmd->bind(1, Value(twiceSecond));
    m_cmd->execute();
    EXPECT_EQ(same(QStringLiteral("http://дважды.рф")), third);
    deleteSitesByUrl(*m_cmd, QStringLiteral("http://site5.ru/"));
    EXPECT_EQ(same(QStringLiteral("http://site5.ru/")), -1);

    // Added after the list was read: a new URL is found; a URL listed before keeps its
    // first site.
    const qint64 added = addSite(*m_cmd, QStringLiteral("http://new.ru/"));
    addSite(*m_cmd, QStringLiteral("http://SITE7.ru/"));
    EXPECT_EQ(same(QStringLiteral("http://new.ru/")), added);
    EXPECT_EQ(same(QStringLiteral("http://site7.ru/")), ids[7]);
    // Deleted and listed again: the new site.
    deleteSitesByUrl(*m_cmd, QStringLiteral("http://site5.ru/"));
    const qint64 again = addSite(*m_cmd, QStringLiteral("http://Site5.ru/"));
    EXPECT_EQ(same(QStringLiteral("http://site5.ru/")), again);
    // Every site of the list, in its order.
    for (int i = 0; i < 700; ++i)
        same(QStringLiteral("http://site%1.ru/").arg(i));
}

TEST_F(StatementsTest, DeletingSitesTakesTheirHistoryAlong)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://Сайт.рф"));
    const qint64 a2 = addSite(*m_cmd, QStringLiteral("http://сайт.РФ"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    for (qint64 site : {a, a2, b})
        for (int day = 0; day < 3; ++day)
            replaceDayRow(*m_cmd, site, kDay.addDays(day), kSix);

    EXPECT_EQ(deleteSitesByUrl(*m_cmd, QStringLiteral("http://САЙТ.рф")), 2);
    EXPECT_EQ(rowsOf(a), 0);
    EXPECT_EQ(rowsOf(a2), 0);
    EXPECT_EQ(rowsOf(b), 3);
    const std::vector<Site> left = allSites(*m_q);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, b);

    deleteAllSites(*m_cmd);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM list;")), 0);
    EXPECT_TRUE(allSites(*m_q).empty());
    EXPECT_NO_THROW(deleteAllSites(*m_cmd)) << "clearing an empty list";
}

TEST_F(StatementsTest, ReplacingTheDayRowKeepsOneRowPerSiteAndDay)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    replaceDayRow(*m_cmd, a, kDay.addDays(-1), kSix);
    replaceDayRow(*m_cmd, b, kDay, kSix);
    replaceDayRow(*m_cmd, a, kDay, kSix);
    const QStringList second = {"20", "3", "?", "", "0", "?"};
    replaceDayRow(*m_cmd, a, kDay, second);

    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM list WHERE web=%1 AND dates='%2';")
                         .arg(a)
                         .arg(dayToText(kDay))),
              1);
    EXPECT_EQ(figuresFor(*m_q, a, kDay), second);
    EXPECT_EQ(figuresFor(*m_q, a, kDay.addDays(-1)), kSix) << "another day stays";
    EXPECT_EQ(figuresFor(*m_q, b, kDay), kSix) << "another site stays";
    m_q->setSql(QStringLiteral("SELECT val3, typeof(web) AS t FROM list WHERE web=?1;"));
    m_q->bind(1, Value(a));
    m_q->open();
    EXPECT_FALSE(m_q->field(QStringLiteral("val3")).isValid()) << "val3 is never written";
    EXPECT_EQ(m_q->field(QStringLiteral("t")).toString(), QStringLiteral("integer"));
}

TEST_F(StatementsTest, TooLongFiguresAreCutNotRefused)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const QString emoji = QStringLiteral("\U0001F600");
    const QStringList figures = {QString(80, u'1'), QString(49, u'x') + emoji, QString(50, u'y'),
                                 "'; DROP TABLE list; --", QString(300, QChar(0x0436)), "ok"};
    replaceDayRow(*m_cmd, a, kDay, figures);
    const std::optional<QStringList> stored = figuresFor(*m_q, a, kDay);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at(0), QString(50, u'1'));
    EXPECT_EQ(stored->at(1), QString(49, u'x')) << "a surrogate pair is not split";
    EXPECT_EQ(stored->at(2), QString(50, u'y'));
    EXPECT_EQ(stored->at(3), figures.at(3)) << "stored as given";
    EXPECT_EQ(stored->at(4), QString(255, QChar(0x0436)));
    EXPECT_EQ(stored->at(5), QStringLiteral("ok"));
}

TEST_F(StatementsTest, FailedReplacementKeepsTheOldRow)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    replaceDayRow(*m_cmd, a, kDay, kSix);
    // The insert fails after the delete ran: both must go back.
    m_db.exec(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.list"
                             " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"));
    EXPECT_THROW(replaceDayRow(*m_cmd, a, kDay, {"1", "1", "1", "1", "1", "1"}), DbError);
    m_db.exec(QStringLiteral("DROP TRIGGER temp.refuse;"));
    EXPECT_EQ(figuresFor(*m_q, a, kDay), kSix);

    EXPECT_THROW(replaceDayRow(*m_cmd, a, kDay, {"1", "2"}), DbError) << "six figures or nothing";
    EXPECT_THROW(replaceDayRow(*m_cmd, 999, kDay, kSix), DbError) << "a site that is not listed";
    EXPECT_EQ(rowsOf(999), 0);
    // The connection is usable afterwards (no transaction left open).
    EXPECT_NO_THROW(replaceDayRow(*m_cmd, a, kDay, {"1", "1", "1", "1", "1", "1"}));
}

} // namespace
