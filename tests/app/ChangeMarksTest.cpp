// Change marks in the real main window: off until the user turns them on (and stored),
// each figure's arrow and tooltip against the site's previous stored day, a run's new
// rows, the export unchanged; and the picker's calendar showing where the data is.
#include "AppTestSupport.h"
#include "FakeServices.h"

#include "app/ChangeMarks.h"
#include "db/SiteStatements.h"
#include "export/InProcessSpreadsheet.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextCharFormat>
#include <QTreeWidget>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// Stands in for the spreadsheet application. It reports itself available and records each path it
// is asked to open, so the test can read the exported files back without launching anything.
// Failures are ignored.
class RecordingSpreadsheetOpener : public exporting::SpreadsheetOpener {
public:
    // Paths in the order open() was called. Index 0 is the first export, index 1 the second.
    std::vector<QString> opened;
    bool available() override { return true; }
    void open(const QString &path) override { opened.push_back(path); }
    void failed(const QString &) override {}
};

// Extracts one member of the xlsx zip archive by running the external unzip tool with -p, which
// prints the member to standard output. It waits up to 10 s and returns whatever was printed, read
// as UTF-8. The result is empty when unzip cannot run or prints nothing.
QString unzipPart(const QString &xlsx, const QString &part)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, part});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The mark kind is stored as an int under kChangeMarkRole. Figure k lives in column k + 1 because
// column 0 holds the site's URL. An item with no such data gives toInt() 0, which is cast as it
// is.
MarkKind markOf(const TForm1 &w, int row, int figure)
{
    return MarkKind(w.ListView1->topLevelItem(row)->data(figure + 1, kChangeMarkRole).toInt());
}

// Uses the same column shift as markOf(). The result is an empty string when no tooltip was set.
QString tipOf(const TForm1 &w, int row, int figure)
{
    return w.ListView1->topLevelItem(row)->data(figure + 1, Qt::ToolTipRole).toString();
}

// Collects the URL column plus the six figure columns, as the window's itemText() gives them, so
// tests can check the shown texts are untouched by marks.
QStringList textsOf(const TForm1 &w, int row)
{
    QStringList texts;
    for (int c = 0; c < 7; ++c)
        texts << w.itemText(row, c);
    return texts;
}

} // namespace

class ChangeMarksTest : public AppTest {
protected:
    // a.ru: every kind of change from its previous stored day, four days back;
    // b.ru: only a first day; c.ru: nothing on the day shown.
    TForm1 &startWithSites()
    {
        withDatabase([this](db::Connection &c) {
            db::Command cmd(c);
            const qint64 a = db::addSite(cmd, QStringLiteral("http://a.ru"));
            const qint64 b = db::addSite(cmd, QStringLiteral("http://b.ru"));
            const qint64 cc = db::addSite(cmd, QStringLiteral("http://c.ru"));
            // This all-"1" row is a.ru's previous stored day once the picker is moved to day -4
            // further down.
            db::replaceDayRow(cmd, a, today.addDays(-9), {"1", "1", "1", "1", "1", "1"});
            // PageRank "0" here counts as not read, so figure 1 gets no mark against it. The rank
            // "2.5" uses a dot while today's "2,75" uses a comma, and the test still expects both
            // to be compared as numbers.
            db::replaceDayRow(cmd, a, today.addDays(-4), {"100", "0", "1230000", "500", "9000", "2.5"});
            db::replaceDayRow(cmd, a, today, {"120", "3", "1200000", "500", "8000", "2,75"});
            // b.ru has only this day, so it has nothing to compare with.
            db::replaceDayRow(cmd, b, today, {"5", "5", "5", "5", "5", "5"});
            // c.ru's only row is yesterday, so on today's view it shows no figures at all.
            db::replaceDayRow(cmd, cc, today.addDays(-1), {"5", "5", "5", "5", "5", "5"});
        });
        // The rows are written before start(), so the window's first load already sees them.
        return start();
    }
};

