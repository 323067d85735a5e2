// The main window's import of a site list and export of the history: the menu commands,
// the file and range dialogs, the message at the end, the progress bar, the busy cursor
// and the cancel button.
#include "AppTestSupport.h"

#include "shell/FileDialogs.h"
#include "db/SiteStatements.h"
#include "dialogs/HistoryRangeDialog.h"
#include "tests/collect/QtPrinters.h"

#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <thread>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// Stands in for the file dialogs: it records each caption and filter it was shown and returns the
// canned answer without touching the disk, so the answer may name a file that does not exist yet.
class FakeFileDialogs : public FileDialogs {
public:
    QString answer;                 // what the dialog returns ("" = cancelled)
    QStringList captions;           // every dialog shown, by caption
    QString suggested;              // the save dialog's suggested name
    // Holds only the filter string of the most recent call; each call overwrites it.
    QString filters;
    std::function<void()> onSave;   // runs inside the save dialog

    QString openFileName(QWidget *, const QString &caption, const QString &, const QString &f) override
    {
        captions << caption;
        filters = f;
        return answer;
    }
    // onSave runs before the answer is returned, that is, before the export starts; a zero-time
    // timer queued there fires once the export first processes events, which lets a test act while
    // the export is running.
    QString saveFileName(QWidget *, const QString &caption, const QString &s, const QString &f) override
    {
        captions << caption;
        suggested = s;
        filters = f;
        if (onSave)
            onSave();
        return answer;
    }
};

} // namespace

// Installs the fake dialogs for every test and removes them in TearDown, before the fixture and
// its files member are destroyed.
class ListTransferTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        setFileDialogs(&files);
    }
    void TearDown() override
    {
        setFileDialogs(nullptr);
        AppTest::TearDown();
    }

    TForm1 &startWith(int sites, const std::vector<QDate> &days)
    {
        withDatabase([&](db::Connection &c) {
            db::Command cmd(c);
            for (int s = 1; s <= sites; ++s) {
                const qint64 id = db::addSite(cmd, QStringLiteral("http://site-%1.ru").arg(s));
                for (const QDate &d : days)
                    db::replaceDayRow(cmd, id, d, {QString::number(s), "2", "3", "4", "5", "6"});
            }
        });
        return start();
    }

    QString homeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = documents() + name;
        QFile f(path);
        // A failed open is only reported, not fatal, so the path is returned either way.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // Runs the export command, answering the range dialog with fn (it presses OK or not).
    void exportWith(TForm1 &w, std::function<void(HistoryRangeDialog &)> fn)
    {
        bool ran = false;
        // The range dialog is modal, so trigger() blocks; this zero-time timer is queued first and
        // runs inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto *d = w.findChild<HistoryRangeDialog *>();
            // A failed ASSERT only leaves the lambda; ran then stays false and the check after
            // trigger() reports it.
            ASSERT_TRUE(d);
            ran = true;
            fn(*d);
            // Closes the dialog if fn left it open, so that trigger() returns instead of hanging
            // the test.
            if (d->isVisible())
                d->reject();
        });
        w.ExportHistory->trigger();
        EXPECT_TRUE(ran);
    }

    // Files in Documents, the data file's companions (-wal, -shm) aside.
    QStringList documentFiles() const
    {
        // Hidden files are listed as well, so a leftover temporary file of any kind would show up.
        QStringList names = QDir(documents()).entryList(QDir::Files | QDir::Hidden);
        names.removeIf([](const QString &n) { return n.startsWith(QStringLiteral("korvalis.dat-")); });
        return names;
    }

    FakeFileDialogs files;
};

