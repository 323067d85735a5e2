// The options of "Дополнительно…" through the real windows: the dialog and its settings,
// asking before a delete, refusing a listed site, https:// addresses, a pause that answers
// and stops, and closing the window during a run. Each is off unless stored on.
#include "AppTestSupport.h"
#include "shell/ExplanationText.h"
#include "app/FirstSteps.h"
#include "FakeServices.h"

#include "base/ExtraOptions.h"
#include "collect/CollectionRun.h"
#include "db/SiteImport.h"
#include "db/SiteStatements.h"
#include "dialogs/ExtraOptionsDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <thread>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// Each key names a check box in the dialog, names its grey note as the key plus "Note", and is
// read back with storedText; the loops below test these eight, once each.
const char *const kSettings[] = {"ConcurrentRequests", "ResponsivePause",  "SkipBlockedServices",
                                 "KeepReadFigures",    "StopOnClose",      "ConfirmDelete",
                                 "RefuseDuplicates",   "AcceptHttps"};

} // namespace

// Each test starts the real main window through startWith. The fake service answers, and every
// pause is recorded instead of waited.
class ExtraOptionsTest : public AppTest {
protected:
    void SetUp() override
    {
        // A test can call answerAllSix again with its own handler, as the asking-at-once test does
        // to slow every answer.
        AppTest::SetUp();
        answerAllSix(fake);
    }

    // Settings go under [Korvalis] and sites into the database before start(), so the window opens
    // on both. An empty options string leaves the settings file untouched.
    TForm1 &startWith(const QStringList &urls, const QString &options = QString())
    {
        if (!options.isEmpty())
            writeSettings(QStringLiteral("[Korvalis]\n") + options + QLatin1Char('\n'));
        // Sites are added in the order given, which is the order storedUrls and listed(w) later
        // report.
        withDatabase([&](db::Connection &c) {
            db::Command cmd(c);
            for (const QString &u : urls)
                db::addSite(cmd, u);
        });
        TForm1 &w = start();
        // The collection asks the fake service. Tests that need every service to fail point it at
        // a refusing port instead.
        w.setServiceHosts(hostsAt(fake));
        // The sleeper never waits. It records each requested pause in milliseconds and runs
        // onSleep inside the pause, which is where tests press Stop or close the window mid-run.
        w.setSleeper([this](int ms) {
            sleeps.push_back(ms);
            if (onSleep)
                onSleep();
        });
        return w;
    }

    // Reads the url of every row of web in id order, which is insertion order. Records are
    // addressed from 1 through setRecNo.
    QStringList storedUrls()
    {
        QStringList urls;
        db::Query q(windows->form1->ADOConnection1);
        q.setSql(QStringLiteral("SELECT url FROM web ORDER BY id;"));
        q.open();
        for (int k = 1; k <= q.recordCount(); ++k) {
            q.setRecNo(k);
            urls << q.field(QStringLiteral("url")).toString();
        }
        return urls;
    }
    // Counts rows of list. The keep-figures test shows that a second run on the same day still
    // leaves one row per site.
    int storedRowCount()
    {
        db::Query q(windows->form1->ADOConnection1);
        q.setSql(QStringLiteral("SELECT COUNT(*) AS n FROM list;"));
        q.open();
        return q.field(QStringLiteral("n")).toInt();
    }

    // Opens "Дополнительно…" through its menu command and runs fn inside it.
    void withOptionsDialog(TForm1 &w, std::function<void(ExtraOptionsDialog &)> fn)
    {
        // The timer can fire only inside an event loop. ran being true right after trigger() shows
        // that the command ran the dialog in its own loop and returned only once the dialog
        // closed.
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            ExtraOptionsDialog *d = w.extraDialog();
            ASSERT_NE(d, nullptr);
            fn(*d);
            // If fn left the dialog open, rejecting it lets trigger() return instead of waiting on
            // the modal loop.
            if (d->isVisible())
                d->reject();
        });
        w.Extra1->trigger();
        ASSERT_TRUE(ran);
        EXPECT_FALSE(w.extraDialog()->isVisible());
    }

    // Opens the add dialog with the tool button, types the text and runs fn inside.
    void withAddDialog(TForm1 &w, const QString &text, std::function<void(TForm2 &)> fn)
    {
        // The same second window is reused on each call. Its field is selected first so the typed
        // text replaces what an earlier call left there.
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            TForm2 &d = *windows->form2;
            d.Edit1->selectAll();
            // The text is typed key by key, so the dialog's checks on each change run and set OK
            // and the reason label.
            QTest::keyClicks(d.Edit1, text);
            fn(d);
            if (d.isVisible())
                d.reject();
        });
        w.ToolButton1->click();
        ASSERT_TRUE(ran);
    }

    // Answers the collection's requests and records them, so a test can check which targets were
    // asked.
    FakeService fake;
    // Each pause the window asked for, in milliseconds, in order. The pause tests read its size to
    // act at the first pause only.
    std::vector<int> sleeps;
    // Runs inside each recorded pause while the run is still going. It stays empty unless a test
    // sets it.
    std::function<void()> onSleep;
};

