// The run button of the real window against a fake service: figures in the list and in
// the data file, the stop request, errors, and what the window holds back meanwhile.
#include "AppTestSupport.h"
#include "FakeServices.h"

#include "collect/CollectionRun.h"
#include "db/SiteStatements.h"

#include <QDateEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// Takes columns 1 through 6 of a list row, the six figures; column 0 holds the site's caption.
QStringList figuresOf(const TForm1 &w, int row)
{
    QStringList texts;
    for (int col = 1; col < 7; ++col)
        texts << w.itemText(row, col);
    return texts;
}

} // namespace

class CollectionWindowTest : public AppTest {
protected:
    // The base setup runs first, then the shared fake gets answers for all six services before any
    // window is started.
    void SetUp() override
    {
        AppTest::SetUp();
        answerAllSix(fake);
    }

    // The sites go into the file before start(), so the window's first fill already lists them.
    // The sleeper is swapped so a pause only records its milliseconds and then runs onSleep. That
    // hook is where tests act in the middle of a run.
    TForm1 &startWith(const QStringList &urls)
    {
        withDatabase([&](db::Connection &c) {
            db::Command cmd(c);
            for (const QString &u : urls)
                db::addSite(cmd, u);
        });
        TForm1 &w = start();
        w.setServiceHosts(hostsAt(fake));
        w.setSleeper([this](int ms) {
            sleeps.push_back(ms);
            if (onSleep)
                onSleep();
        });
        return w;
    }

    // Rows of table list: (site url, day, six figures), in id order.
    std::vector<std::pair<QString, QStringList>> storedRows()
    {
        // Each pair holds the url and seven texts: the day first, then the six figures. Tests read
        // the day with first() and the figures with mid(1).
        std::vector<std::pair<QString, QStringList>> rows;
        {
            // The window holds the file for itself; read through its own connection.
            db::Query q(windows->form1->ADOConnection1);
            q.setSql(QStringLiteral("SELECT web.url AS url, list.dates AS dates, tic, pr, yandex, google, val1, val2 "
                                    "FROM list JOIN web ON web.id = list.web ORDER BY list.id;"));
            // The inner block ends the query before the rows are returned. Records are numbered
            // from 1, so k runs from 1 to recordCount inclusive.
            q.open();
            for (int k = 1; k <= q.recordCount(); ++k) {
                q.setRecNo(k);
                QStringList figures{q.field(QStringLiteral("dates")).toString()};
                for (const char *col : {"tic", "pr", "yandex", "google", "val1", "val2"})
                    figures << q.field(QLatin1String(col)).toString();
                rows.emplace_back(q.field(QStringLiteral("url")).toString(), figures);
            }
        }
        return rows;
    }

    // Idle means all of these: the caption is back, both buttons are enabled, the progress bar is
    // hidden, no override cursor is left and no collection is running.
    void expectIdle(TForm1 &w)
    {
        EXPECT_EQ(w.GetInfo->text(), collect::kCaptionIdle);
        EXPECT_TRUE(w.GetInfo->isEnabled());
        EXPECT_TRUE(w.ToolButton1->isEnabled());
        EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(w.collectionRunning());
    }

    // This is the fake that startWith points the window's service hosts at.
    FakeService fake;
    // Each pause the window asks for, in milliseconds, in call order.
    std::vector<int> sleeps;
    // Optional hook run inside each recorded pause, while the run is still in progress.
    std::function<void()> onSleep;
};

// The picker starts three days back. After the run it has moved to today, and every stored row
// carries today's date. With three sites there are two pauses, one between each pair of sites and
// none before the first.
TEST_F(CollectionWindowTest, ThreeSitesGetTheirFiguresInTheListAndTheFile)
{
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru/dir/", "http://site3.ru"});
    w.DateTimePicker1->setDateRange(today.addDays(-5), today);
    w.DateTimePicker1->setDate(today.addDays(-3));
    QTest::mouseClick(w.GetInfo, Qt::LeftButton);

    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgDone}));
    EXPECT_EQ(messages.shown.back().title, QStringLiteral("Korvalis"));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(figuresOf(w, n - 1), expectedFigures(n)) << n;
    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(rows[n - 1].second.first(), today.toString(Qt::ISODate));
        EXPECT_EQ(rows[n - 1].second.mid(1), expectedFigures(n));
    }
    EXPECT_EQ(w.DateTimePicker1->date(), today);
    EXPECT_EQ(w.StatusPanels[0]->text(), collect::kStatusDone);
    EXPECT_EQ(w.StatusPanels[1]->text(), QString());
    // The pause in force is the settings slider's, 1 until the dialog is first shown.
    EXPECT_EQ(sleeps, (std::vector<int>{1000, 1000}));
    expectIdle(w);
}

