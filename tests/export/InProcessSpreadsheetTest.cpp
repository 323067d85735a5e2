// The in-process spreadsheet application: the export through it, read back from the written
// .xlsx file, and the application's own behaviour as an automation server.
#include "ExportTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace korvalis::exporting::test {
namespace {

// A file that cannot be opened gives an empty array, so callers cannot tell it from an empty file;
// the naming test relies on this by requiring the first workbook to be non-empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Header texts in column order A to E. expectBlock compares row 1 against them and expects bold in
// that row only.
const QStringList kHeader = {QStringLiteral("URL, адрес web сайта"), QStringLiteral("тИЦ"), QStringLiteral("PR"),
                             QStringLiteral("YA страницы"), QStringLiteral("G страницы")};

// Every test starts with no export folder and a spreadsheet application wired to the recording
// opener. TearDown removes both again, so a workbook left by one test can never satisfy another
// test's readOpened.
class InProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(exportFolder()).removeRecursively();
        installSpreadsheetApplication(opener);
    }
    void TearDown() override
    {
        uninstallSpreadsheetApplication();
        QDir(exportFolder()).removeRecursively();
    }

    // Exports and reads back the one workbook handed to the opener.
    std::optional<XlsxContents> exportAndRead(const FakeTable &table)
    {
        exportToSpreadsheet(table, host);
        return readOpened();
    }

    // Exactly one path must have been handed over; any other count records a failure and yields
    // nullopt, which stops callers at their ASSERT_TRUE. The file, folder and suffix checks are
    // only EXPECTs, so the workbook is still read when one of them fails.
    std::optional<XlsxContents> readOpened()
    {
        EXPECT_EQ(opener->opened.size(), 1);
        if (opener->opened.size() != 1)
            return std::nullopt;
        const QString path = opener->opened.front();
        const QFileInfo file(path);
        EXPECT_TRUE(file.isFile()) << utf8(path);
        EXPECT_EQ(file.absolutePath(), exportFolder()) << utf8(path);
        EXPECT_TRUE(path.endsWith(QStringLiteral(".xlsx"))) << utf8(path);
        return readXlsx(path);
    }

    // Members are initialised before SetUp runs, so the opener exists when SetUp installs it.
    // Tests read what it was given through opened and failures.
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    RecordingHost host{journal};
};

// Every cell of the block holds exactly its text (as a text, never a number), in Arial cur 10,
// bold in the header row only; nothing lies outside the block.
void expectBlock(const XlsxContents &x, const std::vector<QStringList> &rows)
{
    // Index 0 of rows is sheet row 1, the header. Every QStringList must hold at least five texts,
    // because rows[r][c - 1] is read for columns 1 to 5.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (int c = 1; c <= 5; ++c) {
            const int row = static_cast<int>(r) + 1;
            SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(c));
            const QString &expected = rows[r][c - 1];
            const XlsxCell *cell = x.cell(row, c);
            // An ASSERT here returns only from expectBlock, skipping the remaining cells of the
            // block.
            ASSERT_NE(cell, nullptr) << "the block's font reaches every cell, also empty ones";
            EXPECT_EQ(cell->text, expected);
            if (!expected.isEmpty()) {
                // "s" (shared string) and "inlineStr" are the xlsx text cell types. Texts such as
                // "007" or "15" must therefore not be stored as numbers; empty cells have no type
                // check.
                EXPECT_TRUE(cell->type == u"s" || cell->type == u"inlineStr") << utf8(cell->type);
            }
            const XlsxFont font = x.fontOf(*cell);
            EXPECT_EQ(font.name, QStringLiteral("Arial cur"));
            EXPECT_EQ(font.size, 10.0);
            EXPECT_EQ(font.bold, row == 1);
        }
    }
    // Every cell that was read back must lie inside rows.size() rows and five columns. With the
    // header alone, any cell in row 2 or in column F fails.
    for (const auto &[at, cell] : x.cells)
        EXPECT_TRUE(at.first <= static_cast<int>(rows.size()) && at.second <= 5)
            << "cell outside the block at row " << at.first << " column " << at.second;
    EXPECT_TRUE(x.selection.isEmpty() || x.selection == u"A1") << utf8(x.selection);
    EXPECT_TRUE(x.activeCell.isEmpty() || x.activeCell == u"A1") << utf8(x.activeCell);
}