// ---------------------------------------------------------------- the dialog

TEST_F(ExtraOptionsTest, TheCommandComesLastInTheMenuAndTheDialogShowsEveryOptionOff)
{
    // The menu ends with ShowFailures1, a separator, Extra1, one more action and Sources1, which
    // is why at least five actions are required.
    TForm1 &w = startWith({});
    const QList<QAction *> actions = w.PopupMenu1->actions();
    ASSERT_GE(actions.size(), 5);
    // Followed only by "Источники…", added after it.
    EXPECT_EQ(actions.at(actions.size() - 3), w.Extra1);
    EXPECT_EQ(actions.last(), w.Sources1);
    EXPECT_EQ(w.Extra1->text(), QStringLiteral("Дополнительно…"));
    EXPECT_TRUE(actions.at(actions.size() - 4)->isSeparator());
    EXPECT_EQ(actions.at(actions.size() - 5), w.ShowFailures1);
    // A default ExtraOptions is what the window holds when nothing is stored, with every option
    // off.
    EXPECT_EQ(w.extraOptions(), ExtraOptions());

    withOptionsDialog(w, [&](ExtraOptionsDialog &d) {
        EXPECT_EQ(d.Button1->text(), QStringLiteral("ОК"));
        EXPECT_EQ(d.Button2->text(), QStringLiteral("Отмена"));
        EXPECT_TRUE(d.Button1->isDefault());
        // Each setting must have a check box and a note that are found by name, both with text,
        // and the note must differ in colour from the box's own text.
        for (const char *name : kSettings) {
            QCheckBox *box = d.box(QLatin1String(name));
            ASSERT_NE(box, nullptr) << name;
            EXPECT_FALSE(box->isChecked()) << name;
            EXPECT_FALSE(box->text().isEmpty()) << name;
            auto *note = d.findChild<QLabel *>(QLatin1String(name) + QStringLiteral("Note"));
            ASSERT_NE(note, nullptr) << name;
            EXPECT_FALSE(note->text().isEmpty()) << name;
            // Grey, and readable: measured against the dialog's background.
            const QColor grey = note->palette().color(QPalette::WindowText);
            // The note's text colour is measured against the dialog's window colour, not the
            // box's, because the note sits on the dialog.
            EXPECT_GE(korvalis::contrastRatio(grey, d.palette().color(QPalette::Window)), korvalis::kExplanationContrast)
                << name << " " << grey.name().toStdString();
            EXPECT_NE(grey, box->palette().color(QPalette::WindowText)) << name;
        }
        // The saved image is only for looking at. No expectation reads it.
        expectNothingCut(&d, "options dialog");
        d.grab().save(QStringLiteral("/tmp/korvalis-extra-options.png"));
    });
}

