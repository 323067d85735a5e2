// korvalis-cli import and export as a user calls them: a list from a file or from standard
// input, the history of a range into .csv and .xlsx, bad calls and bad files, and a stop by
// signal in the middle of an export.
#include "CliProcess.h"

#include "db/DataFile.h"
#include "db/Database.h"
#include "db/SiteStatements.h"
#include "tests/collect/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <thread>

using namespace korvalis;
using namespace korvalis::testing;
using namespace std::chrono_literals;

namespace {

const std::string kCli = KORVALIS_CLI;
const QDate kDay(2026, 3, 1);

bool contains(const std::string &text, const QString &part)
{
    return text.find(part.toStdString()) != std::string::npos;
}

// Each test gets a fresh temporary home; every helper below resolves paths inside it, so runs
// never touch the real Documents folder or each other's data.
class CliTransferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    // The CLI runs against this home with an empty fake host and an invalid day, so no test
    // services and no fixed test day are passed.
    CliOptions options() const { return CliOptions{m_home.path(), {}, {}}; }
    QString home(const QString &name) const { return m_home.path() + u'/' + name; }
    QString dataFile() const { return home(QStringLiteral("Documents/korvalis.dat")); }
    std::string homePath(const char *name) const { return home(QString::fromUtf8(name)).toStdString(); }

    // An ASSERT failing here returns only from this helper, but gtest still marks the test failed;
    // the file is truncated, so a case can rewrite it.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(home(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A missing or unreadable file yields an empty array, so a comparison against expected bytes
    // fails instead of throwing.
    QByteArray read(const QString &name) const
    {
        QFile f(home(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // sites sites with a row on each of days days from kDay on, in one transaction.
    void seed(int sites, int days)
    {
        // placeDataFile needs the Documents folder to exist first; seed(0, 0) leaves just an empty
        // data file with no sites.
        QDir().mkpath(home(QStringLiteral("Documents")));
        db::placeDataFile(dataFile());
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::inTransaction(c, [&] {
            db::Command cmd(c);
            std::vector<qint64> ids;
            for (int s = 1; s <= sites; ++s)
                ids.push_back(db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(s)));
            // Columns 4 to 8 are the same for every row, so they show up unchanged in each
            // exported CSV line as 1,?,1 234,,4.5.
            cmd.setText(QStringLiteral("INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2)"
                                       " VALUES (?1, ?2, ?3, '1', '?', '1 234', '', '4.5');"));
            for (int d = 0; d < days; ++d)
                for (int s = 0; s < sites; ++s) {
                    cmd.bind(1, ids[size_t(s)]);
                    cmd.bind(2, db::dayToText(kDay.addDays(d)));
                    // The TIC is 100 × (site number) + day offset, so site 2 on the third day
                    // (offset 2) stores 202, as the export test expects.
                    cmd.bind(3, QString::number(100 * (s + 1) + d));
                    cmd.execute();
                }
        });
    }
    // Reads the sites back from the data file in the order allSites returns them, so tests can
    // check both which URLs were stored and their order.
    QStringList listed()
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Query q(c);
        QStringList urls;
        for (const db::Site &s : db::allSites(q))
            urls << s.url;
        return urls;
    }
    // Files beside the data file and the exports: none may be left by a stopped export.
    QStringList homeFiles() const
    {
        // Hidden files are included so that a leftover .part file is caught; directories such as
        // Documents are not listed.
        QStringList names = QDir(m_home.path()).entryList(QDir::Files | QDir::Hidden);
        return names;
    }

    QTemporaryDir m_home;
};

} // namespace

