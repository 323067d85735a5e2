// Editing the site list through the real windows: the add-site dialog and its OK rule,
// deleting one site (menu and Delete key), clearing the list, and what happens when the
// list is changed in the middle of a fill or of a collection run.
#include "AppTestSupport.h"

#include "app/FirstSteps.h"
#include "shell/ExplanationText.h"
#include "FakeServices.h"

#include "collect/CollectionRun.h"
#include "db/SiteStatements.h"
#include "tests/collect/QtPrinters.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace korvalis;
using namespace korvalis::testing;

// Drives the main window (TForm1) and the add-site dialog (TForm2) the way a user would, and
// checks both what they show and what ends up in the web and list tables. Each test seeds the data
// file through startWith before the window opens, then reads it back after each action with
// storedUrls, storedRows and orphanRows, which go through the window's own connection.
// withAddDialog arms a zero-delay timer before clicking the add button, so the test body runs
// while the dialog is up, and anything it leaves open is rejected. EditingDuringRunTest adds a
// fake service and a sleeper hook, so edits can be tried at a known point in the middle of a
// collection run.
class EditingTest : public AppTest {
protected:
    // One site to store before the window opens. Each of its days gets a row whose six figures are
    // "1" to "6", so a later check of the first figure reads "1".
    struct Seed {
        QString url;
        std::vector<QDate> days; // days with a stored row
    };

    // Writes straight into the data file before start(), so the window's first fill already finds
    // these sites. They are added in the order given, and the tests rely on that order as the
    // listed order.
    TForm1 &startWith(const std::vector<Seed> &seeds)
    {
        withDatabase([&](db::Connection &c) {
            db::Command cmd(c);
            for (const Seed &s : seeds) {
                const qint64 id = db::addSite(cmd, s.url);
                for (const QDate &d : s.days)
                    db::replaceDayRow(cmd, id, d, {"1", "2", "3", "4", "5", "6"});
            }
        });
        return start();
    }
    // Shorthand for sites with no stored days.
    TForm1 &startWith(const QStringList &urls)
    {
        std::vector<Seed> seeds;
        for (const QString &u : urls)
            seeds.push_back({u, {}});
        return startWith(seeds);
    }

    // The window holds the data file for itself: everything goes through its connection.
    QStringList storedUrls()
    {
        QStringList urls;
        db::Query q(windows->form1->ADOConnection1);
        q.setSql(QStringLiteral("SELECT url FROM web ORDER BY id;"));
        q.open();
        // Records are walked by number from 1 to recordCount, so an empty table gives an empty
        // list.
        for (int k = 1; k <= q.recordCount(); ++k) {
            q.setRecNo(k);
            urls << q.field(QStringLiteral("url")).toString();
        }
        return urls;
    }
    // Rows of table list as "url day".
    QStringList storedRows()
    {
        QStringList rows;
        db::Query q(windows->form1->ADOConnection1);
        // The inner join names each row by its site's url. A row whose site no longer exists drops
        // out here and shows up only in orphanRows.
        q.setSql(QStringLiteral("SELECT web.url AS url, list.dates AS dates FROM list JOIN web ON web.id = list.web "
                                "ORDER BY list.id;"));
        q.open();
        for (int k = 1; k <= q.recordCount(); ++k) {
            q.setRecNo(k);
            rows << q.field(QStringLiteral("url")).toString() + QLatin1Char(' ')
                    + q.field(QStringLiteral("dates")).toString();
        }
        return rows;
    }
    int orphanRows()
    {
        db::Query q(windows->form1->ADOConnection1);
        // Counts history rows left pointing at no site. After any delete this must be 0.
        q.setSql(QStringLiteral("SELECT COUNT(*) AS n FROM list WHERE web NOT IN (SELECT id FROM web);"));
        q.open();
        return q.field(QStringLiteral("n")).toInt();
    }
    // Stores a site without telling the list. It appears only after a refill, so tests use it to
    // see whether a refill ran.
    void addBehindTheList(const QString &url)
    {
        db::Command cmd(windows->form1->ADOConnection1);
        db::addSite(cmd, url);
    }
    // Raw SQL on the window's connection, so anything the SQL creates for that connection alone
    // affects the window's own statements.
    void execute(const QString &sql)
    {
        db::Command cmd(windows->form1->ADOConnection1);
        cmd.setText(sql);
        cmd.execute();
    }

    // Opens the add-site dialog with the main window's button and runs fn inside it.
    void withAddDialog(TForm1 &w, std::function<void(TForm2 &)> fn)
    {
        bool ran = false;
        // Queued before the click, so it fires from the event loop that runs while the dialog is
        // showing. That is why fn sees the dialog visible and can act on it.
        QTimer::singleShot(0, [&] {
            ran = true;
            fn(*windows->form2);
            // Whatever fn left open is cancelled, so the test never hangs.
            if (windows->form2->isVisible())
                windows->form2->reject();
        });
        w.ToolButton1->click();
        // If the click returned without running an event loop, the timer never fired and fn never
        // ran; this catches that.
        ASSERT_TRUE(ran);
        // Whether fn pressed OK or the timer rejected the dialog, it must be closed by the time
        // the click returns.
        EXPECT_FALSE(windows->form2->isVisible());
    }

