// The main window: start-up with the data file, size and state from the settings store,
// the layout and resize rules, closing, and the table for a day.
#include "AppTestSupport.h"

#include "app/UserGuide.h"
#include "shell/Hints.h"
#include "collect/CollectionRun.h"
#include "collect/Sources.h"
#include "db/Schema.h"
#include "db/SiteStatements.h"

#include <QCalendarWidget>
#include <QCryptographicHash>
#include <QTest>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTimer>
#include <QFileInfo>
#include <QDir>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>

#include <csignal>
#include <sys/resource.h>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// Opens a db::Command on the given connection for this one call and hands back the id that
// db::addSite returns; the tests keep that id to attach day rows with addRow or to aim raw SQL at
// a single site.
qint64 addSite(db::Connection &c, const QString &url)
{
    db::Command cmd(c);
    return db::addSite(cmd, url);
}

// Writes one site's six figures for one day through db::replaceDayRow; the list holds only the
// figure columns, since the URL comes from the site itself.
void addRow(db::Connection &c, qint64 site, const QDate &day, const QStringList &figures)
{
    db::Command cmd(c);
    db::replaceDayRow(cmd, site, day, figures);
}

// Reads the seven cells of one table row through TForm1::itemText, the URL first and then the six
// figures; the fixed 7 matches the column count that the layout test asserts.
QStringList rowTexts(const TForm1 &w, int row)
{
    QStringList texts;
    for (int col = 0; col < 7; ++col)
        texts << w.itemText(row, col);
    return texts;
}

// Hashes the whole file with SHA-256 and returns an empty array when it cannot be opened, so a
// caller asserts a non-empty hash before comparing two hashes.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// Every helper used below (start, messages, windows, today, dataFile, writeSettings, storedText,
// withDatabase, opener) comes from AppTest; each test begins with no window and builds one through
// start().
class MainWindowTest : public AppTest {};

// Starts with no data file, so start() must write the template: the file's size has to equal
// db::templateBytes(), and the picker's range collapses to today because there are no rows.
TEST_F(MainWindowTest, FirstStartPlacesTheDataFileAndOpensEmpty)
{
    TForm1 &w = start();
    // Google Test evaluates the streamed text only when the check fails, so front() is reached
    // only when at least one message was shown.
    EXPECT_TRUE(messages.shown.empty()) << messages.shown.front().text.toStdString();
    ASSERT_TRUE(QFile::exists(dataFile()));
    EXPECT_EQ(QFileInfo(dataFile()).size(), db::templateBytes().size());
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(w.DateTimePicker1->date(), today);
    EXPECT_EQ(w.DateTimePicker1->minimumDate(), today);
    EXPECT_EQ(w.DateTimePicker1->maximumDate(), today);
    EXPECT_EQ(w.size(), QSize(640, 480));
    EXPECT_FALSE(w.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvalis"));
}

TEST_F(MainWindowTest, LayoutHoldsEveryControlWithItsTexts)
{
    TForm1 &w = start();
    EXPECT_EQ(w.GetInfo->text(), QStringLiteral("Получить данные \u00BB"));
    EXPECT_EQ(w.ToolButton1->text(), QStringLiteral("Добавить сайт"));
    EXPECT_TRUE(w.Button4->text().isEmpty());
    EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
    EXPECT_EQ(w.Label3->toolTip(), QStringLiteral("Версия программы"));
    EXPECT_EQ(w.Label3->text(), QStringLiteral(KORVALIS_VERSION));
    EXPECT_FALSE(w.Image1->pixmap().isNull());
    EXPECT_FALSE(w.Image3->pixmap().isNull());
    EXPECT_EQ(w.Label4->parentWidget(), w.StatusBar1);
    EXPECT_TRUE(w.Label4->text().startsWith(QStringLiteral("www.")));
    EXPECT_TRUE(w.Label4->font().underline());
    // The pictures, read as PNG without the image reader's guessing.
    EXPECT_EQ(w.Image1->pixmap().size(), QSize(62, 85));
    EXPECT_FALSE(w.Image3->pixmap().isNull());
    for (const QIcon &icon : w.ImageList1)
        EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(16, 16)});
    EXPECT_FALSE(w.windowIcon().isNull());

    // Column 0 is the URL column; its entry in widths is 0 and the loop skips it, because its
    // width comes from the resize rule checked in the next test.
    const QStringList captions{QStringLiteral(" URL, адрес web сайта"), QStringLiteral("тИЦ"), QStringLiteral("PR"),
                               QStringLiteral("YA страницы"), QStringLiteral("G страницы"), QStringLiteral("Alexa"),
                               QStringLiteral("XT траст")};
    const int widths[] = {0, 50, 30, 81, 100, 90, 62};
    ASSERT_EQ(w.ListView1->columnCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(w.ListView1->headerItem()->text(i), captions[i]);
        if (i > 0) {
            // As designed, or as wide as its caption needs.
            EXPECT_EQ(w.ListView1->columnWidth(i), std::max(widths[i], w.ListView1->header()->sectionSizeHint(i)))
                << i;
        }
    }

    // The popup menu is flattened in order, with each separator written as "-", so both the order
    // of the actions and the places of the separators are compared.
    QStringList menu;
    for (QAction *a : w.PopupMenu1->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(menu, (QStringList{QStringLiteral("Открыть сайт"), QStringLiteral("Удалить из списка"), QStringLiteral("-"),
                                 QStringLiteral("Сайт в поиске yandex.ru"), QStringLiteral("Сайт в поиске google.ru"),
                                 QStringLiteral("-"), QStringLiteral("Открыть все сайты"),
                                 QStringLiteral("Настройки программы..."), QStringLiteral("-"),
                                 QStringLiteral("Очистить список сайтов"), QStringLiteral("-"),
                                 QStringLiteral("История сайта…"), QStringLiteral("Показывать изменения"),
                                 QStringLiteral("-"),
                                 QStringLiteral("Импорт списка сайтов…"), QStringLiteral("Экспорт истории…"),
                                 QStringLiteral("-"), QStringLiteral("Показывать сбои"), QStringLiteral("-"),
                                 QStringLiteral("Дополнительно…"), QStringLiteral("-"),
                                 QStringLiteral("Источники…"), QStringLiteral("-"), QStringLiteral("Резервная копия…"),
                                 QStringLiteral("Восстановить из копии…"), QStringLiteral("-"), QStringLiteral("Прокси…"),
                                 QStringLiteral("-"), QStringLiteral("Уведомления…"),
                                 QStringLiteral("Сравнить с днём…"), QStringLiteral("Сравнивать с предыдущим днём"),
                                 QStringLiteral("-"), QStringLiteral("Повторить несобранные"),
                                 QStringLiteral("-"), QStringLiteral("База данных…")}));
    // The default action is N1, the first entry in the menu.
    EXPECT_EQ(w.PopupMenu1->defaultAction(), w.N1);
}

