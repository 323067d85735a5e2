// The main window beyond its marks: the marks against a chosen day and back, the note in the
// header band, "Уведомления…" keeping the thresholds where korvalis-cli reads them; and the
// notice after a run through a fake notification service on a private session bus (the test
// runs under dbus-run-session), its action showing the day with the changes marked. Without
// a bus nothing is shown and nothing said.
#include "AppTestSupport.h"

#include "app/ChangeMarks.h"
#include "app/ChangeView.h"
#include "collect/CollectionRun.h"
#include "collect/sources/SourceSettings.h"
#include "db/DayChanges.h"
#include "db/FigureFailures.h"
#include "db/SiteStatements.h"
#include "dialogs/NoticesDialog.h"
#include "notices/DesktopNotices.h"
#include "tests/support/FakeNotifications.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// Figure k is read from column k + 1, past the URL column.
MarkKind markOf(const TForm1 &w, int row, int figure)
{
    return MarkKind(w.ListView1->topLevelItem(row)->data(figure + 1, kChangeMarkRole).toInt());
}

QString tipOf(const TForm1 &w, int row, int figure)
{
    return w.ListView1->topLevelItem(row)->data(figure + 1, Qt::ToolTipRole).toString();
}

QStringList textsOf(const TForm1 &w, int row)
{
    QStringList texts;
    for (int c = 0; c < 7; ++c)
        texts << w.itemText(row, c);
    return texts;
}

// Looks an action up by its object name among the popup menu's children. The result is null if
// there is none.
QAction *action(const TForm1 &w, const char *name)
{
    return w.PopupMenu1->findChild<QAction *>(QString::fromLatin1(name));
}

} // namespace

class ChangeViewTest : public AppTest {
protected:
    // a.ru: тИЦ 100 on d-2, 110 on d-1, 120 today; YA pages failed on d-2 (read on d-3).
    // b.ru: rows on d-1 and today only.
    TForm1 &startWithDays()
    {
        withDatabase([this](db::Connection &c) {
            db::Command cmd(c);
            const qint64 a = db::addSite(cmd, QStringLiteral("http://a.ru"));
            const qint64 b = db::addSite(cmd, QStringLiteral("http://b.ru"));
            db::DayFailures read;
            // recorded with no failures added stands for a day on which every figure was read.
            read.recorded = true;
            db::DayFailures yandexFailed;
            // Failure index 2 is the page count. Day -2 stores "0" for it, so a comparison with
            // day -2 must fall back to day -3's 1000.
            yandexFailed.add(2, "noanswer", QStringLiteral("нет ответа"));
            db::replaceDayRow(cmd, a, today.addDays(-3), {"90", "3", "1000", "500", "9000", "2"}, read);
            db::replaceDayRow(cmd, a, today.addDays(-2), {"100", "3", "0", "500", "9000", "2"}, yandexFailed);
            db::replaceDayRow(cmd, a, today.addDays(-1), {"110", "3", "2000", "500", "9000", "2"}, read);
            db::replaceDayRow(cmd, a, today, {"120", "3", "2000", "500", "8000", "2"}, read);
            db::replaceDayRow(cmd, b, today.addDays(-1), {"5", "5", "5", "5", "5", "5"}, read);
            db::replaceDayRow(cmd, b, today, {"6", "5", "5", "5", "5", "5"}, read);
        });
        // The rows are written before start(), so the first load sees them.
        return start();
    }
};