// Each column is as wide as its longest text, give or take the look of the font.
void expectFittedWidths(const XlsxContents &x, const std::vector<QStringList> &rows)
{
    // Lengths are QString::size(), counted in UTF-16 units. A longest text of 20 allows widths
    // from 20 up to 20 * 1.3 + 3 = 29.
    for (int c = 1; c <= 5; ++c) {
        qsizetype longest = 0;
        for (const QStringList &row : rows)
            longest = std::max(longest, row[c - 1].size());
        ASSERT_TRUE(x.columnWidths.contains(c)) << "column " << c;
        const double width = x.columnWidths.at(c);
        EXPECT_GE(width, static_cast<double>(longest)) << "column " << c;
        EXPECT_LE(width, longest * 1.3 + 3.0) << "column " << c;
    }
}

TEST_F(InProcess, ExportWritesTheTableAsTexts)
{
    // Only the caption and the first four sub-items are exported. The first row's fifth and sixth
    // sub-items contain "hidden" and must not reach the shared strings. The second row's &, <, >
    // and quotes must come back unchanged through the XML.
    FakeTable table;
    table.rows = {
        {QStringLiteral("http://alpha.example.ru/catalog/long/path/index.html"),
         {QStringLiteral("15"), QStringLiteral("3"), QStringLiteral("120"), QStringLiteral("?"),
          QStringLiteral("alexa-hidden"), QStringLiteral("xt-hidden")}},
        {QStringLiteral("http://сайт.рф/?a=1&b=<2>\"q\""),
         {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("?"), QStringLiteral("007"), {}, {}}},
        {QStringLiteral("http://gamma.example"), {}},
    };
    const auto x = exportAndRead(table);
    ASSERT_TRUE(x);

    std::vector<QStringList> rows{kHeader};
    // Expected rows are built from the same table, so sheet row n + 2 holds data row n.
    for (const Site &s : table.rows)
        rows.push_back({s.caption, s.subItems[0], s.subItems[1], s.subItems[2], s.subItems[3]});
    expectBlock(*x, rows);
    expectFittedWidths(*x, rows);
    // The long URL in column 1 must make it wider than column 3, whose texts are at most three
    // characters.
    EXPECT_GT(x->columnWidths.at(1), x->columnWidths.at(3));
    for (const QString &s : x->sharedStrings)
        EXPECT_FALSE(s.contains(QStringLiteral("hidden"))) << utf8(s);
    // After a successful export, the host's busy and visible flags are both back to false.
    EXPECT_FALSE(host.busy);
    EXPECT_FALSE(host.visible);
}

TEST_F(InProcess, EmptyListGivesTheBoldHeaderOnly)
{
    // With no rows, only the bold header is written, and the progress maximum recorded by the host
    // is zero.
    const auto x = exportAndRead(FakeTable{});
    ASSERT_TRUE(x);
    expectBlock(*x, {kHeader});
    expectFittedWidths(*x, {kHeader});
    EXPECT_EQ(host.maximum, 0);
}

TEST_F(InProcess, NoSpreadsheetProgramFailsBeforeAnythingHappens)
{
    // Replaces the fixture's application with one whose opener reports itself unavailable.
    uninstallSpreadsheetApplication();
    auto unavailable = std::make_shared<RecordingOpener>(false);
    installSpreadsheetApplication(unavailable);
    FakeTable table;
    table.rows = {{QStringLiteral("http://a.example/"), {}}};
    try {
        exportToSpreadsheet(table, host);
        ADD_FAILURE() << "no error";
    } catch (const AutomationError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Не найдена программа для работы с электронными таблицами, ProgID: \"Excel.Application\""));
    }
    // The error comes before the host is touched (the journal is empty) and before any workbook is
    // handed over.
    EXPECT_TRUE(journal->events.empty());
    EXPECT_TRUE(unavailable->opened.isEmpty());
}

// The rows written before the failure stay in the workbook, which is still handed over; the
// formatting never ran, and the cursor and progress bar stay busy.
TEST_F(InProcess, FailureMidwayLeavesTheRowsWrittenSoFar)
{
    FakeTable table;
    table.rows = {{QStringLiteral("http://one.example/"), {QStringLiteral("1")}},
                  {QStringLiteral("http://two.example/"), {QStringLiteral("2")}}};
    // Throws while the caption of data row 1, the second one, is read, after data row 0 has been
    // written. Expected: the header in sheet row 1, "one" in row 2, nothing in row 3.
    table.onCaption = [](int row) {
        if (row == 1)
            throw std::runtime_error("list gone");
    };
    // The table's exception passes through the export unchanged as std::runtime_error.
    EXPECT_THROW(exportToSpreadsheet(table, host), std::runtime_error);
    EXPECT_TRUE(host.busy);
    EXPECT_TRUE(host.visible);

    const auto x = readOpened();
    ASSERT_TRUE(x);
    ASSERT_NE(x->cell(1, 1), nullptr);
    EXPECT_EQ(x->cell(1, 1)->text, kHeader[0]);
    EXPECT_TRUE(x->fontOf(*x->cell(1, 1)).bold);
    ASSERT_NE(x->cell(2, 1), nullptr);
    EXPECT_EQ(x->cell(2, 1)->text, QStringLiteral("http://one.example/"));
    // Row 2 lacks the block font, which shows the final formatting step was never reached.
    EXPECT_NE(x->fontOf(*x->cell(2, 1)).name, QStringLiteral("Arial cur"));
    EXPECT_EQ(x->cell(3, 1), nullptr);
}