TEST_F(ExtraOptionsTest, OkStoresEveryBoxAndEachWayOfCancellingStoresNothing)
{
    TForm1 &w = startWith({});
    // Each option on its own, through OK: stored as 1, the others as 0, and read back.
    for (const char *name : kSettings) {
        SCOPED_TRACE(name);
        withOptionsDialog(w, [&](ExtraOptionsDialog &d) {
            // Exactly one box is ticked per pass, namely the one whose object name is the current
            // key.
            for (QCheckBox *b : d.boxes)
                b->setChecked(b->objectName() == QLatin1String(name));
            d.Button1->click();
        });
        // OK writes every box, ticked or not: "1" for the one ticked here and "0" for the seven
        // others.
        for (const char *other : kSettings)
            EXPECT_EQ(storedText(QLatin1String(other)), QLatin1String(other == name ? "1" : "0")) << other;
        // Reopening shows the stored state, so the dialog reads the settings back on each opening.
        withOptionsDialog(w, [&](ExtraOptionsDialog &d) {
            for (QCheckBox *b : d.boxes)
                EXPECT_EQ(b->isChecked(), b->objectName() == QLatin1String(name)) << b->objectName().toStdString();
        });
    }

    struct Way {
        const char *name;
        std::function<void(ExtraOptionsDialog &)> close;
    };
    // After the loop above, the last OK stored AcceptHttps alone, the last key. So each way below
    // must leave ConfirmDelete at "0" and AcceptHttps at "1", although every box was ticked before
    // closing.
    const Way ways[] = {
        {"Отмена", [](ExtraOptionsDialog &d) { d.Button2->click(); }},
        {"Esc", [](ExtraOptionsDialog &d) { QTest::keyClick(d.boxes[0], Qt::Key_Escape); }},
        {"Enter on a focused Отмена",
         [](ExtraOptionsDialog &d) {
             // Enter should press the focused Отмена and not the default OK. That needs the dialog
             // active and the button holding focus.
             QApplication::setActiveWindow(&d);
             d.Button2->setFocus();
             QTest::keyClick(d.Button2, Qt::Key_Return);
         }},
        {"close box", [](ExtraOptionsDialog &d) { d.close(); }},
    };
    for (const Way &way : ways) {
        withOptionsDialog(w, [&](ExtraOptionsDialog &d) {
            for (QCheckBox *b : d.boxes)
                b->setChecked(true);
            way.close(d);
            EXPECT_FALSE(d.isVisible()) << way.name;
        });
        EXPECT_EQ(storedText(QStringLiteral("ConfirmDelete")), QStringLiteral("0")) << way.name;
        EXPECT_EQ(storedText(QStringLiteral("AcceptHttps")), QStringLiteral("1")) << way.name;
    }

    // Enter on a check box goes to OK.
    withOptionsDialog(w, [&](ExtraOptionsDialog &d) {
        // Enter on a check box falls through to the dialog's default button, OK. The one box
        // ticked here is therefore stored.
        QApplication::setActiveWindow(&d);
        d.box(QStringLiteral("ConfirmDelete"))->setChecked(true);
        d.boxes[0]->setFocus();
        QTest::keyClick(d.boxes[0], Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(storedText(QStringLiteral("ConfirmDelete")), QStringLiteral("1"));
    // The window takes the new value at once, and OK shows no message.
    EXPECT_TRUE(w.extraOptions().confirmDelete);
    EXPECT_TRUE(messages.shown.empty());
}

// ---------------------------------------------------------------- deleting and adding

TEST_F(ExtraOptionsTest, WithConfirmDeleteNoKeepsTheSiteAndYesDeletesIt)
{
    TForm1 &w = startWith({"http://a.ru", "http://b.ru"}, QStringLiteral("ConfirmDelete=1"));
    w.show();
    // The second site, b.ru, is selected, so the question must name it.
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(1));

    // The question is answered No. Both the view and the database keep the site.
    messages.answerYes = false;
    QTest::keyClick(w.ListView1, Qt::Key_Delete);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].kind, QStringLiteral("question"));
    EXPECT_EQ(messages.shown[0].text, QStringLiteral("Удалить сайт http://b.ru и все его данные?"));
    EXPECT_EQ(listed(w), (QStringList{"http://a.ru", "http://b.ru"}));
    EXPECT_EQ(storedUrls(), (QStringList{"http://a.ru", "http://b.ru"}));

    messages.answerYes = true;
    // The menu action asks the same question as the Delete key. With Yes, the count of two shows
    // that only that second question was added.
    w.DelURL->trigger();
    EXPECT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(listed(w), QStringList{"http://a.ru"});
    EXPECT_EQ(storedUrls(), QStringList{"http://a.ru"});
}

