// A site's history from the data file: its rows for a range, its first and last day, the
// row of its previous stored day beside the day shown, and the stored days of a calendar
// page; each served by the index, never a scan of the other sites' rows.
#include "DbTestSupport.h"

#include "db/SiteStatements.h"

#include <QDate>

// Defined before the header is included, because what the header declares depends on it. The tests
// below call the engine directly for tracing and plans.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

const QDate kDay(2026, 12, 15);

// A row whose six figures all hold the same text; six("4") gives six "4"s, so a row's origin can
// be told from any one of its figures.
QStringList six(const QString &f)
{
    return {f, f, f, f, f, f};
}

// The query and the command are made in SetUp, after the base fixture has opened m_db, and they
// last the whole test. They are held by pointer so that their construction can wait for that.
class SiteHistoryTest : public OpenDataFileTest {
protected:
    void SetUp() override
    {
        OpenDataFileTest::SetUp();
        m_q = std::make_unique<Query>(m_db);
        m_cmd = std::make_unique<Command>(m_db);
    }

    // A row written directly, for shapes the program itself never writes.
    void insertRaw(qint64 site, const QString &day, const std::vector<Value> &figures)
    {
        // The insert goes round replaceDayRow, so it can make duplicate days and rows without a
        // day.
        Command c(m_db);
        c.setText(QStringLiteral("INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2)"
                                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);"));
        c.bind(1, Value(site));
        // An empty day string is bound as NULL, giving the row without a day that the readers must
        // skip.
        c.bind(2, day.isNull() ? Value() : Value(day));
        // Only as many figures are bound as are given. A shorter list leaves the later parameters
        // unbound, which SQLite reads as NULL; the one-figure row further down relies on this.
        for (size_t i = 0; i < figures.size(); ++i)
            c.bind(3 + int(i), figures[i]);
        c.execute();
    }

    // The refill's reader of the same, in figuresWithPrevious' form; none when it leaves the
    // site to figuresWithPrevious (the day stored twice). One reader for several sites, as
    // the refill uses it.
    std::vector<std::optional<DayWithPrevious>> readForFill(const std::vector<qint64> &sites, const QDate &day)
    {
        // Turns the reader's UTF-8 views into a QStringList, the form figuresWithPrevious returns,
        // so the two can be compared field by field.
        const auto texts = [](const DayFigures::Texts &t) {
            QStringList list;
            for (const QByteArrayView v : t)
                list.append(QString::fromUtf8(v));
            return list;
        };
        // One reader for the day serves every site in turn. A later read of the same site
        // therefore checks that the reader carries nothing over from the sites before.
        DayFiguresWithPrevious reader(m_db, day);
        std::vector<std::optional<DayWithPrevious>> all;
        for (const qint64 site : sites) {
            DayWithPrevious out;
            // The callback gets null for figures when the site has no row that day, and null for
            // previous when there is no earlier day; both end as empty optionals.
            const bool read = reader.read(site, [&](const DayFigures::Texts *f, QByteArrayView previousDay,
                                                    const DayFigures::Texts *previous) {
                if (f)
                    out.figures = texts(*f);
                if (previous)
                    out.previous = DayRow{dayFromValue(Value(QString::fromUtf8(previousDay))), texts(*previous)};
            });
            // A false return means the reader left the site to figuresWithPrevious. std::nullopt
            // keeps that case apart from a read with no figures.
            all.push_back(read ? std::optional(out) : std::nullopt);
        }
        return all;
    }

    std::vector<QDate> daysOf(const std::vector<DayRow> &rows)
    {
        std::vector<QDate> days;
        for (const DayRow &r : rows)
            days.push_back(r.day);
        return days;
    }

    // The statements a call runs, as the engine saw them.
    template <class Fn> QStringList statementsOf(Fn fn)
    {
        QStringList seen;
        // SQLITE_TRACE_STMT calls the lambda as each statement starts. sqlite3_sql gives the text
        // as prepared, with its ? parameters, which plan can prepare again. The lambda has no
        // captures, so it converts to the plain function pointer the engine takes; the list
        // travels through the context pointer.
        sqlite3_trace_v2(
            m_db.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void *context, void *statement, void *) {
                static_cast<QStringList *>(context)->append(
                    QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))));
                return 0;
            },
            &seen);
        fn();
        // Tracing is switched off before returning, since the callback points at a local list.
        sqlite3_trace_v2(m_db.handle(), 0, nullptr, nullptr);
        // A statement run once per site is traced many times; each one is planned only once.
        seen.removeDuplicates();
        return seen;
    }

    // The engine's plan of a statement, one line per step.
    QString plan(const QString &sql)
    {
        // EXPLAIN QUERY PLAN needs no bound values. Column 3 of each result row is the step's
        // detail, such as "SEARCH list USING INDEX ...". A statement that fails to prepare yields
        // a text with no USING, so the checks fail on it.
        sqlite3_stmt *st = nullptr;
        const QByteArray text = (QStringLiteral("EXPLAIN QUERY PLAN ") + sql).toUtf8();
        if (sqlite3_prepare_v2(m_db.handle(), text.constData(), -1, &st, nullptr) != SQLITE_OK)
            return QStringLiteral("cannot prepare");
        QStringList lines;
        while (sqlite3_step(st) == SQLITE_ROW)
            lines << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 3)));
        sqlite3_finalize(st);
        return lines.join(QLatin1Char('\n'));
    }

    std::unique_ptr<Query> m_q;
    std::unique_ptr<Command> m_cmd;
};