// The site column and the progress bar follow the window width W: the cases give a site column of
// W − 450 and a bar whose right edge sits at W − 17, so 640 yields 190 and 623.
TEST_F(MainWindowTest, ResizeRulesFollowTheWidth)
{
    TForm1 &w = start();
    w.show();
    // What the figure columns grew beyond their design to fit their captions, the site
    // column gives up; the progress bar's right edge stays where the rule puts it.
    int growth = 0;
    // growth adds up what columns 1 to 6 gained beyond their design to fit their captions; the
    // site column is expected to give up exactly that much.
    const int designed[] = {0, 50, 30, 81, 100, 90, 62};
    for (int i = 1; i < 7; ++i)
        growth += w.ListView1->columnWidth(i) - designed[i];
    struct Case {
        int width, siteColumn, progress;
    };
    const QSizeGrip *grip = w.StatusBar1->findChild<QSizeGrip *>();
    ASSERT_NE(grip, nullptr);
    // The 600 case comes first, so panel 0's width at 600 is recorded before the later cases
    // measure against it; reordering the cases would compare with 0.
    int panel0At600 = 0;
    // 601 is included to show that the widths follow the window one pixel at a time, with no
    // rounding step.
    for (const Case &c : {Case{600, 150, 88}, Case{640, 190, 128}, Case{1200, 750, 688}, Case{601, 151, 89}}) {
        SCOPED_TRACE(c.width);
        w.resize(c.width, 400);
        // Without this the status bar has not laid out its panels yet, and their geometry would
        // still reflect the previous width.
        QCoreApplication::processEvents(); // the status bar lays itself out
        // The site column never drops below 150: at 600 with a growth of 20, 150 − 20 gives 130,
        // which is raised to 150.
        EXPECT_EQ(w.ListView1->columnWidth(0), std::max(c.siteColumn - growth, 150));
        EXPECT_EQ(w.ProgressBar1->x() + w.ProgressBar1->width(), 495 + c.progress);
        // Panel 0 gets the width less panels 1 and 2 and what the bar itself needs (its
        // margins, the size grip): the three panels always fit the bar.
        EXPECT_EQ(w.StatusPanels[1]->width(), 150);
        EXPECT_EQ(w.StatusPanels[2]->width(), 150);
        if (c.width == 600)
            panel0At600 = w.StatusPanels[0]->width();
        // Panels 1 and 2 keep 150 each, so all extra width goes to panel 0: at 1200 it is 600
        // wider than at 600.
        EXPECT_EQ(w.StatusPanels[0]->width(), panel0At600 + c.width - 600);
        // Panel 0 keeps at least 260 pixels, so the three panels never overlap or push past the
        // size grip, as the next three checks show.
        EXPECT_GE(w.StatusPanels[0]->width(), 300 - 40);
        EXPECT_LT(w.StatusPanels[0]->geometry().right(), w.StatusPanels[1]->x());
        EXPECT_LT(w.StatusPanels[1]->geometry().right(), w.StatusPanels[2]->x());
        // When the size grip is hidden, panel 2 only has to end inside the status bar.
        EXPECT_LT(w.StatusPanels[2]->geometry().right(), grip->isVisible() ? grip->x() : w.StatusBar1->width());
        // The link label lies over panel 2, by the rule W less its width less 30.
        const QRect panel2 = w.StatusPanels[2]->geometry();
        EXPECT_GE(w.Label4->x(), panel2.x());
        EXPECT_LE(w.Label4->geometry().right(), panel2.right());
        EXPECT_TRUE(w.Label4->geometry().intersects(panel2));
        // For example, at W = 640 with a 120-pixel label, the label starts at 490.
        EXPECT_EQ(w.Label4->x(), c.width - w.Label4->width() - 30);
    }
    // 600 × 300 is the minimum: a smaller resize request is raised to it in both directions.
    w.resize(300, 100); // below the minimum
    EXPECT_EQ(w.width(), 600);
    EXPECT_EQ(w.height(), 300);
}

