// korvalis-cli's sub-commands as a user calls them: the shipped program for everything
// that needs no network, its twin pointed at a fake service for collect. Exit codes and
// the reasons of bad calls; nothing is written by a call that is refused.
#include "CliHome.h"
#include "CliProcess.h"

#include "cli/Cli.h"
#include "cli/Progress.h"
#include "cli/StopSignals.h"

#include "base/SettingsStore.h"
#include "collect/CollectionRun.h"
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/SiteStatements.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/PrivateHome.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

using namespace korvalis;
using namespace korvalis::testing;
using namespace std::chrono_literals;

namespace {

// The shipped program, run for every command that needs no network.
const std::string kCli = KORVALIS_CLI;
// The testable program, used for collect so that it can be pointed at a fake host and told which
// day it is.
const std::string kTwin = KORVALIS_CLI_TESTABLE;
// The day each collect is told is today; rowsOf(kToday) reads that day back.
const QDate kToday(2026, 5, 20);

std::string utf8(const QString &s)
{
    return s.toStdString();
}

bool contains(const std::string &text, const QString &part)
{
    // Compares bytes after turning the Qt text into UTF-8, as the program writes it.
    return text.find(utf8(part)) != std::string::npos;
}

// Help text as one line: a wrapped sentence reads as it was written.
std::string unwrapped(const std::string &text)
{
    // simplified() turns every run of blanks and line breaks into one space, so "the\n    rest"
    // becomes "the rest" and a phrase wrapped across help lines still matches.
    return utf8(QString::fromStdString(text).simplified());
}

// Each test gets an empty temporary home, where the program finds its data file and settings.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    // No host unless a test passes the fake's; today is always kToday.
    CliOptions options(const std::string &fakeHost = {}) const { return CliOptions{m_home.path(), fakeHost, kToday}; }
    QString dataFile() const { return m_home.path() + QStringLiteral("/Documents/korvalis.dat"); }
    QStringList homeEntries() const
    {
        // Lists every entry, hidden ones too, so an empty list shows that a call created nothing
        // in the home.
        return QDir(m_home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    void writeSettings(const QByteArray &ini)
    {
        QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
        QFile f(m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ini);
    }
    void addSites(int count)
    {
        // Places a data file with sites that the tests then expect as site1 to siteN.
        placeDataFileWithSites(dataFile(), count);
    }
    // Today's rows by URL: the six figures.
    std::map<QString, QStringList> rowsOf(const QDate &day)
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Query q(c);
        // One map entry per site that has a row on the day; a site without one is absent from the
        // map.
        q.setSql(QStringLiteral("SELECT web.url, tic, pr, yandex, google, val1, val2 FROM list JOIN web ON web.id = list.web"
                                " WHERE dates = ?1;"));
        // ?1 is bound to the day as text, the form the list table's dates column is compared with.
        q.bind(1, db::Value(db::dayToText(day)));
        q.open();
        std::map<QString, QStringList> rows;
        for (int r = 0; r < q.recordCount(); ++r) {
            QStringList figures;
            // Columns 1 to 6 are the six figures; column 0, the URL, is the key.
            for (int k = 1; k <= 6; ++k)
                figures << q.valueAt(r, k).toString();
            rows[q.valueAt(r, 0).toString()] = figures;
        }
        return rows;
    }

    QTemporaryDir m_home;
};

TEST_F(CliTest, HelpAndVersionGoToStdoutAndWriteNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<QString> shows;
    };
    const Case cases[] = {
        {{"--help"}, {"Использование: korvalis-cli КОМАНДА",
                      "collect [--pause СЕКУНДЫ] [--skip-blocked] [--at-once | --one-by-one] [--failed [--due]] [--collector ИМЯ] [--quiet]",
                      "add URL...", "db init | copy --to URI | copy --from URI [ФАЙЛ] [--quiet]",
                      "list [--day ГГГГ-ММ-ДД] [--failures]", " 75  файл данных занят"}},
        {{"-h"}, {"Использование: korvalis-cli КОМАНДА"}},
        {{"--version"}, {QStringLiteral("korvalis-cli " KORVALIS_VERSION_TEXT "\n")}},
        {{"-v"}, {QStringLiteral("korvalis-cli " KORVALIS_VERSION_TEXT "\n")}},
        {{"collect", "--help"}, {"Использование: korvalis-cli collect [--pause СЕКУНДЫ] [--skip-blocked]",
                                 "-p, --pause СЕКУНДЫ", "-q, --quiet", "--failed", "--due", "130 или 143",
                                 "  3  сбор не получил ни одного показателя"}},
        {{"add", "-h"}, {"Использование: korvalis-cli add URL...", "http://"}},
        {{"list", "--help"}, {"Использование: korvalis-cli list [--day ГГГГ-ММ-ДД] [--failures]", "-d, --day ГГГГ-ММ-ДД",
                              "--failures"}},
    };
    for (const Case &c : cases) {
        // The trace names the first two arguments, enough to tell the cases apart.
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const CliResult r = runCli(kCli, c.args, options());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        for (const QString &part : c.shows)
            EXPECT_TRUE(contains(r.out, part) || contains(unwrapped(r.out), part)) << r.out;
    }
    // The version line must match exactly, with nothing else on stdout.
    EXPECT_EQ(runCli(kCli, {"--version"}, options()).out, "korvalis-cli " KORVALIS_VERSION_TEXT "\n");
    // Help and version calls must neither place a data file nor write settings.
    EXPECT_TRUE(homeEntries().isEmpty()) << homeEntries().join(u' ').toStdString();
}