TEST_F(SiteHistoryTest, RowsOfARangeOldestFirstOnePerDay)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    // Written out of order, with gaps of several days.
    for (int d : {5, 0, 1, 9, 3})
        replaceDayRow(*m_cmd, a, kDay.addDays(-d), six(QString::number(d)));
    replaceDayRow(*m_cmd, b, kDay.addDays(-2), six("b")); // another site's day between them
    // A day stored twice (never by the program): the first row written, as the table shows it.
    insertRaw(a, dayToText(kDay.addDays(-7)), {Value("first"), Value("1"), Value("1"), Value("1"), Value(), Value()});
    insertRaw(a, dayToText(kDay.addDays(-7)), {Value("second"), Value("2"), Value("2"), Value("2"), Value(), Value()});
    // A row with a NULL day. The history below must leave it out: six days are expected, not
    // seven.
    insertRaw(a, QString(), {Value("no day"), Value(), Value(), Value(), Value(), Value()});

    const std::vector<DayRow> all = siteHistory(*m_q, a);
    EXPECT_EQ(daysOf(all), (std::vector<QDate>{kDay.addDays(-9), kDay.addDays(-7), kDay.addDays(-5), kDay.addDays(-3),
                                               kDay.addDays(-1), kDay}));
    // Six rows for six distinct days: the duplicate at -7 counts once, and the NULL-day row not at
    // all.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].figures, six("9"));
    EXPECT_EQ(all[1].figures, (QStringList{"first", "1", "1", "1", "", ""})) << "Null figures are empty texts";
    EXPECT_EQ(all[5].figures, six("0"));

    struct Case {
        const char *what;
        QDate from;
        QDate to;
        std::vector<QDate> days;
    };
    // An invalid QDate leaves that end of the range open. Both ends are inclusive, and bounds
    // falling on days without rows change nothing. A reversed range returns no rows; it is not
    // swapped.
    const std::vector<Case> cases = {
        {"both bounds are included", kDay.addDays(-5), kDay.addDays(-1),
         {kDay.addDays(-5), kDay.addDays(-3), kDay.addDays(-1)}},
        {"bounds on days without a row", kDay.addDays(-6), kDay.addDays(-2), {kDay.addDays(-5), kDay.addDays(-3)}},
        {"one day", kDay.addDays(-3), kDay.addDays(-3), {kDay.addDays(-3)}},
        {"one day without a row", kDay.addDays(-2), kDay.addDays(-2), {}},
        {"open start", QDate(), kDay.addDays(-7), {kDay.addDays(-9), kDay.addDays(-7)}},
        {"open end", kDay.addDays(-1), QDate(), {kDay.addDays(-1), kDay}},
        {"a range turned round", kDay, kDay.addDays(-9), {}},
        {"before any day", QDate(2000, 1, 1), QDate(2000, 12, 31), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(daysOf(siteHistory(*m_q, a, c.from, c.to)), c.days);
    }
    EXPECT_TRUE(siteHistory(*m_q, addSite(*m_cmd, QStringLiteral("http://empty.ru"))).empty());
    // An id with no site behind it gives an empty history.
    EXPECT_TRUE(siteHistory(*m_q, 999).empty());
}

