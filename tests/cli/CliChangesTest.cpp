// korvalis-cli changes: the figures of a day past their thresholds, as a script reads them
// (tab-separated, exit 0 with changes and 5 with none) and as a person reads them on a
// terminal (aligned).
#include "CliProcess.h"

#include "db/DataFile.h"
#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/SiteStatements.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// Path of the shipped program, given by the build as a macro; every test in this fixture runs it
// as a child process.
const std::string kCli = KORVALIS_CLI;

// Each test gets its own temporary home with a data file holding two sites over three consecutive
// days, so no run sees another test's files.
class CliChangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // The data file lives under Documents in the temporary home, so that folder must exist
        // before the file is placed there.
        QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
        ASSERT_TRUE(db::placeDataFile(dataFile()));
        db::Connection c;
        // Opened with the same key the program uses, so the rows written here are the ones it
        // reads back.
        c.open(dataFile(), db::databaseKey());
        db::Command cmd(c);
        a = db::addSite(cmd, QStringLiteral("http://a-site.ru/"));
        b = db::addSite(cmd, QStringLiteral("http://b-site.ru/"));
        // Recorded with no failure added, so every figure of the day counts as read.
        db::DayFailures read;
        read.recorded = true;
        db::DayFailures yandexFailed;
        // Index 2 is the third figure, so its "0" on d2 is not a reading, and the comparison for
        // that figure skips back to d1.
        yandexFailed.add(2, "noanswer", QStringLiteral("нет ответа"));
        // The six values follow the order of the table's six figure columns, as the list header
        // shows them.
        db::replaceDayRow(cmd, a, d1, {"100", "3", "1000", "2000", "50000", "?"}, read);
        db::replaceDayRow(cmd, a, d2, {"100", "3", "0", "2000", "50000", "?"}, yandexFailed);
        // тИЦ +10, YA 1000 -> 1500 against d1 (its last read day), G -5 % (under 20 %),
        // Alexa 50000 -> 40000 (better, -20 %).
        db::replaceDayRow(cmd, a, d3, {"110", "3", "1500", "1900", "40000", "?"}, read);
        // Site b has the same figures on both days, so it never appears among the changes, and the
        // expected outputs check that an unchanged site is left out.
        db::replaceDayRow(cmd, b, d2, {"10", "2", "5", "5", "5", "5"}, read);
        db::replaceDayRow(cmd, b, d3, {"10", "2", "5", "5", "5", "5"}, read);
    }

    QString dataFile() const { return m_home.path() + QStringLiteral("/Documents/korvalis.dat"); }
    // There is no fake host and no fixed today, because changes only reads the data file.
    CliOptions options() const { return CliOptions{m_home.path(), {}, {}}; }
    // Truncate makes each call replace the whole settings file, so an option from an earlier call
    // does not carry into the next one.
    void writeSettings(const QByteArray &ini)
    {
        QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
        QFile f(m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ini);
    }
    struct Result {
        int code;
        std::string out;
        std::string err;
    };
    // Runs the program to its end and returns its exit code with all it wrote to each stream.
    Result changes(const std::vector<std::string> &args)
    {
        CliProcess p(kCli, args, options());
        const int code = p.wait();
        return {code, p.out, p.err};
    }

    QTemporaryDir m_home;
    // Row ids returned by addSite; they stay zero until SetUp runs.
    qint64 a = 0, b = 0;
    // Three consecutive days; d3, the latest, is the one changes compares by default.
    const QDate d1{2026, 12, 10}, d2{2026, 12, 11}, d3{2026, 12, 12};
};

