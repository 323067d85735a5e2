// The export button of the real window: the table as shown goes into a written workbook,
// and a machine without a spreadsheet program gets one error box and nothing else.
#include "AppTestSupport.h"

#include "app/SpreadsheetOpener.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"
#include "export/InProcessSpreadsheet.h"
#include "tests/export/ExportTestSupport.h"

#include <QDateEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// The sheet holds `expected` from A1 on, cell by cell, and nothing beyond its rows and columns.
void expectSheetIs(const exporting::test::XlsxContents &book, const std::vector<std::vector<QString>> &expected)
{
    const int rows = int(expected.size());
    const int columns = rows > 0 ? int(expected.front().size()) : 0;
    for (int row = 1; row <= rows; ++row)
        for (int column = 1; column <= columns; ++column) {
            const exporting::test::XlsxCell *cell = book.cell(row, column);
            EXPECT_EQ(cell ? cell->text : QString(), expected[size_t(row - 1)][size_t(column - 1)])
                << "row " << row << ", column " << column;
        }
    for (const auto &[at, cell] : book.cells) {
        if (!cell.text.isEmpty()) {
            EXPECT_TRUE(at.first <= rows && at.second <= columns)
                << "row " << at.first << ", column " << at.second << ": " << cell.text.toStdString();
        }
    }
}

class RecordingSpreadsheetOpener : public exporting::SpreadsheetOpener {
public:
    bool present = true;
    std::vector<QString> opened;
    std::vector<QString> failures;
    bool available() override { return present; }
    void open(const QString &path) override { opened.push_back(path); }
    void failed(const QString &message) override { failures.push_back(message); }
};

// The program's own opener, except that nothing is started: what would be opened is
// recorded, and each failure is recorded before the program reports it.
class NonStartingWindowOpener : public WindowSpreadsheetOpener {
public:
    std::vector<QString> opened;
    std::vector<QString> failures;
    bool available() override { return true; }
    void open(const QString &path) override { opened.push_back(path); }
    void failed(const QString &message) override
    {
        failures.push_back(message);
        WindowSpreadsheetOpener::failed(message);
    }
};

} // namespace

class ExportWindowTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        spreadsheet = std::make_shared<RecordingSpreadsheetOpener>();
        exporting::installSpreadsheetApplication(spreadsheet);
    }
    void TearDown() override
    {
        exporting::uninstallSpreadsheetApplication();
        AppTest::TearDown();
    }
    // The table exported with the window's button: no message, one workbook opened, read
    // back; nothing when that is not so.
    std::optional<exporting::test::XlsxContents> exportTable(TForm1 &w)
    {
        QTest::mouseClick(w.Button4, Qt::LeftButton);
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_EQ(spreadsheet->opened.size(), 1u);
        if (spreadsheet->opened.size() != 1)
            return std::nullopt;
        return exporting::test::readXlsx(spreadsheet->opened[0]);
    }
    std::shared_ptr<RecordingSpreadsheetOpener> spreadsheet;
};

TEST_F(ExportWindowTest, TheTableAsShownGoesIntoTheWorkbook)
{
    withDatabase([this](db::Connection &c) {
        db::Command cmd(c);
        const qint64 a = db::addSite(cmd, QStringLiteral("http://alpha.ru"));
        db::addSite(cmd, QStringLiteral("http://бета.рф"));
        db::replaceDayRow(cmd, a, today, {"120", "4", "?", "3500", "ALEXA-ONLY", "XTOOL-ONLY"});
    });
    TForm1 &w = start();
    const std::optional<exporting::test::XlsxContents> book = exportTable(w);
    ASSERT_TRUE(book.has_value());
    // Column by column: the caption, then the list's first four figures; the header
    // without the list's leading blank; a site without figures keeps empty cells.
    const std::vector<std::vector<QString>> expected{
        {"URL, адрес web сайта", "тИЦ", "PR", "YA страницы", "G страницы"},
        {"http://alpha.ru", "120", "4", "?", "3500"},
        {"http://бета.рф", "", "", "", ""},
    };
    // Nothing beyond column E or below the last site, so Alexa and XT figures stay out.
    expectSheetIs(*book, expected);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
}