TEST_F(ExtraOptionsTest, WithRefuseDuplicatesASiteListedInAnyLetterCaseIsRefusedByName)
{
    // The stored spelling is Site1. Both the lower-case and the upper-case attempts are refused,
    // so the comparison ignores letter case.
    TForm1 &w = startWith({"http://Site1.ru"}, QStringLiteral("RefuseDuplicates=1"));
    for (const QString &text : {QStringLiteral("http://site1.ru"), QStringLiteral("http://SITE1.RU")}) {
        withAddDialog(w, text, [&](TForm2 &d) {
            // OK greyed, and why under the field.
            EXPECT_FALSE(d.Button1->isEnabled());
            EXPECT_TRUE(d.ReasonLabel->isVisible());
            EXPECT_EQ(d.ReasonLabel->text(), QStringLiteral("Сайт уже в списке"));
            // Return in the field would normally reach OK, but nothing happens while OK is greyed.
            QTest::keyClick(d.Edit1, Qt::Key_Return);
            EXPECT_TRUE(d.isVisible()); // Enter does nothing while OK is greyed
        });
        EXPECT_EQ(storedUrls(), QStringList{"http://Site1.ru"});
    }
    // Listed meanwhile (korvalis-cli add) after OK was enabled: OK names it, the dialog stays.
    messages.shown.clear();
    // The check made while typing ran before site3 existed. Only the check made when OK is pressed
    // can find it, and its message names the stored spelling, not the typed one.
    withAddDialog(w, QStringLiteral("http://site3.ru"), [&](TForm2 &d) {
        ASSERT_TRUE(d.Button1->isEnabled());
        EXPECT_EQ(d.ReasonLabel->text(), QString());
        db::addSite(w.ADOCommand1, QStringLiteral("http://SITE3.ru"));
        d.Button1->click();
        EXPECT_TRUE(d.isVisible()); // stays open with the text
        EXPECT_EQ(d.Edit1->text(), QStringLiteral("http://site3.ru"));
    });
    EXPECT_EQ(messages.texts(QStringLiteral("information")),
              (std::vector<QString>{QStringLiteral("Сайт http://SITE3.ru уже есть в списке")}));
    EXPECT_EQ(storedUrls(), (QStringList{"http://Site1.ru", "http://SITE3.ru"}));
    // Removing SITE3 leaves only Site1, so the next add is checked in a plain list.
    db::deleteSitesByUrl(w.ADOCommand1, QStringLiteral("http://SITE3.ru"));
    // Another site is added as ever.
    withAddDialog(w, QStringLiteral("http://site2.ru"), [](TForm2 &d) { d.Button1->click(); });
    EXPECT_EQ(storedUrls(), (QStringList{"http://Site1.ru", "http://site2.ru"}));
    EXPECT_EQ(listed(w), (QStringList{"http://Site1.ru", "http://site2.ru"}));
}

// ---------------------------------------------------------------- https:// addresses

TEST_F(ExtraOptionsTest, HttpsAddressesAreAcceptedOnlyWithTheOption)
{
    struct Case {
        const char *text;
        bool off, on;
    };
    const Case cases[] = {
        {"https://site.ru", false, true},
        {"https://a.ru", false, true},   // 12 characters
        {"https://a.r", false, false},   // 11
        {"HTTPS://site.ru", false, false}, // letter case matters as for http://
        {"http://site.ru", true, true},
    };
    for (const Case &c : cases) {
        // The check and the import's line judgement agree in every case. judgeLine refuses by
        // returning an empty url.
        EXPECT_EQ(db::siteUrlAcceptable(QLatin1String(c.text)), c.off) << c.text;
        EXPECT_EQ(db::siteUrlAcceptable(QLatin1String(c.text), true), c.on) << c.text;
        EXPECT_EQ(db::judgeLine(QLatin1String(c.text)).url.isEmpty(), !c.off) << c.text;
        EXPECT_EQ(db::judgeLine(QLatin1String(c.text), true).url.isEmpty(), !c.on) << c.text;
    }
    // The length limit of the import stays.
    const QString longest = QStringLiteral("https://") + QString(247, QLatin1Char('a'));
    EXPECT_EQ(db::judgeLine(longest, true).url, longest);
    EXPECT_TRUE(db::judgeLine(longest + QLatin1Char('a'), true).url.isEmpty());

    TForm1 &w = startWith({});
    withAddDialog(w, QStringLiteral("https://site7.ru"), [](TForm2 &d) {
        EXPECT_FALSE(d.Button1->isEnabled());
        EXPECT_EQ(d.Label1->text(), QStringLiteral("Введите URL сайта (ввод http:// обязателен):"));
        EXPECT_EQ(d.ReasonLabel->text(), QStringLiteral("В адресе нет «http://»"));
    });
    // The dialog was rejected, so nothing reached the database.
    EXPECT_TRUE(storedUrls().isEmpty());
}

