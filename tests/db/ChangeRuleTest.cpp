// Which changes matter (thresholds per figure) and the changes of a stored day, against the
// previous stored day or a chosen one, as the notices and `korvalis-cli changes` read them.
#include "db/ChangeRule.h"
#include "db/DayChanges.h"
#include "db/FigureFailures.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"

#include "DbTestSupport.h"

#include <QSettings>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

using K = Threshold::Kind;

// Each row is checked through changeMatters alone. 1000 to 1200 is a 20 % rise and reaches a 20 %
// threshold exactly, while 1000 to 1199 is 19.9 % and misses it, so the percent rule includes its
// boundary. A step compares the size of the difference, so 10 to 4 (a difference of 6) passes a
// step of 5 just as 10 to 15 does.
TEST(ChangeRule, ThresholdsAsATableOfCases)
{
    // One row holds the label printed on failure, the rule, both values, whether smaller values
    // are better for the figure, and the expected answer.
    struct Case {
        const char *what;
        Threshold threshold;
        double before;
        double now;
        bool smallerIsBetter;
        bool matters;
    };
    // The worse-only rows fix the direction. For a count a fall is worse, so 1000 to 500 counts
    // and 1000 to 5000 does not. Where smaller is better, a rise is worse, so 1000 to 1200 counts
    // at 10 % and 1000 to 500 is left out. An earlier value of 0 makes any change count, as no
    // share of it can be taken.
    const Case cases[] = {
        {"20 % up, just reached", {K::Percent, 20, false}, 1000, 1200, false, true},
        {"20 % down, just reached", {K::Percent, 20, false}, 1000, 800, false, true},
        {"19.9 % is not enough", {K::Percent, 20, false}, 1000, 1199, false, false},
        {"a share of an earlier 0: any change", {K::Percent, 20, false}, 0, 1, false, true},
        {"a step of 5 reached", {K::Step, 5, false}, 10, 15, false, true},
        {"a step of 5 missed", {K::Step, 5, false}, 10, 14, false, false},
        {"a step downwards counts too", {K::Step, 5, false}, 10, 4, false, true},
        {"any change", {K::Any, 0, false}, 10, 11, false, true},
        {"no change never counts", {K::Any, 0, false}, 10, 10, false, false},
        {"off: nothing counts", {K::Off, 0, false}, 10, 1000, false, false},
        {"worse only: a fall of a count counts", {K::Percent, 20, true}, 1000, 500, false, true},
        {"worse only: a rise of a count does not", {K::Percent, 20, true}, 1000, 5000, false, false},
        {"a rank: smaller is better, a rise is worse", {K::Percent, 10, true}, 1000, 1200, true, true},
        {"a rank: a fall is better, not counted when worse only", {K::Percent, 10, true}, 1000, 500, true, false},
        {"a rank: a fall counts without worse only", {K::Percent, 10, false}, 1000, 500, true, true},
        {"a rank: 5 % is below 10 %", {K::Percent, 10, false}, 1000, 1050, true, false},
    };
    // The label is streamed after the check, so a failing row names itself in the output.
    for (const Case &c : cases)
        EXPECT_EQ(changeMatters(c.threshold, c.before, c.now, c.smallerIsBetter), c.matters) << c.what;
}

// Defaults come from the figure's key and whether smaller is better: the page counts get 20 %, the
// ranks 10 %, tic and pagerank take any change, and the remaining keys checked here are Off.
TEST(ChangeRule, DefaultsAndTheSettingsText)
{
    EXPECT_EQ(defaultThreshold(u"yandexpages", false), (Threshold{K::Percent, 20, false}));
    EXPECT_EQ(defaultThreshold(u"googlepages", false), (Threshold{K::Percent, 20, false}));
    EXPECT_EQ(defaultThreshold(u"alexa", true), (Threshold{K::Percent, 10, false}));
    EXPECT_EQ(defaultThreshold(u"tranco", true), (Threshold{K::Percent, 10, false})) << "an optional rank";
    EXPECT_EQ(defaultThreshold(u"tic", false).kind, K::Any);
    EXPECT_EQ(defaultThreshold(u"pagerank", false).kind, K::Any);
    EXPECT_EQ(defaultThreshold(u"xtool", false).kind, K::Off) << "no threshold: off";
    EXPECT_EQ(defaultThreshold(u"majestic_subnets", false).kind, K::Off);

    // The text "off" reads as a default Threshold, "any" as Any, and a number with a percent sign
    // (spaces around it allowed) as a percent. A bare number reads as a step. Zero, negatives,
    // words, a lone sign and nan give nullopt, and the stored-settings test below relies on that
    // to keep the default.
    const struct {
        const char *text;
        std::optional<Threshold> read;
    } texts[] = {
        {"off", Threshold{}},
        {"any", Threshold{K::Any, 0, false}},
        {"20%", Threshold{K::Percent, 20, false}},
        {" 12.5 % ", Threshold{K::Percent, 12.5, false}},
        {"5", Threshold{K::Step, 5, false}},
        {"0", std::nullopt},
        {"-3", std::nullopt},
        {"abc", std::nullopt},
        {"%", std::nullopt},
        {"nan", std::nullopt},
    };
    // Every readable text must survive thresholdText followed by thresholdFromText unchanged, so
    // what is written to the settings reads back as the same Threshold. For example, " 12.5 % "
    // read as Percent 12.5 must come back as Percent 12.5.
    for (const auto &t : texts) {
        EXPECT_EQ(thresholdFromText(QString::fromUtf8(t.text)), t.read) << t.text;
        if (t.read) {
            EXPECT_EQ(thresholdFromText(thresholdText(*t.read)), t.read) << t.text;
        }
    }
}