// --- The application as an automation server ----------------------------------------------

ObjectRef readObject(const ObjectRef &o, const char16_t *member)
{
    return invokeForObject(o, QStringView(member), CallKind::Read);
}

ObjectRef rangeOf(const ObjectRef &app, const QString &a, const QString &b)
{
    // The member name is sent with the casing given. ServerErrorsNameTheMember expects exactly
    // "rAnGe" quoted back in its error.
    const std::array<Variant, 2> args{Variant(a), Variant(b)};
    return invokeForObject(app, u"rAnGe", CallKind::Get, args);
}

TEST_F(InProcess, OnlyAVisibleApplicationHandsItsWorkbookOver)
{
    // The inner block scope releases the application and every reference at its closing brace.
    // Only then may a workbook be handed over.
    for (const bool visible : {true, false}) {
        SCOPED_TRACE(visible ? "visible" : "never made visible");
        opener->opened.clear();
        {
            const ObjectRef app = createObject(QStringLiteral("excel.application"));
            // A workbook must be added before Range works; without one, Range fails, as in
            // ServerErrorsNameTheMember.
            readObject(app, u"WORKBOOKS")->invoke(u"ADD", CallKind::Call, {});
            if (visible) {
                const Variant yes(true);
                app->invoke(u"Visible", CallKind::Put, std::span(&yes, 1));
            }
            const Variant text(QStringLiteral("12"));
            rangeOf(app, QStringLiteral("b2"), QStringLiteral("B2"))->invoke(u"VALUE", CallKind::Put, std::span(&text, 1));
            EXPECT_TRUE(opener->opened.isEmpty()) << "nothing is written while references are held";
        }
        // An application never made visible writes and hands over nothing, even after its last
        // reference goes.
        if (!visible) {
            EXPECT_TRUE(opener->opened.isEmpty());
            continue;
        }
        const auto x = readOpened();
        ASSERT_TRUE(x);
        ASSERT_NE(x->cell(2, 2), nullptr);
        EXPECT_EQ(x->cell(2, 2)->text, QStringLiteral("12"));
        // "12" is stored as a shared string, not as a number.
        EXPECT_EQ(x->cell(2, 2)->type, QStringLiteral("s"));
        // The folder and the list are cleared so the following pass starts from nothing.
        QDir(exportFolder()).removeRecursively();
        opener->opened.clear();
    }
}