// Under the field, why OK is greyed; the label names https:// where it is taken too, and the
// dialog grows to the longer label.
TEST_F(ExtraOptionsTest, TheAddDialogSaysWhyOkIsGreyed)
{
    struct Case {
        const char *text;
        const char *off; // the reason without AcceptHttps; empty: OK enabled
        const char *on;  // with it
    };
    const Case cases[] = {
        {"", "Адрес короче 12 символов", "Адрес короче 12 символов"},
        {"http://a.ru", "Адрес короче 12 символов", "Адрес короче 12 символов"},
        {"site-seven.ru", "В адресе нет «http://»", "В адресе нет «http://» или «https://»"},
        {"https://site7.ru", "В адресе нет «http://»", ""},
        {"HTTP://SITE7.RU", "В адресе нет «http://»", "В адресе нет «http://» или «https://»"},
        {"http://site7.ru", "", ""},
    };
    // The window starts once, and the settings are rewritten between passes. The label and reason
    // still follow each pass, so AcceptHttps is taken from the stored settings after start.
    TForm1 &w = startWith({});
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "AcceptHttps" : "without AcceptHttps");
        writeSettings(https ? QStringLiteral("[Korvalis]\nAcceptHttps=1\n") : QStringLiteral("[Korvalis]\n"));
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text);
            withAddDialog(w, QString::fromUtf8(c.text), [&](TForm2 &d) {
                const QString reason = QString::fromUtf8(https ? c.on : c.off);
                EXPECT_EQ(d.ReasonLabel->text(), reason);
                EXPECT_EQ(d.Button1->isEnabled(), reason.isEmpty());
                EXPECT_EQ(d.Label1->text(), https ? QStringLiteral("Введите URL сайта (ввод http:// или https:// обязателен):")
                                                  : QStringLiteral("Введите URL сайта (ввод http:// обязателен):"));
                expectNothingCut(&d, "add dialog");
                // The reason label lies between the bottom of the field and the top of OK, so it
                // covers neither.
                EXPECT_GE(d.ReasonLabel->y(), d.Edit1->geometry().bottom());
                EXPECT_LE(d.ReasonLabel->geometry().bottom(), d.Button1->y());
                if (https && QByteArrayView(c.text) == "https://site7.ru")
                    d.grab().save(QStringLiteral("/tmp/korvalis-add-https.png"));
            });
        }
    }
}

TEST_F(ExtraOptionsTest, AnHttpsSiteIsAddedCollectedByItsHostAndOpenedAsItIs)
{
    // The address is kept exactly as typed, trailing slash included.
    TForm1 &w = startWith({}, QStringLiteral("AcceptHttps=1"));
    withAddDialog(w, QStringLiteral("https://site7.ru/"), [](TForm2 &d) {
        ASSERT_TRUE(d.Button1->isEnabled());
        d.Button1->click();
    });
    ASSERT_EQ(listed(w), QStringList{"https://site7.ru/"});

    // The fake was asked for the bare host. The scheme and the trailing slash are left out of the
    // request, while the list keeps the full address.
    w.GetInfoClick();
    // Column k+1 of the list shows figure k, so column 5 holds the fifth figure.
    EXPECT_EQ(w.itemText(0, 5), expectedFigures(7).at(4));
    bool askedByHost = false;
    for (const FakeRequest &r : fake.requests())
        askedByHost = askedByHost || r.target == "/siteinfo/site7.ru";
    EXPECT_TRUE(askedByHost);
    EXPECT_EQ(storedRowCount(), 1);

    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(0));
    w.N1->trigger();
    EXPECT_EQ(opener.handedOver, std::vector<QString>{QStringLiteral("https://site7.ru/")});
}