TEST_F(ChangeMarksTest, OffUntilTurnedOnThenStored)
{
    TForm1 &w = startWithSites();
    QStringList menu;
    for (QAction *a : w.PopupMenu1->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Entries 9 to 12 of the popup menu, with separators listed as "-", pin where the new commands
    // sit.
    EXPECT_EQ(menu.mid(9, 4), (QStringList{"Очистить список сайтов", "-", "История сайта…", "Показывать изменения"}))
        << "after the existing commands, behind a separator";
    EXPECT_EQ(w.SiteHistory1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
    ASSERT_TRUE(w.ShowChanges1->isCheckable());
    EXPECT_FALSE(w.ShowChanges1->isChecked());
    // Captured while marks are off, so the texts can be compared after they are turned on.
    const QStringList before = textsOf(w, 0);
    // With marks off, neither the mark role nor a tooltip is set at all (isValid() is false), not
    // merely left empty.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(markOf(w, 0, k), MarkKind::None) << k;
        EXPECT_FALSE(w.ListView1->topLevelItem(0)->data(k + 1, Qt::ToolTipRole).isValid()) << k;
    }
    EXPECT_TRUE(storedText(QStringLiteral("ShowChanges")).isEmpty()) << "nothing written until chosen";

    // Triggering the checkable action turns it on and stores "1". a.ru's TIC went from 100 to 120,
    // so figure 0 becomes UpBetter.
    w.ShowChanges1->trigger();
    EXPECT_TRUE(w.ShowChanges1->isChecked());
    EXPECT_EQ(storedText(QStringLiteral("ShowChanges")), QStringLiteral("1"));
    EXPECT_EQ(markOf(w, 0, 0), MarkKind::UpBetter);
    EXPECT_EQ(textsOf(w, 0), before) << "the cells' texts stay the figures";

    // The next start shows them at once.
    windows.reset();
    TForm1 &again = start();
    EXPECT_TRUE(again.ShowChanges1->isChecked());
    EXPECT_EQ(markOf(again, 0, 0), MarkKind::UpBetter);
    // A second trigger turns marks off, stores "0", and clears the marks already set.
    again.ShowChanges1->trigger();
    EXPECT_EQ(storedText(QStringLiteral("ShowChanges")), QStringLiteral("0"));
    EXPECT_EQ(markOf(again, 0, 0), MarkKind::None);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(ChangeMarksTest, EachFigureAgainstThePreviousStoredDay)
{
    // Written before start(), so the window opens with marks already on.
    writeSettings(QStringLiteral("[Korvalis]\nShowChanges=1\n"));
    TForm1 &w = startWithSites();
    ASSERT_TRUE(w.ShowChanges1->isChecked());
    // The tooltip names a.ru's previous stored day, four days back, because a.ru has no rows in
    // between. The date uses the dd.MM.yyyy form.
    const QString before = today.addDays(-4).toString(QStringLiteral("dd.MM.yyyy"));
    struct Case {
        int figure;
        MarkKind kind;
        QString tip;
    };
    // Worked cases for a.ru. Figure 0 goes 100 to 120, UpBetter. Figure 2 goes 1230000 to 1200000,
    // DownWorse, with the tooltip grouping thousands by spaces. Figure 4 goes 9000 to 8000, where
    // a smaller rank is better, so DownBetter. Figure 5 goes 2.5 to 2,75, UpBetter, with the
    // tooltip keeping the stored "2.5".
    const std::vector<Case> cases = {
        {0, MarkKind::UpBetter, "было 100 (" + before + ")"},
        {1, MarkKind::None, ""}, // "0" the day before: no PageRank read
        {2, MarkKind::DownWorse, "было 1 230 000 (" + before + ")"},
        {3, MarkKind::None, ""}, // equal
        {4, MarkKind::DownBetter, "было 9 000 (" + before + ")"}, // a smaller rank
        {5, MarkKind::UpBetter, "было 2.5 (" + before + ")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.figure);
        EXPECT_EQ(markOf(w, 0, c.figure), c.kind);
        EXPECT_EQ(tipOf(w, 0, c.figure), c.tip);
    }
    // Rows 1 and 2 are b.ru and c.ru, in the order the sites were added.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(markOf(w, 1, k), MarkKind::None) << "a first day has nothing to compare with";
        EXPECT_EQ(markOf(w, 2, k), MarkKind::None) << "no figures on the day shown";
    }
    // The shown texts stay exactly as stored, including "2,75" with its comma.
    EXPECT_EQ(textsOf(w, 0), (QStringList{"http://a.ru", "120", "3", "1200000", "500", "8000", "2,75"}));

    // Another day: the previous one is then the day before that.
    w.DateTimePicker1->setDate(today.addDays(-4));
    w.LoadDB();
    EXPECT_EQ(markOf(w, 0, 0), MarkKind::UpBetter);
    EXPECT_EQ(tipOf(w, 0, 0), "было 1 (" + today.addDays(-9).toString(QStringLiteral("dd.MM.yyyy")) + ")");
    EXPECT_EQ(markOf(w, 0, 1), MarkKind::None) << "no PageRank read that day";
}

TEST_F(ChangeMarksTest, MarksAreDrawnOnlyWhereThereIsOne)
{
    writeSettings(QStringLiteral("[Korvalis]\nShowChanges=1\n"));
    TForm1 &w = startWithSites();
    // The window must be shown and sized so the delegate paints the cells. processEvents() lets
    // layout and painting happen before the grab.
    w.resize(900, 400);
    w.show();
    QApplication::processEvents();
    // The arrow's colour in the figure's cell: green for better, red for worse, none else.
    const QImage shot = w.ListView1->viewport()->grab().toImage();
    // Scans every pixel of one cell for an exact colour match. The logical coordinates from
    // visualRect() are scaled by the image's devicePixelRatio to find the matching device pixel.
    auto colourIn = [&](int row, int column, const QColor &colour) {
        const QRect cell = w.ListView1->visualRect(w.ListView1->model()->index(row, column));
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (shot.pixelColor(x * shot.devicePixelRatio(), y * shot.devicePixelRatio()) == colour)
                    return true;
        return false;
    };
    const QColor green = ChangeMarkDelegate::betterColor();
    const QColor red = ChangeMarkDelegate::worseColor();
    // Column 1 is figure 0 (UpBetter, green), column 3 is figure 2 (DownWorse, red), and column 5
    // is figure 4 (DownBetter, green).
    EXPECT_TRUE(colourIn(0, 1, green));
    EXPECT_FALSE(colourIn(0, 1, red));
    EXPECT_TRUE(colourIn(0, 3, red));
    EXPECT_TRUE(colourIn(0, 5, green));
    // Columns 2 and 4 are figures 1 and 3, which have no mark. Row 1 is b.ru, with no previous
    // day.
    EXPECT_FALSE(colourIn(0, 2, green) || colourIn(0, 2, red));
    EXPECT_FALSE(colourIn(0, 4, green) || colourIn(0, 4, red));
    EXPECT_FALSE(colourIn(1, 1, green) || colourIn(1, 1, red));
}

TEST_F(ChangeMarksTest, TheExportWritesTheSameCellsWithMarksOnAndOff)
{
    auto spreadsheet = std::make_shared<RecordingSpreadsheetOpener>();
    // With this opener installed, each Button4Click() export hands its file to the recorder
    // instead of opening it.
    exporting::installSpreadsheetApplication(spreadsheet);
    TForm1 &w = startWithSites();
    // This first export runs with marks off, since no ShowChanges setting was written.
    w.Button4Click();
    w.ShowChanges1->trigger();
    ASSERT_EQ(markOf(w, 0, 0), MarkKind::UpBetter);
    w.Button4Click();
    // Removed again before the assertions, so a failing assertion does not leave it installed.
    exporting::uninstallSpreadsheetApplication();
    ASSERT_EQ(spreadsheet->opened.size(), 2u);
    // The shared strings and the first sheet are compared as text between the two exports. The
    // non-empty check keeps a missing unzip from passing with two empty strings.
    for (const char *part : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
        const QString off = unzipPart(spreadsheet->opened[0], QString::fromLatin1(part));
        EXPECT_FALSE(off.isEmpty()) << part;
        EXPECT_EQ(unzipPart(spreadsheet->opened[1], QString::fromLatin1(part)), off) << part;
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(ChangeMarksTest, ARunsFiguresAreMarkedAgainstTheDayBeforeToday)
{
    FakeService fake;
    // The fake answers all six services, and the window's hosts point at it below.
    answerAllSix(fake);
    writeSettings(QStringLiteral("[Korvalis]\nShowChanges=1\n"));
    withDatabase([this](db::Connection &c) {
        db::Command cmd(c);
        const qint64 s = db::addSite(cmd, QStringLiteral("http://site3.ru"));
        // Figures of site 3 are 13, 3, 3000, 33, 43, 5.3: some higher, some lower, one equal.
        db::replaceDayRow(cmd, s, today.addDays(-2), {"10", "5", "3000", "40", "40", "?"});
    });
    TForm1 &w = start();
    w.setServiceHosts(hostsAt(fake));
    // A no-op sleeper keeps the run's pauses from actually waiting.
    w.setSleeper([](int) {});
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(markOf(w, 0, k), MarkKind::None) << "the first stored day";
    // The marks are checked right after the click, so the run and the refill have completed when
    // the click returns.
    QTest::mouseClick(w.GetInfo, Qt::LeftButton);
    EXPECT_EQ(textsOf(w, 0).mid(1), expectedFigures(3));
    EXPECT_EQ(markOf(w, 0, 0), MarkKind::UpBetter);
    EXPECT_EQ(markOf(w, 0, 1), MarkKind::DownWorse);
    EXPECT_EQ(markOf(w, 0, 2), MarkKind::None);
    EXPECT_EQ(markOf(w, 0, 3), MarkKind::DownWorse);
    EXPECT_EQ(markOf(w, 0, 4), MarkKind::UpWorse);
    EXPECT_EQ(markOf(w, 0, 5), MarkKind::None);
    // The tooltip names day -2, the site's last stored day before today.
    EXPECT_EQ(tipOf(w, 0, 3), "было 40 (" + today.addDays(-2).toString(QStringLiteral("dd.MM.yyyy")) + ")");
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
}

TEST_F(ChangeMarksTest, AStoredValueThatIsNoTextIsReportedAndLeavesThemOff)
{
    // The stored value is not plain text, so reading the setting must fail.
    writeSettings(QStringLiteral("[Korvalis]\nShowChanges=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"));
    TForm1 &w = startWithSites();
    const auto errors = messages.texts(QStringLiteral("error"));
    // Exactly one error is expected, and it must name the key.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("ShowChanges"))) << errors[0].toStdString();
    EXPECT_FALSE(w.ShowChanges1->isChecked());
    // The three sites are still listed even though the setting could not be read.
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 3) << "the table is filled all the same";
}

TEST_F(ChangeMarksTest, ThePickersCalendarShowsDaysWithFiguresAndGreysTheRest)
{
    TForm1 &w = startWithSites();
    QCalendarWidget *calendar = w.DateTimePicker1->calendarWidget();
    // The calendar's pop-up window is shown here, as opening the picker would show it.
    calendar->window()->show(); // the pop-up opening
    calendar->setCurrentPage(today.year(), today.month());
    // A day with stored figures is drawn bold, and a day outside the stored range takes the
    // disabled text colour.
    auto bold = [&](const QDate &d) { return calendar->dateTextFormat(d).fontWeight() == QFont::Bold; };
    auto grey = [&](const QDate &d) {
        return calendar->dateTextFormat(d).foreground().color()
            == calendar->palette().color(QPalette::Disabled, QPalette::Text);
    };
    // The stored days are 0 (a.ru, b.ru), -1 (c.ru), -4 and -9 (a.ru). Days -2, -3 and -5 have no
    // rows.
    for (int d : {0, -1, -4, -9})
        EXPECT_TRUE(bold(today.addDays(d))) << d;
    for (int d : {-2, -3, -5})
        EXPECT_FALSE(bold(today.addDays(d))) << d;
    // The earliest stored day, -9, becomes the picker's minimum, so day -10 and tomorrow are
    // greyed.
    EXPECT_EQ(w.DateTimePicker1->minimumDate(), today.addDays(-9));
    EXPECT_TRUE(grey(today.addDays(-10)));
    EXPECT_TRUE(grey(today.addDays(1)));
    EXPECT_FALSE(grey(today.addDays(-9)));
    EXPECT_FALSE(grey(today));

    // Turned to the month before: its days are marked as well.
    calendar->setCurrentPage(today.addMonths(-1).year(), today.addMonths(-1).month());
    EXPECT_TRUE(grey(QDate(today.addMonths(-1).year(), today.addMonths(-1).month(), 10)));
    calendar->window()->hide();
    QApplication::processEvents();
}

// The refill reads the figures as the data file keeps them (UTF-8) and marks them from
// there: the same marks, previous figures and day as from the figures as texts, whatever
// the texts hold.
TEST(ChangeMarksFromStoredTexts, TheSameAsFromTexts)
{
    // A non-breaking space used as a thousands separator.
    const QString nbsp = QString(QChar(0x00A0));
    // Forty digits is more than a 64-bit integer can hold.
    const QString longNumber = QString(40, QLatin1Char('9'));
    struct Case {
        const char *what;
        QStringList previous;
        QStringList now;
    };
    const std::vector<Case> cases = {
        {"plain numbers, every direction", {"100", "0", "1230000", "500", "9000", "2.5"}, {"120", "3", "1200000", "500", "8000", "2,75"}},
        {"nothing changed", {"5", "5", "5", "5", "5", "5"}, {"5", "5", "5", "5", "5", "5"}},
        {"grouped by blanks of other kinds", {"1" + nbsp + "230" + nbsp + "000", "1", "1 000", "7", "8", "9"}, {"1 230 001", "2", "999", "7", "8", "9"}},
        {"no numbers", {"?", "n/a", "", "нет", "-", "1.2.3"}, {"3", "4", "5", "6", "7", "8"}},
        {"texts longer than a short figure", {longNumber, "1", "1", "1", "1", "1"}, {longNumber + "8", "1", "1", "1", "1", "2"}},
        {"Cyrillic and blanks around", {" 12 ", "Ё", "1", "1", "1", "1"}, {"13", "Ё", "1", "1", "1", "0"}},
    };
    // This is the same day as the "2026-12-11" text given to the stored-bytes overload below.
    const QDate previousDay(2026, 12, 11);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Holds the twelve UTF-8 encodings, the previous day's at indices 0–5 and the current
        // day's at 6–11, for the whole iteration.
        std::array<QByteArray, 12> bytes;
        db::DayFigures::Texts before;
        db::DayFigures::Texts now;
        for (size_t k = 0; k < 6; ++k) {
            bytes[k] = c.previous.at(qsizetype(k)).toUtf8();
            bytes[k + 6] = c.now.at(qsizetype(k)).toUtf8();
            before[k] = bytes[k];
            now[k] = bytes[k + 6];
        }
        // One overload takes the figures as QString lists plus a DayRow. The other takes the
        // stored bytes plus the day as ISO text. Each case's results must match figure by figure.
        const auto fromTexts = changeMarks(std::optional(c.now), std::optional(db::DayRow{previousDay, c.previous}));
        const auto fromStored = changeMarks(now, QByteArrayView("2026-12-11"), before);
        // Both overloads must agree on whether there is any result. When neither gives one, there
        // is nothing more to compare.
        ASSERT_EQ(bool(fromStored), bool(fromTexts));
        if (!fromTexts)
            continue;
        EXPECT_EQ(fromStored->previousDay, previousDay);
        for (int k = 0; k < db::kFigureCount; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(fromStored->kind(k), fromTexts->kind(k));
            EXPECT_EQ(fromStored->toolTip(k), fromTexts->toolTip(k));
        }
    }
}