    // Makes the row current. The tests rely on this also selecting it; the no-selection test
    // clears the selection explicitly to get the other case.
    void select(TForm1 &w, int row) { w.ListView1->setCurrentItem(w.ListView1->topLevelItem(row)); }
};

// ---------------------------------------------------------------- the add-site dialog

// The empty list says in its middle, in grey, how to fill it; a list with sites does not.
TEST_F(EditingTest, TheEmptyListShowsHowToFillIt)
{
    TForm1 &w = start();
    w.resize(640, 480);
    w.show();
    // The label is found by object name among the viewport's children, so it must be parented to
    // the viewport.
    auto *guidance = w.ListView1->viewport()->findChild<QLabel *>(QStringLiteral("EmptyListGuidance"));
    ASSERT_NE(guidance, nullptr);
    EXPECT_TRUE(guidance->isVisible());
    EXPECT_EQ(guidance->text(), kEmptyListGuidance);
    const QRect room = w.ListView1->viewport()->rect();
    EXPECT_TRUE(room.contains(guidance->geometry())) << "not cut";
    // A tolerance of one pixel allows for rounding when the heights differ by an odd number.
    EXPECT_LE(std::abs(guidance->geometry().center().y() - room.center().y()), 1) << "in the middle";
    // The grey text must still reach kExplanationContrast against the list's background colour.
    EXPECT_GE(contrastRatio(guidance->palette().color(QPalette::WindowText), w.ListView1->viewport()->palette().color(QPalette::Base)),
              kExplanationContrast);
    // Only a picture to look at; nothing is checked against it.
    w.grab().save(QStringLiteral("/tmp/korvalis-empty-list.png"));

    withAddDialog(w, [](TForm2 &d) {
        QTest::keyClicks(d.Edit1, QStringLiteral("first-site.ru"));
        d.Button1->click();
    });
    EXPECT_FALSE(guidance->isVisible());
    // Answers the clearing question with Yes, so N4Click really empties the list and the guidance
    // comes back.
    messages.answerYes = true;
    w.N4Click();
    EXPECT_TRUE(guidance->isVisible()) << "cleared: the line is back";
}

TEST_F(EditingTest, TheDialogHasItsCaptionSizeAndTexts)
{
    start();
    TForm2 &d = *windows->form2;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Добавить WEB сайт"));
    // The design's font where it is installed; elsewhere its stand-in is asked for directly.
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif")))
        EXPECT_EQ(d.font().families().value(0), QStringLiteral("MS Sans Serif"));
    else
        EXPECT_FALSE(d.font().families().contains(QStringLiteral("MS Sans Serif")));
    // Pixel size rather than point size, so the check does not depend on the screen's resolution.
    EXPECT_EQ(d.font().pixelSize(), 11);
    // As designed, or larger where the texts need it (the design's font is not here).
    EXPECT_GE(d.width(), 262);
    EXPECT_GE(d.height(), 100);
    // Equal minimum and maximum sizes are what fix the size.
    EXPECT_EQ(d.minimumSize(), d.maximumSize()); // not resizable
    EXPECT_EQ(d.Label1->text(), QStringLiteral("Введите URL сайта (ввод http:// обязателен):"));
    EXPECT_EQ(d.Button1->text(), QStringLiteral("\u041E\u041A")); // Cyrillic О and К
    EXPECT_EQ(d.Button2->text(), QStringLiteral("Отмена"));
    EXPECT_TRUE(d.Button1->isDefault());
    EXPECT_FALSE(d.Button1->isEnabled());
    expectAtLeastDesigned(d.Label1, QRect(16, 14, 231, 13));
    expectAtLeastDesigned(d.Edit1, QRect(16, 32, 231, 21));
    expectAtLeastDesigned(d.Button1, QRect(16, 64, 75, 25));
    expectAtLeastDesigned(d.Button2, QRect(104, 64, 75, 25));
    EXPECT_EQ(d.Label1->x(), 16);
    EXPECT_EQ(d.Edit1->x(), 16);
    EXPECT_EQ(d.Button1->x(), 16);
    EXPECT_EQ(d.Edit1->width(), d.Label1->width());
    EXPECT_EQ(d.Button2->y(), d.Button1->y());
    // The designed gap kept even when the buttons grow: Button1 ends at 16+75=91, Button2 starts
    // at 104, so 104-91=13 pixels.
    EXPECT_GE(d.Button2->x(), d.Button1->geometry().right() + 1 + 13);
    // Tab order Edit1, Button1, Button2, which the Enter test counts its tabs against.
    EXPECT_EQ(d.Edit1->nextInFocusChain(), d.Button1);
    EXPECT_EQ(d.Button1->nextInFocusChain(), d.Button2);
}