TEST_F(ChangeViewTest, TheMarksAgainstAChosenDayAndBack)
{
    TForm1 &w = startWithDays();
    QStringList menu;
    for (QAction *a : w.PopupMenu1->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Only the asking again and "База данных…", added later still, follow them.
    EXPECT_EQ(menu.mid(menu.size() - 8),
              (QStringList{"-", "Уведомления…", "Сравнить с днём…", "Сравнивать с предыдущим днём", "-",
                           "Повторить несобранные", "-", "База данных…"}))
        << "after the existing commands, behind a separator";
    const QStringList plain = textsOf(w, 0);
    auto *note = w.findChild<QLabel *>(QStringLiteral("CompareNote"));
    ASSERT_TRUE(note);
    // The note is hidden in previous-day mode, which is checked by default.
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(action(w, "ComparePrevious1")->isChecked());

    // A chosen day: the marks come on and compare with it.
    QDate asked;
    // Replaces the day dialog. It records the day passed in, which is the shown day, and answers
    // day -2.
    w.changeView().setDayAsker([&](const QDate &shown) -> std::optional<QDate> {
        asked = shown;
        return today.addDays(-2);
    });
    // Choosing a day also turns the marks on, with no separate trigger of ShowChanges.
    action(w, "CompareDay1")->trigger();
    EXPECT_EQ(asked, today);
    EXPECT_TRUE(w.ShowChanges1->isChecked());
    EXPECT_TRUE(action(w, "CompareDay1")->isChecked());
    EXPECT_FALSE(action(w, "ComparePrevious1")->isChecked());
    // The note's isVisible() can only be true once the window itself is shown.
    w.show();
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("сравнение с 13.12.2026"));
    // Against day -2, TIC goes 100 to 120, UpBetter. The page count has no reading on day -2, so
    // it is compared with day -3: 1000 to 2000, UpBetter. Alexa goes 9000 to 8000, DownBetter.
    EXPECT_EQ(markOf(w, 0, 0), MarkKind::UpBetter);
    EXPECT_EQ(tipOf(w, 0, 0), QStringLiteral("было 100 (13.12.2026)"));
    // Failed on the chosen day: against the last day it was read.
    EXPECT_EQ(markOf(w, 0, 2), MarkKind::UpBetter);
    EXPECT_EQ(tipOf(w, 0, 2), QStringLiteral("было 1 000 (12.12.2026)"));
    EXPECT_EQ(markOf(w, 0, 4), MarkKind::DownBetter) << "a rank that fell";
    EXPECT_EQ(markOf(w, 1, 0), MarkKind::None) << "b.ru has nothing on or before the chosen day";
    EXPECT_EQ(textsOf(w, 0), plain) << "the cells, and so the export, stay the figures";

    // Another day shown keeps comparing with the chosen one.
    w.DateTimePicker1->setDate(today.addDays(-1));
    w.LoadDB();
    EXPECT_EQ(tipOf(w, 0, 0), QStringLiteral("было 100 (13.12.2026)"));

    // A dialog cancelled changes nothing.
    w.changeView().setDayAsker([](const QDate &) { return std::nullopt; });
    action(w, "CompareDay1")->trigger();
    EXPECT_TRUE(action(w, "CompareDay1")->isChecked());
    EXPECT_EQ(note->text(), QStringLiteral("сравнение с 13.12.2026"));

    // Back to each site's previous stored day.
    w.DateTimePicker1->setDate(today);
    // Back in previous-day mode on today, TIC is 110 to 120 against day -1. The page count is 2000
    // on both days, so no mark. b.ru's 5 to 6 gives UpBetter.
    action(w, "ComparePrevious1")->trigger();
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(action(w, "ComparePrevious1")->isChecked());
    EXPECT_FALSE(action(w, "CompareDay1")->isChecked());
    EXPECT_EQ(tipOf(w, 0, 0), QStringLiteral("было 110 (14.12.2026)"));
    EXPECT_EQ(markOf(w, 0, 2), MarkKind::None) << "2000 on both days";
    EXPECT_EQ(markOf(w, 1, 0), MarkKind::UpBetter);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(ChangeViewTest, TheNoticesDialogKeepsTheThresholdsForTheCli)
{
    TForm1 &w = startWithDays();
    // Runs from the event loop after the trigger below has opened the dialog. It checks the
    // defaults, changes the page-count row, turns notices off and presses OK.
    QTimer::singleShot(0, [&] {
        NoticesDialog *d = w.changeView().noticesDialog();
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->enabled()->isChecked()) << "on until turned off";
        const int ya = d->rowOf(QStringLiteral("yandexpages"));
        ASSERT_GE(ya, 0);
        // Kind index 2 is a percentage, and the default amount is 20.
        EXPECT_EQ(d->kindBox(ya)->currentIndex(), 2) << "a percentage";
        EXPECT_EQ(d->amountBox(ya)->value(), 20);
        const int xt = d->rowOf(QStringLiteral("xtool"));
        EXPECT_EQ(d->kindBox(xt)->currentIndex(), 0) << "no threshold";
        EXPECT_FALSE(d->amountBox(xt)->isEnabled());
        EXPECT_GE(d->rowOf(QStringLiteral("tranco")), 0) << "the optional figures too";
        auto *table = d->findChild<QTableWidget *>();
        ASSERT_TRUE(table);
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible()) << "every column in view, \"Только хуже\" too";
        // Kind index 3 is a step: 250, counting only changes for the worse.
        d->kindBox(ya)->setCurrentIndex(3); // a step
        d->amountBox(ya)->setValue(250);
        d->worseOnlyBox(ya)->setChecked(true);
        d->enabled()->setChecked(false);
        d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    action(w, "Notices1")->trigger();
    // The user settings are read back through the same call the command-line tool's side uses.
    // sync() picks up what the dialog wrote.
    const std::unique_ptr<QSettings> s = collect::userSettings();
    s->sync();
    EXPECT_FALSE(db::noticesEnabled(*s));
    const auto thresholds = db::storedThresholds(*s);
    // Slot 2 is the page-count threshold just edited, and slot 0 is TIC, left at Any.
    EXPECT_EQ(thresholds[2], (db::Threshold{db::Threshold::Kind::Step, 250, true}));
    EXPECT_EQ(thresholds[0].kind, db::Threshold::Kind::Any);
}

// ---------------------------------------------------------------- the notice on a session bus

namespace {

// A tally in which only figure 0 was read, as "120", with no failure.
collect::RunTally readSomething()
{
    collect::RunTally t;
    t.add(0, collect::FigureOutcome{QStringLiteral("120"), collect::Failure::None, QString()});
    return t;
}

// A tally in which all six figures failed with NoAnswer and a timeout reason.
collect::RunTally readNothing()
{
    collect::RunTally t;
    for (int k = 0; k < 6; ++k)
        t.add(k, collect::FigureOutcome{QString(), collect::Failure::NoAnswer, QStringLiteral("время ожидания истекло")});
    return t;
}

} // namespace

TEST_F(ChangeViewTest, ANoticeAfterARunAndItsActionShowsTheDayMarked)
{
    // The fake service needs a private session bus, so the test must run under dbus-run-session.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
    FakeNotificationService service;
    ASSERT_TRUE(service.registered);
    TForm1 &w = startWithDays();
    // Somewhere else: another day, no marks.
    w.DateTimePicker1->setDate(today.addDays(-2));
    w.LoadDB();
    ASSERT_FALSE(w.ShowChanges1->isChecked());

    w.changeView().afterRun(readSomething());
    // Delivery goes over D-Bus, so the test waits with QTRY until the fake has received the
    // notice.
    QTRY_COMPARE(service.shown().size(), 1u);
    const FakeNotifications::Shown n = service.shown()[0];
    // a.ru: тИЦ 110 -> 120 (any change), Alexa 9000 -> 8000 (-11 %, past 10 %); b.ru: тИЦ 5 -> 6.
    EXPECT_EQ(n.summary, QStringLiteral("Korvalis: 3 изменения у 2 сайтов"));
    // The three lines are in descending order of relative change: b.ru's 5 to 6 is 20 %, Alexa's
    // 9000 to 8000 about 11 %, and TIC's 110 to 120 about 9 %.
    EXPECT_EQ(n.body, QStringLiteral("http://b.ru: тИЦ 5 → 6 (лучше)\n"
                                     "http://a.ru: Alexa 9 000 → 8 000 (лучше)\n"
                                     "http://a.ru: тИЦ 110 → 120 (лучше)"))
        << "the three largest, largest first";
    // Notification actions come as key/label pairs, here the default action labelled "Открыть".
    EXPECT_EQ(n.actions, (QStringList{"default", "Открыть"}));

    // Invoking the default action must show today with marks on, compared with a.ru's day -1.
    service.invoke(n.id, QStringLiteral("default"));
    QTRY_COMPARE(w.DateTimePicker1->date(), today);
    QTRY_VERIFY(w.ShowChanges1->isChecked());
    EXPECT_EQ(markOf(w, 0, 0), MarkKind::UpBetter);
    EXPECT_EQ(tipOf(w, 0, 0), QStringLiteral("было 110 (14.12.2026)"));
    EXPECT_TRUE(messages.shown.empty());

    // A run that read nothing: said once a day, with the reason.
    w.changeView().afterRun(readNothing());
    QTRY_COMPARE(service.shown().size(), 2u);
    EXPECT_EQ(service.shown()[1].summary, QStringLiteral("Korvalis: сбор не получил ни одного показателя"));
    EXPECT_TRUE(service.shown()[1].body.contains(QStringLiteral("нет ответа"))) << service.shown()[1].body.toStdString();
    EXPECT_TRUE(service.shown()[1].actions.isEmpty());
    w.changeView().afterRun(readNothing());
    // The wait gives a wrongly sent second notice time to arrive before the count is checked.
    QTest::qWait(200);
    EXPECT_EQ(service.shown().size(), 2u) << "once a day";

    // Off with its check box: nothing.
    writeSettings(QStringLiteral("[Notices]\nenabled=false\n"));
    w.changeView().afterRun(readSomething());
    QTest::qWait(200);
    EXPECT_EQ(service.shown().size(), 2u);
}

TEST(NoBus, NoNoticeAndNoError)
{
    // With both variables gone, no session bus can be found.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("XDG_RUNTIME_DIR");
    const std::unique_ptr<notices::DesktopNotifier> notifier = notices::desktopNotifier();
    ASSERT_TRUE(notifier) << "the module loads";
    bool acted = false;
    // show() reports failure, no action arrives within the wait, and the callback never runs.
    EXPECT_FALSE(notifier->show(QStringLiteral("Korvalis: 1 изменение у 1 сайта"), QString(), QStringLiteral("Открыть"),
                                [&] { acted = true; }));
    EXPECT_FALSE(notifier->waitForAction(10));
    EXPECT_FALSE(acted);
}