// With no sites there are no rows, no pauses and only the empty-list message.
TEST_F(CollectionWindowTest, AnEmptyListOnlyShowsItsMessage)
{
    TForm1 &w = startWith({});
    w.GetInfoClick();
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgEmptyList}));
    EXPECT_TRUE(storedRows().empty());
    expectIdle(w);
}

// Return in the list runs the collection, which shows here as the empty-list message.
TEST_F(CollectionWindowTest, EnterPressesTheRunButton)
{
    TForm1 &w = startWith({});
    w.show();
    QTest::keyClick(w.ListView1, Qt::Key_Return);
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgEmptyList}));
}

TEST_F(CollectionWindowTest, EnterPressesAFocusedButtonItselfAndOnlyPlainEnterTheRunButton)
{
    TForm1 &w = startWith({});
    w.show();
    QSignalSpy add(w.ToolButton1, &QPushButton::clicked);
    QSignalSpy run(w.GetInfo, &QPushButton::clicked);
    QSignalSpy exportButton(w.Button4, &QPushButton::clicked);
    // One row per keystroke: which widget has focus, which key and modifiers are sent, and how
    // many clicks each of the three buttons should report.
    struct Case {
        QWidget *focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int add, run, exportButton; // presses expected
    };
    // Plain, keypad and Shift+Enter in the list or the date picker run the collection, while Ctrl
    // or Alt do not. A focused button takes Enter for itself.
    const Case cases[] = {
        {w.ListView1, Qt::Key_Return, Qt::NoModifier, 0, 1, 0},
        {w.ListView1, Qt::Key_Enter, Qt::KeypadModifier, 0, 1, 0},
        {w.ListView1, Qt::Key_Return, Qt::ShiftModifier, 0, 1, 0},
        {w.ListView1, Qt::Key_Return, Qt::ControlModifier, 0, 0, 0},
        {w.ListView1, Qt::Key_Return, Qt::AltModifier, 0, 0, 0},
        {w.ListView1, Qt::Key_Enter, Qt::KeypadModifier | Qt::ControlModifier, 0, 0, 0},
        {w.DateTimePicker1, Qt::Key_Return, Qt::NoModifier, 0, 1, 0},
        {w.ToolButton1, Qt::Key_Return, Qt::NoModifier, 1, 0, 0},
        {w.ToolButton1, Qt::Key_Enter, Qt::KeypadModifier, 1, 0, 0},
        {w.GetInfo, Qt::Key_Return, Qt::NoModifier, 0, 1, 0},
        {w.Button4, Qt::Key_Return, Qt::NoModifier, 0, 0, 1},
        {w.Button4, Qt::Key_Enter, Qt::KeypadModifier, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.focus->objectName().toStdString() + " key " + std::to_string(c.key) + " modifiers "
                     + std::to_string(int(c.modifiers)));
        add.clear();
        run.clear();
        exportButton.clear();
        // Pressing the add button opens a modal dialog that takes activation, so the window is
        // made active again before focus is set.
        QApplication::setActiveWindow(&w); // back from the dialog of the case before
        c.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        // The add-site dialog is modal: close it once it is up.
        QTimer::singleShot(0, [&] { windows->form2->reject(); });
        // The timer is posted for every case, but only the add button's modal loop uses it to
        // close the dialog.
        QTest::keyClick(c.focus, c.key, c.modifiers);
        // Runs events still pending from this keystroke, such as a timer no dialog consumed, so
        // they cannot spill into the next case.
        QCoreApplication::processEvents();
        EXPECT_EQ(add.count(), c.add);
        EXPECT_EQ(run.count(), c.run);
        EXPECT_EQ(exportButton.count(), c.exportButton);
    }
}

// A second run on the same day replaces that day's rows instead of adding more. Each run still
// ends with its own message.
TEST_F(CollectionWindowTest, TwoRunsOnOneDayLeaveOneRowPerSite)
{
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru"});
    w.GetInfoClick();
    w.GetInfoClick();
    EXPECT_EQ(storedRows().size(), 2u);
    EXPECT_EQ(messages.texts(QStringLiteral("information")).size(), 2u);
}