TEST_F(EditingTest, EveryShowingStartsWithHttpTheCaretAfterItAndOkDisabled)
{
    TForm1 &w = start();
    // Two showings, each checked from scratch, so state left by the first would fail the second.
    for (int showing = 0; showing < 2; ++showing) {
        withAddDialog(w, [&](TForm2 &d) {
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.Edit1->text(), QStringLiteral("http://"));
            EXPECT_EQ(d.Edit1->cursorPosition(), 7);
            EXPECT_FALSE(d.Edit1->hasSelectedText());
            EXPECT_FALSE(d.Button1->isEnabled());
            // Typed text does not survive to the next showing, nor does an enabled OK.
            QTest::keyClicks(d.Edit1, QStringLiteral("typed-away.ru"));
            EXPECT_EQ(d.Edit1->text(), QStringLiteral("http://typed-away.ru"));
            EXPECT_TRUE(d.Button1->isEnabled());
        });
    }
    // withAddDialog rejects each showing, so nothing reaches the list.
    EXPECT_TRUE(listed(w).isEmpty());
}

TEST_F(EditingTest, TheOkRuleDecidesAtEveryChangeAndOkStoresTheTextAsTyped)
{
    struct Case {
        QString text;
        bool ok;
    };
    const std::vector<Case> cases{
        {QStringLiteral("http://"), false},
        {QStringLiteral("http://abcd"), false},          // 11 characters
        {QStringLiteral("http://abcde"), true},          // exactly 12
        {QStringLiteral("http://ёж.р"), false},          // 11 with Cyrillic letters
        {QStringLiteral("http://ёж.рф"), true},          // 12
        {QStringLiteral("HTTP://example.ru"), false},    // only in capitals
        {QStringLiteral("Http://example.ru"), false},
        {QStringLiteral("https://example.ru"), false},   // "https://" holds no "http://"
        {QStringLiteral("http:/example.ru"), false},
        {QStringLiteral("www.example.ru/page"), false},
        {QStringLiteral("my site http://x"), true},      // not at the start
        {QStringLiteral(" http://example.ru "), true},   // blanks kept, no trimming
        {QStringLiteral("calc http://x.ru"), true},
    };
    TForm1 &w = start();
    QStringList expectedStored;
    for (const Case &c : cases) {
        withAddDialog(w, [&](TForm2 &d) {
            // setText alone re-runs the rule; no key needs to be typed.
            d.Edit1->setText(c.text);
            EXPECT_EQ(d.Button1->isEnabled(), c.ok) << c.text.toStdString();
            // Only enabled cases press OK. The others stay open until withAddDialog rejects them.
            if (c.ok)
                QTest::mouseClick(d.Button1, Qt::LeftButton);
        });
        if (c.ok)
            expectedStored << c.text;
        // expectedStored grows by one for each accepted case, so this also checks that earlier
        // sites are kept and the order is the order of adding.
        EXPECT_EQ(storedUrls(), expectedStored) << c.text.toStdString();
        EXPECT_EQ(listed(w), expectedStored) << c.text.toStdString();
    }
    // Neither an accepted nor a refused text brings up any message.
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(EditingTest, TypingAndDeletingSwitchesOkOnAndOffAgain)
{
    TForm1 &w = start();
    withAddDialog(w, [&](TForm2 &d) {
        QTest::keyClicks(d.Edit1, QStringLiteral("abcd"));
        EXPECT_FALSE(d.Button1->isEnabled());
        // The 12th character switches OK on, and the Backspace below switches it off again.
        QTest::keyClick(d.Edit1, Qt::Key_E);
        EXPECT_TRUE(d.Button1->isEnabled());
        QTest::keyClick(d.Edit1, Qt::Key_Backspace);
        EXPECT_FALSE(d.Button1->isEnabled());
        // Enter on a disabled OK stores nothing and leaves the dialog open.
        QTest::keyClick(d.Edit1, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        QTest::keyClick(d.Edit1, Qt::Key_E);
        // With OK enabled, the same Return now presses it as the default button and stores the
        // text.
        QTest::keyClick(d.Edit1, Qt::Key_Return); // the default button
    });
    EXPECT_EQ(storedUrls(), QStringList{QStringLiteral("http://abcde")});
}

TEST_F(EditingTest, EnterPressesTheFocusedButtonAndElsewhereOk)
{
    struct Case {
        const char *focus;
        int tabs; // from the edit, in the order Edit1, Button1, Button2
        Qt::Key key;
        bool stored;
    };
    const Case cases[] = {
        {"Edit1", 0, Qt::Key_Return, true},   {"Edit1", 0, Qt::Key_Enter, true},
        {"Button1", 1, Qt::Key_Return, true}, {"Button2", 2, Qt::Key_Return, false},
        {"Button2", 2, Qt::Key_Enter, false},
    };
    TForm1 &w = start();
    QStringList expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.focus) + (c.key == Qt::Key_Enter ? " keypad Enter" : " Return"));
        const QString url = QStringLiteral("http://cancelme%1.example/").arg(expected.size() + 10 * int(c.tabs));
        withAddDialog(w, [&](TForm2 &d) {
            // Without an active window there is no focus widget to send keys to.
            QApplication::setActiveWindow(&d);
            ASSERT_EQ(QApplication::focusWidget(), d.Edit1);
            QTest::keyClicks(d.Edit1, url.mid(7));
            for (int i = 0; i < c.tabs; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.focus));
            QTest::keyClick(QApplication::focusWidget(), c.key,
                            c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            // Either OK or Cancel closes the dialog, so every case ends with it hidden.
            EXPECT_FALSE(d.isVisible());
        });
        if (c.stored)
            expected << url;
        EXPECT_EQ(storedUrls(), expected);
    }
}

