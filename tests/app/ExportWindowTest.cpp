// The export button of the real window: the table as shown goes into a written workbook,
// and a machine without a spreadsheet program gets one error box and nothing else.
#include "AppTestSupport.h"

#include "db/SiteStatements.h"
#include "export/InProcessSpreadsheet.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

class RecordingSpreadsheetOpener : public exporting::SpreadsheetOpener {
public:
    bool present = true;
    std::vector<QString> opened;
    std::vector<QString> failures;
    bool available() override { return present; }
    void open(const QString &path) override { opened.push_back(path); }
    void failed(const QString &message) override { failures.push_back(message); }
};

QString unzipPart(const QString &xlsx, const QString &part)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, part});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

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
    QTest::mouseClick(w.Button4, Qt::LeftButton);

    EXPECT_TRUE(messages.shown.empty());
    ASSERT_EQ(spreadsheet->opened.size(), 1u);
    const QString strings = unzipPart(spreadsheet->opened[0], QStringLiteral("xl/sharedStrings.xml"));
    for (const char *text : {"URL, адрес web сайта", "тИЦ", "G страницы", "http://alpha.ru", "http://бета.рф", "120",
                             "?", "3500"})
        EXPECT_TRUE(strings.contains(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(strings.contains(QStringLiteral("ALEXA-ONLY")));
    EXPECT_FALSE(strings.contains(QStringLiteral("XTOOL-ONLY")));
    EXPECT_FALSE(strings.contains(QStringLiteral(" URL"))); // the header has no leading blank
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
    TForm1 &w = start();
    // The temporary folder's place is a file: no folder can be made for the workbook.
    QTemporaryDir scratch;
    const QString notAFolder = scratch.path() + QStringLiteral("/file");
    QFile f(notAFolder);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    w.Button4Click();
    qputenv("TMPDIR", oldTmp);
    EXPECT_TRUE(spreadsheet->opened.empty());
    ASSERT_EQ(spreadsheet->failures.size(), 1u);
    EXPECT_FALSE(spreadsheet->failures[0].isEmpty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
