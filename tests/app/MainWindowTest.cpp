// The main window: start-up with the data file, size and state from the settings store,
// the layout and resize rules, closing, and the table for a day.
#include "AppTestSupport.h"

#include "db/Schema.h"
#include "db/SiteStatements.h"

#include <QCalendarWidget>
#include <QCryptographicHash>
#include <QTest>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

qint64 addSite(db::Connection &c, const QString &url)
{
    db::Command cmd(c);
    return db::addSite(cmd, url);
}

void addRow(db::Connection &c, qint64 site, const QDate &day, const QStringList &figures)
{
    db::Command cmd(c);
    db::replaceDayRow(cmd, site, day, figures);
}

QStringList rowTexts(const TForm1 &w, int row)
{
    QStringList texts;
    for (int col = 0; col < 7; ++col)
        texts << w.itemText(row, col);
    return texts;
}

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class MainWindowTest : public AppTest {};

TEST_F(MainWindowTest, FirstStartPlacesTheDataFileAndOpensEmpty)
{
    TForm1 &w = start();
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

    const QStringList captions{QStringLiteral(" URL, адрес web сайта"), QStringLiteral("тИЦ"), QStringLiteral("PR"),
                               QStringLiteral("YA страницы"), QStringLiteral("G страницы"), QStringLiteral("Alexa"),
                               QStringLiteral("XT траст")};
    const int widths[] = {0, 50, 30, 81, 100, 90, 62};
    ASSERT_EQ(w.ListView1->columnCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(w.ListView1->headerItem()->text(i), captions[i]);
        if (i > 0) {
            EXPECT_EQ(w.ListView1->columnWidth(i), widths[i]) << i;
        }
    }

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
                                 QStringLiteral("Импорт списка сайтов…"), QStringLiteral("Экспорт истории…")}));
    EXPECT_EQ(w.PopupMenu1->defaultAction(), w.N1);
}

TEST_F(MainWindowTest, ResizeRulesFollowTheWidth)
{
    TForm1 &w = start();
    w.show();
    struct Case {
        int width, siteColumn, progress, panel0;
    };
    for (const Case &c : {Case{600, 150, 88, 300}, Case{640, 190, 128, 340}, Case{1200, 750, 688, 900}}) {
        w.resize(c.width, 400);
        EXPECT_EQ(w.ListView1->columnWidth(0), c.siteColumn) << c.width;
        EXPECT_EQ(w.ProgressBar1->width(), c.progress) << c.width;
        EXPECT_EQ(w.StatusPanels[0]->width(), c.panel0) << c.width;
        EXPECT_EQ(w.Label4->x(), c.width - w.Label4->width() - 30) << c.width;
    }
    w.resize(300, 100); // below the minimum
    EXPECT_EQ(w.width(), 600);
    EXPECT_EQ(w.height(), 300);
}

TEST_F(MainWindowTest, StoredStateAndSizeAreRestored)
{
    struct Case {
        const char *ini;
        bool maximised;
        QSize size; // in the normal state
    };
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

TEST_F(MainWindowTest, ANonTextWidthIsReportedAndTheDatabaseIsNotOpened)
{
    withDatabase([](db::Connection &c) { addSite(c, QStringLiteral("http://a.ru")); });
    writeSettings(QStringLiteral("[Korvalis]\nWidth=@Variant(\\0\\0\\0\\x2\\0\\0\\x3\\0)\n"));
    TForm1 &w = start();
    ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
    EXPECT_TRUE(messages.texts(QStringLiteral("error"))[0].contains(QStringLiteral("Width")));
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 0);
    EXPECT_FALSE(w.ADOConnection1.isOpen());
}