TEST_F(EditingTest, AnAddressPastedIntoTheUntouchedStartTextReplacesIt)
{
    // Ways of pasting the clipboard's text (the selection's for the middle button).
    struct Way {
        const char *name;
        std::function<void(QLineEdit *)> paste;
    };
    const std::vector<Way> ways{
        {"Ctrl+V", [](QLineEdit *e) { QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier); }},
        {"Shift+Insert", [](QLineEdit *e) { QTest::keyClick(e, Qt::Key_Insert, Qt::ShiftModifier); }},
        {"the edit's menu",
         [](QLineEdit *e) {
             // A keyboard-reason context event makes the edit build and pop up its own menu, found
             // next as its child.
             QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(5, 5), e->mapToGlobal(QPoint(5, 5)));
             QCoreApplication::sendEvent(e, &menuEvent);
             QMenu *menu = e->findChild<QMenu *>();
             ASSERT_NE(menu, nullptr);
             QAction *paste = nullptr;
             for (QAction *a : menu->actions())
                 if (a->text().startsWith(QLineEdit::tr("&Paste")))
                     paste = a;
             ASSERT_NE(paste, nullptr);
             paste->trigger();
             menu->close();
             // Deleted so that the next case's findChild cannot pick up this stale menu.
             delete menu;
         }},
        {"a drop",
         [](QLineEdit *e) {
             QMimeData mime;
             // The drop carries the clipboard's text, so all four ways paste the same thing.
             mime.setText(QGuiApplication::clipboard()->text());
             const QPoint at(e->width() - 2, 5);
             QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(e, &enter); // a drop goes where the drag entered
             QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(e, &drop);
         }},
    };
    struct Case {
        QString typedFirst; // keys typed before the paste
        QString clipboard;
        QString result;
    };
    const std::vector<Case> cases{
        {"", "http://pasted.example/page?a=1", "http://pasted.example/page?a=1"},
        {"", "https://secure.example/", "https://secure.example/"},
        {"", "HTTP://CAPS.example/", "HTTP://CAPS.example/"},
        {"", "pasted.example/", "http://pasted.example/"},              // no scheme: goes in as usual
        {"", " http://blank.example/", "http:// http://blank.example/"}, // not a scheme at its start
        {"a", "http://b.example/", "http://ahttp://b.example/"},        // no longer untouched
    };
    TForm1 &w = start();
    for (const Way &way : ways) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(way.name) + ": " + c.clipboard.toStdString());
            QGuiApplication::clipboard()->setText(c.clipboard);
            withAddDialog(w, [&](TForm2 &d) {
                QApplication::setActiveWindow(&d);
                QTest::keyClicks(d.Edit1, c.typedFirst);
                way.paste(d.Edit1);
                EXPECT_EQ(d.Edit1->text(), c.result);
                // OK follows the same rule as typed text, applied to whatever the paste produced.
                EXPECT_EQ(d.Button1->isEnabled(), TForm2::urlAcceptable(c.result));
            });
        }
    }
    // Every showing above was cancelled by withAddDialog.
    EXPECT_TRUE(storedUrls().isEmpty());

    // Typed, an address is stored exactly as typed; pasted, as pasted.
    withAddDialog(w, [&](TForm2 &d) {
        QTest::keyClicks(d.Edit1, QStringLiteral("http://typed.example"));
        // Typing never replaces the start text, so a typed scheme is doubled.
        EXPECT_EQ(d.Edit1->text(), QStringLiteral("http://http://typed.example"));
        d.Button1->click();
    });
    QGuiApplication::clipboard()->setText(QStringLiteral("http://pasted.example/"));
    withAddDialog(w, [&](TForm2 &d) {
        QTest::keyClick(d.Edit1, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(d.Edit1, Qt::Key_Return);
    });
    EXPECT_EQ(storedUrls(), (QStringList{"http://http://typed.example", "http://pasted.example/"}));
}