// The design's fonts are not on this desktop; the texts must fit all the same. Run at
// scale 1 and, as a test of its own, at QT_SCALE_FACTOR=2.
TEST_F(MainWindowTest, NoTextOfAnyWindowIsCut)
{
    TForm1 &w = start();
    w.show();
    for (const int width : {600, 640, 1200}) {
        w.resize(width, 480);
        QCoreApplication::processEvents();
        expectNothingCut(&w, "main window " + std::to_string(width) + " wide");
        // Both captions of the run button.
        w.GetInfo->setText(collect::kCaptionRunning);
        EXPECT_GE(w.GetInfo->width(), w.GetInfo->sizeHint().width()) << width;
        w.GetInfo->setText(collect::kCaptionIdle);
        // Every column caption.
        for (int i = 0; i < w.ListView1->columnCount(); ++i)
            EXPECT_GE(w.ListView1->header()->sectionSize(i), w.ListView1->header()->sectionSizeHint(i))
                << width << " column " << i;
        // The status panels' texts: the hints, the hold-back notice, the run's outcome and
        // every source's step.
        const QFontMetrics fm(w.StatusPanels[0]->font());
        QStringList panel0{TForm1::kHeldBackDuringRun, collect::kStatusDone, collect::kStatusStopped};
        // Each pointer is cast to QWidget so that the braced list has a single element type for
        // the range-for.
        for (QWidget *c : {static_cast<QWidget *>(w.ToolButton1), static_cast<QWidget *>(w.DateTimePicker1),
                           static_cast<QWidget *>(w.GetInfo), static_cast<QWidget *>(w.Button4),
                           static_cast<QWidget *>(w.Label3), static_cast<QWidget *>(w.Label4)})
            panel0 << longHintOf(c);
        for (const QString &text : panel0)
            EXPECT_LE(fm.horizontalAdvance(text), w.StatusPanels[0]->contentsRect().width())
                << width << " " << text.toStdString();
        for (const collect::Source &source : collect::sources())
            EXPECT_LE(fm.horizontalAdvance(source.stepText), w.StatusPanels[1]->contentsRect().width())
                << source.stepText.toStdString();
    }
    // The date picker shows the longest day of any month whole.
    QLineEdit *dateText = w.DateTimePicker1->findChild<QLineEdit *>();
    ASSERT_NE(dateText, nullptr);
    // The range is widened to cover the whole year so that none of the twelve dates below is
    // clamped; the 28th exists in every month, so only the month changes.
    w.DateTimePicker1->setDateRange(QDate(2026, 1, 1), QDate(2026, 12, 31));
    for (int month = 1; month <= 12; ++month) {
        w.DateTimePicker1->setDate(QDate(2026, month, 28));
        // QLineEdit keeps two pixels free on each side of its text.
        EXPECT_LE(dateText->fontMetrics().horizontalAdvance(dateText->text()) + 4, dateText->width())
            << dateText->text().toStdString();
    }

    // The add-site dialog and the settings dialog, the latter with every caption its label
    // can take.
    TForm2 &add = *windows->form2;
    add.show();
    expectNothingCut(&add, "add-site dialog");
    add.hide();
    TNastr &settings = *windows->nastr;
    settings.show();
    // Every position of the track bar is stepped through, because the settings label's caption
    // changes with it and each caption must fit.
    for (int p = settings.TrackBar1->minimum(); p <= settings.TrackBar1->maximum(); ++p) {
        settings.TrackBar1->setValue(p);
        expectNothingCut(&settings, "settings dialog at " + std::to_string(p));
    }
    settings.hide();
}