TEST_F(SiteHistoryTest, FirstAndLastStoredDayOfASite)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    // With no rows, both ends come back as invalid dates.
    DaySpan none = siteDays(*m_q, a);
    EXPECT_FALSE(none.first.isValid());
    EXPECT_FALSE(none.last.isValid());

    replaceDayRow(*m_cmd, a, kDay, six("1"));
    DaySpan one = siteDays(*m_q, a);
    EXPECT_EQ(one.first, kDay);
    EXPECT_EQ(one.last, kDay);

    replaceDayRow(*m_cmd, a, kDay.addDays(-30), six("1"));
    replaceDayRow(*m_cmd, b, kDay.addDays(-90), six("1"));
    replaceDayRow(*m_cmd, b, kDay.addDays(10), six("1"));
    insertRaw(a, QString(), {Value("no day")});
    // a's span ignores b's rows at -90 and +10, which lie outside it, and a's row without a day.
    DaySpan span = siteDays(*m_q, a);
    EXPECT_EQ(span.first, kDay.addDays(-30)) << "the other site's days do not count";
    EXPECT_EQ(span.last, kDay);
}

TEST_F(SiteHistoryTest, TheDayBesideItsPreviousStoredDay)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    replaceDayRow(*m_cmd, a, kDay.addDays(-10), six("10"));
    replaceDayRow(*m_cmd, a, kDay.addDays(-4), six("4"));
    replaceDayRow(*m_cmd, a, kDay, six("0"));
    replaceDayRow(*m_cmd, b, kDay.addDays(-1), six("b")); // nearer, but another site's
    insertRaw(a, dayToText(kDay.addDays(-20)), {Value("first"), Value(), Value(), Value(), Value(), Value()});
    insertRaw(a, dayToText(kDay.addDays(-20)), {Value("second"), Value(), Value(), Value(), Value(), Value()});

    struct Case {
        const char *what;
        QDate day;
        std::optional<QStringList> figures;
        QDate previousDay; // invalid: none
        QStringList previous;
    };
    const QStringList second = {"second", "", "", "", "", ""};
    const std::vector<Case> cases = {
        {"a day with a row, days between", kDay, six("0"), kDay.addDays(-4), six("4")},
        {"a day without a row", kDay.addDays(-2), std::nullopt, kDay.addDays(-4), six("4")},
        {"after the last day", kDay.addDays(5), std::nullopt, kDay, six("0")},
        // A day stored twice: shown with its first row; as the day before, its last one.
        {"a previous day stored twice", kDay.addDays(-10), six("10"), kDay.addDays(-20), second},
        {"a day without a row after a day stored twice", kDay.addDays(-15), std::nullopt, kDay.addDays(-20), second},
        {"the first day, stored twice", kDay.addDays(-20), QStringList{"first", "", "", "", "", ""}, QDate(), {}},
        {"before any day", kDay.addDays(-30), std::nullopt, QDate(), {}},
    };
    // Every case runs twice on the same Query, so any state kept from the first round must give
    // the same answers in the second.
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const DayWithPrevious got = figuresWithPrevious(*m_q, a, c.day);
            EXPECT_EQ(got.figures, c.figures);
            EXPECT_EQ(got.figures, figuresFor(*m_q, a, c.day)) << "the same figures as without marks";
            ASSERT_EQ(got.previous.has_value(), c.previousDay.isValid());
            if (got.previous) {
                EXPECT_EQ(got.previous->day, c.previousDay);
                EXPECT_EQ(got.previous->figures, c.previous);
            }

            // The refill's reader: the same figures, and the day before wherever there are
            // figures to mark; a day stored twice is left to the statement above.
            const auto fill = readForFill({a, b, a}, c.day);
            // The fill reader refuses only the day stored twice; figuresWithPrevious still answers
            // for that day.
            const bool twice = c.day == kDay.addDays(-20);
            // Indexes 0 and 2 are site a, read before and after b on the same reader, so a result
            // left over from b would show in the second read.
            for (const size_t k : {size_t(0), size_t(2)}) {
                ASSERT_EQ(fill[k].has_value(), !twice);
                if (!fill[k])
                    continue;
                EXPECT_EQ(fill[k]->figures, c.figures);
                // Unlike figuresWithPrevious, the reader gives the previous day only when the
                // shown day has figures. For a day without a row it reports neither.
                ASSERT_EQ(fill[k]->previous.has_value(), c.figures && c.previousDay.isValid());
                if (fill[k]->previous) {
                    EXPECT_EQ(fill[k]->previous->day, c.previousDay);
                    EXPECT_EQ(fill[k]->previous->figures, c.previous);
                }
            }
            ASSERT_TRUE(fill[1]);
            EXPECT_EQ(fill[1]->figures, figuresFor(*m_q, b, c.day)) << "the other site read in between";
        }
    }
    // The day shown stored twice, with an earlier day: its first row, and the day before.
    insertRaw(a, dayToText(kDay.addDays(-4)), {Value("again"), Value(), Value(), Value(), Value(), Value()});
    const DayWithPrevious twice = figuresWithPrevious(*m_q, a, kDay.addDays(-4));
    EXPECT_EQ(twice.figures, six("4"));
    ASSERT_TRUE(twice.previous);
    EXPECT_EQ(twice.previous->day, kDay.addDays(-10));
    EXPECT_EQ(twice.previous->figures, six("10"));
    EXPECT_FALSE(readForFill({a}, kDay.addDays(-4)).front()) << "left to figuresWithPrevious";

    // b has no row on kDay, yet its previous day is found, from b's own rows only.
    const DayWithPrevious other = figuresWithPrevious(*m_q, b, kDay);
    EXPECT_FALSE(other.figures);
    ASSERT_TRUE(other.previous);
    EXPECT_EQ(other.previous->figures, six("b"));
}