TEST_F(EditingTest, SqlLookingTextIsStoredAsTypedAndHarmsNothing)
{
    TForm1 &w = startWith(QStringList{QStringLiteral("http://kept.ru")});
    // Quotes, a statement end and a comment marker. They are stored verbatim and the existing site
    // survives, so the text never acts as SQL.
    const QString text = QStringLiteral("http://x.ru'); DELETE FROM web; --\"");
    withAddDialog(w, [&](TForm2 &d) {
        d.Edit1->setText(text);
        d.Button1->click();
    });
    EXPECT_EQ(storedUrls(), (QStringList{QStringLiteral("http://kept.ru"), text}));
    EXPECT_EQ(listed(w), storedUrls());
}

TEST_F(EditingTest, TextTheEngineRefusesKeepsTheDialogOpenWithItsText)
{
    TForm1 &w = start();
    // 7 + 248 = 255 characters, the longest stored.
    const QString longest = QStringLiteral("http://") + QString(248, QLatin1Char('a')); // 255
    // One character more, 256, which storing refuses.
    const QString tooLong = longest + QLatin1Char('b');                                 // 256
    withAddDialog(w, [&](TForm2 &d) {
        // The edit itself cuts nothing off, however long the text.
        const QString huge = QStringLiteral("http://") + QString(40000, QLatin1Char('h'));
        d.Edit1->setText(huge);
        EXPECT_EQ(d.Edit1->text(), huge);
        d.Edit1->setText(tooLong);
        // The OK rule has no upper limit, so OK is enabled; the refusal comes only when storing.
        ASSERT_TRUE(d.Button1->isEnabled());
        d.Button1->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.Edit1->text(), tooLong);
        // Exactly one error, and its text names the url column.
        ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
        EXPECT_TRUE(messages.texts(QStringLiteral("error"))[0].contains(QStringLiteral("url")))
            << messages.texts(QStringLiteral("error"))[0].toStdString();
        // The user shortens it by one character and tries again.
        QTest::keyClick(d.Edit1, Qt::Key_Backspace);
        d.Button1->click();
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(storedUrls(), QStringList{longest});
    EXPECT_EQ(listed(w), QStringList{longest});
    // Over the whole test the only message is that one error.
    EXPECT_EQ(messages.shown.size(), 1u);
}

TEST_F(EditingTest, AUrlAlreadyListedIsStoredASecondTime)
{
    TForm1 &w = startWith(QStringList{QStringLiteral("http://twice.ru")});
    // No duplicate check: the same url goes in again as a second site.
    withAddDialog(w, [&](TForm2 &d) {
        d.Edit1->setText(QStringLiteral("http://twice.ru"));
        d.Button1->click();
    });
    EXPECT_EQ(storedUrls(), (QStringList{QStringLiteral("http://twice.ru"), QStringLiteral("http://twice.ru")}));
    EXPECT_EQ(listed(w), (QStringList{QStringLiteral("http://twice.ru"), QStringLiteral("http://twice.ru")}));
}

TEST_F(EditingTest, ClosingWithoutOkStoresNothingAndStillRefills)
{
    struct Way {
        const char *name;
        std::function<void(TForm2 &)> close;
    };
    const std::vector<Way> ways{
        {"Cancel", [](TForm2 &d) { QTest::mouseClick(d.Button2, Qt::LeftButton); }},
        {"Esc", [](TForm2 &d) { QTest::keyClick(d.Edit1, Qt::Key_Escape); }},
        {"close box", [](TForm2 &d) { d.close(); }},
    };
    TForm1 &w = start();
    QStringList behind;
    for (const Way &way : ways) {
        // A site that only a refill can bring into the list.
        behind << QStringLiteral("http://behind-%1.ru").arg(behind.size());
        addBehindTheList(behind.back());
        withAddDialog(w, [&](TForm2 &d) {
            d.Edit1->setText(QStringLiteral("http://typed.ru"));
            way.close(d);
            EXPECT_FALSE(d.isVisible()) << way.name;
        });
        // behind grows by one with each way. Finding every one of them listed shows a refill ran
        // even though nothing was added.
        EXPECT_EQ(storedUrls(), behind) << way.name;
        EXPECT_EQ(listed(w), behind) << way.name;
    }
}

// ---------------------------------------------------------------- deleting one site

TEST_F(EditingTest, DeletingASiteTakesEveryEqualUrlAndTheirHistories)
{
    struct Case {
        QStringList urls;   // as listed
        int selected;       // row
        QStringList remain; // listed afterwards
    };
    const std::vector<Case> cases{
        {{"http://same.ru", "http://other.ru", "http://same.ru"}, 2, {"http://other.ru"}},
        {{"http://Site.RU", "http://site.ru", "http://site.ru/"}, 0, {"http://site.ru/"}},
        {{"http://САЙТ.РФ", "http://сайт.рф", "http://Сайт.Рф", "http://сайт2.рф"}, 1, {"http://сайт2.рф"}},
        {{"http://ёлка.рф", "http://ЁЛКА.РФ", "http://ель.рф"}, 0, {"http://ель.рф"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.urls.join(QLatin1Char(' ')).toStdString());
        std::vector<Seed> seeds;
        for (const QString &u : c.urls)
            seeds.push_back({u, {today.addDays(-2), today}});
        // Each case starts from a fresh window and a removed data file, so earlier cases leave no
        // sites behind.
        windows.reset();
        QFile::remove(dataFile());
        TForm1 &w = startWith(seeds);
        // With today shown, the refilled list's first figure comes from today's row: "1".
        w.DateTimePicker1->setDate(today);
        ASSERT_EQ(listed(w), c.urls);
        select(w, c.selected);
        w.DelURL->trigger();
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_EQ(storedUrls(), c.remain);
        QStringList rows;
        for (const QString &u : c.remain)
            rows << u + QLatin1Char(' ') + today.addDays(-2).toString(Qt::ISODate)
                 << u + QLatin1Char(' ') + today.toString(Qt::ISODate);
        QStringList stored = storedRows();
        stored.sort();
        rows.sort();
        EXPECT_EQ(stored, rows);
        // Histories of deleted sites are removed too, not just hidden by the join.
        EXPECT_EQ(orphanRows(), 0);
        EXPECT_EQ(listed(w), c.remain);
        EXPECT_EQ(w.itemText(0, 1), QStringLiteral("1")); // refilled for the day shown
    }
}

TEST_F(EditingTest, TheDeleteKeyDeletesTheSelectedSiteWhateverModifiersAreHeld)
{
    // Five sets of modifiers, from none to all three.
    const std::vector<Qt::KeyboardModifiers> held{Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier,
                                                  Qt::AltModifier,
                                                  Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier};
    QStringList urls;
    // One more site than attempts (i runs to held.size()), so six sites and the list never
    // empties.
    for (std::size_t i = 0; i <= held.size(); ++i)
        urls << QStringLiteral("http://site%1.ru").arg(i);
    TForm1 &w = startWith(urls);
    w.show();
    for (Qt::KeyboardModifiers m : held) {
        // Row 0 each time, the first site still left.
        select(w, 0);
        const QString gone = w.itemText(0, 0);
        QTest::keyClick(w.ListView1, Qt::Key_Delete, m);
        urls.removeOne(gone);
        EXPECT_EQ(listed(w), urls) << int(m);
        EXPECT_EQ(storedUrls(), urls) << int(m);
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(EditingTest, WithoutASelectedRowDeletingDoesNothing)
{
    const QStringList urls{"http://a.ru", "http://b.ru"};
    TForm1 &w = startWith(urls);
    w.show();
    // The current row without a selection is not a selected row.
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(1));
    w.ListView1->clearSelection();
    ASSERT_NE(w.ListView1->currentItem(), nullptr);
    addBehindTheList(QStringLiteral("http://behind.ru")); // shows whether a refill ran

    // Three routes, all without a selected row: the key event, the key handler called directly,
    // and the menu action.
    QTest::keyClick(w.ListView1, Qt::Key_Delete);
    w.ListView1KeyDown(Qt::Key_Delete);
    w.DelURL->trigger();
    EXPECT_EQ(listed(w), urls);
    // Three sites, counting the one behind the list; the list still shows two, so no refill ran.
    EXPECT_EQ(storedUrls().size(), 3);
    EXPECT_TRUE(messages.shown.empty());

    // Other keys on a selected row do nothing either.
    select(w, 0);
    for (Qt::Key k : {Qt::Key_Backspace, Qt::Key_D, Qt::Key_Insert, Qt::Key_Space})
        QTest::keyClick(w.ListView1, k);
    EXPECT_EQ(listed(w), urls);
    EXPECT_EQ(storedUrls().size(), 3);
}

// ---------------------------------------------------------------- clearing the list

TEST_F(EditingTest, ClearingAsksFirstAndOnYesDeletesEverySite)
{
    // The earliest stored day, 30 days back, sets the date picker's minimum.
    TForm1 &w = startWith(std::vector<Seed>{{"http://a.ru", {today.addDays(-30), today.addDays(-1)}},
                                            {"http://b.ru", {today.addDays(-5)}}});
    w.setWindowTitle(QStringLiteral("Korvalis (caption)")); // the title follows the caption
    ASSERT_EQ(w.DateTimePicker1->minimumDate(), today.addDays(-30));

    messages.answerYes = false;
    w.N4->trigger();
    // No answers the question and leaves the file, the list and the picker as they were.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].kind, QStringLiteral("question"));
    EXPECT_EQ(messages.shown[0].title, QStringLiteral("Korvalis (caption)"));
    EXPECT_EQ(messages.shown[0].text,
              QStringLiteral("Удалить все сайты из списка?\rПри этом будет полностью удалена история изменений "
                             "показателей сайтов!"));
    EXPECT_EQ(storedUrls().size(), 2);
    // Three history rows: two for a.ru plus one for b.ru.
    EXPECT_EQ(storedRows().size(), 3);
    EXPECT_EQ(listed(w).size(), 2);
    EXPECT_EQ(w.DateTimePicker1->minimumDate(), today.addDays(-30));

    messages.answerYes = true;
    w.N4->trigger();
    EXPECT_EQ(messages.shown.size(), 2u);
    EXPECT_TRUE(storedUrls().isEmpty());
    EXPECT_TRUE(storedRows().isEmpty());
    EXPECT_TRUE(listed(w).isEmpty());
    // With no history left, the picker's range collapses to today alone.
    EXPECT_EQ(w.DateTimePicker1->minimumDate(), today);
    EXPECT_EQ(w.DateTimePicker1->maximumDate(), today);
    EXPECT_EQ(w.DateTimePicker1->date(), today);

    // Yes on an empty list: nothing to delete, still a refill.
    w.N4->trigger();
    // The question is asked on each clearing, so this is the third.
    EXPECT_EQ(messages.texts(QStringLiteral("question")).size(), 3u);
    EXPECT_EQ(messages.texts(QStringLiteral("error")).size(), 0u);
    EXPECT_TRUE(listed(w).isEmpty());
    EXPECT_EQ(w.DateTimePicker1->minimumDate(), today);
}

TEST_F(EditingTest, ADeleteOrClearingTheEngineRefusesIsShownAndNotFollowedByARefill)
{
    struct Case {
        const char *name;
        std::function<void(TForm1 &)> act;
    };
    const std::vector<Case> cases{
        {"delete",
         [this](TForm1 &w) {
             select(w, 0);
             w.DelURL->trigger();
         }},
        {"clear", [](TForm1 &w) { w.N4->trigger(); }},
    };
    TForm1 &w = startWith(QStringList{QStringLiteral("http://a.ru")});
    // A temporary trigger exists only on this connection, the window's own. It makes every DELETE
    // on web abort with this message.
    execute(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE DELETE ON web "
                           "BEGIN SELECT RAISE(ABORT, 'удаление запрещено'); END;"));
    // If a refill ran after the refusal, this site would appear in the list.
    addBehindTheList(QStringLiteral("http://behind.ru"));
    for (const Case &c : cases) {
        messages.shown.clear();
        c.act(w);
        ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u) << c.name;
        EXPECT_TRUE(messages.texts(QStringLiteral("error"))[0].contains(QStringLiteral("удаление запрещено")))
            << c.name;
        // Both sites remain stored, and the list still shows only a.ru, so no refill followed the
        // error.
        EXPECT_EQ(storedUrls().size(), 2) << c.name;
        EXPECT_EQ(listed(w), QStringList{QStringLiteral("http://a.ru")}) << c.name;
    }
}

// ---------------------------------------------------------------- changes during a fill or a run

TEST_F(EditingTest, DeletingOrClearingDuringAFillEndsWithTheListAsStored)
{
    struct Case {
        const char *name;
        bool clear;
    };
    for (const Case &c : {Case{"delete", false}, Case{"clear", true}}) {
        SCOPED_TRACE(c.name);
        QStringList urls;
        // 300 sites, enough that the list fills over several batches.
        for (int i = 0; i < 300; ++i)
            urls << QStringLiteral("http://site%1.ru").arg(i);
        windows.reset();
        QFile::remove(dataFile());
        withDatabase([&](db::Connection &conn) {
            db::Command cmd(conn);
            cmd.setText(QStringLiteral("BEGIN;")); // one transaction: 300 inserts in no time
            cmd.execute();
            for (const QString &u : urls)
                db::addSite(cmd, u);
            cmd.setText(QStringLiteral("COMMIT;"));
            cmd.execute();
            // One history day for site id 1, seven days back. While that site remains, the
            // picker's minimum is today-7.
            db::replaceDayRow(cmd, 1, today.addDays(-7), {"1", "2", "3", "4", "5", "6"});
        });
        TForm1 &w = start();
        // In the middle of the fill, as a handler run from its event processing would
        // (events processed at every site; the list grows a batch at a time).
        int acted = 0;
        PumpAtEverySite everySite;
        QMetaObject::Connection conn =
            QObject::connect(w.ListView1->model(), &QAbstractItemModel::rowsInserted, &w, [&] {
                const int shown = w.ListView1->topLevelItemCount();
                // Acts once, when the list holds between 100 and 299 rows, so the fill is surely
                // still going.
                if (acted == 0 && shown >= 100 && shown < 300) {
                    ++acted;
                    if (c.clear) {
                        w.N4->trigger();
                    } else {
                        select(w, 7);
                        QTest::keyClick(w.ListView1, Qt::Key_Delete);
                    }
                }
            });
        // The fill whose row insertions trigger the handler above.
        w.LoadDB();
        // Disconnected before the checks, so refills started by the checks cannot act again.
        QObject::disconnect(conn);
        ASSERT_EQ(acted, 1);
        EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
        if (c.clear) {
            EXPECT_TRUE(listed(w).isEmpty());
            EXPECT_EQ(w.DateTimePicker1->minimumDate(), today);
        } else {
            // The 8th site, site7, is the one deleted from row 7.
            urls.removeAt(7);
            EXPECT_EQ(listed(w), urls);
            // Site0 with its history survives, so the minimum stays seven days back.
            EXPECT_EQ(w.DateTimePicker1->minimumDate(), today.addDays(-7));
        }
        EXPECT_EQ(listed(w), storedUrls());
    }
}

class EditingDuringRunTest : public EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        answerAllSix(fake);
    }
    TForm1 &startRun(const QStringList &urls)
    {
        TForm1 &w = startWith(urls);
        // The run talks to the fake service rather than real hosts.
        w.setServiceHosts(hostsAt(fake));
        // Replaces real waiting with a counter and a hook, so a test can act between sites without
        // any delay.
        w.setSleeper([this](int) {
            ++sleeps;
            if (onSleep)
                onSleep();
        });
        return w;
    }
    FakeService fake;
    int sleeps = 0;
    std::function<void()> onSleep;
};

