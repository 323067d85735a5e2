// One of the six turned off with `korvalis-cli sources off NAME`, then `collect`: the
// service gets no request, its figure is stored empty as not asked, and the exit code and
// the failure lines leave it out. A figure read earlier the same day stays, and so do the
// days before: a retired service stops being asked without losing its history.
#include "CliHome.h"
#include "CliProcess.h"

#include "collect/FigureOutcome.h"
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/SiteStatements.h"
#include "tests/faults/FaultSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

const std::string kCli = KORVALIS_CLI;
const std::string kTwin = KORVALIS_CLI_TESTABLE;
const QDate kToday(2026, 5, 20);
const std::array<const char *, 6> kNames{"tic", "pagerank", "yandexpages", "googlepages", "alexa", "xtool"};

bool contains(const std::string &text, const QString &part)
{
    return text.find(part.toStdString()) != std::string::npos;
}

// Which of the six a request went to (-1: none of them).
int serviceOf(const FakeRequest &r)
{
    for (int k = 0; k < 6; ++k) {
        const std::string &path = faults::kServicePaths[size_t(k)];
        const bool prefix = path.back() == '*';
        if (prefix ? r.path.rfind(path.substr(0, path.size() - 1), 0) == 0 : r.path == path)
            return k;
    }
    return -1;
}

std::array<int, 6> requestsBy(const faults::FakeService &fake)
{
    std::array<int, 6> n{};
    for (const FakeRequest &r : fake.requests())
        if (const int k = serviceOf(r); k >= 0)
            ++n[size_t(k)];
    return n;
}

// A home of its own with sites 1..count in its data file.
class Home {
public:
    explicit Home(int count)
    {
        placeDataFileWithSites(dataFile(), count);
    }
    QString dataFile() const { return m_dir.path() + QStringLiteral("/Documents/korvalis.dat"); }
    CliOptions options(const std::string &fakeHost = {}, const QDate &day = kToday) const
    {
        return CliOptions{m_dir.path(), fakeHost, day};
    }

    struct Day {
        QStringList figures;
        db::DayFailures failures;
    };
    // A site's stored day; figures empty when none is stored.
    Day dayOf(int site, const QDate &day) const
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Query lookup(c);
        const qint64 id = db::SiteIdLookup(lookup).idFor(QStringLiteral("http://site%1.ru/").arg(site));
        db::Query q(c);
        Day d;
        d.figures = db::figuresFor(q, id, day).value_or(QStringList());
        d.failures = db::dayFailures(q, id, day);
        return d;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

// The exit code of a run with services turned off: a service off is never a failure, so
// neither 3 nor 4 comes from it, and the figures asked decide as they always do.
TEST(CliSixOff, TheExitCodeCountsOnlyTheServicesAsked)
{
    using Answer = std::function<faults::FakeResponse(int, int)>;
    const Answer normal = [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); };
    auto down = [normal](std::set<int> failing) -> Answer {
        return [normal, failing](int k, int site) {
            return failing.count(k) ? faults::FakeResponse::withStatus(503) : normal(k, site);
        };
    };
    struct Case {
        const char *name;
        std::set<int> off;
        Answer answer;
        int code;
    };
    const std::vector<Case> cases{
        {"tic off, the rest read", {0}, normal, 0},
        {"tic off and its service down: not asked, no failure", {0}, down({0}), 0},
        {"tic off, Alexa down for every site", {0}, down({4}), 4},
        {"tic off, the rest down", {0}, down({1, 2, 3, 4, 5}), 3},
        {"five off, the one asked read", {0, 1, 2, 3, 5}, normal, 0},
        {"five off, the one asked down", {0, 1, 2, 3, 5}, down({4}), 3},
        {"the page counts off, a service asked down", {2, 3}, down({5}), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Home home(3);
        for (int k : c.off)
            ASSERT_EQ(runCli(kCli, {"sources", "off", kNames[size_t(k)]}, home.options()).code, 0);
        faults::FakeService fake;
        faults::serveAll(fake, c.answer);
        const CliResult run = runCli(kTwin, {"collect", "--pause=0", "--quiet"}, home.options(fake.host()));
        EXPECT_EQ(run.code, c.code) << run.err;

        const std::array<int, 6> asked = requestsBy(fake);
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(kNames[size_t(k)]);
            EXPECT_EQ(asked[size_t(k)], c.off.count(k) ? 0 : 3);
            if (c.off.count(k)) {
                EXPECT_FALSE(contains(run.err, collect::figureCaptions()[size_t(k)] + QStringLiteral(":")))
                    << "no failure line for a service not asked: " << run.err;
            }
            for (int site = 1; site <= 3; ++site) {
                const Home::Day day = home.dayOf(site, kToday);
                ASSERT_EQ(day.figures.size(), 6);
                if (!c.off.count(k))
                    continue;
                EXPECT_EQ(day.figures[k], QString()) << "stored empty, not the rule's failure figure";
                EXPECT_TRUE(day.failures.figureFailed(k)) << "not read: no figure for the marks to compare";
                EXPECT_EQ(day.failures.code(k), QByteArray(collect::kNotAskedCode));
            }
        }
        // `list --failures` lists failures only.
        const CliResult failures = runCli(kCli, {"list", "--failures"}, home.options());
        EXPECT_FALSE(contains(failures.out, collect::failureText(collect::Failure::NotAsked))) << failures.out;
    }
}