TEST_F(CliTransferTest, ImportFromAFileAndFromStandardInput)
{
    seed(1, 0);
    write(QStringLiteral("list.csv"), "\xEF\xBB\xBF\"URL, адрес\";тИЦ\r\nnew-site.ru;5\r\nhttp://SITE1.ru/;6\r\n");
    const CliResult fromFile = runCli(kCli, {"import", homePath("list.csv")}, options());
    EXPECT_EQ(fromFile.code, 0) << "the heading is no refused line: " << fromFile.err;
    EXPECT_EQ(fromFile.err, "");
    EXPECT_EQ(QString::fromStdString(fromFile.out),
              QStringLiteral("Добавлено: 1, уже в списке: 1, отклонено: 0\n"
                             "Первая строка «URL, адрес» — заголовок столбца, пропущена\n"));

    // Standard input is plain text unless --csv says otherwise.
    const std::string cli = "'" + kCli + "'";
    const CliResult piped = runCli("/bin/sh", {"-c", "printf 'piped-site.ru\\nhttp://x.ru/,1\\n' | " + cli + " import -"},
                                   options());
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, "Добавлено: 2, уже в списке: 0, отклонено: 0\n");
    const CliResult pipedCsv = runCli(
        "/bin/sh", {"-c", "printf 'http://y.ru/,1\\n' | " + cli + " import --csv --quiet -"}, options());
    EXPECT_EQ(pipedCsv.code, 0) << pipedCsv.err;
    EXPECT_EQ(pipedCsv.out, "");
    EXPECT_EQ(listed(), (QStringList{"http://site1.ru/", "http://new-site.ru", "http://piped-site.ru", "http://x.ru/,1",
                                     "http://y.ru/"}));
}