// The help on a terminal of 80 columns: no line longer, so none wraps mid-word; in the
// overview each command's call stands on its line with what it does indented under it.
TEST_F(CliTest, EveryHelpLineFitsEightyColumns)
{
    const std::vector<std::vector<std::string>> calls = {
        {"--help"}, {"collect", "--help"}, {"add", "--help"}, {"list", "--help"}, {"import", "--help"}, {"export", "--help"},
    };
    for (const auto &call : calls) {
        SCOPED_TRACE(call.front());
        const CliResult r = runCli(kCli, call, options());
        ASSERT_EQ(r.code, 0);
        // Sizes count UTF-16 units, one per Cyrillic letter, so 80 matches the terminal's columns.
        const QStringList lines = QString::fromStdString(r.out).split(u'\n');
        ASSERT_GT(lines.size(), 5);
        for (const QString &line : lines) {
            EXPECT_LE(line.size(), 80) << utf8(line);
            EXPECT_FALSE(line.endsWith(u' ')) << utf8(line);
        }
    }

    const QStringList overview = QString::fromStdString(runCli(kCli, {"--help"}, options()).out).split(u'\n');
    struct Command {
        const char *call;
        const char *summary;
    };
    const Command commands[] = {
        {"collect [--pause СЕКУНДЫ] [--skip-blocked] [--at-once | --one-by-one]\n    [--failed [--due]] [--collector ИМЯ] [--quiet]",
         "один сбор данных по всем сайтам списка, как кнопка окна"},
        {"add URL... [--quiet]", "добавить сайты в список"},
        {"list [--day ГГГГ-ММ-ДД] [--failures]", "показатели сайтов за день (по умолчанию — последний день с данными)"},
        {"import ФАЙЛ|- [--csv] [--quiet]", "добавить в список сайты из текстового файла (- — стандартный ввод)"},
        {"export ФАЙЛ [--from ГГГГ-ММ-ДД] [--to ГГГГ-ММ-ДД] [--quiet]",
         "записать историю показателей за дни с --from по --to в файл .csv или .xlsx"},
    };
    for (const Command &c : commands) {
        // A call longer than a line goes on under it, indented by four.
        const QStringList call = QString::fromUtf8(c.call).split(u'\n');
        const qsizetype at = overview.indexOf(QStringLiteral("  ") + call.first());
        ASSERT_GE(at, 0) << c.call;
        // The summary line must exist after the call's last line.
        ASSERT_LT(at + call.size(), overview.size());
        EXPECT_EQ(overview.mid(at + 1, call.size() - 1), call.mid(1)) << c.call;
        EXPECT_EQ(overview[at + call.size()], QStringLiteral("      ") + QString::fromUtf8(c.summary)) << c.call;
    }
    // A call longer than a line goes on under its own start, an option never split from
    // its value.
    const QStringList exportHelp = QString::fromStdString(runCli(kCli, {"export", "--help"}, options()).out).split(u'\n');
    // The continuation starts at column 35, the length of "Использование: korvalis-cli export "
    // (14 + 1 + 12 + 1 + 6 + 1 characters), so [--quiet] lines up under ФАЙЛ.
    EXPECT_EQ(exportHelp.mid(0, 2),
              (QStringList{"Использование: korvalis-cli export ФАЙЛ [--from ГГГГ-ММ-ДД] [--to ГГГГ-ММ-ДД]",
                           QString(35, u' ') + "[--quiet]"}));
    // The wrapped description resumes 23 columns in, the width of "  -p, --pause СЕКУНДЫ" plus its
    // two-blank gap.
    EXPECT_TRUE(QString::fromStdString(runCli(kCli, {"collect", "--help"}, options()).out)
                    .contains(QStringLiteral("  -p, --pause СЕКУНДЫ  пауза перед каждым сайтом, кроме первого, 0–5 с (вместо\n"
                                             "                       настройки окна)\n")))
        << "a long description goes on in its own column";
}