// The refill's readers take a day's rows together, once: a write made between two sites
// (by a handler run while the fill processes events, or by another program) must still show
// in the sites read after it, as with a statement per site.
TEST_F(SiteHistoryTest, TheRefillsReadersSeeWritesMadeBetweenTwoSites)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    // Not const: c is deleted in each round and added again at the round's end.
    qint64 c = addSite(*m_cmd, QStringLiteral("http://c.ru"));
    for (const qint64 site : {a, b})
        replaceDayRow(*m_cmd, site, kDay.addDays(-1), six("before"));
    replaceDayRow(*m_cmd, a, kDay, six("a"));
    replaceDayRow(*m_cmd, b, kDay, six("b"));

    // A second connection to the same file, so the readers also meet writes their own connection
    // did not make.
    Connection other;
    other.open(m_file, databaseKey());
    Command otherCommand(other);
    struct Writer {
        const char *what;
        Command *command;
        bool betweenReadTransactions; // the reads inside one, ended for the writes as the fill does
    };
    int round = 0;
    for (const Writer &writer : {Writer{"this connection", m_cmd.get(), false},
                                 Writer{"another connection", &otherCommand, false},
                                 Writer{"this connection, between read transactions", m_cmd.get(), true},
                                 Writer{"another connection, between read transactions", &otherCommand, true}}) {
        SCOPED_TRACE(writer.what);
        // When set, the reads run inside a read transaction. It is ended before the writes and
        // begun again after them, as the fill does.
        std::optional<ReadTransaction> snapshot;
        if (writer.betweenReadTransactions)
            snapshot.emplace(m_db);
        // The texts differ each round, so a value left from an earlier round cannot pass the
        // checks.
        const QString changed = QStringLiteral("changed %1").arg(++round);
        const QString added = QStringLiteral("added %1").arg(round);
        DayFigures plain(m_db, kDay);
        DayFiguresWithPrevious marked(m_db, kDay);
        QStringList got;
        const auto take = [&got](const DayFigures::Texts &f) { got = {QString::fromUtf8(f[0])}; };
        QStringList previous;
        const auto takeMarked = [&](const DayFigures::Texts *f, QByteArrayView, const DayFigures::Texts *p) {
            got = {f ? QString::fromUtf8((*f)[0]) : QString()};
            previous = {p ? QString::fromUtf8((*p)[0]) : QString()};
        };
        // Each reader has read the day once before the writes.
        ASSERT_TRUE(plain.read(a, take));
        ASSERT_TRUE(marked.read(a, takeMarked));

        if (snapshot)
            snapshot->end();
        replaceDayRow(*writer.command, b, kDay, six(changed));
        replaceDayRow(*writer.command, c, kDay, six(added));
        // c also gets a day before kDay, so the marked reader must find a previous row that did
        // not exist at its first read.
        replaceDayRow(*writer.command, c, kDay.addDays(-1), six(added));
        if (snapshot)
            snapshot->begin();

        ASSERT_TRUE(plain.read(b, take));
        EXPECT_EQ(got, QStringList{changed});
        ASSERT_TRUE(plain.read(c, take));
        EXPECT_EQ(got, QStringList{added});
        ASSERT_TRUE(marked.read(b, takeMarked));
        EXPECT_EQ(got, QStringList{changed});
        EXPECT_EQ(previous, QStringList{QStringLiteral("before")});
        ASSERT_TRUE(marked.read(c, takeMarked));
        EXPECT_EQ(got, QStringList{added});
        EXPECT_EQ(previous, QStringList{added});
        // And a site whose row goes away.
        if (snapshot)
            snapshot->end();
        deleteSitesByUrl(*writer.command, QStringLiteral("http://c.ru"));
        if (snapshot)
            snapshot->begin();
        // With c's rows gone, the plain reader reports nothing. The marked reader still answers
        // for c, with no figures.
        EXPECT_FALSE(plain.read(c, take));
        ASSERT_TRUE(marked.read(c, takeMarked));
        EXPECT_EQ(got, QStringList{QString()});
        // c is added again for the next round, with no rows yet.
        c = addSite(*m_cmd, QStringLiteral("http://c.ru"));
    }
}