// ---------------------------------------------------------------- asking at once, keeping

TEST_F(ExtraOptionsTest, AskingAtOnceFillsTheItemsAndRowsAsOneByOneDoes)
{
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru"}, QStringLiteral("ConcurrentRequests=1"));
    // Each answer takes a while; meanwhile events go on, and the step panel names the
    // requests still waiting.
    answerAllSix(fake, [](const FakeRequest &) { std::this_thread::sleep_for(std::chrono::milliseconds(80)); });
    QString stepsSeen;
    // This fires at 30 ms, inside the 80 ms answers. Its running at all shows that events are
    // processed while the requests are out.
    QTimer::singleShot(30, &w, [&] { stepsSeen = w.StatusPanels[1]->text(); });
    w.GetInfoClick();
    EXPECT_TRUE(stepsSeen.startsWith(QStringLiteral("определяем ТИЦ, "))) << stepsSeen.toStdString();
    // Site n is row n-1, and its figure k is in column k+1. These are the same values a one-by-one
    // run fills in.
    for (int n = 1; n <= 2; ++n)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(w.itemText(n - 1, k + 1), expectedFigures(n).at(k)) << n << " " << k;
    EXPECT_EQ(storedRowCount(), 2);
    // 2 sites times 6 services gives 12. Asking at once sends no extra or repeated requests.
    EXPECT_EQ(fake.requests().size(), 12u);
    EXPECT_EQ(w.StatusPanels[1]->text(), QString());
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgDone}));
}

TEST_F(ExtraOptionsTest, ASecondRunOfTheDayWithEveryServiceDownKeepsTheFirstRunsFiguresOnlyWithTheOption)
{
    // Each pass needs a fresh window and database. The end of the loop drops the window and
    // removes the data file with its two companion files.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "replaced");
        TForm1 &w = startWith({"http://site3.ru"}, keep ? QStringLiteral("KeepReadFigures=1") : QString());
        w.GetInfoClick();
        ASSERT_EQ(w.itemText(0, 1), expectedFigures(3).at(0));

        // Every one of the six hosts refuses the connection, so the second run reads nothing.
        const RefusingPort dead;
        const QString h = QString::fromStdString(dead.host());
        w.setServiceHosts(collect::ServiceHosts{h, h, h, h, h, h});
        w.GetInfoClick();
        // Without the option, the failed run's values replace the first run's figures. With it,
        // the first run's figures stay.
        const QStringList expected = keep ? expectedFigures(3) : QStringList{"0", "0", "", "", "?", "?"};
        db::Query q(w.ADOConnection1);
        // Site id 1 is the only site. value_or turns a missing row into an empty list that fails
        // the comparison.
        EXPECT_EQ(db::figuresFor(q, 1, Clock::today()).value_or(QStringList()), expected);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(w.itemText(0, k + 1), expected.at(k)) << k;
        EXPECT_EQ(storedRowCount(), 1);
        windows.reset();
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(dataFile() + QLatin1String(suffix));
    }
}

// A run in which not one of the six was read suggests "Источники…" once in the session, and
// never again once "Больше не показывать" is ticked; a run that read anything says nothing.
TEST_F(ExtraOptionsTest, ARunReadingNoneOfTheSixSuggestsTheSourcesUntilToldNotTo)
{
    TForm1 &w = startWith({"http://site3.ru"});
    // Events are processed before counting, so a suggestion queued by the run is counted too.
    auto suggestions = [&] {
        QCoreApplication::processEvents();
        return messages.texts(QStringLiteral("suggestion")).size();
    };
    w.GetInfoClick();
    EXPECT_EQ(suggestions(), 0u) << "the six answered";

    const RefusingPort dead;
    const QString h = QString::fromStdString(dead.host());
    w.setServiceHosts(collect::ServiceHosts{h, h, h, h, h, h});
    w.GetInfoClick();
    EXPECT_EQ(suggestions(), 1u);
    EXPECT_EQ(messages.texts(QStringLiteral("suggestion")).front(), kSourcesSuggestion);
    w.GetInfoClick();
    EXPECT_EQ(suggestions(), 1u) << "once in a session";

    // Next start: again, until "Больше не показывать" is ticked.
    windows.reset();
    // The database is kept between windows. site3 is still listed, so the next run has something
    // to fail on.
    TForm1 &again = startWith({});
    again.setServiceHosts(collect::ServiceHosts{h, h, h, h, h, h});
    messages.shown.clear();
    // The suggestion box is answered with "Больше не показывать" ticked, which is stored as
    // SourcesSuggestionOff=1.
    messages.notAgain = true;
    again.GetInfoClick();
    EXPECT_EQ(suggestions(), 1u);
    EXPECT_EQ(storedText(QStringLiteral("SourcesSuggestionOff")), QStringLiteral("1"));
    windows.reset();
    TForm1 &third = startWith({});
    third.setServiceHosts(collect::ServiceHosts{h, h, h, h, h, h});
    messages.shown.clear();
    third.GetInfoClick();
    EXPECT_EQ(suggestions(), 0u) << "not again";
}