// Two items with the same url get one stored row, and both items show its figures.
TEST_F(CollectionWindowTest, TwoItemsWithOneUrlShareTheirRow)
{
    TForm1 &w = startWith({"http://site5.ru", "http://site5.ru"});
    w.GetInfoClick();
    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, QStringLiteral("http://site5.ru"));
    EXPECT_EQ(figuresOf(w, 0), expectedFigures(5));
    EXPECT_EQ(figuresOf(w, 1), expectedFigures(5));
    // After any refill, and after a restart, both still show the row they share.
    w.LoadDB();
    EXPECT_EQ(figuresOf(w, 0), expectedFigures(5));
    EXPECT_EQ(figuresOf(w, 1), expectedFigures(5));
    // Dropping the windows and starting again shows that both items still read the shared row when
    // filled from the file alone.
    windows.reset();
    TForm1 &again = start();
    EXPECT_EQ(figuresOf(again, 0), expectedFigures(5));
    EXPECT_EQ(figuresOf(again, 1), expectedFigures(5));
}

TEST_F(CollectionWindowTest, APressDuringARunStopsItAfterTheSiteInProgress)
{
    // The press comes during the first pause, after site1. Site2 is still collected, which leaves
    // two rows, and site3 stays empty in both the list and the file.
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru", "http://site3.ru"});
    // The pause before the second site: the user presses the button again.
    onSleep = [&] {
        // The first recorded pause is the one before the second site. At that point the run is
        // live: busy caption, add button disabled, progress bar showing and a wait cursor set.
        if (sleeps.size() == 1) {
            EXPECT_EQ(w.GetInfo->text(), collect::kCaptionRunning);
            EXPECT_FALSE(w.ToolButton1->isEnabled());
            EXPECT_TRUE(w.ProgressBar1->isVisibleTo(&w));
            EXPECT_EQ(w.ProgressBar1->maximum(), 21);
            EXPECT_NE(QApplication::overrideCursor(), nullptr);
            w.GetInfo->click();
            // Once pressed, the button stays disabled until the run has wound down.
            EXPECT_FALSE(w.GetInfo->isEnabled());
        }
    };
    w.GetInfoClick();
    EXPECT_EQ(storedRows().size(), 2u);
    EXPECT_EQ(figuresOf(w, 2), (QStringList{"", "", "", "", "", ""}));
    EXPECT_EQ(w.StatusPanels[0]->text(), collect::kStatusStopped);
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgStopped}));
    expectIdle(w);
}

TEST_F(CollectionWindowTest, ASiteGoneFromTheFileDuringTheRunEndsItWithAnErrorAndTheWindowIdle)
{
    // Deleting site2 during the first pause makes the run fail with one error message and no
    // information message. Only site1's row has been stored by then.
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru", "http://site3.ru"});
    // During the pause before the second site, it leaves the file behind the window's
    // back, and a refill is asked for (a key released in the date picker).
    onSleep = [&] {
        if (sleeps.size() == 1) {
            db::Command cmd(w.ADOConnection1);
            cmd.setText(QStringLiteral("DELETE FROM web WHERE url='http://site2.ru';"));
            cmd.execute();
            // The refill this asks for is held back while the run goes on, so the list keeps all
            // three items.
            w.DateTimePicker1KeyUp();
            // The list is not refilled under the running collection.
            EXPECT_EQ(w.ListView1->topLevelItemCount(), 3);
        }
    };
    w.GetInfo->click(); // through the window's own error handling
    ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
    EXPECT_TRUE(messages.texts(QStringLiteral("information")).empty());
    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, QStringLiteral("http://site1.ru"));
    expectIdle(w);
    // The refill held back during the run happens once it has ended.
    QCoreApplication::processEvents();
    // With site2 gone, the deferred refill leaves two items.
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 2);
    // And the window still works.
    messages.shown.clear();
    w.GetInfoClick();
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgDone}));
    EXPECT_EQ(storedRows().size(), 2u);
}