// The refill reads a day's rows through the index on the days, never by a scan of the
// table, whatever the size of the list.
TEST_F(SiteHistoryTest, TheRefillsReadersReadADayThroughTheIndexOnTheDays)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    replaceDayRow(*m_cmd, a, kDay, six("1"));
    replaceDayRow(*m_cmd, b, kDay.addDays(-2), six("1")); // read on its own with the marks
    replaceDayRow(*m_cmd, b, kDay, six("1"));
    replaceDayRow(*m_cmd, a, kDay.addDays(-1), six("1"));
    // Both readers read both sites for kDay with tracing on; every statement they run is then
    // planned below.
    const QStringList statements = statementsOf([&] {
        DayFigures plain(m_db, kDay);
        DayFiguresWithPrevious marked(m_db, kDay);
        for (const qint64 site : {a, b}) {
            plain.read(site, [](const DayFigures::Texts &) {});
            marked.read(site, [](const DayFigures::Texts *, QByteArrayView, const DayFigures::Texts *) {});
        }
    });
    int ofTheDay = 0;
    for (const QString &sql : statements) {
        if (sql.startsWith(QStringLiteral("PRAGMA")))
            continue;
        SCOPED_TRACE(sql.toStdString());
        const QString p = plan(sql);
        EXPECT_FALSE(p.contains(QStringLiteral("SCAN"))) << p.toStdString();
        EXPECT_FALSE(p.contains(QStringLiteral("TEMP B-TREE"))) << p.toStdString();
        EXPECT_TRUE(p.contains(QStringLiteral("USING"))) << p.toStdString();
        // Counts the statements whose plan looks up the list_dates index by day. At least one
        // must, so the day's rows are reached through the index on the dates.
        ofTheDay += p.contains(QStringLiteral("list_dates (dates=?)")) ? 1 : 0;
    }
    EXPECT_GE(ofTheDay, 1) << statements.join(u'\n').toStdString();
}