// Gives each test its own folder, so the settings file starts empty.
class ChangeSettingsTest : public TempFolderTest {};

// The thresholds are read back in figure order. Index 2 holds the yandexpages rule written here.
// Index 3 is googlepages, whose stored text "lots" cannot be read, so it falls back to its 20 %
// default. Index 0 keeps its default Any, as nothing was written for it.
TEST_F(ChangeSettingsTest, StoredThresholdsReplaceTheDefaultsAndAnUnreadableOneKeepsIt)
{
    QSettings s(path(QStringLiteral("k.conf")), QSettings::IniFormat);
    // A fresh settings file has no notices key, and notices count as on until something turns them
    // off.
    EXPECT_TRUE(noticesEnabled(s)) << "on until turned off";
    setNoticesEnabled(s, false);
    EXPECT_FALSE(noticesEnabled(s));
    writeThreshold(s, QStringLiteral("yandexpages"), {K::Step, 50, true});
    // Writing the raw key directly, instead of through writeThreshold, lets the stored text be one
    // that thresholdFromText rejects.
    s.setValue(QStringLiteral("Notices/googlepages/threshold"), QStringLiteral("lots"));
    const std::array<Threshold, kFigureCount> t = storedThresholds(s);
    EXPECT_EQ(t[2], (Threshold{K::Step, 50, true}));
    EXPECT_EQ(t[3], (Threshold{K::Percent, 20, false})) << "unreadable: the default";
    EXPECT_EQ(t[0].kind, K::Any);
}

// Three sites over four days; the day asked about is the last.
class DayChangesTest : public OpenDataFileTest {
protected:
    // Adds the three sites before each test and keeps their ids in a, b and n for storing rows and
    // finding moves.
    void SetUp() override
    {
        OpenDataFileTest::SetUp();
        Command cmd(m_db);
        a = addSite(cmd, QStringLiteral("http://a-site.ru"));
        b = addSite(cmd, QStringLiteral("http://b-site.ru"));
        n = addSite(cmd, QStringLiteral("http://new-site.ru"));
    }
    // Stores one day's figures for a site. By default the day is marked as read with no failed
    // figure.
    void store(qint64 site, const QDate &day, const QStringList &figures, const DayFailures &f = read())
    {
        Command cmd(m_db);
        replaceDayRow(cmd, site, day, figures, f);
    }
    // A DayFailures that only sets recorded: the day was read and no figure failed.
    static DayFailures read()
    {
        DayFailures f;
        f.recorded = true;
        return f;
    }
    // Marks one figure index as failed with the noanswer code; recorded is left at its default.
    static DayFailures failed(int figure)
    {
        DayFailures f;
        f.add(figure, "noanswer", QStringLiteral("нет ответа"));
        return f;
    }
    // Builds the question the notices ask: the day, and the day to compare with, where an invalid
    // QDate means the previous stored day, as these tests use it. Each built-in figure gets its
    // default threshold from its key and direction.
    ChangeQuestion question(const QDate &day, const QDate &against = QDate()) const
    {
        ChangeQuestion q;
        q.day = day;
        q.against = against;
        for (int k = 0; k < kFigureCount; ++k)
            q.thresholds[size_t(k)] = defaultThreshold(figureKey(Figure(k)), smallerIsBetter(Figure(k)));
        return q;
    }
    // Linear search for the move of one site and figure index. It returns nullptr when dayChanges
    // produced none, which the tests use to check that no move was reported.
    static const FigureMove *find(const std::vector<FigureMove> &moves, qint64 site, int figure)
    {
        for (const FigureMove &m : moves)
            if (m.siteId == site && m.figure == figure)
                return &m;
        return nullptr;
    }