TEST_F(MainWindowTest, StoredStateAndSizeAreRestored)
{
    struct Case {
        const char *ini;
        bool maximised;
        QSize size; // in the normal state
    };
    // As the cases show, windowState counts as maximised for any integer other than 0 (1, −1, 7),
    // while text that is not a number, or is empty, leaves the window normal; Width and Height
    // each fall back to 640 or 480 on their own and are raised to the 600 × 300 minimum.
    const Case cases[] = {
        {"", false, {640, 480}},
        {"[Korvalis]\nwindowState=1\nWidth=800\n", true, {}},
        {"[Korvalis]\nwindowState=-1\n", true, {}},
        {"[Korvalis]\nwindowState=7\n", true, {}},
        {"[Korvalis]\nwindowState=x\nWidth=700\nHeight=500\n", false, {700, 500}},
        {"[Korvalis]\nwindowState=\nWidth=700\n", false, {700, 480}},
        {"[Korvalis]\nWidth=200\nHeight=100\n", false, {600, 300}},
        {"[Korvalis]\nWidth=abc\nHeight=520\n", false, {640, 520}},
    };
    for (const Case &c : cases) {
        writeSettings(QString::fromUtf8(c.ini));
        TForm1 &w = start();
        EXPECT_EQ(bool(w.windowState() & Qt::WindowMaximized), c.maximised) << c.ini;
        if (!c.maximised) {
            EXPECT_EQ(w.size(), c.size) << c.ini;
        }
        // The window set is destroyed so that the next case's start() reads the settings again
        // from scratch.
        windows.reset();
    }
}

TEST_F(MainWindowTest, ClosingStoresStateAndSize)
{
    {
        TForm1 &w = start();
        w.show();
        w.close();
    }
    EXPECT_EQ(storedText(QStringLiteral("windowState")), QStringLiteral("0"));
    EXPECT_EQ(storedText(QStringLiteral("Width")), QStringLiteral("640"));
    EXPECT_EQ(storedText(QStringLiteral("Height")), QStringLiteral("480"));

    // The second round starts from a stored normal size of 900 × 700 so that it can show that size
    // is kept.
    windows.reset();
    writeSettings(QStringLiteral("[Korvalis]\nwindowState=0\nWidth=900\nHeight=700\n"));
    {
        TForm1 &w = start();
        w.showMaximized();
        w.close();
    }
    // Closing maximised keeps the older normal size.
    EXPECT_EQ(storedText(QStringLiteral("windowState")), QStringLiteral("1"));
    EXPECT_EQ(storedText(QStringLiteral("Width")), QStringLiteral("900"));
    EXPECT_EQ(storedText(QStringLiteral("Height")), QStringLiteral("700"));
}