// ---------------------------------------------------------------- the pause and closing

TEST_F(ExtraOptionsTest, AResponsivePauseProcessesEventsAndAStopInItEndsTheRunBeforeTheNextSite)
{
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru", "http://site3.ru"},
                          QStringLiteral("ResponsivePause=1"));
    bool posted = false;
    bool seenInPause = false;
    // Only the first pause posts the timer. The click it makes during a run is a stop, not a new
    // run.
    onSleep = [&] {
        if (!posted) {
            posted = true;
            // An event posted during the pause is processed within it; the press too.
            QTimer::singleShot(0, &w, [&] {
                seenInPause = true;
                w.GetInfo->click();
            });
        }
    };
    w.GetInfoClick();
    EXPECT_TRUE(seenInPause);
    // Only site1 was stored. The stop came in the pause after it, so site2 was never asked and its
    // row stays empty.
    EXPECT_EQ(storedRowCount(), 1);
    EXPECT_EQ(w.itemText(1, 1), QString());
    EXPECT_EQ(w.StatusPanels[0]->text(), collect::kStatusStopped);
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgStopped}));
    EXPECT_TRUE(w.GetInfo->isEnabled());
    // The pause went in short steps, and was cut short.
    ASSERT_FALSE(sleeps.empty());
    // With the option, the pause is cut into steps of at most 20 ms, and events run between the
    // steps.
    for (int ms : sleeps)
        EXPECT_LE(ms, 20);
}

TEST_F(ExtraOptionsTest, WithoutTheOptionThePauseBlocksAndAStopIsSeenAfterTheNextSite)
{
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru", "http://site3.ru"});
    // The click comes inside the first pause. Without the option, the one 1000 ms pause finishes
    // before the stop is looked at, so two sites are stored.
    onSleep = [&] {
        if (sleeps.size() == 1)
            w.GetInfo->click();
    };
    w.GetInfoClick();
    EXPECT_EQ(sleeps.front(), 1000);
    EXPECT_EQ(storedRowCount(), 2);
}

TEST_F(ExtraOptionsTest, ClosingTheWindowDuringARunStopsItAfterTheSiteAndEndsWithoutAMessage)
{
    // The window is closed inside the first pause. The run ends after the site in progress,
    // without the usual finishing message.
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru", "http://site3.ru"}, QStringLiteral("StopOnClose=1"));
    w.show();
    onSleep = [&] {
        if (sleeps.size() == 1)
            w.close();
    };
    w.GetInfoClick();
    EXPECT_EQ(storedRowCount(), 2); // the site in progress when the close came, then none
    EXPECT_TRUE(messages.shown.empty());
    // The close takes effect only after the run returns. Waiting lets the event loop hide the
    // window.
    QTest::qWait(50);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(ExtraOptionsTest, WithoutStopOnCloseClosingWaitsForTheRunsEnd)
{
    // Without StopOnClose, all three sites are collected and Done is reported. Only then does the
    // window close.
    TForm1 &w = startWith({"http://site1.ru", "http://site2.ru", "http://site3.ru"});
    w.show();
    onSleep = [&] {
        if (sleeps.size() == 1)
            w.close();
    };
    w.GetInfoClick();
    EXPECT_EQ(storedRowCount(), 3);
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgDone}));
    QTest::qWait(50);
    EXPECT_FALSE(w.isVisible());
}