// The overview names every option of every command, as the command's own help lists it, and
// every exit code; each command's help lists the codes it gives.
TEST_F(CliTest, TheHelpsNameEveryOptionAndEveryExitCode)
{
    const QString overview = QString::fromStdString(runCli(kCli, {"--help"}, options()).out);
    // The overview's commands part, from the line after its heading up to the first blank line.
    const QString commandsPart = overview.section(QStringLiteral("Команды:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    auto codesOf = [](const QString &help) {
        QStringList codes;
        // A code line is blanks, the number, then two blanks; a wrapped meaning's next line has no
        // number after its indent, so it does not match.
        static const QRegularExpression codeLine(QStringLiteral("^ +(\\d+)  "));
        for (const QString &line : help.section(QStringLiteral("Коды завершения:\n"), 1).split(u'\n', Qt::SkipEmptyParts))
            if (const auto m = codeLine.match(line); m.hasMatch()) // not a wrapped meaning's next line
                codes << m.captured(1);
        return codes;
    };
    struct Case {
        const char *command;
        QStringList codes;
    };
    // The codes every command's help lists; collect and export give their own lists.
    const QStringList everywhere{"0", "1", "2", "75"};
    const Case cases[] = {
        {"collect", {"0", "1", "2", "3", "4", "75", "130", "143"}},
        {"add", everywhere},
        {"list", everywhere},
        {"import", everywhere},
        {"export", {"0", "1", "2", "75", "130", "143"}},
        {"sources", everywhere},
    };
    // A long option: two dashes, a lowercase letter, then letters and dashes.
    static const QRegularExpression longOption(QStringLiteral("--[a-z][a-z-]*"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const CliResult r = runCli(kCli, {c.command, "--help"}, options());
        ASSERT_EQ(r.code, 0) << r.err;
        const QString help = QString::fromStdString(r.out);
        // The command's entry in the overview: its lines up to the next command's.
        const QString entry = (u'\n' + commandsPart).section(QStringLiteral("\n  ") + QString::fromUtf8(c.command) + u' ', 1)
                                  .section(QRegularExpression(QStringLiteral("\n  [a-z]")), 0, 0);
        ASSERT_FALSE(entry.isEmpty()) << utf8(commandsPart);
        // The options part of the command's help, up to its first blank line.
        const QString options = help.section(QStringLiteral("Параметры:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        int seen = 0;
        for (const QString &line : options.split(u'\n')) {
            // Only lines that start an option are scanned; wrapped description lines start with
            // blanks.
            if (!line.startsWith(QLatin1String("  -")))
                continue;
            // section("  ", 1, 1) keeps the option column alone: for "  -p, --pause СЕКУНДЫ
            // пауза…" it yields "-p, --pause СЕКУНДЫ", so options named inside a description are
            // not counted.
            for (auto it = longOption.globalMatch(line.section(QStringLiteral("  "), 1, 1)); it.hasNext();) {
                const QString name = it.next().captured();
                // --help is left out of the comparison with the overview entry.
                if (name == QLatin1String("--help"))
                    continue;
                ++seen;
                EXPECT_TRUE(entry.contains(name)) << utf8(name) << " not in " << utf8(entry);
            }
        }
        // sources is the one command allowed to show no option besides --help.
        if (QByteArrayView(c.command) != "sources") {
            EXPECT_GT(seen, 0);
        }
        EXPECT_EQ(codesOf(help), c.codes) << r.out;
    }
    // The overview lists the codes of every command, 5 among them, which none of the commands
    // above lists.
    EXPECT_EQ(codesOf(overview), (QStringList{"0", "1", "2", "3", "4", "5", "75", "130", "143"})) << utf8(overview);
}

TEST_F(CliTest, ABadCallIsAUsageErrorWithItsReasonAndWritesNothing)
{
    struct Case {
        std::vector<std::string> args;
        QString reason;
    };
    // Options go after the command, so "--quiet" before it is unknown. "--pause=-1" tests the =
    // form, and 2026-02-30 tests a real calendar check rather than a pattern.
    const Case cases[] = {
        {{}, "не указана команда"},
        {{"fetch"}, "неизвестная команда «fetch»"},
        {{"--bogus"}, "неизвестный параметр «--bogus»"},
        {{"--quiet", "collect"}, "неизвестный параметр «--quiet»"},
        {{"collect", "--bogus"}, "неизвестный параметр «--bogus»"},
        {{"collect", "-x"}, "неизвестный параметр «-x»"},
        {{"collect", "--pause", "6"}, "--pause: 6 — вне пределов от 0 до 5 секунд"},
        {{"collect", "--pause=-1"}, "--pause: -1 — вне пределов от 0 до 5 секунд"},
        {{"collect", "--pause", "1.5"}, "--pause: «1.5» — не целое число секунд"},
        {{"collect", "--pause", "two"}, "--pause: «two» — не целое число секунд"},
        {{"collect", "--pause", ""}, "--pause: «» — не целое число секунд"},
        {{"collect", "--pause"}, "после «--pause» нужно значение"},
        {{"collect", "--quiet=yes"}, "«--quiet» не принимает значения"},
        {{"collect", "now"}, "лишний аргумент «now»"},
        {{"collect", "--at-once", "--one-by-one"}, "--at-once и --one-by-one вместе не задаются"},
        {{"add"}, "не указан ни один адрес сайта"},
        {{"add", "--day", "2026-01-01", "http://site1.ru/"}, "неизвестный параметр «--day»"},
        {{"list", "--day", "2026-13-01"}, "--day: «2026-13-01» — не день в виде ГГГГ-ММ-ДД"},
        {{"list", "--day", "2026-02-30"}, "--day: «2026-02-30» — не день в виде ГГГГ-ММ-ДД"},
        {{"list", "--day", "20260101"}, "--day: «20260101» — не день в виде ГГГГ-ММ-ДД"},
        {{"list", "--day", "2026-1-01"}, "--day: «2026-1-01» — не день в виде ГГГГ-ММ-ДД"},
        {{"list", "--day", "yesterday"}, "--day: «yesterday» — не день в виде ГГГГ-ММ-ДД"},
        {{"list", "extra"}, "лишний аргумент «extra»"},
        {{"list", "--quiet"}, "неизвестный параметр «--quiet»"},
    };
    for (const Case &c : cases) {
        std::string call;
        for (const std::string &a : c.args)
            call += a + " ";
        SCOPED_TRACE(call);
        const CliResult r = runCli(kCli, c.args, options());
        // Each refusal exits 2, prints nothing on stdout, and gives its reason on stderr after the
        // program name, then a pointer to the help.
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, QStringLiteral("korvalis-cli: ") + c.reason + QStringLiteral("\n"))) << r.err;
        EXPECT_TRUE(contains(r.err, QStringLiteral("Справка: korvalis-cli --help"))) << r.err;
    }
    // The home is still empty after all the refused calls, so each was refused before anything was
    // written.
    EXPECT_TRUE(homeEntries().isEmpty()) << "written: " << homeEntries().join(u' ').toStdString();
}

TEST_F(CliTest, AddTakesWhatTheDialogTakesAndListReadsTheTableBack)
{
    // A host of 300 letters; its refusal must also carry the engine's own reason after the colon.
    const std::string tooLong = "http://" + std::string(300, 'a') + ".ru";
    const CliResult added = runCli(kCli,
                                   {"add", "http://site1.ru/", "site2.ru", "http://site3.ru/", "http://a.r",
                                    tooLong, "ftp://example.org/", "http://site4.ru/\tя"},
                                   options());
    // Exit 1 when any address is refused, even though others were added.
    EXPECT_EQ(added.code, 1) << "a refused address is an error";
    for (const char *refused : {"«site2.ru» не добавлен", "«http://a.r» не добавлен", "«ftp://example.org/» не добавлен"})
        EXPECT_TRUE(contains(added.err, QString::fromUtf8(refused))) << added.err;
    EXPECT_TRUE(contains(added.err, QStringLiteral("«%1» не добавлен: ").arg(QString::fromStdString(tooLong))))
        << "the engine's refusal is named as well";
    // Only accepted addresses are announced, in the order given; the tab in the last one is kept
    // as typed.
    EXPECT_EQ(added.out, "Добавлен сайт http://site1.ru/\nДобавлен сайт http://site3.ru/\nДобавлен сайт http://site4.ru/\tя\n");
    EXPECT_TRUE(QFile::exists(dataFile())) << "placed from the template";

    EXPECT_EQ(runCli(kCli, {"add", "--quiet", "http://site5.ru/"}, options()).out, "");

    const CliResult listed = runCli(kCli, {"list"}, options());
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.err, "");
    // Every site has empty figures because nothing has been collected yet; the URL's tab shows as
    // a blank, so it cannot split the columns.
    EXPECT_EQ(listed.out, "URL\tтИЦ\tPR\tYA страницы\tG страницы\tAlexa\tXT траст\n"
                          "http://site1.ru/\t\t\t\t\t\t\n"
                          "http://site3.ru/\t\t\t\t\t\t\n"
                          "http://site4.ru/ я\t\t\t\t\t\t\n"
                          "http://site5.ru/\t\t\t\t\t\t\n");
}

TEST_F(CliTest, CollectRunsEverySiteAndListShowsTheDay)
{
    addSites(3);
    faults::FakeService fake;
    faults::serveAll(fake, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    // A stored pause of 5 s would make this take 10 s: --pause 0 is the one in force.
    writeSettings("[Korvalis]\nPause=5\n");

    // The run must take under 5 seconds, which a stored pause of 5 would make impossible.
    const auto started = std::chrono::steady_clock::now();
    const CliResult run = runCli(kTwin, {"collect", "--pause", "0"}, options(fake.host()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    std::string expected;
    // Off a terminal the program prints one line per site: "n/3", the URL and the six figures,
    // tab-separated, then the done message.
    for (int n = 1; n <= 3; ++n)
        expected += utf8(QStringLiteral("%1/3\thttp://site%1.ru/\t").arg(n) + faults::normalFigures(n).join(u'\t')) + "\n";
    expected += utf8(collect::kMsgDone) + "\n";
    EXPECT_EQ(run.out, expected);
    const auto rows = rowsOf(kToday);
    ASSERT_EQ(rows.size(), 3u);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(rows.at(QStringLiteral("http://site%1.ru/").arg(n)), faults::normalFigures(n));

    // The latest stored day by default, any day by --day.
    const CliResult latest = runCli(kCli, {"list"}, options());
    EXPECT_EQ(latest.code, 0);
    EXPECT_TRUE(contains(latest.out, QStringLiteral("\nhttp://site2.ru/\t") + faults::normalFigures(2).join(u'\t') + "\n"))
        << latest.out;
    // --day with today gives the same output as the default, the latest day.
    EXPECT_EQ(runCli(kCli, {"list", "--day", utf8(kToday.toString(Qt::ISODate))}, options()).out, latest.out);
    const CliResult before = runCli(kCli, {"list", "--day", "2026-05-19"}, options());
    // A day without rows still lists every site, with empty cells.
    EXPECT_TRUE(contains(before.out, QStringLiteral("\nhttp://site2.ru/\t\t\t\t\t\t\n"))) << before.out;

    // Quiet: nothing but errors; a second run of the day replaces the rows.
    const CliResult quiet = runCli(kTwin, {"collect", "--pause=0", "--quiet"}, options(fake.host()));
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    // Still three rows, because the second run replaced the day's rows instead of adding new ones.
    EXPECT_EQ(rowsOf(kToday).size(), 3u);
}

// On a terminal: one line, redrawn in place and never wider than the terminal (a line
// that wraps cannot be redrawn), no plain lines; cleared before the closing message.
TEST_F(CliTest, OnATerminalTheProgressIsOneLineRedrawnInPlace)
{
    addSites(2);
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Command cmd(c);
        // A third site whose URL is 200 characters longer, which forces the progress line to
        // shorten it.
        db::addSite(cmd, QStringLiteral("http://site3.ru/") + QString(200, QLatin1Char('p')));
    }
    faults::FakeService fake;
    faults::serveAll(fake, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    constexpr int kColumns = 80;
    const std::string home = m_home.path().toStdString();
    // Runs on a pseudo-terminal 80 columns wide. HOME and XDG_CONFIG_HOME keep data and settings
    // in the test's home, and KORVALIS_TEST_HOST points the testable program at the fake.
    const TerminalRun run = runOnTerminal(ChildExec({kTwin, "collect", "--pause", "0"},
                                                    {{"HOME", home},
                                                     {"XDG_CONFIG_HOME", home + "/.config"},
                                                     {"KORVALIS_TEST_HOST", fake.host()}}),
                                          kColumns);
    const std::string &shown = run.shown;
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << shown;

    const QString text = QString::fromStdString(shown);
    // A carriage return and an erase to the end of the line, so each state is drawn over the one
    // before.
    const QString redraw = QStringLiteral("\r\x1b[K");
    EXPECT_TRUE(text.startsWith(redraw + QStringLiteral("Сайт 1 из 3: http://site1.ru/ · прошло 0:0"))) << shown;
    EXPECT_TRUE(text.contains(redraw + QStringLiteral("Сайт 3 из 3: site3.ru/pppp"))) << shown;
    // The long URL is cut with an ellipsis between two runs of p, and the elapsed time still
    // shows.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("site3\\.ru/p+…p+ · прошло 0:0"))))
        << "a long URL gives way in its middle, the times stay";
    // The last redraw clears the line and writes the done message, ended by the terminal's \r\n.
    EXPECT_TRUE(text.endsWith(redraw + collect::kMsgDone + QStringLiteral("\r\n"))) << shown;
    EXPECT_FALSE(text.contains(QStringLiteral("1/3\t"))) << "plain lines on a terminal";
    const QStringList drawn = text.split(redraw, Qt::SkipEmptyParts);
    ASSERT_GE(drawn.size(), 4);
    // Every piece but the last stays under 80 characters with no line break; the last piece is the
    // done message with its newline.
    for (qsizetype i = 0; i + 1 < drawn.size(); ++i) {
        EXPECT_LT(drawn[i].size(), kColumns) << drawn[i].toStdString();
        EXPECT_FALSE(drawn[i].contains(u'\n')) << drawn[i].toStdString();
    }
}

// What failed is said on standard error, with --quiet too; a run that read nothing at all
// exits with a code of its own, and list --failures names each failure of the day.
TEST_F(CliTest, CollectCountsTheFailuresAndListShowsWhy)
{
    addSites(3);
    faults::FakeService fake;
    faults::serveAll(fake, [](int k, int site) {
        // The toolbar index answers with a block page for every site, the rest as usual.
        if (k == 0)
            return faults::FakeResponse::withStatus(429, "<form action=\"/checkcaptcha\"></form>");
        return faults::respond(faults::normalAnswer(k, site));
    });
    const CliResult run = runCli(kTwin, {"collect", "--pause=0", "--quiet"}, options(fake.host()));
    // Exit 4: one service read for no site.
    EXPECT_EQ(run.code, 4) << "a service asked read nothing, the others did";
    EXPECT_EQ(run.out, "");
    // With --quiet, stderr still gets a summary for the failing service: 0 of 3 read, with a count
    // per reason.
    EXPECT_EQ(run.err, utf8(QStringLiteral("тИЦ: получено 0 из 3 (доступ ограничен: 3)\n")));

    const CliResult failures = runCli(kCli, {"list", "--failures"}, options());
    EXPECT_EQ(failures.code, 0);
    EXPECT_TRUE(contains(failures.out, QStringLiteral("URL\tПоказатель\tПричина\tПодробности\n"))) << failures.out;
    EXPECT_TRUE(contains(failures.out,
                         QStringLiteral("http://site2.ru/\tтИЦ\tдоступ ограничен\tHTTP 429, форма капчи (checkcaptcha)\n")))
        << failures.out;
    // No failure row for PR, since that service read every site.
    EXPECT_FALSE(contains(failures.out, QStringLiteral("\tPR\t"))) << "PR was read";

    // The network down: not one figure read, and the timer's service sees a failure.
    const RefusingPort dead;
    const CliResult down = runCli(kTwin, {"collect", "--pause=0", "--quiet"}, options(dead.host()));
    EXPECT_EQ(down.code, 3);
    EXPECT_TRUE(contains(down.err, QStringLiteral("PR: получено 0 из 3 (нет ответа: 3)"))) << down.err;
}

// The progress line keeps what identifies the site however narrow the terminal: the counts
// and times get their room first (in words while the site still gets a fair share), the
// site drops "http://" and "www." and then gives way in its middle.
TEST(ProgressLine, TheSiteGivesWayInItsMiddleAfterTheCountsAndTimesHaveTheirRoom)
{
    struct Case {
        const char *what;
        QString url;
        qint64 leftMs;
        bool stopping;
        int width;
        QString line;
    };
    const QString shop = QStringLiteral("http://shop.example.ru/x");
    const QString deep = QStringLiteral("http://www.shop.example.ru/catalog/item-42");
    // Each case passes lineText position 1 of 3, the URL, 1000 ms elapsed, the time left in ms (-1
    // while unknown), whether a stop is coming, and a width three below the column count the case
    // names.
    const Case cases[] = {
        {"all of it fits", QStringLiteral("http://site1.ru/"), 5000, false, 77,
         "Сайт 1 из 3: http://site1.ru/ · прошло 0:01 · осталось ~0:05"},
        {"no time left known yet", QStringLiteral("http://site1.ru/"), -1, false, 77,
         "Сайт 1 из 3: http://site1.ru/ · прошло 0:01"},
        {"a long path cut in its middle, the words kept", deep + QStringLiteral("/") + QString(40, u'p'), 5000, false, 77,
         "Сайт 1 из 3: shop.example.ru/…pppppppppppppppp · прошло 0:01 · осталось ~0:05"},
        {"50 columns: the scheme dropped, the times in short", shop, 5000, false, 47,
         "Сайт 1 из 3: shop.example.ru/x · 0:01 · ~0:05"},
        {"50 columns: www dropped too, then the middle cut", deep, 5000, false, 47,
         "Сайт 1 из 3: shop.exam…g/item-42 · 0:01 · ~0:05"},
        {"30 columns: the counts in short as well", shop, 5000, false, 27, "1/3 shop…u/x · 0:01 · ~0:05"},
        {"stopping, in words where they fit", QStringLiteral("http://www.example.ru/"), -1, true, 77,
         "Сайт 1 из 3: example.ru/ · прошло 0:01 · остановка после этого сайта"},
        {"stopping in 50 columns", shop, 5000, true, 47, "1/3 shop.example.ru/x · 0:01 · ~0:05 · стоп"},
        {"a tab in the address shown as a blank", QStringLiteral("http://a.ru/\tb"), -1, false, 77,
         "Сайт 1 из 3: http://a.ru/ b · прошло 0:01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 1000 ms elapsed shows as 0:01, and 5000 ms left as ~0:05.
        const QString line = cli::Progress::lineText(1, 3, c.url, 1000, c.leftMs, c.stopping, c.width);
        EXPECT_EQ(utf8(line), utf8(c.line));
        EXPECT_LE(line.size(), c.width);
    }
    // However narrow: never wider than the terminal.
    for (int width = 1; width < 60; ++width)
        EXPECT_LE(cli::Progress::lineText(12, 345, deep, 3'600'000, 7'200'000, true, width).size(), width) << width;
}

TEST(ProgressLine, TheExportsLineDropsItsWordsBeforeItIsCut)
{
    const QString what = QStringLiteral("Экспорт истории");
    // A percentage with both times, in words, at 77 columns.
    EXPECT_EQ(utf8(cli::ShareProgress::lineText(what, 45, 3000, 4000, false, 77)),
              "Экспорт истории: 45% · прошло 0:03 · осталось ~0:04");
    EXPECT_EQ(utf8(cli::ShareProgress::lineText(what, 45, 3000, 4000, false, 47)), "Экспорт истории: 45% · 0:03 · ~0:04");
    // A percentage of -1 is the file-writing stage, shown in words; stopping adds the stop word.
    EXPECT_EQ(utf8(cli::ShareProgress::lineText(what, -1, 3000, 4000, true, 77)),
              "Экспорт истории: запись файла · прошло 0:03 · остановка");
    // At 20 columns only the name and the percentage fit: "Экспорт истории: 45%" is exactly 20
    // characters, so both times are dropped.
    EXPECT_EQ(utf8(cli::ShareProgress::lineText(what, 45, 3000, 4000, false, 20)), "Экспорт истории: 45%");
}

// Off a terminal the stop is said once, on a line of its own, as what it will do: finish the
// site in progress, or, while a list still comes before the first site, end without one.
TEST(ProgressLine, TheStopIsSaidAsWhatItWillDo)
{
    const std::string site = "Остановка: текущий сайт собирается до конца и записывается\n";
    const std::string list = "Остановка: загрузка списка прервана, сайты не собираются\n";
    struct Case {
        const char *what;
        bool listComing;
        int sitesBegun;
        std::string said;
    } cases[] = {
        {"during the first site", false, 1, site},
        {"while a list comes", true, 0, list},
        {"a site begun after the list", true, 1, site},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char *text = nullptr;
        size_t size = 0;
        // open_memstream gathers what Progress writes into memory; text and size are valid after
        // fclose, and text must then be freed.
        FILE *out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        {
            cli::Progress progress(out, false, false);
            progress.start(3);
            if (c.listComing)
                progress.listDownload(QStringLiteral("Majestic Million"), 1000, 80'000'000);
            for (int i = 0; i < c.sitesBegun; ++i)
                progress.siteBegins(i, QStringLiteral("http://site1.ru/"));
            // Called twice, the stop must still be said only once.
            progress.stopping();
            progress.stopping();
        }
        // Progress has gone out of scope by now, so all it wrote is in the buffer when the stream
        // closes.
        std::fclose(out);
        EXPECT_EQ(std::string(text, size), c.said);
        std::free(text);
    }
}

TEST_F(CliTest, CollectWithNoSitesSaysSoAndSucceeds)
{
    // A port that refuses every connection; with no sites, the run must succeed without reaching
    // any service.
    const RefusingPort dead;
    const CliResult r = runCli(kTwin, {"collect"}, options(dead.host()));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, utf8(collect::kMsgEmptyList) + "\n");
    // The data file is placed even though there was nothing to collect.
    EXPECT_TRUE(QFile::exists(dataFile()));
}

TEST_F(CliTest, ErrorsAreReportedInTheWindowsWordsWithExitCodeOne)
{
    // A stored pause that is not text at all: the settings store refuses it.
    addSites(1);
    // A stored Pause in QSettings' variant notation rather than text.
    writeSettings("[Korvalis]\nPause=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x3)\n");
    const RefusingPort dead;
    const CliResult badSetting = runCli(kTwin, {"collect"}, options(dead.host()));
    EXPECT_EQ(badSetting.code, 1);
    EXPECT_EQ(badSetting.err, "korvalis-cli: Недопустимый тип данных для параметра \"Pause\"\n");
    // No rows, because the run stopped at the settings before collecting anything.
    EXPECT_EQ(rowsOf(kToday).size(), 0u);

    // A data file with another key.
    QFile::remove(dataFile());
    {
        db::Connection c;
        // A new data file under a different key, which the program's own key cannot open.
        c.createNew(dataFile(), QByteArrayLiteral("другой пароль"));
    }
    const CliResult badFile = runCli(kCli, {"list"}, options());
    EXPECT_EQ(badFile.code, 1);
    EXPECT_TRUE(contains(badFile.err, QStringLiteral("файл данных повреждён или защищён другим паролем"))) << badFile.err;
    EXPECT_FALSE(contains(badFile.err, QStringLiteral("Ракета")));
}

// The window (here: a connection of the test) holds the write lock past the time-out:
// writing commands give up with exit code 75, reading ones still work.
TEST_F(CliTest, AFileLockedPastTheTimeOutGivesExitCode75)
{
    addSites(2);
    faults::FakeService fake;
    faults::serveAll(fake, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    db::Connection holder;
    holder.open(dataFile(), db::databaseKey());
    // BEGIN IMMEDIATE takes the write lock at once, and the open insert keeps it held; readers
    // still see the last committed state.
    holder.exec(QStringLiteral("BEGIN IMMEDIATE; INSERT INTO web (url) VALUES ('http://held.ru/');"));

    const CliResult listed = runCli(kCli, {"list"}, options());
    EXPECT_EQ(listed.code, 0) << listed.err;
    // The held insert is uncommitted, so list must not show it.
    EXPECT_FALSE(contains(listed.out, QStringLiteral("held.ru"))) << "uncommitted rows are not seen";

    CliProcess add(kCli, {"add", "http://site9.ru/"}, options());
    CliProcess collect(kTwin, {"collect", "--pause", "0", "--quiet"}, options(fake.host()));
    // Both processes were started before either is waited on, so they face the held lock at the
    // same time.
    const int addCode = add.wait();
    const int collectCode = collect.wait();
    EXPECT_EQ(addCode, 75);
    EXPECT_EQ(collectCode, 75);
    for (const std::string *err : {&add.err, &collect.err})
        EXPECT_EQ(err->rfind(utf8(QStringLiteral("korvalis-cli: Файл данных занят другой программой")), 0), 0u) << *err;

    // The rollback frees the lock, so the same add now exits 0.
    holder.exec(QStringLiteral("ROLLBACK;"));
    EXPECT_EQ(runCli(kCli, {"add", "--quiet", "http://site9.ru/"}, options()).code, 0) << "free again";
    // No rows for today, because the collect refused at the lock stored nothing.
    EXPECT_EQ(rowsOf(kToday).size(), 0u);
}

TEST(StoredPause, KeptWithinTheSlidersRange)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Settings then go to the temporary home, not the user's.
    usePrivateHome(home.path());
    struct Case {
        const char *stored; // nullptr: no value at all
        int seconds;
    };
    // Missing, empty or non-numeric values give 1 second. Numbers are clamped to 0 to 5, so 9
    // gives 5 and -2 gives 0. Blanks around a number are ignored, so " 4 " gives 4.
    const Case cases[] = {{nullptr, 1}, {"", 1}, {"0", 0}, {"3", 3}, {"5", 5}, {"9", 5}, {"-2", 0}, {"x", 1}, {" 4 ", 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis"));
        if (c.stored)
            s.setValue(QStringLiteral("Korvalis/Pause"), QString::fromUtf8(c.stored));
        else
            s.remove(QStringLiteral("Korvalis/Pause"));
        // sync writes the value out before a new SettingsStore reads it.
        s.sync();
        SettingsStore store;
        EXPECT_EQ(storedPauseSeconds(store), c.seconds);
    }
}

} // namespace

TEST_F(CliTest, AddTakesHttpsAddressesOnlyWhenTheWindowsOptionIsOn)
{
    // By default an https address is refused like any other rejected address, with exit 1.
    const CliResult off = runCli(kCli, {"add", "https://site1.ru/"}, options());
    EXPECT_EQ(off.code, 1);
    EXPECT_TRUE(contains(off.err, QStringLiteral("«https://site1.ru/» не добавлен"))) << off.err;

    writeSettings("[Korvalis]\nAcceptHttps=1\n");
    const CliResult on = runCli(kCli, {"add", "https://site1.ru/", "https://a.r"}, options());
    // With the option on, the long https address goes in, but the short one still fails the length
    // rule, so the run exits 1.
    EXPECT_EQ(on.code, 1) << "the length rule stays";
    EXPECT_EQ(on.out, "Добавлен сайт https://site1.ru/\n");
    EXPECT_TRUE(contains(on.err, QStringLiteral("«https://a.r» не добавлен"))) << on.err;
    EXPECT_EQ(runCli(kCli, {"list"}, options()).out, "URL\tтИЦ\tPR\tYA страницы\tG страницы\tAlexa\tXT траст\n"
                                                     "https://site1.ru/\t\t\t\t\t\t\n");
    // Collect's help must also name these three options.
    const CliResult help = runCli(kCli, {"collect", "--help"}, options());
    for (const char *option : {"--skip-blocked", "--at-once", "--one-by-one"})
        EXPECT_TRUE(contains(help.out, QLatin1String(option))) << option << help.out;
}

// The exit code tells the timer's journal what a run got: everything, some failures, a
// source that read nothing at all, or nothing.
TEST_F(CliTest, CollectsExitCodeSaysWhatTheRunGot)
{
    addSites(3);
    struct Case {
        const char *name;
        std::function<faults::FakeResponse(int, int)> answer; // by figure and site
        int code;
    };
    // Each answer is chosen by figure index and site number, and each case gets a fresh
    // FakeService.
    const std::vector<Case> cases{
        {"all read", [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); }, 0},
        {"one figure of one site failed",
         [](int k, int site) {
             // One figure of one site failing still exits 0, since that service read the other
             // sites.
             return k == 3 && site == 2 ? faults::FakeResponse::withStatus(500)
                                        : faults::respond(faults::normalAnswer(k, site));
         },
         0},
        {"a service read nothing",
         [](int k, int site) {
             // The service at index 4 failing for every site makes the run exit 4.
             return k == 4 ? faults::FakeResponse::withStatus(503) : faults::respond(faults::normalAnswer(k, site));
         },
         4},
        {"nothing read", [](int, int) { return faults::FakeResponse::withStatus(500); }, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        faults::FakeService fake;
        faults::serveAll(fake, c.answer);
        const CliResult run = runCli(kTwin, {"collect", "--pause=0", "--quiet"}, options(fake.host()));
        EXPECT_EQ(run.code, c.code) << run.err;
    }
}

// The same two sites are collected again by each run below, on the same day.
TEST_F(CliTest, CollectAtOnceStoresWhatOneByOneStoresAndKeepsTodaysReadFiguresWhenAsked)
{
    addSites(2);
    faults::FakeService fake;
    faults::serveAll(fake, [](int k, int site) { return faults::respond(faults::normalAnswer(k, site)); });
    // The stored option on, the command line turning it off for one run, and back.
    writeSettings("[Korvalis]\nConcurrentRequests=1\nKeepReadFigures=1\n");
    for (const char *way : {"--at-once", "--one-by-one"}) {
        // Both ways of running must store the same figures.
        const CliResult run = runCli(kTwin, {"collect", "--pause=0", "--quiet", way}, options(fake.host()));
        EXPECT_EQ(run.code, 0) << way << run.err;
        const auto rows = rowsOf(kToday);
        ASSERT_EQ(rows.size(), 2u) << way;
        for (int n = 1; n <= 2; ++n)
            EXPECT_EQ(rows.at(QStringLiteral("http://site%1.ru/").arg(n)), faults::normalFigures(n)) << way;
    }

    // Every service down: the figures read earlier today stay.
    const RefusingPort dead;
    const CliResult down = runCli(kTwin, {"collect", "--pause=0", "--quiet"}, options(dead.host()));
    // Exit 3, and the rows read earlier stay.
    EXPECT_EQ(down.code, 3) << "nothing was read by this run";
    const auto kept = rowsOf(kToday);
    for (int n = 1; n <= 2; ++n)
        EXPECT_EQ(kept.at(QStringLiteral("http://site%1.ru/").arg(n)), faults::normalFigures(n));

    // With the option turned off they give way to this run's failure figures.
    writeSettings("[Korvalis]\nConcurrentRequests=1\nKeepReadFigures=0\n");
    // The result goes unchecked; only the rows this run leaves matter.
    runCli(kTwin, {"collect", "--pause=0", "--quiet"}, options(dead.host()));
    // With keeping off, the failed run's values replace the row: "0" for the first two figures,
    // empty for the next two, "?" for the last two.
    EXPECT_EQ(rowsOf(kToday).at(QStringLiteral("http://site1.ru/")), (QStringList{"0", "0", "", "", "?", "?"}));
}

// A figure is a service's text: an ESC or a C1 control in it would be a command to the
// terminal that shows the run's lines or `list`. Each becomes a visible mark.
TEST_F(CliTest, ControlCharactersOfAnAnswerReachNoTerminal)
{
    addSites(1);
    faults::FakeService fake;
    faults::serveAll(fake, [](int k, int site) {
        if (k == 5)
            return faults::FakeResponse::ok("<td>Траст xt = <b>\x1b[2J\xc2\x9b" "5\x7f</b></td>", "text/html; charset=utf-8");
        return faults::respond(faults::normalAnswer(k, site));
    });
    const CliResult run = runCli(kTwin, {"collect", "--pause=0"}, options(fake.host()));
    EXPECT_EQ(run.code, 0) << run.err;
    // The database keeps the figure as the service sent it; only what goes to the terminal is
    // changed.
    ASSERT_EQ(rowsOf(kToday).at(QStringLiteral("http://site1.ru/")).at(5), QStringLiteral("\x1b[2J\u009b5\x7f"));
    const CliResult list = runCli(kCli, {"list"}, options());
    EXPECT_EQ(list.code, 0);
    for (const std::string &out : {run.out, list.out}) {
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        EXPECT_EQ(out.find('\x7f'), std::string::npos) << out;
        EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
        // Each control character shows as U+FFFD, and the text between them is kept.
        EXPECT_TRUE(contains(out, QStringLiteral("\t\uFFFD[2J\uFFFD5\uFFFD\n"))) << out;
    }
}

// An error's text may carry what came from outside: here the database server's library
// quoting a part of the address. Its control characters reach no terminal either; its
// line breaks stay.
TEST_F(CliTest, AnErrorsControlCharactersReachNoTerminal)
{
    // The URI carries an ESC sequence into the error text that the server library quotes back.
    const CliResult run = runCli(kCli, {"--database", "postgresql://127.0.0.1:1/db?\x1b[31mx=1", "list"}, options());
    EXPECT_NE(run.code, 0);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_TRUE(contains(run.err, QStringLiteral("\uFFFD[31mx"))) << run.err;
    // An ESC at the start of an unknown command's name reaches the usage error as well.
    const CliResult usage = runCli(kCli, {"\x1b[2Jlist"}, options());
    EXPECT_EQ(usage.err.find('\x1b'), std::string::npos) << usage.err;
    EXPECT_TRUE(contains(usage.err, QStringLiteral("\nСправка: "))) << usage.err;
    // messageText keeps line breaks, turns \r into a blank, and turns other controls into U+FFFD.
    EXPECT_EQ(korvalis::cli::messageText(QStringLiteral("one\x07\ntwo\r")), QStringLiteral("one\uFFFD\ntwo "));
}

TEST(TabField, EveryControlCharacterBecomesAMarkBreaksASpace)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a\tb\nc\rd"), QStringLiteral("a b c d")},
        {QStringLiteral("\x1b[31mred"), QStringLiteral("\uFFFD[31mred")},
        {QString(QChar(0)) + QStringLiteral("\x07\x7f"), QStringLiteral("\uFFFD\uFFFD\uFFFD")},
        {QStringLiteral("\u0080\u009b\u009f\u00a0"), QStringLiteral("\uFFFD\uFFFD\uFFFD\u00a0")},
        {QStringLiteral("пример.рф"), QStringLiteral("пример.рф")},
    };
    // Tab, \n and \r become blanks; other C0 controls, DEL and C1 controls U+0080 to U+009F become
    // U+FFFD; U+00A0 and non-ASCII letters stay.
    for (const auto &c : cases)
        EXPECT_EQ(cli::tabField(c.in), c.out) << c.in.toStdString();
}

// The handler runs on whichever thread the signal lands on (an at-once run's worker among
// them); the flag it sets is read on the main thread.
TEST(StopSignalsFlag, ASignalTakenOnAWorkerIsSeenByTheMainThread)
{
    const cli::StopSignals signals;
    EXPECT_FALSE(signals.requested());
    // pthread_kill on the worker's own thread delivers SIGTERM there rather than to the main
    // thread.
    std::thread worker([] { pthread_kill(pthread_self(), SIGTERM); });
    worker.join();
    EXPECT_TRUE(signals.requested());
    // 143 is 128 plus SIGTERM's number 15, the shell's convention for a process ended by a signal.
    EXPECT_EQ(signals.exitCode(), 143);
    EXPECT_STREQ(signals.signalName(), "SIGTERM");
}