TEST_F(ExportWindowTest, NoSpreadsheetProgramGivesOneErrorAndChangesNothing)
{
    spreadsheet->present = false;
    TForm1 &w = start();
    w.Button4->click();
    const auto errors = messages.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(QStringLiteral(", ProgID: \"Excel.Application\""))) << errors[0].toStdString();
    EXPECT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
    EXPECT_TRUE(spreadsheet->opened.empty());
}

TEST_F(ExportWindowTest, AWorkbookThatCannotBeWrittenIsReportedNotOpened)
{
    withDatabase([](db::Connection &c) {
        db::Command cmd(c);
        db::addSite(cmd, QStringLiteral("http://alpha.ru"));
    });
    auto program = std::make_shared<NonStartingWindowOpener>();
    exporting::installSpreadsheetApplication(program);
    TForm1 &w = start();
    // The workbooks' folder's place is a file: no folder can be made for the workbook.
    QFile f(documents() + QStringLiteral("Korvalis"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    w.Button4Click();
    EXPECT_TRUE(program->opened.empty());
    ASSERT_EQ(program->failures.size(), 1u);
    EXPECT_FALSE(program->failures[0].isEmpty());
    // The user sees it in one error box.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].kind, QStringLiteral("error"));
    EXPECT_EQ(messages.shown[0].title, QStringLiteral("Korvalis"));
    EXPECT_EQ(messages.shown[0].text, errorBoxText(program->failures[0]));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ExportWindowTest, TheWorkbookIsNamedAfterTheDayTheTableShows)
{
    const QDate shown = today.addDays(-3);
    withDatabase([&](db::Connection &c) {
        db::Command cmd(c);
        const qint64 a = db::addSite(cmd, QStringLiteral("http://alpha.ru"));
        db::replaceDayRow(cmd, a, shown, {"7", "1", "2", "3", "4", "5"});
        db::replaceDayRow(cmd, a, today, {"9", "1", "2", "3", "4", "5"});
    });
    // The program's own opener, told the day as the program tells it.
    auto program = std::make_shared<NonStartingWindowOpener>();
    exporting::installSpreadsheetApplication(program);
    TForm1 &w = start();
    program->setDayShown([&w] { return w.DateTimePicker1->date(); });
    w.DateTimePicker1->setDate(shown);
    w.DateTimePicker1KeyUp();

    const QString folder = documents() + QStringLiteral("Korvalis/");
    const QString name = QStringLiteral("Korvalis ") + shown.toString(Qt::ISODate);
    w.Button4Click();
    w.Button4Click();
    EXPECT_TRUE(program->failures.empty());
    ASSERT_EQ(program->opened,
              (std::vector<QString>{folder + name + QStringLiteral(".xlsx"), folder + name + QStringLiteral(" (2).xlsx")}));
    const std::optional<exporting::test::XlsxContents> book = exporting::test::readXlsx(program->opened[0]);
    ASSERT_TRUE(book.has_value());
    ASSERT_NE(book->cell(2, 2), nullptr);
    EXPECT_EQ(book->cell(2, 2)->text, QStringLiteral("7")); // the figures of the day shown
}

TEST_F(ExportWindowTest, TheOptionalSourcesColumnsShownFollowTheFive)
{
    withDatabase([this](db::Connection &c) {
        db::Command cmd(c);
        const qint64 a = db::addSite(cmd, QStringLiteral("http://alpha.ru"));
        db::OptionalDay optional;
        optional.insert(QStringLiteral("tranco"), {QStringLiteral("4321"), {}, {}});
        optional.insert(QStringLiteral("majestic"), {QStringLiteral("777"), {}, {}});
        db::replaceDayRow(cmd, a, today, {"120", "4", "?", "3500", "ALEXA-ONLY", "XTOOL-ONLY"}, db::DayFailures{},
                          optional);
    });
    writeSettings(QStringLiteral("[Sources]\ntranco\\enabled=true\nmajestic\\enabled=true\n"));
    TForm1 &w = start();
    ASSERT_EQ(w.ListView1->columnCount(), 10);
    const std::optional<exporting::test::XlsxContents> book = exportTable(w);
    ASSERT_TRUE(book.has_value());
    const std::vector<std::vector<QString>> expected{
        {"URL, адрес web сайта", "тИЦ", "PR", "YA страницы", "G страницы", "Tranco", "Majestic", "Majestic подсети"},
        {"http://alpha.ru", "120", "4", "?", "3500", "4321", "777", ""},
    };
    expectSheetIs(*book, expected);
}