// The workbook goes to Korvalis in Documents, named after the day shown, and never over a
// name that is taken; nothing is written into the temporary folder.
TEST_F(InProcess, TheWorkbookIsNamedAfterTheDayShownAndNeverOverwritesAnything)
{
    // fixedDay sets the date that appears in the workbook name.
    opener->fixedDay = QDate(2026, 12, 15);
    const QDir tmp(QDir::tempPath());
    // Hidden entries are included, so hidden scratch files left in the temporary folder are caught
    // too.
    const QStringList tmpBefore = tmp.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    FakeTable table;
    table.rows = {{QStringLiteral("http://a.example/"), {QStringLiteral("1"), {}, {}, {}, {}, {}}}};
    const QDir folder(exportFolder());
    auto exportOnce = [&] {
        opener->opened.clear();
        exportToSpreadsheet(table, host);
        EXPECT_TRUE(opener->failures.isEmpty()) << utf8(opener->failures.join(QLatin1Char('|')));
        // value(0) gives an empty string when nothing was opened, so the comparison then fails
        // instead of indexing past the end.
        return opener->opened.value(0);
    };

    EXPECT_EQ(exportOnce(), folder.filePath(QStringLiteral("Korvalis 2026-12-15.xlsx")));
    const QByteArray first = readFile(folder.filePath(QStringLiteral("Korvalis 2026-12-15.xlsx")));
    ASSERT_FALSE(first.isEmpty());
    // A second export on the same day gets the suffix " (2)".
    EXPECT_EQ(exportOnce(), folder.filePath(QStringLiteral("Korvalis 2026-12-15 (2).xlsx")));
    // A folder and a file of the user's under the next names are passed over and kept.
    ASSERT_TRUE(folder.mkdir(QStringLiteral("Korvalis 2026-12-15 (3).xlsx")));
    {
        QFile keep(folder.filePath(QStringLiteral("Korvalis 2026-12-15 (4).xlsx")));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("the user's own");
    }
    // "(3)" is a directory and "(4)" is the user's file; both are passed over, so the export gets
    // "(5)".
    EXPECT_EQ(exportOnce(), folder.filePath(QStringLiteral("Korvalis 2026-12-15 (5).xlsx")));
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("Korvalis 2026-12-15 (4).xlsx"))), QByteArray("the user's own"));
    // The first workbook is byte for byte unchanged after the later exports.
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("Korvalis 2026-12-15.xlsx"))), first);
    // Another day starts again without a number.
    opener->fixedDay = QDate(2027, 1, 2);
    EXPECT_EQ(exportOnce(), folder.filePath(QStringLiteral("Korvalis 2027-01-02.xlsx")));
    const auto x = readXlsx(opener->opened.value(0));
    ASSERT_TRUE(x);
    ASSERT_NE(x->cell(2, 1), nullptr);
    EXPECT_EQ(x->cell(2, 1)->text, QStringLiteral("http://a.example/"));

    EXPECT_EQ(tmp.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), tmpBefore)
        << "something was left in the temporary folder";
    // The five files are 2026-12-15, " (2)", the user's " (4)", " (5)" and 2027-01-02. The
    // directory " (3)" is not counted because of QDir::Files.
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden).size(), 5) << "no scratch file stays beside the books";
}

TEST_F(InProcess, AWorkbookFolderThatCannotBeMadeIsReportedAndNothingOpened)
{
    // Creates the export folder's parent and then a plain file at the folder's own path, so the
    // folder cannot be created.
    QDir().mkpath(QFileInfo(exportFolder()).absolutePath());
    {
        QFile blocker(exportFolder()); // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    FakeTable table;
    // No exception is expected here; the problem is reported through the opener's failures, with
    // the folder in native separators.
    exportToSpreadsheet(table, host);
    EXPECT_TRUE(opener->opened.isEmpty());
    ASSERT_EQ(opener->failures.size(), 1);
    EXPECT_TRUE(opener->failures[0].contains(QDir::toNativeSeparators(exportFolder()))) << utf8(opener->failures[0]);
    // TearDown's removeRecursively removes directories only, so the blocking file is deleted here.
    QFile::remove(exportFolder());
}

// A range or selection obtained from the application keeps it alive after the application
// object itself is released.
TEST_F(InProcess, WorkbookIsHandedOverWhenTheLastReferenceGoes)
{
    // Declared outside the block so that the range outlives the application reference.
    ObjectRef range;
    {
        const ObjectRef app = createObject(kSpreadsheetProgId);
        readObject(app, u"WorkBooks")->invoke(u"add", CallKind::Call, {});
        const Variant yes(true);
        app->invoke(u"visible", CallKind::Put, std::span(&yes, 1));
        range = rangeOf(app, QStringLiteral("A1"), QStringLiteral("A1"));
    }
    EXPECT_TRUE(opener->opened.isEmpty());
    // Releasing the last reference hands the workbook over exactly once.
    range.reset();
    EXPECT_EQ(opener->opened.size(), 1);
}

TEST_F(InProcess, ServerErrorsNameTheMember)
{
    const ObjectRef app = createObject(kSpreadsheetProgId);
    struct Case {
        const char *what;
        std::function<void()> call;
        QString mentioned;
    };
    // Each call must throw AutomationError whose message contains the member name quoted as it was
    // passed. The cases are: no workbook yet, an unknown member, a read of a member that is only
    // assigned, and Range with one argument.
    const Case cases[] = {
        {"Range before any workbook", [&] { rangeOf(app, QStringLiteral("A1"), QStringLiteral("E1")); },
         QStringLiteral("\"rAnGe\"")},
        {"unknown member", [&] { app->invoke(u"Quit", CallKind::Call, {}); }, QStringLiteral("\"Quit\"")},
        {"read of a member that is only assigned", [&] { app->invoke(u"visible", CallKind::Read, {}); },
         QStringLiteral("\"visible\"")},
        {"Range with one argument",
         [&] {
             const Variant one(QStringLiteral("A1"));
             app->invoke(u"Range", CallKind::Get, std::span(&one, 1));
         },
         QStringLiteral("\"Range\"")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            // Reached only when no exception was thrown. Any other exception type escapes the loop
            // and fails the test.
            ADD_FAILURE() << "no error";
        } catch (const AutomationError &e) {
            EXPECT_TRUE(e.message().contains(c.mentioned)) << e.what();
        }
    }
}

TEST_F(InProcess, CellTextsOutsideTheSheetAreRejected)
{
    const ObjectRef app = createObject(kSpreadsheetProgId);
    readObject(app, u"WorkBooks")->invoke(u"add", CallKind::Call, {});
    struct Case {
        const char *text;
        bool valid;
    };
    // Valid texts are column letters A to XFD followed by a row from 1 to 1048576, the xlsx sheet
    // limits, with lowercase letters accepted. Rejected: row 0, an empty text, digits first, no
    // row, four letters, a column past XFD, a row past the limit, a sign, a trailing blank, a
    // leading zero, a non-Latin letter, and a row too large for the limit.
    const Case cases[] = {
        {"A1", true},    {"e10001", true}, {"XFD1048576", true}, {"A0", false},   {"", false},
        {"1A", false},   {"A", false},     {"AAAA1", false},     {"XFE1", false}, {"A1048577", false},
        {"A-1", false},  {"A1 ", false},   {"A01", false},       {"Ж1", false},   {"A99999999999", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        // Valid texts are passed as the first argument and invalid ones as the second, so both
        // argument positions are checked.
        if (c.valid)
            EXPECT_NO_THROW(rangeOf(app, text, QStringLiteral("A1")));
        else
            EXPECT_THROW(rangeOf(app, QStringLiteral("A1"), text), AutomationError);
    }
}

// --- The desktop opener, with stand-ins for xdg-mime and xdg-open on PATH ------------------

class DesktopOpener : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bin.isValid());
        savedPath = qgetenv("PATH");
        // PATH then holds only the temporary folder, so the scripts written there are the only
        // xdg-mime and xdg-open found. TearDown restores the old value.
        qputenv("PATH", QFile::encodeName(bin.path()));
    }
    void TearDown() override { qputenv("PATH", savedPath); }

    void writeScript(const QString &name, const QByteArray &body)
    {
        QFile f(bin.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body + "\n");
        f.close();
        // The owner execute bit lets the #!/bin/sh script be run by name.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir bin;
    QByteArray savedPath;
};