// add and import follow one rule: an address listed already (letter case ignored, Cyrillic
// too, or given earlier in the same call) is named and not added; the exit code is 0 when
// every address was added or listed already, 1 when any was refused.
TEST_F(CliTransferTest, AddAndImportShareTheListedRuleAndTheExitCodes)
{
    struct Case {
        const char *what;
        // Whether a case is an add or an import is chosen by file: an empty file means add with
        // these arguments.
        std::vector<std::string> add; // the addresses given to add, or
        QByteArray file;              // the lines of the file given to import
        int code;
        QString out;
        QStringList added;
    };
    const Case cases[] = {
        {"add: another letter case", {"http://SEO-PORTAL.RU"}, {}, 0, "Сайт http://SEO-PORTAL.RU уже в списке\n", {}},
        {"add: Cyrillic in another case", {"http://САЙТ.РФ/Путь"}, {}, 0, "Сайт http://САЙТ.РФ/Путь уже в списке\n", {}},
        {"add: new, then the same again in the call",
         {"http://new-site.ru", "http://NEW-site.ru"},
         {},
         0,
         "Добавлен сайт http://new-site.ru\nСайт http://NEW-site.ru уже в списке\n",
         {"http://new-site.ru"}},
        {"add: one refused", {"http://seo-portal.ru", "http://a.r", "http://other.ru"}, {}, 1,
         "Сайт http://seo-portal.ru уже в списке\nДобавлен сайт http://other.ru\n", {"http://other.ru"}},
        {"import: new and listed", {}, "http://SEO-PORTAL.RU\nnew-site.ru\nhttp://сайт.рф/ПУТЬ\n", 0,
         "Добавлено: 1, уже в списке: 2, отклонено: 0\n", {"http://new-site.ru"}},
        {"import: one refused", {}, "http://seo-portal.ru\nftp://x.ru\nother.ru\n", 1,
         "Добавлено: 1, уже в списке: 1, отклонено: 1\n\nОтклонённые строки:\nстрока 2: «ftp://x.ru» — нет «http://»\n",
         {"http://other.ru"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The data file is deleted and rebuilt on each pass, so a site added by one case cannot
        // count as listed already in the next.
        QFile::remove(dataFile());
        seed(0, 0);
        {
            db::Connection conn;
            conn.open(dataFile(), db::databaseKey());
            db::Command cmd(conn);
            db::addSite(cmd, QStringLiteral("http://seo-portal.ru"));
            db::addSite(cmd, QStringLiteral("http://сайт.рф/путь"));
        }
        std::vector<std::string> args{"import", homePath("sites.txt")};
        if (c.file.isEmpty()) {
            args = {"add"};
            args.insert(args.end(), c.add.begin(), c.add.end());
        } else {
            write(QStringLiteral("sites.txt"), c.file);
        }
        const CliResult r = runCli(kCli, args, options());
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(QString::fromStdString(r.out), c.out);
        EXPECT_EQ(listed(), QStringList({"http://seo-portal.ru", "http://сайт.рф/путь"}) + c.added);
    }
}

TEST_F(CliTransferTest, AFileThatCannotBeImportedIsAnErrorAndAddsNothing)
{
    seed(1, 0);
    // The length of 11 is given explicitly so that the embedded NUL is written: the 8 bytes
    // "site.ru\n" plus 3 control bytes.
    write(QStringLiteral("binary.dat"), QByteArray("site.ru\n\0\x01\x02", 11));
    write(QStringLiteral("empty.txt"), QByteArray());
    struct Case {
        std::string file;
        const char *message;
    };
    const Case cases[] = {
        {homePath("missing.txt"), "файл не найден"},
        {homePath("binary.dat"), "не похож на текстовый список сайтов"},
        {homePath("empty.txt"), "пуст"},
        {m_home.path().toStdString(), "это папка"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const CliResult r = runCli(kCli, {"import", c.file}, options());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // The error text must begin with the program prefix, not merely contain it.
        EXPECT_EQ(r.err.rfind("korvalis-cli: ", 0), 0u) << r.err;
        EXPECT_TRUE(contains(r.err, QString::fromUtf8(c.message))) << r.err;
    }
    // After all four failed imports, only the seeded site is listed: none of them added anything.
    EXPECT_EQ(listed(), QStringList{"http://site1.ru/"});
}

TEST_F(CliTransferTest, BadCallsAreUsageErrorsAndWriteNothing)
{
    struct Case {
        std::vector<std::string> args;
        const char *reason;
    };
    const Case cases[] = {
        {{"import"}, "не указан файл"},
        {{"import", "a.txt", "b.txt"}, "лишний аргумент «b.txt»"},
        {{"import", "--bogus", "a.txt"}, "неизвестный параметр «--bogus»"},
        {{"export"}, "не указан файл"},
        {{"export", "out.xls"}, "«out.xls»: формат задаётся расширением имени, .xlsx или .csv"},
        {{"export", "out.csv", "--from", "2026-02-30"}, "--from: «2026-02-30» — не день в виде ГГГГ-ММ-ДД"},
        {{"export", "out.csv", "--to", "1.3.2026"}, "--to: «1.3.2026» — не день в виде ГГГГ-ММ-ДД"},
        {{"export", "out.csv", "--from", "2026-03-02", "--to", "2026-03-01"}, "--from 2026-03-02 позже --to 2026-03-01"},
        {{"export", "out.csv", "--day", "2026-03-01"}, "неизвестный параметр «--day»"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        const CliResult r = runCli(kCli, c.args, options());
        // Usage errors exit with 2, which sets them apart from the exit code 1 of a failed import
        // or export.
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, QStringLiteral("korvalis-cli: ") + QString::fromUtf8(c.reason) + u'\n')) << r.err;
    }
    // Not even Documents or a data file may exist afterwards, since nothing was seeded and a bad
    // call must write nothing.
    EXPECT_TRUE(QDir(m_home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(CliTransferTest, ExportOfARangeAndOfEverything)
{
    // With 2 sites over 01–03.03, the range 02–03.03 gives 2 × 2 = 4 rows, ordered by day and then
    // by site.
    seed(2, 3);
    const CliResult csv = runCli(kCli, {"export", homePath("h.csv"), "--from", "2026-03-02", "--to", "2026-03-03"},
                                 options());
    EXPECT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(csv.err, "");
    EXPECT_EQ(QString::fromStdString(csv.out),
              QStringLiteral("История за 02.03.2026 — 03.03.2026 сохранена в файл «%1» (строк: 4).\n")
                  .arg(home(QStringLiteral("h.csv"))));
    EXPECT_EQ(read(QStringLiteral("h.csv")),
              "\xEF\xBB\xBF\"URL, адрес web сайта\",Дата,тИЦ,PR,YA страницы,G страницы,Alexa,XT траст\r\n"
              "http://site1.ru/,2026-03-02,101,1,?,1 234,,4.5\r\n"
              "http://site2.ru/,2026-03-02,201,1,?,1 234,,4.5\r\n"
              "http://site1.ru/,2026-03-03,102,1,?,1 234,,4.5\r\n"
              "http://site2.ru/,2026-03-03,202,1,?,1 234,,4.5\r\n");

    // Without a range: from the first to the last stored day.
    const CliResult xlsx = runCli(kCli, {"export", "--quiet", homePath("h.xlsx")}, options());
    EXPECT_EQ(xlsx.code, 0) << xlsx.err;
    EXPECT_EQ(xlsx.out, "");
    // unzip -p writes the named archive member to stdout; this needs an unzip program on PATH.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), home(QStringLiteral("h.xlsx")), QStringLiteral("xl/workbook.xml")});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    const QString workbook = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_TRUE(workbook.contains(QStringLiteral("<sheet name=\"Данные\"")) && workbook.contains(QStringLiteral("\"XT траст\"")))
        << workbook.toStdString();

    // With only --from, the range ends at the last stored day, 03.03: a header plus 2 rows gives 3
    // newlines.
    const CliResult onlyFrom = runCli(kCli, {"export", homePath("last.csv"), "--from", "2026-03-03"}, options());
    EXPECT_EQ(onlyFrom.code, 0) << onlyFrom.err;
    EXPECT_EQ(read(QStringLiteral("last.csv")).count('\n'), 3) << "the header and the last day's two rows";
}

TEST_F(CliTransferTest, NothingStoredIsAnErrorAndWritesNoFile)
{
    // One site but no rows: the export has nothing to write and must not create the file.
    seed(1, 0);
    const CliResult r = runCli(kCli, {"export", homePath("h.csv")}, options());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "korvalis-cli: Сохранённых показателей ещё нет: экспортировать нечего.\n");
    EXPECT_FALSE(QFile::exists(home(QStringLiteral("h.csv"))));
}

// SIGINT once the export has begun writing: it stops, exits with 130 and leaves no file,
// neither under the name nor beside it.
TEST_F(CliTransferTest, ASignalStopsTheExportAndLeavesNoFile)
{
    // 3000 sites × 30 days = 90 000 rows, so the export lasts long enough to be interrupted
    // mid-write.
    seed(3000, 30);
    CliProcess p(kCli, {"export", homePath("big.xlsx")}, options());
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool begun = false;
    // The loop polls every 2 ms for the hidden .big.xlsx.*.part file, which proves that writing
    // has begun; it gives up if the process ends or 60 s pass.
    while (!begun && p.running() && std::chrono::steady_clock::now() < end) {
        begun = !QDir(m_home.path()).entryList({QStringLiteral(".big.xlsx.*.part")}, QDir::Files | QDir::Hidden).isEmpty();
        if (!begun)
            std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(begun) << p.err;
    p.signal(SIGINT);
    // 130 is 128 + SIGINT (2), the usual exit status for a run ended by that signal.
    EXPECT_EQ(p.wait(), 130) << p.err;
    EXPECT_EQ(p.err, "korvalis-cli: экспорт остановлен, файл «" + homePath("big.xlsx") + "» не записан\n");
    // Empty means that both the .part file and big.xlsx are gone.
    EXPECT_EQ(homeFiles(), QStringList{}) << homeFiles().join(u' ').toStdString();
}

// On a terminal: one line redrawn in place with the share done, cleared before the closing
// message; never wider than the terminal.
TEST_F(CliTransferTest, OnATerminalTheExportShowsItsShareOnOneLine)
{
    // 200 × 30 = 6000 rows; the closing message prints this with a no-break space as the thousands
    // separator.
    seed(200, 30);
    constexpr int kColumns = 40;
    const std::string homeDir = m_home.path().toStdString();
    const std::string out = homePath("t.xlsx");
    // No CliOptions here, so HOME and XDG_CONFIG_HOME are set by hand to the temporary home; the
    // terminal is 40 columns wide.
    const TerminalRun run = runOnTerminal(
        ChildExec({kCli, "export", out}, {{"HOME", homeDir}, {"XDG_CONFIG_HOME", homeDir + "/.config"}}), kColumns);
    const std::string &shown = run.shown;
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << shown;

    const QString text = QString::fromStdString(shown);
    // A carriage return followed by ESC[K moves to the start of the line and erases to its end,
    // which is how each redraw replaces the previous text.
    const QString redraw = QStringLiteral("\r\x1b[K");
    EXPECT_TRUE(text.startsWith(redraw + QStringLiteral("Экспорт истории: 0% · прошло 0:0"))) << shown;
    EXPECT_TRUE(text.contains(redraw + QStringLiteral("Экспорт истории: запись"))) << shown;
    EXPECT_TRUE(text.endsWith(redraw + QStringLiteral("История за 01.03.2026 — 30.03.2026 сохранена в файл «%1» (строк: 6\u00A0000).\r\n")
                                           .arg(QString::fromStdString(out))))
        << shown;
    const QStringList drawn = text.split(redraw, Qt::SkipEmptyParts);
    // The last piece is the closing message, which ends in \r\n and is skipped; every progress
    // line before it must fit in under 40 columns on one line.
    for (qsizetype i = 0; i + 1 < drawn.size(); ++i) {
        EXPECT_LT(drawn[i].size(), kColumns) << drawn[i].toStdString();
        EXPECT_FALSE(drawn[i].contains(u'\n')) << drawn[i].toStdString();
    }
}