TEST(CliSixOff, AllSixOffAndNoOptionalSourceAsksNothingAndSaysSo)
{
    Home home(2);
    for (const char *name : kNames)
        ASSERT_EQ(runCli(kCli, {"sources", "off", name}, home.options()).code, 0);
    faults::FakeService fake;
    faults::serveAll(fake, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"collect", "--pause=0"}, std::vector<std::string>{"collect", "--pause=0", "--quiet"}}) {
        const CliResult run = runCli(kTwin, args, home.options(fake.host()));
        EXPECT_EQ(run.code, 0) << "turned off on purpose is no failure: " << run.err;
        EXPECT_TRUE(contains(run.err, QStringLiteral("все источники выключены"))) << run.err;
        EXPECT_FALSE(contains(run.out + run.err, QStringLiteral("Ничего не получено")));
    }
    EXPECT_EQ(fake.requestCount(), 0u);
    EXPECT_TRUE(home.dayOf(1, kToday).figures.isEmpty()) << "no row is written";
}

// `sources off tic` after a good run of the day: the next run keeps the TIC read earlier
// today, the days before keep theirs, and the following day's row has it empty.
TEST(CliSixOff, TurningOffKeepsWhatWasReadTodayAndEveryEarlierDay)
{
    Home home(1);
    faults::FakeService fake;
    faults::serveAll(fake, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    const QDate yesterday = kToday.addDays(-1);
    ASSERT_EQ(runCli(kTwin, {"collect", "--pause=0", "--quiet"}, home.options(fake.host(), yesterday)).code, 0);
    ASSERT_EQ(runCli(kTwin, {"collect", "--pause=0", "--quiet"}, home.options(fake.host())).code, 0);

    ASSERT_EQ(runCli(kCli, {"sources", "off", "tic"}, home.options()).code, 0);
    const CliResult listed = runCli(kCli, {"sources"}, home.options());
    EXPECT_TRUE(contains(listed.out, QStringLiteral("tic\tвыкл\t"))) << listed.out;
    EXPECT_TRUE(contains(listed.out, QStringLiteral("pagerank\tвкл\t"))) << listed.out;

    const std::size_t before = fake.requestCount();
    ASSERT_EQ(runCli(kTwin, {"collect", "--pause=0", "--quiet"}, home.options(fake.host())).code, 0);
    EXPECT_EQ(fake.requestCount() - before, 5u);
    const Home::Day today = home.dayOf(1, kToday);
    EXPECT_EQ(today.figures, faults::normalFigures(1)) << "the TIC read earlier today is kept";
    EXPECT_FALSE(today.failures.figureFailed(0)) << "kept as read, so nothing asks it again";

    const QDate tomorrow = kToday.addDays(1);
    ASSERT_EQ(runCli(kTwin, {"collect", "--pause=0", "--quiet"}, home.options(fake.host(), tomorrow)).code, 0);
    QStringList expected = faults::normalFigures(1);
    expected[0] = QString();
    EXPECT_EQ(home.dayOf(1, tomorrow).figures, expected);
    EXPECT_EQ(home.dayOf(1, yesterday).figures, faults::normalFigures(1)) << "history stays";

    // On again: asked again.
    ASSERT_EQ(runCli(kCli, {"sources", "on", "tic"}, home.options()).code, 0);
    ASSERT_EQ(runCli(kTwin, {"collect", "--pause=0", "--quiet"}, home.options(fake.host(), tomorrow)).code, 0);
    EXPECT_EQ(home.dayOf(1, tomorrow).figures, faults::normalFigures(1));
    EXPECT_FALSE(home.dayOf(1, tomorrow).failures.figureFailed(0));
}