TEST_F(DesktopOpener, AvailableWhenXdgMimeNamesAProgram)
{
    struct Case {
        const char *what;
        QByteArray script; // empty: no xdg-mime at all
        bool available;
    };
    // Availability requires xdg-mime to exit 0 and print a non-blank name. The hanging case
    // expects false, so available() must stop waiting on its own.
    const Case cases[] = {
        {"a program is registered", "echo libreoffice-calc.desktop", true},
        {"nothing registered", "exit 0", false},
        {"only blanks", "echo '  '", false},
        {"xdg-mime fails", "echo something.desktop; exit 4", false},
        {"xdg-mime hangs", "exec /bin/sleep 30", false},
        {"no xdg-mime", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's script; in the last case nothing is written afterwards, so
        // no xdg-mime exists.
        QFile::remove(bin.filePath(QStringLiteral("xdg-mime")));
        if (!c.script.isEmpty())
            writeScript(QStringLiteral("xdg-mime"),
                        "[ \"$1 $2 $3\" = 'query default application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' ]"
                        " || exit 9\n" + c.script);
        DesktopSpreadsheetOpener opener;
        EXPECT_EQ(opener.available(), c.available);
    }
}

TEST_F(DesktopOpener, OpenHandsThePathToXdgOpen)
{
    const QString out = bin.filePath(QStringLiteral("opened.txt"));
    writeScript(QStringLiteral("xdg-open"), "printf '%s|%s' \"$#\" \"$1\" > '" + QFile::encodeName(out) + "'");
    const QString path = QStringLiteral("/tmp/korvalis-export-x/файл с пробелом.xlsx");
    DesktopSpreadsheetOpener().open(path);

    // open may return before xdg-open has run, so the file is polled every 20 ms for up to five
    // seconds.
    QDeadlineTimer deadline(5000);
    QByteArray seen;
    while (!deadline.hasExpired()) {
        QFile f(out);
        if (f.open(QIODevice::ReadOnly) && !(seen = f.readAll()).isEmpty())
            break;
        QThread::msleep(20);
    }
    // Exactly one argument, equal to the path, shows that the blanks and Cyrillic letters were
    // neither split nor altered.
    EXPECT_EQ(QString::fromUtf8(seen), QStringLiteral("1|") + path);
}

} // namespace
} // namespace korvalis::exporting::test