TEST_F(MainWindowTest, ClosingWithASettingsFileItCannotFullyReadStoresTheSizeEveryTime)
{
    // The unterminated section header makes the file only partly readable; the Width and Height
    // before it are still honoured.
    writeSettings(QStringLiteral("[Korvalis]\nWidth=700\nHeight=500\n[broken\n"));
    TForm1 &w = start();
    EXPECT_EQ(w.size(), QSize(700, 500));
    // Two widths in a row prove that every close writes the size again, not just the first one
    // after the bad read.
    for (const int width : {720, 740}) {
        w.show();
        w.resize(width, 510);
        w.close();
        EXPECT_EQ(storedText(QStringLiteral("Width")), QString::number(width));
        EXPECT_EQ(storedText(QStringLiteral("Height")), QStringLiteral("510"));
    }
    // A settings file that cannot be fully read is not reported to the user.
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(MainWindowTest, TheWindowIsSizedAndCentredWhenTheDataFileCannotBePlaced)
{
    struct Case {
        const char *ini;
        QSize size;
    };
    const Case cases[] = {
        {"", {640, 480}},
        {"[Korvalis]\nWidth=700\nHeight=500\n", {700, 500}},
        {"[Korvalis]\nWidth=@Variant(\\0\\0\\0\\x2\\0\\0\\x3\\0)\n", {640, 480}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        writeSettings(QString::fromUtf8(c.ini));
        QFile::remove(dataFile());
        messages.shown.clear();
        {
            // No file may grow past a few bytes meanwhile: the template cannot be written.
            struct rlimit before {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
            const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit tiny = before;
            tiny.rlim_cur = 8;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
            // The limit and the signal handler are restored straight after start(), so the rest of
            // the test can write files normally.
            start();
            ::setrlimit(RLIMIT_FSIZE, &before);
            ::signal(SIGXFSZ, oldSignal);
        }
        // start()'s return value is not kept inside the block, so the window is taken from the
        // fixture instead.
        TForm1 &w = *windows->form1;
        ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
        EXPECT_FALSE(QFile::exists(dataFile()));
        EXPECT_FALSE(w.ADOConnection1.isOpen());
        EXPECT_EQ(w.size(), c.size);
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // A tolerance of one pixel covers the rounding when the window or the screen has an odd
        // size.
        EXPECT_LE((w.geometry().center() - screenCentre).manhattanLength(), 1)
            << w.geometry().x() << "," << w.geometry().y();
        windows.reset();
    }
}

// The file holds one site, yet the table stays empty: with a Width it cannot read, start() reports
// the error naming that key and does not open the database at all.
TEST_F(MainWindowTest, ANonTextWidthIsReportedAndTheDatabaseIsNotOpened)
{
    withDatabase([](db::Connection &c) { addSite(c, QStringLiteral("http://a.ru")); });
    writeSettings(QStringLiteral("[Korvalis]\nWidth=@Variant(\\0\\0\\0\\x2\\0\\0\\x3\\0)\n"));
    TForm1 &w = start();
    ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
    EXPECT_TRUE(messages.texts(QStringLiteral("error"))[0].contains(QStringLiteral("Width")));
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 0);
    EXPECT_FALSE(w.ADOConnection1.isOpen());
    // Placed all the same: the default size, centred.
    EXPECT_EQ(w.size(), QSize(640, 480));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((w.geometry().center() - screenCentre).manhattanLength(), 1);
}

TEST_F(MainWindowTest, AFileThatCannotBeOpenedIsReportedAndLeftUntouched)
{
    struct Case {
        const char *name;
        std::function<void(const QString &)> make;
    };
    // The two cases are a data file created with a different password and 8192 bytes of a single
    // repeated byte; neither can be opened.
    const Case cases[] = {
        {"another password",
         [](const QString &path) {
             db::Connection c;
             c.createNew(path, QByteArrayLiteral("some other password"));
             db::createSchema(c);
         }},
        {"damaged",
         [](const QString &path) {
             QFile f(path);
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray(8192, '\x5a'));
         }},
    };
    for (const Case &c : cases) {
        // The directory is made first; the non-empty hash assertion then confirms that make()
        // really wrote the file.
        QDir().mkpath(documents());
        QFile::remove(dataFile());
        c.make(dataFile());
        const QByteArray before = fileHash(dataFile());
        ASSERT_FALSE(before.isEmpty());
        messages.shown.clear();
        TForm1 &w = start();
        ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u) << c.name;
        // The error text must not contain this word, whichever way the open fails.
        EXPECT_FALSE(messages.texts(QStringLiteral("error"))[0].contains(QString::fromUtf8("Ракета"))) << c.name;
        // Equal hashes before and after show that start() neither rewrites nor replaces a file it
        // cannot open.
        EXPECT_EQ(fileHash(dataFile()), before) << c.name;
        EXPECT_EQ(w.ListView1->topLevelItemCount(), 0) << c.name;
        // Even after the error the window must still be able to appear.
        w.show();
        EXPECT_TRUE(w.isVisible()) << c.name;
        windows.reset();
    }
}

// Only reading is checked here: the stored site appears as the single row.
TEST_F(MainWindowTest, AnExistingFileIsOpenedUnchanged)
{
    withDatabase([](db::Connection &c) { addSite(c, QStringLiteral("http://kept.ru")); });
    TForm1 &w = start();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(w.itemText(0, 0), QStringLiteral("http://kept.ru"));
}

