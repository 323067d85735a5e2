// The settings dialog through the real windows: its layout, what a showing loads from
// the stored "Pause", the label rule, OK and the ways of closing without it, and the
// pause in force that the collection run reads.
#include "AppTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

using namespace korvalis;
using namespace korvalis::testing;

// Fixture for the dialog kept in windows; every test here that opens it goes through withDialog.
class SettingsDialogTest : public AppTest {
protected:
    // Shows the dialog through the menu item and runs fn inside it.
    void withDialog(TForm1 &w, std::function<void(TNastr &)> fn)
    {
        bool ran = false;
        // trigger() blocks while the dialog is shown, so fn is queued on a zero-delay timer and
        // runs inside the dialog.
        QTimer::singleShot(0, [&] {
            ran = true;
            fn(*windows->nastr);
            if (windows->nastr->isVisible())
                windows->nastr->reject(); // never leave the test hanging
        });
        w.N6->trigger();
        ASSERT_TRUE(ran);
        // A dialog still visible after fn is rejected inside the lambda, so this holds whatever fn
        // did.
        EXPECT_FALSE(windows->nastr->isVisible());
    }
    static QString label(int seconds)
    {
        // The text for any pause above zero. Zero reads "без пауз" instead, as the tests spell
        // out.
        return QStringLiteral("Время задержки перед запросом: %1 сек.").arg(seconds);
    }
};