// The list has three CRLF lines after some leading bytes: a new address, one already stored (in
// other letter case) and one that is not an address. This gives the counts 1, 1 and 1, and the
// rejected line is numbered 3.
TEST_F(ListTransferTest, ImportAddsTheNewSitesAndReportsOnce)
{
    TForm1 &w = startWith(1, {today});
    files.answer = homeFile(QStringLiteral("list.txt"), "\xEF\xBB\xBF" "new-site.ru\r\nhttp://SITE-1.ru\r\nnonsense\r\n");
    w.ImportSites->trigger();
    EXPECT_EQ(files.captions, QStringList{"Импорт списка сайтов"});
    EXPECT_TRUE(files.filters.contains(QStringLiteral("*.csv")));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].kind, QStringLiteral("information"));
    EXPECT_EQ(messages.shown[0].title, QStringLiteral("Korvalis"));
    EXPECT_EQ(messages.shown[0].text, QStringLiteral("Добавлено: 1, уже в списке: 1, отклонено: 1\n\n"
                                                     "Отклонённые строки:\n"
                                                     "строка 3: «nonsense» — не похоже на адрес сайта"));
    // The new site is appended after the ones already stored.
    EXPECT_EQ(listed(w), (QStringList{"http://site-1.ru", "http://new-site.ru"}));
    // "1" is site 1's first seeded value for today, so the list refill must not lose the displayed
    // day.
    EXPECT_EQ(w.itemText(0, 1), QStringLiteral("1")); // the refill keeps the day shown
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ListTransferTest, ImportCancelledOrRefusedChangesNothing)
{
    TForm1 &w = startWith(1, {});
    files.answer.clear();
    w.ImportSites->trigger();
    EXPECT_TRUE(messages.shown.empty());

    // The length is passed explicitly because the bytes contain zeros, and building from a plain
    // char pointer would stop at the first zero.
    files.answer = homeFile(QStringLiteral("picture.png"), QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    w.ImportSites->trigger();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(messages.shown[0].text.contains(QStringLiteral("не похож на текстовый список сайтов")));
    EXPECT_EQ(listed(w), QStringList{"http://site-1.ru"});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ListTransferTest, ExportOfARangeToCsv)
{
    const QDate first = today.addDays(-2);
    // Two sites with three days each; the range dialog must offer exactly the span of the stored
    // days.
    TForm1 &w = startWith(2, {first, today.addDays(-1), today});
    files.answer = documents() + QStringLiteral("out.csv");
    // The window is at rest again when the message comes.
    bool busyAtMessage = false;
    // The flag is OR-ed so that any message shown while the window still looks busy leaves it set.
    messages.onShow = [&] {
        busyAtMessage = busyAtMessage || w.HistoryProgress->isVisibleTo(&w) || w.HistoryCancel->isVisibleTo(&w)
                        || QApplication::overrideCursor() != nullptr;
    };
    exportWith(w, [&](HistoryRangeDialog &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Экспорт истории"));
        EXPECT_EQ(d.FromDate->date(), first);
        EXPECT_EQ(d.ToDate->date(), today);
        EXPECT_EQ(d.FromDate->minimumDate(), first);
        EXPECT_EQ(d.ToDate->maximumDate(), today);
        // A range that ends before it starts cannot be taken.
        d.ToDate->setDate(first);
        // To is moved first, so that setting From to today yields a range that ends before it
        // starts.
        d.FromDate->setDate(today);
        EXPECT_FALSE(d.OkButton->isEnabled());
        // From becomes the second stored day, so the export covers two days of two sites, which is
        // 4 rows.
        d.FromDate->setDate(first.addDays(1));
        d.ToDate->setDate(today);
        EXPECT_TRUE(d.OkButton->isEnabled());
        d.OkButton->click();
    });
    EXPECT_EQ(files.captions, QStringList{"Экспорт истории"});
    // The suggested name is .xlsx, yet the test answers with a .csv path and then reads back
    // comma-separated lines.
    EXPECT_EQ(files.suggested, documents() + QStringLiteral("Korvalis история 2026-12-14 — 2026-12-15.xlsx"));
    EXPECT_TRUE(files.filters.contains(QStringLiteral("*.xlsx")));
    QFile f(files.answer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Splitting text that ends in a line break leaves an empty last element: 1 header + 4 rows + 1
    // = 6.
    ASSERT_EQ(lines.size(), 6); // header, 2 sites x 2 days, and the end after the last break
    EXPECT_TRUE(lines[1].startsWith("http://site-1.ru,2026-12-14,1,"));
    EXPECT_TRUE(lines[4].startsWith("http://site-2.ru,2026-12-15,2,"));
    EXPECT_FALSE(busyAtMessage);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, QStringLiteral("История за 14.12.2026 — 15.12.2026 сохранена в файл «%1» (строк: 4).")
                                          .arg(QDir::toNativeSeparators(files.answer)));
    EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
    // Guards the dereferences below.
    ASSERT_TRUE(w.HistoryCancel && w.HistoryProgress);
    EXPECT_FALSE(w.HistoryCancel->isVisibleTo(&w));
    EXPECT_FALSE(w.HistoryProgress->isVisibleTo(&w));
    EXPECT_EQ(w.StatusPanels[0]->text(), QString()) << "the export's status text goes with it";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ListTransferTest, TheCancelButtonStopsTheExportAndLeavesNoFile)
{
    // 50 sites over 2 days give 100 rows, so the export is still running when the cancel click
    // arrives.
    TForm1 &w = startWith(50, {today.addDays(-1), today});
    w.resize(800, 500);
    // The window must really be shown, because isVisible() and mouse clicks need an exposed
    // window, unlike isVisibleTo().
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    files.answer = documents() + QStringLiteral("out.xlsx");
    bool sawRunning = false;
    files.onSave = [&] {
        // Pressed at the export's first look at the events.
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(w.HistoryCancel && w.HistoryProgress);
            sawRunning = w.HistoryCancel->isVisible() && w.HistoryProgress->isVisible()
                         && QApplication::overrideCursor() != nullptr;
            // The cancel button must lie inside the tool panel.
            EXPECT_LE(w.HistoryCancel->geometry().right(), w.Panel1->width());
            QTest::mouseClick(w.HistoryCancel, Qt::LeftButton);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // so that the first pump runs events
    };
    exportWith(w, [](HistoryRangeDialog &d) { d.OkButton->click(); });
    EXPECT_TRUE(sawRunning);
    // Cancelling leaves neither the target file nor any partial or temporary file next to the data
    // file.
    EXPECT_FALSE(QFile::exists(files.answer));
    EXPECT_EQ(documentFiles(), QStringList{"korvalis.dat"});
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
    EXPECT_FALSE(w.HistoryProgress->isVisibleTo(&w));
    // The tool panel's bar has its whole place back: up to where the window's width puts its end.
    EXPECT_EQ(w.ProgressBar1->x() + w.ProgressBar1->width(), w.width() - 17);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// While a history export runs, at the default width and the least, and wider: its bar
// stands in status panel 0 after the panel's text, as wide as the panel leaves it but at
// least 120 pixels; its cancel button in the tool panel, its text whole.
TEST_F(ListTransferTest, TheHistoryExportsBarHasRoomInStatusPanelZero)
{
    struct Case {
        int width;
        QString panelText; // written into panel 0 during the export (as a hint would), or none
    };
    const Case cases[] = {
        {640, {}},
        {600, {}},
        {1000, {}},
        {640, QStringLiteral("Добавить сайт в список для сбора данных...")},
        {600, QStringLiteral("Очень длинная подсказка, которой не хватит места в первой панели строки состояния")},
    };
    // A single window serves every case; it is resized between the cases.
    TForm1 &w = startWith(50, {today.addDays(-1), today});
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    files.answer = documents() + QStringLiteral("out.xlsx");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + c.panelText.toStdString());
        w.resize(c.width, 480);
        // Applies the resize and layout before the next export starts.
        QCoreApplication::processEvents();
        // Removes any earlier output, so each export starts without an existing target file.
        QDir(documents()).remove(QStringLiteral("out.xlsx"));
        bool checked = false;
        files.onSave = [&] {
            QTimer::singleShot(0, [&] {
                // The text is written into panel 0 in the middle of the export, and the pump lets
                // the layout react to it as it would to a hint.
                if (!c.panelText.isEmpty()) {
                    w.StatusPanels[0]->setText(c.panelText);
                    korvalis::EventPump::pump();
                }
                QCoreApplication::processEvents();
                const QProgressBar *bar = w.HistoryProgress;
                const QLabel *panel = w.StatusPanels[0];
                ASSERT_TRUE(bar && bar->isVisible());
                EXPECT_EQ(bar->parentWidget(), w.StatusBar1);
                const QRect area = panel->geometry();
                EXPECT_GE(bar->width(), 120);
                EXPECT_LE(bar->geometry().right(), area.right()) << "within panel 0";
                EXPECT_GE(bar->y(), area.y());
                EXPECT_LE(bar->geometry().bottom(), area.bottom());
                const QString text = panel->text();
                // With no text of its own, panel 0 shows the export's caption.
                EXPECT_EQ(text, c.panelText.isEmpty() ? QStringLiteral("Экспорт истории") : c.panelText);
                const int textEnd = area.x() + panel->fontMetrics().horizontalAdvance(text);
                // The text-then-bar order is required only when the panel leaves at least 120 + 12
                // = 132 pixels beside the text. For example, a panel 400 wide whose text is 200
                // wide leaves 200 ≥ 132, so the bar must start at or after the text's end. A
                // longer hint may let the bar, still at least 120 wide, overlap the text.
                if (area.width() - panel->fontMetrics().horizontalAdvance(text) >= 120 + 12) {
                    EXPECT_GE(bar->x(), textEnd) << "the text before the bar stays whole";
                    EXPECT_GE(bar->width(), area.right() - textEnd - 12) << "the bar takes what the text leaves";
                }
                const QPushButton *cancel = w.HistoryCancel;
                ASSERT_TRUE(cancel && cancel->isVisible());
                EXPECT_GE(cancel->width(), cancel->sizeHint().width()) << "«Отмена» whole";
                EXPECT_GE(cancel->x(), w.Button4->geometry().right());
                EXPECT_LE(cancel->geometry().right(), w.Panel1->width());
                checked = true;
                // The cancel click ends each case's export, so exportWith returns and the next
                // case can start.
                QTest::mouseClick(w.HistoryCancel, Qt::LeftButton);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        };
        exportWith(w, [](HistoryRangeDialog &d) { d.OkButton->click(); });
        EXPECT_TRUE(checked);
        EXPECT_FALSE(w.HistoryProgress->isVisibleTo(&w));
    }
}

TEST_F(ListTransferTest, NothingStoredOrNothingChosenWritesNothing)
{
    // With one site and no day rows there is nothing to export: only a message is shown, and no
    // file dialog opens.
    TForm1 &w = startWith(1, {});
    w.ExportHistory->trigger();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(messages.shown[0].text.contains(QStringLiteral("экспортировать нечего")));
    EXPECT_TRUE(files.captions.isEmpty());

    messages.shown.clear();
    // A day row is written through the window's own connection, so the export now has data to
    // offer.
    db::Command cmd(w.ADOConnection1);
    db::replaceDayRow(cmd, 1, today, {"1", "2", "3", "4", "5", "6"});
    // Cancelling the range dialog never reaches the file dialog.
    exportWith(w, [](HistoryRangeDialog &d) { d.CancelButton->click(); });
    EXPECT_TRUE(files.captions.isEmpty());
    // An empty answer means the save dialog was cancelled: the dialog is shown, but nothing is
    // written and no message follows.
    files.answer.clear();
    exportWith(w, [](HistoryRangeDialog &d) { d.OkButton->click(); });
    EXPECT_EQ(files.captions, QStringList{"Экспорт истории"});
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(documentFiles(), QStringList{"korvalis.dat"});
}

// As in the program's other dialogs: Enter presses a focused button, elsewhere OK.
TEST(HistoryRangeDialogKeys, EnterPressesTheFocusedButtonAndElsewhereOk)
{
    struct Case {
        const char *focus;
        int result;
    };
    const Case cases[] = {{"ToDate", QDialog::Accepted}, {"OkButton", QDialog::Accepted},
                          {"CancelButton", QDialog::Rejected}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.focus);
        // The dialog is built directly from its date bounds, without the main window.
        HistoryRangeDialog d(QDate(2026, 1, 1), QDate(2026, 12, 15));
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            // The dialog is made active so that the key click reaches the widget that just got
            // focus.
            QApplication::setActiveWindow(&d);
            QWidget *target = d.findChild<QWidget *>(QLatin1String(c.focus));
            ASSERT_NE(target, nullptr);
            target->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            if (d.isVisible())
                d.done(-1); // never leave the test hanging
        });
        EXPECT_EQ(d.exec(), c.result);
        EXPECT_TRUE(ran);
    }
}