// The rows fall on days −10, −5 and −2. The picker opens on the latest day (−2), its minimum is
// the earliest day (−10), and its maximum is always today.
TEST_F(MainWindowTest, TheLatestDayOfAnySiteIsShownFirst)
{
    withDatabase([this](db::Connection &c) {
        const qint64 a = addSite(c, QStringLiteral("http://a.ru"));
        const qint64 b = addSite(c, QStringLiteral("http://b.ru"));
        addRow(c, a, today.addDays(-10), {"1", "2", "3", "4", "5", "6"});
        addRow(c, a, today.addDays(-5), {"10", "20", "30", "40", "50", "60"});
        addRow(c, b, today.addDays(-2), {"7", "0", "?", "", "?", "?"});
    });
    TForm1 &w = start();
    EXPECT_EQ(w.DateTimePicker1->date(), today.addDays(-2));
    EXPECT_EQ(w.DateTimePicker1->minimumDate(), today.addDays(-10));
    EXPECT_EQ(w.DateTimePicker1->maximumDate(), today);
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 2);
    // A site without a row that day shows six empty cells.
    EXPECT_EQ(rowTexts(w, 0), (QStringList{"http://a.ru", "", "", "", "", "", ""}));
    EXPECT_EQ(rowTexts(w, 1), (QStringList{"http://b.ru", "7", "0", "?", "", "?", "?"}));
    EXPECT_TRUE(w.ListView1->selectedItems().isEmpty());

    // Another day chosen, then the calendar closes (or a key is released).
    w.DateTimePicker1->setDate(today.addDays(-5));
    // The key-up handler is called directly; it is the one that refills the table for the picker's
    // current date.
    w.DateTimePicker1KeyUp();
    EXPECT_EQ(rowTexts(w, 0), (QStringList{"http://a.ru", "10", "20", "30", "40", "50", "60"}));
    EXPECT_EQ(rowTexts(w, 1), (QStringList{"http://b.ru", "", "", "", "", "", ""}));

    // Days outside the bounds cannot be chosen.
    w.DateTimePicker1->setDate(today.addDays(-30));
    EXPECT_EQ(w.DateTimePicker1->date(), today.addDays(-10));
    w.DateTimePicker1->setDate(today.addDays(3));
    EXPECT_EQ(w.DateTimePicker1->date(), today);
}