TEST_F(EditingDuringRunTest, DeletingAndClearingAreHeldBackDuringARunWhichReachesItsEnd)
{
    const QStringList urls{"http://site1.ru", "http://site2.ru", "http://site3.ru"};
    TForm1 &w = startRun(urls);
    EXPECT_TRUE(w.DelURL->isEnabled());
    EXPECT_TRUE(w.N4->isEnabled());
    struct Attempt {
        const char *name;
        std::function<void()> act;
    };
    const std::vector<Attempt> attempts{
        {"Delete key",
         [&] {
             select(w, 0);
             QTest::keyClick(w.ListView1, Qt::Key_Delete);
         }},
        {"menu item Удалить", [&] { w.DelURL->trigger(); }},
        {"menu item Очистить", [&] { w.N4->trigger(); }},
        {"delete handler", [&] { w.DelURLClick(); }},
        {"clear handler", [&] { w.N4Click(); }},
        {"the menu opened", [&] { Q_EMIT w.PopupMenu1->aboutToShow(); }},
    };
    std::vector<std::string> tried;
    onSleep = [&] {
        // Acts only at the first sleep, when the run is surely under way.
        if (sleeps != 1)
            return;
        EXPECT_FALSE(w.DelURL->isEnabled());
        EXPECT_FALSE(w.N4->isEnabled());
        for (const Attempt &a : attempts) {
            w.StatusPanels[0]->clear();
            a.act();
            tried.push_back(a.name);
            EXPECT_EQ(storedUrls(), urls) << a.name;
            EXPECT_EQ(listed(w), urls) << a.name;
            // The two menu actions are disabled, and triggering a disabled action does nothing, so
            // they leave the status panel empty. Every other route reaches the code that writes
            // kHeldBackDuringRun there.
            if (std::string(a.name) != "menu item Удалить" && std::string(a.name) != "menu item Очистить") {
                EXPECT_EQ(w.StatusPanels[0]->text(), TForm1::kHeldBackDuringRun) << a.name;
            }
        }
    };
    // Starts the run; the click returns once the run has ended.
    w.GetInfo->click();
    EXPECT_EQ(tried.size(), attempts.size());
    EXPECT_TRUE(messages.texts(QStringLiteral("question")).empty()) << "the clearing question was asked";
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgDone}));
    // One row per site: the run went through all three despite the attempts.
    EXPECT_EQ(storedRows().size(), 3u);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(w.itemText(n - 1, 1), expectedFigures(n).at(0)) << n;

    // Available again once the run has ended.
    EXPECT_TRUE(w.DelURL->isEnabled());
    EXPECT_TRUE(w.N4->isEnabled());
    select(w, 0);
    QTest::keyClick(w.ListView1, Qt::Key_Delete);
    EXPECT_EQ(storedUrls(), (QStringList{"http://site2.ru", "http://site3.ru"}));
    EXPECT_EQ(listed(w), storedUrls());
    w.N4->trigger();
    EXPECT_TRUE(storedUrls().isEmpty());
    EXPECT_TRUE(listed(w).isEmpty());
}

TEST_F(EditingDuringRunTest, ARunThatEndsOnAnErrorMakesDeletingAndClearingAvailableAgain)
{
    TForm1 &w = startRun({"http://site1.ru", "http://site2.ru"});
    // The second site leaves the file behind the window's back: its lookup fails.
    onSleep = [&] { execute(QStringLiteral("DELETE FROM web WHERE url='http://site2.ru';")); };
    w.GetInfo->click();
    ASSERT_EQ(messages.texts(QStringLiteral("error")).size(), 1u);
    // The error ends the run rather than leaving it marked as running.
    EXPECT_FALSE(w.collectionRunning());
    EXPECT_TRUE(w.DelURL->isEnabled());
    EXPECT_TRUE(w.N4->isEnabled());
    w.N4->trigger();
    EXPECT_TRUE(storedUrls().isEmpty());
}