    qint64 a = 0, b = 0, n = 0;
    // Four consecutive days. The tests store rows on some of them and ask about d4.
    const QDate d1{2026, 12, 10}, d2{2026, 12, 11}, d3{2026, 12, 12}, d4{2026, 12, 13};
};

// Against the previous day, each figure takes its last earlier readable value, so a figure that
// failed on d3 is compared with d2. Unchanged figures give no move at all. A changed figure is
// still listed when its threshold is not reached, as G shows. That makes four moves, all for a:
// figures 0, 2, 3 and 4.
TEST_F(DayChangesTest, AgainstThePreviousDayWithThresholdsFailuresAndNonNumbers)
{
    store(a, d2, {"100", "3", "1000", "2000", "50000", "7"});
    // a on d3: the Yandex count failed; the previous day of d4 is d3.
    store(a, d3, {"110", "3", "0", "1900", "50000", "?"}, failed(2));
    // a on d4: тИЦ +10 (any), YA 1000 -> 700 against d2 (-30 %), G 2000 -> 1900 (-5 %: under
    // 20 %), Alexa 50000 -> 60000 (+20 %: worse), XT траст "?" -> "8": no number before.
    store(a, d4, {"120", "3", "700", "1805", "60000", "8"});
    // b: PR failed on d4 itself; nothing else moves.
    store(b, d3, {"10", "2", "5", "5", "5", "5"});
    // b's figure 1 is stored as 0 but marked failed on d4, so no move from 2 to 0 is made.
    store(b, d4, {"10", "0", "5", "5", "5", "5"}, failed(1));
    // new-site has only d4: nothing to compare with.
    store(n, d4, {"1", "1", "1", "1", "1", "1"});

    const std::vector<FigureMove> moves = dayChanges(m_db, question(d4));
    // Figure 0 goes from 110 to 120 under an Any threshold, so it matters, and it is better
    // because a count rose.
    const FigureMove *tic = find(moves, a, 0);
    ASSERT_TRUE(tic);
    EXPECT_EQ(tic->beforeDay, d3);
    EXPECT_TRUE(tic->matters);
    EXPECT_TRUE(tic->change.better);

    const FigureMove *ya = find(moves, a, 2);
    ASSERT_TRUE(ya) << "a figure that failed the day before compares with the last day it was read";
    EXPECT_EQ(ya->beforeDay, d2);
    EXPECT_EQ(ya->before, QStringLiteral("1000"));
    EXPECT_TRUE(ya->matters);
    EXPECT_FALSE(ya->change.better);
    // share() is the size of the change against the earlier value: |700 - 1000| / 1000 = 0.3,
    // positive although the count fell.
    EXPECT_NEAR(ya->share(), 0.3, 1e-9);

    const FigureMove *g = find(moves, a, 3);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->matters) << "5 % is under the 20 % of page counts";

    // Alexa goes from 50000 to 60000, which is +20 % and past the rank's 10 % default. Since a
    // rank is better when smaller, the rise is reported as worse.
    const FigureMove *alexa = find(moves, a, 4);
    ASSERT_TRUE(alexa);
    EXPECT_TRUE(alexa->matters);
    EXPECT_FALSE(alexa->change.better) << "a rank that grew got worse";

    EXPECT_FALSE(find(moves, a, 5)) << "\"?\" is no number";
    EXPECT_FALSE(find(moves, b, 1)) << "a figure that failed today is no change";
    EXPECT_FALSE(find(moves, n, 0));
    // b and n add nothing: b's only changed figure failed today, and n has no earlier day.
    EXPECT_EQ(moves.size(), 4u);
}