// Rows follow the order in which the sites were added. A site whose URL matches an earlier one,
// ignoring case as DUP.ru shows, takes the figures of the first copy. Even last's own row of 9s is
// ignored.
TEST_F(MainWindowTest, ASiteListedTwiceShowsTheFiguresOfItsFirstCopy)
{
    withDatabase([this](db::Connection &c) {
        const qint64 first = addSite(c, QStringLiteral("http://dup.ru"));
        const qint64 other = addSite(c, QStringLiteral("http://other.ru"));
        addSite(c, QStringLiteral("http://DUP.ru"));
        const qint64 last = addSite(c, QStringLiteral("http://dup.ru"));
        addRow(c, first, today, {"1", "2", "3", "4", "5", "6"});
        addRow(c, other, today, {"7", "0", "?", "", "?", "?"});
        // A row of the last copy's own id, as an older version may have left: not shown.
        addRow(c, last, today, {"9", "9", "9", "9", "9", "9"});
    });
    TForm1 &w = start();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 4);
    EXPECT_EQ(rowTexts(w, 0), (QStringList{"http://dup.ru", "1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(rowTexts(w, 1), (QStringList{"http://other.ru", "7", "0", "?", "", "?", "?"}));
    EXPECT_EQ(rowTexts(w, 2), (QStringList{"http://DUP.ru", "1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(rowTexts(w, 3), (QStringList{"http://dup.ru", "1", "2", "3", "4", "5", "6"}));
}

// A refill takes the sites as the fill before read them while nothing was written to the
// file: every way they can change in between is seen.
TEST_F(MainWindowTest, TheSitesAreReadAgainAfterAnyWriteToTheFile)
{
    qint64 a = 0, b = 0;
    withDatabase([&](db::Connection &c) {
        a = addSite(c, QStringLiteral("http://a.ru"));
        b = addSite(c, QStringLiteral("http://b.ru"));
        addRow(c, a, today, {"1", "2", "3", "4", "5", "6"});
    });
    TForm1 &w = start();
    // urls() reads column 0 of every row in display order, after each refill.
    auto urls = [&w] {
        QStringList u;
        for (int r = 0; r < w.ListView1->topLevelItemCount(); ++r)
            u << w.itemText(r, 0);
        return u;
    };
    w.LoadDB();
    EXPECT_EQ(urls(), (QStringList{"http://a.ru", "http://b.ru"}));

    // Another program: a site renamed, then a copy of a.ru that shows a.ru's figures.
    withDatabase([&](db::Connection &c) {
        // The raw SQL goes through a second connection, so the window only learns of the rename
        // through the next LoadDB.
        c.exec(QStringLiteral("UPDATE web SET url = 'http://c.ru' WHERE id = %1;").arg(b));
    });
    w.LoadDB();
    EXPECT_EQ(urls(), (QStringList{"http://a.ru", "http://c.ru"}));
    withDatabase([&](db::Connection &c) { addSite(c, QStringLiteral("http://A.RU")); });
    w.LoadDB();
    ASSERT_EQ(urls(), (QStringList{"http://a.ru", "http://c.ru", "http://A.RU"}));
    // A.RU has no row of its own, yet it shows a.ru's figures because a.ru is its first copy.
    EXPECT_EQ(rowTexts(w, 2), (QStringList{"http://A.RU", "1", "2", "3", "4", "5", "6"}));

    // The window's own connection.
    w.ADOConnection1.exec(QStringLiteral("DELETE FROM web WHERE id = %1;").arg(a));
    w.LoadDB();
    ASSERT_EQ(urls(), (QStringList{"http://c.ru", "http://A.RU"}));
    EXPECT_EQ(rowTexts(w, 1), (QStringList{"http://A.RU", "", "", "", "", "", ""}));
}

TEST_F(MainWindowTest, NullExtraFiguresShowAsEmptyCells)
{
    withDatabase([this](db::Connection &c) {
        const qint64 a = addSite(c, QStringLiteral("http://a.ru"));
        // Only four figure columns are given values; the other two are left NULL and must show as
        // empty cells, just like the stored empty string.
        c.exec(QStringLiteral("INSERT INTO list (web, dates, tic, pr, yandex, google) VALUES (%1, '%2', '5', '1', '', '9');")
                   .arg(a)
                   .arg(today.toString(Qt::ISODate)));
    });
    TForm1 &w = start();
    EXPECT_EQ(rowTexts(w, 0), (QStringList{"http://a.ru", "5", "1", "", "9", "", ""}));
}

TEST_F(MainWindowTest, DeletingTheOnlySiteOfTheEarliestDayMovesTheLowerBound)
{
    withDatabase([this](db::Connection &c) {
        const qint64 a = addSite(c, QStringLiteral("http://a.ru"));
        const qint64 b = addSite(c, QStringLiteral("http://b.ru"));
        addRow(c, a, today.addDays(-9), {"1", "1", "1", "1", "1", "1"});
        addRow(c, b, today.addDays(-3), {"2", "2", "2", "2", "2", "2"});
    });
    TForm1 &w = start();
    // Day −9 holds only a's row; LoadDB fills the table for that day before a is deleted.
    w.DateTimePicker1->setDate(today.addDays(-9));
    w.LoadDB();
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(0));
    w.DelURLClick();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 1);
    // Filled for the day it was asked for, then the bound moves the picker.
    EXPECT_EQ(rowTexts(w, 0), (QStringList{"http://b.ru", "", "", "", "", "", ""}));
    EXPECT_EQ(w.DateTimePicker1->minimumDate(), today.addDays(-3));
    EXPECT_EQ(w.DateTimePicker1->date(), today.addDays(-3));
}

TEST_F(MainWindowTest, ARefillAskedForDuringAFillListsEverySiteOnce)
{
    withDatabase([](db::Connection &c) {
        for (int i = 0; i < 300; ++i)
            addSite(c, QStringLiteral("http://site%1.ru").arg(i));
    });
    TForm1 &w = start();
    // nested counts the refills started from within the fill; the handler allows two, and only
    // while between 100 and 299 rows are shown.
    int nested = 0;
    // Ask for a refill from inside the fill itself, twice, as a key released in the
    // picker would during the fill's event processing. Events are processed at every site,
    // and the list grows in between, a batch at a time.
    PumpAtEverySite everySite;
    QMetaObject::Connection conn = QObject::connect(w.ListView1->model(), &QAbstractItemModel::rowsInserted, &w, [&] {
        const int shown = w.ListView1->topLevelItemCount();
        if (nested < 2 && shown >= 100 && shown < 300) {
            ++nested;
            w.LoadDB();
        }
    });
    w.LoadDB();
    // The connection is dropped before the checks, so reading the table cannot start another
    // refill.
    QObject::disconnect(conn);
    EXPECT_EQ(nested, 2);
    // After the two nested refills the table still ends with 300 rows, and the set shows that none
    // of them is repeated.
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 300);
    QSet<QString> seen;
    for (int i = 0; i < w.ListView1->topLevelItemCount(); ++i)
        seen.insert(w.itemText(i, 0));
    EXPECT_EQ(seen.size(), 300);
}

TEST_F(MainWindowTest, ClosingDuringAPumpingHandlerWritesAtOnceAndEndsAfterIt)
{
    withDatabase([](db::Connection &c) { addSite(c, QStringLiteral("http://a.ru")); });
    TForm1 &w = start();
    w.show();
    // The flags are recorded inside the hook, while N3Click's loop is still running, and checked
    // after it returns.
    bool closedInside = false;
    bool visibleAfterClose = false;
    QString widthInside;
    // Open all sites is a handler that processes events; close from within it.
    struct CloseInside : RecordingOpener {
        std::function<void()> hook;
        bool open(const QString &url, QWidget *owner, Failed failed) override
        {
            RecordingOpener::open(url, owner, failed);
            if (hook)
                hook();
            // Opening is always reported as successful, so the loop goes on to the next site after
            // the close.
            return true;
        }
    } closing;
    closing.hook = [&] {
        closedInside = true;
        w.close();
        visibleAfterClose = w.isVisible();
        widthInside = storedText(QStringLiteral("Width"));
    };
    // The opener is swapped only for this call and restored to the fixture's recording opener at
    // once, so later code never reaches the local object.
    setUrlOpener(&closing);
    w.N3Click();
    setUrlOpener(&opener);
    EXPECT_TRUE(closedInside);
    // Inside the handler the window is still visible after close(), yet the width has already been
    // written; the window disappears only once events are processed after the handler ends.
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_EQ(widthInside, QStringLiteral("640"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, ThePickersCalendarClosingAndKeysRefillTheTable)
{
    TForm1 &w = start();
    w.show();
    auto addThroughWindow = [&](const QString &url) {
        // The site is written through the window's own command, and the table shows it only after
        // a refill.
        db::addSite(w.ADOCommand1, url); // a change the table does not show yet
    };

    addThroughWindow(QStringLiteral("http://one.ru"));
    // The picker has no calendar child until calendarWidget() is first called; that call creates
    // the popup that is shown and hidden next.
    EXPECT_EQ(w.DateTimePicker1->findChild<QCalendarWidget *>(), nullptr) << "the calendar is made on first use";
    QWidget *popup = w.DateTimePicker1->calendarWidget()->window();
    ASSERT_NE(popup, &w);
    popup->show();
    // Hiding the calendar popup without picking a day is enough to refill the table, so the new
    // site appears.
    popup->hide(); // closed without picking a day
    QCoreApplication::processEvents();
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 1);

    addThroughWindow(QStringLiteral("http://two.ru"));
    // A press and release of Shift alone, which changes no date, also refills the table.
    QTest::keyClick(w.DateTimePicker1, Qt::Key_Shift);
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 2);
}

TEST_F(MainWindowTest, TheListTakesTheFocusFirstThenTheToolPanelInOrder)
{
    TForm1 &w = start();
    const QStringList controls{"ListView1", "ToolButton1", "DateTimePicker1", "GetInfo", "Button4"};
    w.show();
    QApplication::setActiveWindow(&w);
    // When the window becomes active, the list receives the focus first.
    EXPECT_EQ(QApplication::focusWidget(), w.ListView1);
    // Tab goes round from the list through the tool panel's controls and back.
    QStringList order;
    // The walk goes once round the focus chain from the list and records each named control the
    // first time it is met; other widgets on the way are skipped.
    QWidget *x = w.ListView1;
    do {
        if (controls.contains(x->objectName()) && !order.contains(x->objectName()))
            order << x->objectName();
        x = x->nextInFocusChain();
    } while (x != w.ListView1);
    EXPECT_EQ(order, controls);
}

// F1 in the main window opens the user's guide in a window of its own (Escape closes it);
// the guide is found beside the installed program first, in the source tree otherwise.
TEST_F(MainWindowTest, F1OpensTheUsersGuide)
{
    TForm1 &w = start();
    w.show();
    QApplication::setActiveWindow(&w);
    // F1 is sent to the list, the focused widget; the guide window is then found among the
    // top-level widgets by its object name and visibility.
    QTest::keyClick(w.ListView1, Qt::Key_F1);
    QWidget *guide = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("UserGuide") && top->isVisible())
            guide = top;
    ASSERT_NE(guide, nullptr);
    const QString text = guide->findChild<QTextBrowser *>(QStringLiteral("GuideText"))->toPlainText();
    for (const char *part : {"Установка", "Первый запуск", "korvalis-collect.timer", "Источники", "ключ не принят",
                             "korvalis.dat", "Резервная копия"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;
    EXPECT_TRUE(messages.shown.empty());
    guide->resize(800, 600);
    // The rendered guide is saved to a file for viewing by eye; nothing checks that image.
    guide->grab().save(QStringLiteral("/tmp/korvalis-guide.png"));
    QApplication::setActiveWindow(guide);
    QTest::keyClick(guide, Qt::Key_Escape);
    EXPECT_FALSE(guide->isVisible());

    // Installed: share/doc/korvalis beside bin/ comes first.
    QTemporaryDir prefix;
    QDir(prefix.path()).mkpath(QStringLiteral("bin"));
    QDir(prefix.path()).mkpath(QStringLiteral("share/doc/korvalis"));
    QFile installed(prefix.filePath(QStringLiteral("share/doc/korvalis/guide.ru.md")));
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.write("# Руководство\n");
    installed.close();
    EXPECT_EQ(userGuidePath(prefix.filePath(QStringLiteral("bin"))), QFileInfo(installed).canonicalFilePath());
    // When no installed guide exists beside bin/, the path falls back to docs/guide.ru.md.
    EXPECT_TRUE(userGuidePath(QStringLiteral("/nonexistent/bin")).endsWith(QStringLiteral("docs/guide.ru.md")));
}