TEST_F(CliChangesTest, TabSeparatedOffATerminalWithTheExitCodes)
{
    // The header line is printed only when there is at least one change; the cases with exit 5
    // expect empty output.
    const std::string header = "URL\tПоказатель\tБыло\tСтало\tСравнение с\tИзменение\n";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    // With --day d2, the failed third figure is no change and the other figures equal d1's, so the
    // run exits 5. With --day d1 there is no earlier day. With --against, every figure is compared
    // with the chosen day, which then fills the date column.
    const Case cases[] = {
        {"the latest day against each site's day before, past the thresholds",
         {"changes"},
         0,
         header + "http://a-site.ru/\tтИЦ\t100\t110\t2026-12-11\tлучше\n"
                  "http://a-site.ru/\tYA страницы\t1000\t1500\t2026-12-10\tлучше\n"
                  "http://a-site.ru/\tAlexa\t50000\t40000\t2026-12-11\tлучше\n"},
        {"--all adds the change under its threshold",
         {"changes", "--all"},
         0,
         header + "http://a-site.ru/\tтИЦ\t100\t110\t2026-12-11\tлучше\n"
                  "http://a-site.ru/\tYA страницы\t1000\t1500\t2026-12-10\tлучше\n"
                  "http://a-site.ru/\tG страницы\t2000\t1900\t2026-12-11\tхуже\n"
                  "http://a-site.ru/\tAlexa\t50000\t40000\t2026-12-11\tлучше\n"},
        {"a day whose failed figure is no change, with nothing else moving",
         {"changes", "--day", "2026-12-11"},
         5,
         ""},
        {"the first day has nothing to compare with", {"changes", "--day", "2026-12-10"}, 5, ""},
        {"against a chosen day",
         {"changes", "--day", "2026-12-12", "--against", "2026-12-10"},
         0,
         header + "http://a-site.ru/\tтИЦ\t100\t110\t2026-12-10\tлучше\n"
                  "http://a-site.ru/\tYA страницы\t1000\t1500\t2026-12-10\tлучше\n"
                  "http://a-site.ru/\tAlexa\t50000\t40000\t2026-12-10\tлучше\n"},
    };
    // r.err goes into the failure message, so a refusal by the program shows its reason.
    for (const Case &c : cases) {
        const Result r = changes(c.args);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

TEST_F(CliChangesTest, ThresholdsFromTheSettingsWorseOnlyAndBadCalls)
{
    // Only worse changes of тИЦ and Alexa, and the Yandex pages past a step of 1000.
    writeSettings("[Notices]\ntic\\worseOnly=true\nalexa\\worseOnly=true\nyandexpages\\threshold=1000\n");
    // The first and fifth figures both changed for the better, so worseOnly drops them. The third
    // rose by 500, under the step of 1000, and the fourth's -5 % stays under its threshold.
    // Nothing is left, so the run exits 5 with no output, not even the header.
    Result r = changes({"changes"});
    EXPECT_EQ(r.code, 5) << r.out << r.err;
    EXPECT_EQ(r.out, "");

    // A step of 500 takes the rise of exactly 500, so a change equal to the threshold counts. A
    // threshold of "any" with worseOnly lets the fourth figure's small drop through.
    writeSettings("[Notices]\nyandexpages\\threshold=500\ngooglepages\\threshold=any\ngooglepages\\worseOnly=true\n");
    r = changes({"changes"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("YA страницы\t1000\t1500"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("G страницы\t2000\t1900\t2026-12-11\tхуже"), std::string::npos) << r.out;

    // With no --day, the day compared is the latest stored one, the very day given to --against.
    // The call is refused as a usage error, code 2, with a message naming the option.
    r = changes({"changes", "--against", "2026-12-12"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--against"), std::string::npos) << r.err;
    // A day not written as YYYY-MM-DD is a usage error too.
    r = changes({"changes", "--day", "12.12.2026"});
    EXPECT_EQ(r.code, 2);

    r = changes({"changes", "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("5, когда их нет"), std::string::npos) << r.out;
    // The overview help also names this command together with its exit code 5.
    r = changes({"--help"});
    EXPECT_NE(r.out.find("изменений сверх порогов нет (changes)"), std::string::npos) << r.out;
}

TEST_F(CliChangesTest, OnATerminalTheColumnsAreAligned)
{
    const std::string home = m_home.path().toStdString();
    // A width of 120 columns leaves room for every row on one line, so the split below sees
    // exactly one line per row.
    const TerminalRun run = runOnTerminal(
        ChildExec({kCli, "changes", "--all"}, {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}}), 120);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.shown;
    // The terminal turns each newline into \r\n, so the lines are split on that pair.
    const QStringList lines = QString::fromStdString(run.shown).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The header plus the four rows that --all gives.
    ASSERT_EQ(lines.size(), 5) << run.shown;
    EXPECT_FALSE(run.shown.find('\t') != std::string::npos) << "no tabs on a terminal";
    // Every column starts where the header's does; figures are grouped for reading.
    for (const QString &caption : {QStringLiteral("Показатель"), QStringLiteral("Было"), QStringLiteral("Стало"),
                                   QStringLiteral("Сравнение с"), QStringLiteral("Изменение")}) {
        // Positions count UTF-16 units, so each Cyrillic letter counts as one column.
        const qsizetype at = lines[0].indexOf(caption);
        // The caption must be found, and not at the very start, so that at - 1 below is a real
        // position.
        ASSERT_GT(at, 0);
        // A blank just before each caption's position and a non-blank at it: every column is
        // left-aligned under its caption.
        for (int i = 1; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].at(at - 1), QLatin1Char(' ')) << lines[i].toStdString();
        for (int i = 1; i < lines.size(); ++i)
            EXPECT_NE(lines[i].at(at), QLatin1Char(' ')) << caption.toStdString() << ": " << lines[i].toStdString();
    }
    EXPECT_TRUE(lines[1].contains(QStringLiteral("тИЦ"))) << lines[1].toStdString();
    // The fifth figure's row comes last and shows 50000 grouped in threes.
    EXPECT_TRUE(lines[4].contains(QStringLiteral("50 000"))) << lines[4].toStdString();
}

} // namespace