// With a chosen day, the comparison is with that day, or with the latest stored day before it, and
// never with days in between. a's figure 0 is 100 on both d2 and d4, so its 150 on d3 is ignored.
TEST_F(DayChangesTest, AgainstAChosenDayAndItsFailedFigures)
{
    store(a, d1, {"90", "3", "900", "2000", "5", "5"});
    store(a, d2, {"100", "3", "0", "2000", "5", "5"}, failed(2));
    store(a, d3, {"150", "3", "5000", "2000", "5", "5"});
    store(a, d4, {"100", "3", "1000", "2000", "5", "5"});
    // b has no row on the chosen day: its latest earlier day counts.
    store(b, d1, {"10", "2", "5", "5", "5", "5"});
    store(b, d4, {"20", "2", "5", "5", "5", "5"});

    const std::vector<FigureMove> moves = dayChanges(m_db, question(d4, d2));
    EXPECT_FALSE(find(moves, a, 0)) << "тИЦ is 100 on both days; d3 between does not count";
    const FigureMove *ya = find(moves, a, 2);
    ASSERT_TRUE(ya);
    EXPECT_EQ(ya->beforeDay, d1) << "failed on the chosen day: the last day before it was read";
    // beforeValue holds the earlier value as a number, next to the before text.
    EXPECT_EQ(ya->beforeValue, 900);
    const FigureMove *btic = find(moves, b, 0);
    ASSERT_TRUE(btic);
    EXPECT_EQ(btic->beforeDay, d1);

    // Worse only: the rise of тИЦ at b is left out.
    ChangeQuestion worse = question(d4, d2);
    worse.thresholds[0].worseOnly = true;
    const std::vector<FigureMove> w = dayChanges(m_db, worse);
    ASSERT_TRUE(find(w, b, 0));
    EXPECT_FALSE(find(w, b, 0)->matters);
}

// A service turned off stores its figure empty with the code "notasked": never a change, on
// either side; a figure not asked on the day compared with compares with the last day read.
TEST_F(DayChangesTest, AFigureNotAskedIsNoChange)
{
    // Builds failures that mark each listed figure with the notasked code, the form a switched-off
    // service stores next to an empty value.
    const auto notAsked = [](std::initializer_list<int> figures) {
        DayFailures f;
        f.recorded = true;
        for (int k : figures)
            f.add(k, "notasked", QStringLiteral("не запрашивался"));
        return f;
    };
    // a: YA pages off on d2 and d3, read again on d4 (1000 -> 2000 against d1).
    store(a, d1, {"100", "3", "1000", "2000", "5", "5"});
    // Figure 2 is stored empty on d2 and d3, so neither holds a value to compare with.
    store(a, d2, {"100", "3", "", "2000", "5", "5"}, notAsked({2}));
    store(a, d3, {"100", "3", "", "2000", "5", "5"}, notAsked({2}));
    store(a, d4, {"100", "3", "2000", "2000", "5", "5"});
    // b: тИЦ and Alexa read on d3, off on d4 (stored empty): no change, not a fall to nothing.
    store(b, d3, {"10", "2", "5", "5", "5", "5"});
    store(b, d4, {"", "2", "5", "5", "", "5"}, notAsked({0, 4}));
    // new-site: everything off on d3 and read on d4: nothing read before to compare with.
    store(n, d3, {"", "", "", "", "", ""}, notAsked({0, 1, 2, 3, 4, 5}));
    store(n, d4, {"1", "1", "1", "1", "1", "1"});

    // Both an invalid date (the previous day, d3) and an explicit d3 must skip a's two not-asked
    // days and land on d1, so the checks are the same for both.
    for (const QDate &against : {QDate(), d3}) {
        ChangeQuestion q = question(d4, against);
        // All thresholds are set to Any, so each real change matters and only the not-asked rule
        // decides what is listed.
        for (Threshold &t : q.thresholds)
            t = {K::Any, 0, false};
        const std::vector<FigureMove> moves = dayChanges(m_db, q);
        const FigureMove *ya = find(moves, a, 2);
        ASSERT_TRUE(ya) << "against " << against.toString().toStdString();
        EXPECT_EQ(ya->beforeDay, d1);
        EXPECT_EQ(ya->before, QStringLiteral("1000"));
        EXPECT_TRUE(ya->matters);
        EXPECT_FALSE(find(moves, b, 0)) << "not asked today";
        EXPECT_FALSE(find(moves, b, 4));
        for (int k = 0; k < kFigureCount; ++k)
            EXPECT_FALSE(find(moves, n, k)) << "not asked before: " << k;
        // Only a's figure 2 moves: b's not-asked figures are no fall to nothing, and n had nothing
        // read on d3 or before.
        EXPECT_EQ(moves.size(), 1u);
    }
}