TEST_F(SiteHistoryTest, StoredDaysOfACalendarPage)
{
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(*m_cmd, QStringLiteral("http://b.ru"));
    for (int d : {0, 3, 4, 20})
        replaceDayRow(*m_cmd, a, kDay.addDays(-d), six("1"));
    for (int d : {1, 3, 40})
        replaceDayRow(*m_cmd, b, kDay.addDays(-d), six("1"));

    const QDate from = kDay.addDays(-20);
    // Every site's days, each once and oldest first: -3, stored by both sites, appears once, and
    // b's -40 lies before the range.
    EXPECT_EQ(storedDays(*m_q, from, kDay),
              (std::vector<QDate>{kDay.addDays(-20), kDay.addDays(-4), kDay.addDays(-3), kDay.addDays(-1), kDay}))
        << "every site's days, each once";
    EXPECT_EQ(storedDays(*m_q, from, kDay, a),
              (std::vector<QDate>{kDay.addDays(-20), kDay.addDays(-4), kDay.addDays(-3), kDay}));
    // The site filter and the bounds apply together: b's -40 and all of a's days are left out.
    EXPECT_EQ(storedDays(*m_q, kDay.addDays(-19), kDay.addDays(-1), b), (std::vector<QDate>{kDay.addDays(-3), kDay.addDays(-1)}));
    EXPECT_TRUE(storedDays(*m_q, kDay.addDays(1), kDay.addDays(30)).empty());
    // A reversed range and an invalid start both give no days; unlike siteHistory, an invalid date
    // is not an open bound here.
    EXPECT_TRUE(storedDays(*m_q, kDay, kDay.addDays(-1)).empty());
    EXPECT_TRUE(storedDays(*m_q, QDate(), kDay).empty());
}

TEST_F(SiteHistoryTest, EveryStatementIsServedByTheIndex)
{
    // A scan of list would read every site's rows: years of a big list for one site.
    const qint64 a = addSite(*m_cmd, QStringLiteral("http://a.ru"));
    replaceDayRow(*m_cmd, a, kDay, six("1"));
    const QStringList statements = statementsOf([&] {
        siteHistory(*m_q, a, kDay.addDays(-30), kDay);
        siteHistory(*m_q, a);
        figuresWithPrevious(*m_q, a, kDay);
        siteDays(*m_q, a);
        storedDays(*m_q, kDay.addDays(-3), kDay, a);
        storedDays(*m_q, kDay.addDays(-3), kDay);
    });
    // At least five distinct statements must have been traced, so the loop cannot pass by seeing
    // none.
    EXPECT_GE(statements.size(), 5);
    for (const QString &sql : statements) {
        SCOPED_TRACE(sql.toStdString());
        const QString p = plan(sql);
        // A SCAN or a TEMP B-TREE in the plan would mean reading or sorting rows outside an index;
        // USING names the index each step takes.
        EXPECT_FALSE(p.contains(QStringLiteral("SCAN"))) << p.toStdString();
        EXPECT_FALSE(p.contains(QStringLiteral("TEMP B-TREE"))) << p.toStdString();
        EXPECT_TRUE(p.contains(QStringLiteral("USING"))) << p.toStdString();
    }
}

} // namespace