TEST_F(CollectionWindowTest, TheRunReadsThePauseFromTheSettingsSlider)
{
    // The stored pause of 4 only reaches the slider once the settings dialog is shown. Until then
    // the run uses 1 second.
    writeSettings(QStringLiteral("[Korvalis]\nPause=4\n"));
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru", "http://site3.ru"});
    w.GetInfoClick(); // the dialog was never shown: 1 second
    EXPECT_EQ(sleeps, (std::vector<int>{1000, 1000}));

    // Shown: the stored 4 is loaded; the user moves to 2 and cancels.
    sleeps.clear();
    // The timer fires inside the modal dialog opened by N6Click. The dialog has loaded 4; the
    // slider is moved to 2 and the dialog is left through Button2Click.
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(windows->nastr->TrackBar1->value(), 4);
        windows->nastr->TrackBar1->setValue(2);
        windows->nastr->Button2Click();
    });
    w.N6Click();
    w.GetInfoClick();
    // The run takes the slider's 2, giving 2000 ms per pause, while the stored setting stays 4.
    EXPECT_EQ(sleeps, (std::vector<int>{2000, 2000}));
    EXPECT_EQ(storedText(QStringLiteral("Pause")), QStringLiteral("4"));

    // Pause 0: no waiting at all.
    sleeps.clear();
    windows->nastr->TrackBar1->setValue(0);
    // With the slider at 0, the sleeper is never called.
    w.GetInfoClick();
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(CollectionWindowTest, AFigureTooLongForItsColumnDoesNotEndTheRun)
{
    // Every answer from the "/u" service carries an 80-digit figure, longer than the stored
    // column.
    fake.on("/u", [](const FakeRequest &) {
        return FakeResponse::ok("<tcy value=\"" + std::string(80, '7') + "\"/>", "text/xml");
    });
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru"});
    w.GetInfoClick();
    EXPECT_EQ(w.itemText(0, 1), QString(80, QLatin1Char('7'))); // shown whole
    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), 2u);
    // The stored text is cut to 50 characters. The list still shows all 80, and the run reaches
    // its done message.
    EXPECT_EQ(rows[0].second.at(1), QString(50, QLatin1Char('7'))); // stored as the column takes it
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgDone}));
}

TEST_F(CollectionWindowTest, ARunPastMidnightMovesThePickersUpperBound)
{
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru"});
    // Every pause moves the clock one day ahead, so site2 is collected on the next day.
    onSleep = [&] { Clock::setToday(today.addDays(1)); };
    w.GetInfoClick();
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
    // The picker's upper bound and its date both follow the new day, and site2's row is dated with
    // it. No error is raised.
    EXPECT_EQ(w.DateTimePicker1->maximumDate(), today.addDays(1));
    EXPECT_EQ(w.DateTimePicker1->date(), today.addDays(1));
    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].second.first(), today.addDays(1).toString(Qt::ISODate));
}

TEST_F(CollectionWindowTest, AnItemLeftShortByAFailedFillGetsAllSixFigures)
{
    // With the rows table renamed, the refill started by a key in the date picker fails with a
    // single error. The item keeps its caption and six empty figure columns.
    TForm1 &w = startWith({"http://site4.ru"});
    // With the table of rows away, the fill's per-site statement fails and the site's
    // item keeps its caption only.
    w.ADOConnection1.exec(QStringLiteral("ALTER TABLE list RENAME TO list_away;"));
    QTest::keyClick(w.DateTimePicker1, Qt::Key_Shift);
    ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 1);
    // The item shows its caption and no figure (a site item keeps room for all six).
    ASSERT_EQ(w.itemText(0, 0), QStringLiteral("http://site4.ru"));
    ASSERT_EQ(figuresOf(w, 0), QStringList(6, QString()));
    // The table is restored before the run. The run then fills all six columns of the short item
    // and stores one row.
    w.ADOConnection1.exec(QStringLiteral("ALTER TABLE list_away RENAME TO list;"));

    QTest::mouseClick(w.GetInfo, Qt::LeftButton);
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgDone}));
    EXPECT_EQ(figuresOf(w, 0), expectedFigures(4));
    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].second.mid(1), expectedFigures(4));
}

TEST_F(CollectionWindowTest, EachServiceIsAskedAtItsOwnHost)
{
    // Six services, six hosts: each fake must hear only its own service's requests.
    FakeService services[6];
    QString hosts[6];
    for (int k = 0; k < 6; ++k) {
        answerAllSix(services[k]);
        hosts[k] = QString::fromStdString(services[k].host());
    }
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru/dir/"});
    w.setServiceHosts(collect::ServiceHosts{hosts[0], hosts[1], hosts[2], hosts[3], hosts[4], hosts[5]});
    w.GetInfoClick();

    const char *const paths[6] = {"/u", "/tbr", "/yandsearch", "/search", "/siteinfo/site1.ru", "/trast.php"};
    for (int k = 0; k < 6; ++k) {
        const auto requests = services[k].requests();
        ASSERT_EQ(requests.size(), 2u) << "service " << k;
        EXPECT_EQ(requests[0].path, paths[k]) << "service " << k;
        EXPECT_EQ(requests[1].path, k == 4 ? std::string("/siteinfo/site2.ru") : paths[k]) << "service " << k;
        // Each request's Host header must name the fake that received it.
        for (const FakeRequest &r : requests)
            EXPECT_EQ(r.header("Host"), services[k].host()) << "service " << k;
    }
    EXPECT_EQ(figuresOf(w, 0), expectedFigures(1));
    EXPECT_EQ(figuresOf(w, 1), expectedFigures(2));
}