// Optional figures get indices after the built-in ones, kFigureCount plus their place in
// q.optional, so tranco here is kFigureCount. a's rank goes from 1000 to 1200, which is +20 % and
// past the 10 % default, and worse since the rank rose. b's value on d4 has the notlisted code and
// no text, so it yields no move.
TEST_F(DayChangesTest, OptionalFiguresCompareWithTheSameDay)
{
    // Builds an OptionalDay holding only tranco, with its text and an optional code.
    const auto optionalDay = [](const QString &rank, QByteArray code = {}) {
        OptionalDay d;
        d.insert(QStringLiteral("tranco"), OptionalValue{rank, code, QString()});
        return d;
    };
    Command cmd(m_db);
    replaceDayRow(cmd, a, d3, {"1", "1", "1", "1", "1", "1"}, read(), optionalDay(QStringLiteral("1000")));
    replaceDayRow(cmd, a, d4, {"1", "1", "1", "1", "1", "1"}, read(), optionalDay(QStringLiteral("1200")));
    replaceDayRow(cmd, b, d3, {"1", "1", "1", "1", "1", "1"}, read(), optionalDay(QStringLiteral("1000")));
    replaceDayRow(cmd, b, d4, {"1", "1", "1", "1", "1", "1"}, read(), optionalDay(QString(), "notlisted"));

    ChangeQuestion q = question(d4);
    // The entry gives the key, whether smaller is better and the threshold, matching the arguments
    // given to defaultThreshold for tranco.
    q.optional.push_back({QStringLiteral("tranco"), true, defaultThreshold(u"tranco", true)});
    const std::vector<FigureMove> moves = dayChanges(m_db, q);
    ASSERT_EQ(moves.size(), 1u) << "a figure not obtained is no change";
    EXPECT_EQ(moves[0].siteId, a);
    EXPECT_EQ(moves[0].figure, kFigureCount);
    EXPECT_TRUE(moves[0].matters);
    EXPECT_FALSE(moves[0].change.better);
}

// An optional figure not obtained on the day compared with (failed, or not asked: its source
// off) compares with the last day before it on which it was read; one never read before, none.
TEST_F(DayChangesTest, AnOptionalFigureNotObtainedThenComparesWithTheLastDayItWasRead)
{
    // Builds an OptionalDay from key and value pairs. A key left out has no value that day, as
    // with opr on d2 and d3.
    const auto optionalDay = [](std::initializer_list<std::pair<const char *, OptionalValue>> values) {
        OptionalDay d;
        for (const auto &[key, v] : values)
            d.insert(QString::fromLatin1(key), v);
        return d;
    };
    // An empty value with the noanswer code: the form of a failed read.
    const OptionalValue failedValue{QString(), "noanswer", QStringLiteral("нет ответа")};
    Command cmd(m_db);
    const QStringList six{"1", "1", "1", "1", "1", "1"};
    replaceDayRow(cmd, a, d1, six, read(), optionalDay({{"tranco", {QStringLiteral("1000"), {}, {}}}, {"opr", {QStringLiteral("3"), {}, {}}}}));
    replaceDayRow(cmd, a, d2, six, read(), optionalDay({{"tranco", failedValue}}));
    replaceDayRow(cmd, a, d3, six, read(), optionalDay({{"tranco", failedValue}}));
    replaceDayRow(cmd, a, d4, six, read(), optionalDay({{"tranco", {QStringLiteral("1500"), {}, {}}}, {"opr", {QStringLiteral("4"), {}, {}}}}));
    // b: never read before today.
    replaceDayRow(cmd, b, d3, six, read(), optionalDay({{"tranco", failedValue}}));
    replaceDayRow(cmd, b, d4, six, read(), optionalDay({{"tranco", {QStringLiteral("10"), {}, {}}}}));

    // The invalid date, d3 and d2 all fall on days where tranco failed and opr was absent, so each
    // must reach back to d1. tranco from 1000 to 1500 is worse for a rank. opr from 3 to 4 is
    // better, since its entry says smaller is not better. b's tranco failed on d3 and has no
    // earlier day, so it gets no move.
    for (const QDate &against : {QDate(), d3, d2}) {
        SCOPED_TRACE(against.toString().toStdString());
        ChangeQuestion q = question(d4, against);
        q.optional.push_back({QStringLiteral("tranco"), true, {K::Any, 0, false}});
        q.optional.push_back({QStringLiteral("opr"), false, {K::Any, 0, false}});
        const std::vector<FigureMove> moves = dayChanges(m_db, q);
        const FigureMove *tranco = find(moves, a, kFigureCount);
        ASSERT_TRUE(tranco);
        EXPECT_EQ(tranco->beforeDay, d1);
        EXPECT_EQ(tranco->before, QStringLiteral("1000"));
        EXPECT_FALSE(tranco->change.better) << "a rank that rose";
        const FigureMove *opr = find(moves, a, kFigureCount + 1);
        ASSERT_TRUE(opr) << "not asked on the day compared with";
        EXPECT_EQ(opr->beforeDay, d1);
        EXPECT_TRUE(opr->change.better);
        EXPECT_FALSE(find(moves, b, kFigureCount)) << "nothing read before";
    }
}

} // namespace