TEST_F(MainWindowTest, AFileThatCannotBeOpenedIsReportedAndLeftUntouched)
{
    struct Case {
        const char *name;
        std::function<void(const QString &)> make;
    };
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
        QDir().mkpath(documents());
        QFile::remove(dataFile());
        c.make(dataFile());
        const QByteArray before = fileHash(dataFile());
        ASSERT_FALSE(before.isEmpty());
        messages.shown.clear();
        TForm1 &w = start();
        ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u) << c.name;
        EXPECT_FALSE(messages.texts(QStringLiteral("error"))[0].contains(QString::fromUtf8("Ракета"))) << c.name;
        EXPECT_EQ(fileHash(dataFile()), before) << c.name;
        EXPECT_EQ(w.ListView1->topLevelItemCount(), 0) << c.name;
        w.show();
        EXPECT_TRUE(w.isVisible()) << c.name;
        windows.reset();
    }
}

TEST_F(MainWindowTest, AnExistingFileIsOpenedUnchanged)
{
    withDatabase([](db::Connection &c) { addSite(c, QStringLiteral("http://kept.ru")); });
    TForm1 &w = start();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(w.itemText(0, 0), QStringLiteral("http://kept.ru"));
}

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
    w.DateTimePicker1KeyUp();
    EXPECT_EQ(rowTexts(w, 0), (QStringList{"http://a.ru", "10", "20", "30", "40", "50", "60"}));
    EXPECT_EQ(rowTexts(w, 1), (QStringList{"http://b.ru", "", "", "", "", "", ""}));

    // Days outside the bounds cannot be chosen.
    w.DateTimePicker1->setDate(today.addDays(-30));
    EXPECT_EQ(w.DateTimePicker1->date(), today.addDays(-10));
    w.DateTimePicker1->setDate(today.addDays(3));
    EXPECT_EQ(w.DateTimePicker1->date(), today);
}

TEST_F(MainWindowTest, NullExtraFiguresShowAsEmptyCells)
{
    withDatabase([this](db::Connection &c) {
        const qint64 a = addSite(c, QStringLiteral("http://a.ru"));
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
    QObject::disconnect(conn);
    EXPECT_EQ(nested, 2);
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
    bool closedInside = false;
    bool visibleAfterClose = false;
    QString widthInside;
    // Open all sites is a handler that processes events; close from within it.
    struct CloseInside : RecordingOpener {
        std::function<void()> hook;
        bool open(const QString &url, QWidget *owner) override
        {
            RecordingOpener::open(url, owner);
            if (hook)
                hook();
            return true;
        }
    } closing;
    closing.hook = [&] {
        closedInside = true;
        w.close();
        visibleAfterClose = w.isVisible();
        widthInside = storedText(QStringLiteral("Width"));
    };
    setUrlOpener(&closing);
    w.N3Click();
    setUrlOpener(&opener);
    EXPECT_TRUE(closedInside);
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
        db::addSite(w.ADOCommand1, url); // a change the table does not show yet
    };

    addThroughWindow(QStringLiteral("http://one.ru"));
    EXPECT_EQ(w.DateTimePicker1->findChild<QCalendarWidget *>(), nullptr) << "the calendar is made on first use";
    QWidget *popup = w.DateTimePicker1->calendarWidget()->window();
    ASSERT_NE(popup, &w);
    popup->show();
    popup->hide(); // closed without picking a day
    QCoreApplication::processEvents();
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 1);

    addThroughWindow(QStringLiteral("http://two.ru"));
    QTest::keyClick(w.DateTimePicker1, Qt::Key_Shift);
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 2);
}

TEST_F(MainWindowTest, TheListTakesTheFocusFirstThenTheToolPanelInOrder)
{
    TForm1 &w = start();
    const QStringList controls{"ListView1", "ToolButton1", "DateTimePicker1", "GetInfo", "Button4"};
    w.show();
    QApplication::setActiveWindow(&w);
    EXPECT_EQ(QApplication::focusWidget(), w.ListView1);
    // Tab goes round from the list through the tool panel's controls and back.
    QStringList order;
    QWidget *x = w.ListView1;
    do {
        if (controls.contains(x->objectName()) && !order.contains(x->objectName()))
            order << x->objectName();
        x = x->nextInFocusChain();
    } while (x != w.ListView1);
    EXPECT_EQ(order, controls);
}