TEST_F(SettingsDialogTest, TheDialogHasItsCaptionSizeAndControls)
{
    start();
    TNastr &d = *windows->nastr;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Настройки..."));
    // As designed, or larger where the texts need it (the design's font is not here).
    EXPECT_GE(d.width(), 255);
    EXPECT_GE(d.height(), 115);
    // Equal minimum and maximum sizes leave the dialog with no way to be resized.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_EQ(d.font().pixelSize(), 11);
    // expectAtLeastDesigned lets a control grow past its designed rectangle, so its exact x is
    // checked on its own line.
    expectAtLeastDesigned(d.TrackBar1, QRect(16, 40, 217, 25));
    EXPECT_EQ(d.TrackBar1->x(), 16);
    EXPECT_EQ(d.TrackBar1->orientation(), Qt::Horizontal);
    EXPECT_EQ(d.TrackBar1->minimum(), 0);
    // A range of 0 to 5, one tick per step.
    EXPECT_EQ(d.TrackBar1->maximum(), 5);
    EXPECT_EQ(d.TrackBar1->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(d.TrackBar1->tickInterval(), 1);
    EXPECT_EQ(d.Button1->text(), QStringLiteral("\u041E\u041A")); // Cyrillic О and К
    EXPECT_TRUE(d.Button1->isDefault());
    expectAtLeastDesigned(d.Button1, QRect(16, 80, 75, 25));
    EXPECT_EQ(d.Button1->x(), 16);
    EXPECT_EQ(d.Button2->text(), QStringLiteral("Отмена"));
    expectAtLeastDesigned(d.Button2, QRect(97, 80, 75, 25));
    EXPECT_EQ(d.Button2->y(), d.Button1->y());
    EXPECT_EQ(d.Label1->pos(), QPoint(16, 16));
    // Tab order is slider, OK, Cancel; the Enter test below counts Tab presses along this chain.
    EXPECT_EQ(d.TrackBar1->nextInFocusChain(), d.Button1);
    EXPECT_EQ(d.Button1->nextInFocusChain(), d.Button2);
}

TEST_F(SettingsDialogTest, UntilTheFirstShowingThePauseInForceIsOneWhateverIsStored)
{
    writeSettings(QStringLiteral("[Korvalis]\nPause=4\n"));
    start();
    // Although 4 is stored, the pause in force before any showing is 1. The label keeps its first
    // text, which has no figure, and the store is left untouched.
    EXPECT_EQ(windows->nastr->pauseSeconds(), 1);
    EXPECT_EQ(windows->nastr->TrackBar1->value(), 1);
    EXPECT_EQ(windows->nastr->Label1->text(), QStringLiteral("Время задержки перез запросом:"));
    EXPECT_EQ(storedText(QStringLiteral("Pause")), QStringLiteral("4"));
}

// What a showing makes of the stored value, and what OK without touching the slider
// writes back.
struct StoredPause {
    const char *stored; // nullptr: no value at all
    // The slider position, and so the pause in force, expected after a showing.
    int position;
};

class SettingsDialogLoadTest : public SettingsDialogTest, public ::testing::WithParamInterface<StoredPause> {};

TEST_P(SettingsDialogLoadTest, AShowingLoadsTheStoredValueIntoRangeAndOkWritesThePosition)
{
    const StoredPause c = GetParam();
    // With no stored value, no settings file is written at all.
    if (c.stored)
        writeSettings(QStringLiteral("[Korvalis]\nPause=%1\n").arg(QString::fromUtf8(c.stored)));
    TForm1 &w = start();
    // The raw stored text before the showing; empty when nothing was stored.
    const QString before = c.stored ? storedText(QStringLiteral("Pause")) : QString();
    withDialog(w, [&](TNastr &d) {
        EXPECT_EQ(d.TrackBar1->value(), c.position);
        EXPECT_EQ(d.pauseSeconds(), c.position);
        EXPECT_EQ(d.Label1->text(), c.position == 0 ? QStringLiteral("Время задержки перед запросом: без пауз")
                                                    : label(c.position));
        // Label width equal to its size hint shows that the label is resized to each new text.
        EXPECT_EQ(d.Label1->width(), d.Label1->sizeHint().width()); // sized to its text
        // The store keeps what it held until OK.
        EXPECT_EQ(storedText(QStringLiteral("Pause")), before);
        // OK is clicked with the slider untouched, so the value written is exactly the position
        // the showing loaded.
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    });
    EXPECT_EQ(storedText(QStringLiteral("Pause")), QString::number(c.position));
    EXPECT_EQ(windows->nastr->pauseSeconds(), c.position);
    EXPECT_TRUE(messages.shown.empty());
}

// The loading rule, case by case: a whole number is clamped to 0..5 (9 and 2147483647 give 5, −2
// gives 0). Empty, "abc", "2.5", "4x" and a missing value all give 1.
INSTANTIATE_TEST_SUITE_P(Values, SettingsDialogLoadTest,
                         ::testing::Values(StoredPause{nullptr, 1}, StoredPause{"0", 0}, StoredPause{"1", 1},
                                           StoredPause{"3", 3}, StoredPause{"5", 5}, StoredPause{"9", 5},
                                           StoredPause{"2147483647", 5}, StoredPause{"-2", 0},
                                           StoredPause{"abc", 1}, StoredPause{"", 1}, StoredPause{"2.5", 1},
                                           StoredPause{"4x", 1}));

TEST_F(SettingsDialogTest, TheLabelFollowsEveryMoveOfTheSlider)
{
    TForm1 &w = start();
    withDialog(w, [&](TNastr &d) {
        // Arrow keys move by one, Page Up and Page Down by two.
        struct Step {
            Qt::Key key;
            int position;
        };
        // Traced from the unstored start of 1: Right gives 2, PageUp 4, Right 5, Right stays at
        // the maximum 5, PageDown 3, Left 2, PageDown 0.
        for (const Step &s : {Step{Qt::Key_Right, 2}, Step{Qt::Key_PageUp, 4}, Step{Qt::Key_Right, 5},
                              Step{Qt::Key_Right, 5}, Step{Qt::Key_PageDown, 3}, Step{Qt::Key_Left, 2},
                              Step{Qt::Key_PageDown, 0}}) {
            QTest::keyClick(d.TrackBar1, s.key);
            EXPECT_EQ(d.TrackBar1->value(), s.position);
            EXPECT_EQ(d.Label1->text(), s.position == 0 ? QStringLiteral("Время задержки перед запросом: без пауз")
                                                        : label(s.position));
        }
    });
}

TEST_F(SettingsDialogTest, ClosingWithoutOkWritesNothingAndLeavesTheMovedPositionInForce)
{
    // Three ways of closing without OK, each paired with a name for the failure messages.
    struct Way {
        const char *name;
        std::function<void(TNastr &)> close;
    };
    const std::vector<Way> ways{
        {"Cancel", [](TNastr &d) { QTest::mouseClick(d.Button2, Qt::LeftButton); }},
        {"Esc", [](TNastr &d) { QTest::keyClick(d.TrackBar1, Qt::Key_Escape); }},
        {"close box", [](TNastr &d) { d.close(); }},
    };
    writeSettings(QStringLiteral("[Korvalis]\nPause=4\n"));
    TForm1 &w = start();
    // Each way reopens the dialog in the same window. The previous way left 2 in force, yet each
    // showing starts again from the stored 4.
    for (const Way &way : ways) {
        withDialog(w, [&](TNastr &d) {
            EXPECT_EQ(d.TrackBar1->value(), 4) << way.name; // every showing reloads the store
            // Two steps left from 4 leave the slider at 2.
            QTest::keyClick(d.TrackBar1, Qt::Key_Left);
            QTest::keyClick(d.TrackBar1, Qt::Key_Left);
            way.close(d);
            EXPECT_FALSE(d.isVisible()) << way.name;
        });
        // After closing without OK, the pause in force and the label follow the moved slider (2),
        // while the store still holds 4.
        EXPECT_EQ(windows->nastr->pauseSeconds(), 2) << way.name;
        EXPECT_EQ(windows->nastr->Label1->text(), label(2)) << way.name;
        EXPECT_EQ(storedText(QStringLiteral("Pause")), QStringLiteral("4")) << way.name;
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(SettingsDialogTest, AfterOkTheStoreTheSliderAndThePauseInForceAgree)
{
    // The stored 9 loads clamped to 5. PageDown takes two off, giving 3, and Return presses OK,
    // the default button.
    writeSettings(QStringLiteral("[Korvalis]\nPause=9\n"));
    TForm1 &w = start();
    withDialog(w, [&](TNastr &d) {
        QTest::keyClick(d.TrackBar1, Qt::Key_PageDown);
        QTest::keyClick(d.TrackBar1, Qt::Key_Return); // the default button
    });
    EXPECT_EQ(storedText(QStringLiteral("Pause")), QStringLiteral("3"));
    EXPECT_EQ(windows->nastr->pauseSeconds(), 3);
    // A showing reloads the store, so reading 3 here confirms the value was written.
    withDialog(w, [&](TNastr &d) { EXPECT_EQ(d.TrackBar1->value(), 3); });
}

TEST_F(SettingsDialogTest, EnterPressesTheFocusedButtonAndElsewhereOk)
{
    struct Case {
        const char *focus;
        int tabs; // from the slider, in the order TrackBar1, Button1, Button2
        // Whether Return with that focus writes the store.
        bool written;
    };
    // Return on the slider or on OK writes; Return on Cancel closes without writing.
    const Case cases[] = {{"TrackBar1", 0, true}, {"Button1", 1, true}, {"Button2", 2, false}};
    TForm1 &w = start();
    int position = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.focus);
        const QString before = storedText(QStringLiteral("Pause"));
        // A fresh position in each case (1, 2, 3), so a write can be told apart from the value the
        // previous case left.
        ++position;
        withDialog(w, [&](TNastr &d) {
            // Focus and Tab keys only act within the active window, so the dialog is made active
            // first.
            QApplication::setActiveWindow(&d);
            d.TrackBar1->setFocus();
            // Set directly rather than by keys, so focus stays on the slider.
            d.TrackBar1->setValue(position);
            for (int i = 0; i < c.tabs; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.focus));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_FALSE(d.isVisible());
        });
        EXPECT_EQ(storedText(QStringLiteral("Pause")), c.written ? QString::number(position) : before);
    }
}

TEST_F(SettingsDialogTest, AWriteThatFailsKeepsTheDialogOpenAndShowsTheError)
{
    TForm1 &w = start();
    // The settings folder becomes a file: nothing can be written under it any more.
    const QString folder = QFileInfo(settingsFile()).path();
    // The folder and its contents are removed and its parent made sure of; then an empty file is
    // created at the folder's own path.
    QDir(folder).removeRecursively();
    QDir().mkpath(QFileInfo(folder).path());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    withDialog(w, [&](TNastr &d) {
        d.TrackBar1->setValue(3);
        d.Button1->click();
        // A failed write leaves the dialog open and shows exactly one error, whose text names the
        // key "Pause".
        EXPECT_TRUE(d.isVisible());
        ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
        EXPECT_TRUE(messages.texts(QStringLiteral("error"))[0].contains(QStringLiteral("Pause")));
        QTest::mouseClick(d.Button2, Qt::LeftButton);
    });
    // Cancel then closes the dialog, and the 3 chosen stays in force even though it was never
    // stored.
    EXPECT_EQ(windows->nastr->pauseSeconds(), 3);
}
