// "Источники…" through the real windows: the dialog's rows, the keys going to the keyring
// and never to the settings file, the ways of cancelling, and the main list's columns after
// the six with the stored figures of the day shown. With no source on the list stays as
// designed.
#include "AppTestSupport.h"
#include "FakeServices.h"

#include "app/ChangeMarks.h"
#include "app/ChangeView.h"
#include "collect/CollectionRun.h"
#include "collect/sources/SourceFetch.h"
#include "collect/sources/SourceKeys.h"
#include "collect/sources/SourceSettings.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"
#include "dialogs/SourcesDialog.h"
#include "history/HistoryLine.h"
#include "history/HistoryWindow.h"
#include "tests/support/FakeKeyring.h"
#include "tests/support/ZipArchive.h"
#include "app/SiteItem.h"

#include <QCheckBox>
#include <QClipboard>
#include <QTableView>
#include <QDir>
#include <QFileInfo>
#include <QDateEdit>
#include <QHeaderView>
#include <QScreen>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QValueAxis>

#include <atomic>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// Reads the header text of every column the main list has now, in order, so a test can compare the
// whole set of captions (the fixed ones plus any optional ones) in one equality.
QStringList headerCaptions(const TForm1 &w)
{
    QStringList captions;
    for (int c = 0; c < w.ListView1->columnCount(); ++c)
        captions << w.ListView1->headerItem()->text(c);
    return captions;
}

// The captions with no optional source on: the address column at index 0 and then the six fixed
// figures, seven columns in all, which is why loops here run c < 7 and optional columns start at
// index 7.
const QStringList kSix{QStringLiteral(" URL, адрес web сайта"), QStringLiteral("тИЦ"), QStringLiteral("PR"),
                       QStringLiteral("YA страницы"), QStringLiteral("G страницы"), QStringLiteral("Alexa"),
                       QStringLiteral("XT траст")};

} // namespace

// Fixture over AppTest that gives the main window a FakeKeyring and adds helpers to open the
// sources dialog and to read back what the settings file holds.
class SourcesWindowTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Unset before each test so its value outside the test cannot reach the window under test;
        // key reads are expected to go through the keyring the fixture installs.
        qunsetenv("CREDENTIALS_DIRECTORY");
    }

    // The window takes ownership of the keyring through the unique_ptr, and the fixture keeps only
    // a raw pointer to inspect its keys and write count; that pointer is valid while this window
    // lives and is null until this runs.
    TForm1 &startWithKeyring()
    {
        TForm1 &w = start();
        auto owned = std::make_unique<FakeKeyring>();
        keyring = owned.get();
        w.setKeyring(std::move(owned));
        return w;
    }

    // Opens "Источники…" through its menu command and runs fn inside it.
    void withSourcesDialog(TForm1 &w, std::function<void(SourcesDialog &)> fn)
    {
        // Set inside the queued body; without it a dialog that never opened would pass silently,
        // since fn would never run and no expectation inside it would fail.
        bool ran = false;
        // A zero-delay single shot runs once events are processed, which happens inside the
        // dialog's own loop started by the trigger below, so fn sees the dialog open; if fn leaves
        // it open, reject closes it so the trigger can return.
        QTimer::singleShot(0, [&] {
            ran = true;
            SourcesDialog *d = w.sourcesDialog();
            ASSERT_NE(d, nullptr);
            fn(*d);
            if (d->isVisible())
                d->reject();
        });
        // The check of ran right after relies on the trigger returning only once the dialog has
        // closed, that is, after the queued body has run.
        w.Sources1->trigger();
        ASSERT_TRUE(ran);
        EXPECT_FALSE(w.sourcesDialog()->isVisible());
    }

    // Returns the raw settings file, or an empty array when it cannot be opened, so tests can
    // search it for a secret or compare it byte for byte before and after a dialog.
    QByteArray settingsBytes() const
    {
        QFile f(settingsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Reads one value under the Sources group in INI form: a key "tranco/enabled" reads
    // "Sources/tranco/enabled"; a missing key gives an empty string, which tests use to mean
    // nothing was stored.
    QString storedSource(const QString &key) const
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        return s.value(QStringLiteral("Sources/") + key).toString();
    }

    // Owned by the window; set by startWithKeyring and used only while that window lives.
    FakeKeyring *keyring = nullptr;
};

// Checks where the command sits in the popup menu and which widgets each source's row has, with
// one key already stored.
TEST_F(SourcesWindowTest, TheCommandComesLastAndTheDialogHasARowPerSource)
{
    TForm1 &w = startWithKeyring();
    const QList<QAction *> actions = w.PopupMenu1->actions();
    // After the commands before it; the later ones follow it.
    const qsizetype at = actions.indexOf(w.Sources1);
    // At least 2 so that both at - 1 (the separator) and at - 2 (Extra1) are valid indices.
    ASSERT_GE(at, 2);
    EXPECT_EQ(w.Sources1->text(), QStringLiteral("Источники…"));
    EXPECT_TRUE(actions.at(at - 1)->isSeparator());
    EXPECT_EQ(actions.at(at - 2), w.Extra1);

    // A key stored before the dialog opens lets the test see the dialog report that a key exists
    // without showing the key itself.
    keyring->keys.insert(QStringLiteral("webmaster"), QStringLiteral("stored-token-777"));
    withSourcesDialog(w, [&](SourcesDialog &d) {
        EXPECT_TRUE(d.Button1->isDefault());
        // Expected shape of a row: whether it has a key field (always paired with a link), a list
        // label and a folder field.
        struct Row {
            const char *name;
            bool key, list, folder;
        };
        // Both list sources have a list label and no key; openpagerank and webmaster have a key
        // only; searchapi has a key and a folder.
        for (const Row &r : {Row{"tranco", false, true, false}, Row{"majestic", false, true, false},
                             Row{"openpagerank", true, false, false}, Row{"webmaster", true, false, false},
                             Row{"searchapi", true, false, true}}) {
            SCOPED_TRACE(r.name);
            const SourcesDialog::Row &row = d.row(QLatin1String(r.name));
            ASSERT_NE(row.enabled, nullptr);
            // The box can also be found by the object name "<name>Enabled", so the same widget is
            // reachable both through row() and by name.
            EXPECT_EQ(row.enabled, d.findChild<QCheckBox *>(QLatin1String(r.name) + QStringLiteral("Enabled")));
            EXPECT_FALSE(row.enabled->isChecked());
            ASSERT_NE(row.gives, nullptr);
            EXPECT_FALSE(row.gives->text().isEmpty());
            EXPECT_EQ(row.key != nullptr, r.key);
            EXPECT_EQ(row.link != nullptr, r.key);
            EXPECT_EQ(row.list != nullptr, r.list);
            EXPECT_EQ(row.folder != nullptr, r.folder);
            if (row.key) {
                // Password echo keeps a typed key hidden on screen; the field also starts empty
                // even when a key is stored.
                EXPECT_EQ(row.key->echoMode(), QLineEdit::Password);
                EXPECT_TRUE(row.key->text().isEmpty());
                EXPECT_TRUE(row.link->text().contains(QStringLiteral("https://")));
            }
            if (row.list) {
                EXPECT_EQ(row.list->text(), QStringLiteral("Список: списка ещё нет"));
            }
        }
        // Whether a key is stored, never the key.
        EXPECT_EQ(d.row(QStringLiteral("webmaster")).keyState->text(), QStringLiteral("ключ в связке ключей"));
        EXPECT_EQ(d.row(QStringLiteral("openpagerank")).keyState->text(), QStringLiteral("ключа нет"));
        EXPECT_TRUE(d.row(QStringLiteral("webmaster")).key->text().isEmpty());
        // Scans every label in the dialog so the stored key cannot leak through any caption, not
        // just the keyState label.
        for (const QLabel *label : d.findChildren<QLabel *>())
            EXPECT_FALSE(label->text().contains(QStringLiteral("stored-token-777")));
        expectNothingCut(&d, "sources dialog");
        // Writes an image of the dialog to a file; nothing in the test reads it back.
        d.grab().save(QStringLiteral("/tmp/korvalis-sources.png"));
    });
    // Only reject closed this dialog, so the keyring must never have been written.
    EXPECT_EQ(keyring->writes, 0);
}

TEST_F(SourcesWindowTest, NothingOnKeepsTheListAsDesignedEvenAfterOk)
{
    TForm1 &w = startWithKeyring();
    // A fixed size and an explicit FormResize lay the columns out before their widths are
    // recorded, so the later comparison is against a settled layout.
    w.resize(900, 500);
    w.FormResize();
    const int siteColumn = w.ListView1->columnWidth(0);
    std::vector<int> widths;
    for (int c = 0; c < 7; ++c)
        widths.push_back(w.ListView1->columnWidth(c));
    EXPECT_EQ(headerCaptions(w), kSix);

    // OK pressed with nothing changed must leave captions, all seven widths and the settings file
    // as they were.
    withSourcesDialog(w, [&](SourcesDialog &d) { d.Button1->click(); });
    EXPECT_EQ(headerCaptions(w), kSix);
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(w.ListView1->columnWidth(c), widths[size_t(c)]) << c;
    EXPECT_EQ(w.ListView1->columnWidth(0), siteColumn);
    // The file must not contain the text "Sources" at all, not merely lack an enabled flag.
    EXPECT_FALSE(settingsBytes().contains("Sources")) << "OK without a change writes no source setting";
}

TEST_F(SourcesWindowTest, TurningSourcesOnAddsTheirColumnsAfterTheSixAndOffTakesThemAway)
{
    // Sources ticked in the dialog and the captions they add after the six; majestic adds two
    // columns and the list order follows the table, not the ticking.
    struct Case {
        QStringList names;
        QStringList captions;
    };
    const Case cases[] = {
        {{"tranco"}, {"Tranco"}},
        {{"majestic"}, {"Majestic", "Majestic подсети"}},
        // In the table's order, whatever order they were ticked in.
        {{"searchapi", "tranco", "webmaster"}, {"Tranco", "ИКС", "Вебмастер страниц", "Я.страниц API"}},
        {{"tranco", "majestic", "openpagerank", "webmaster", "searchapi"},
         {"Tranco", "Majestic", "Majestic подсети", "OPR", "ИКС", "Вебмастер страниц", "Я.страниц API"}},
    };
    TForm1 &w = startWithKeyring();
    // A wide window, laid out before measuring, gives the site column the width the optional
    // columns are taken from.
    w.resize(1400, 500);
    w.FormResize();
    const int siteColumn = w.ListView1->columnWidth(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.join(QLatin1Char(',')).toStdString());
        withSourcesDialog(w, [&](SourcesDialog &d) {
            for (const QString &name : c.names)
                QTest::mouseClick(d.row(name).enabled, Qt::LeftButton, {}, QPoint(5, 5));
            d.Button1->click();
        });
        EXPECT_EQ(headerCaptions(w), kSix + c.captions);
        int optional = 0;
        for (int k = 0; k < c.captions.size(); ++k) {
            // Each optional column is at least as wide as its header's size hint, so its caption
            // is not cut.
            EXPECT_GE(w.ListView1->columnWidth(7 + k), w.ListView1->header()->sectionSizeHint(7 + k));
            optional += w.ListView1->columnWidth(7 + k);
        }
        // The site column gives up what the new columns take.
        EXPECT_EQ(w.ListView1->columnWidth(0), siteColumn - optional);
        // Each ticked source is stored as "true" under Sources/<name>/enabled.
        for (const QString &name : c.names)
            EXPECT_EQ(storedSource(name + QStringLiteral("/enabled")), QStringLiteral("true")) << name.toStdString();

        // A second dialog shows the boxes still ticked; unticking them and pressing OK must remove
        // the columns and give the site column its width back.
        withSourcesDialog(w, [&](SourcesDialog &d) {
            for (const QString &name : c.names) {
                EXPECT_TRUE(d.row(name).enabled->isChecked());
                d.row(name).enabled->setChecked(false);
            }
            d.Button1->click();
        });
        EXPECT_EQ(headerCaptions(w), kSix);
        EXPECT_EQ(w.ListView1->columnWidth(0), siteColumn);
    }
    // No case typed a key, so no pass over the cases may write the keyring.
    EXPECT_EQ(keyring->writes, 0);
}

TEST_F(SourcesWindowTest, OkWithAKeyWritesTheKeyringAndNeverTheSettingsFile)
{
    const QString secret = QStringLiteral("opr-secret-4f9a21");
    TForm1 &w = startWithKeyring();
    withSourcesDialog(w, [&](SourcesDialog &d) {
        d.row(QStringLiteral("openpagerank")).enabled->setChecked(true);
        // The folder is typed with spaces on both ends; the stored value is expected without them.
        d.row(QStringLiteral("searchapi")).folder->setText(QStringLiteral(" b1gfolder "));
        QLineEdit *key = d.row(QStringLiteral("openpagerank")).key;
        key->setFocus();
        // Two trailing spaces after the secret; the keyring is expected to hold the secret without
        // them.
        QTest::keyClicks(key, secret + QStringLiteral("  "));
        // Enter in the field presses OK.
        QTest::keyClick(key, Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
    });
    // The keyring must hold exactly this one entry, under the source's name.
    EXPECT_EQ(keyring->keys, (QMap<QString, QString>{{QStringLiteral("openpagerank"), secret}}));
    EXPECT_EQ(storedSource(QStringLiteral("openpagerank/enabled")), QStringLiteral("true"));
    EXPECT_EQ(storedSource(QStringLiteral("searchapi/folder")), QStringLiteral("b1gfolder"));
    // The file is not empty, so the check that it lacks the secret below tests real content.
    EXPECT_FALSE(settingsBytes().isEmpty());
    EXPECT_FALSE(settingsBytes().contains(secret.toUtf8()));
    EXPECT_EQ(headerCaptions(w), kSix + QStringList{QStringLiteral("OPR")});

    // Opened again: the key stored, the field empty; OK with it empty keeps the key.
    withSourcesDialog(w, [&](SourcesDialog &d) {
        EXPECT_TRUE(d.row(QStringLiteral("openpagerank")).key->text().isEmpty());
        EXPECT_EQ(d.row(QStringLiteral("openpagerank")).keyState->text(), QStringLiteral("ключ в связке ключей"));
        EXPECT_EQ(d.row(QStringLiteral("searchapi")).folder->text(), QStringLiteral("b1gfolder"));
        d.Button1->click();
    });
    // Still one write: OK with an empty key field keeps the stored key and does not write it
    // again.
    EXPECT_EQ(keyring->writes, 1);
    EXPECT_EQ(keyring->keys.value(QStringLiteral("openpagerank")), secret);
}

TEST_F(SourcesWindowTest, EachWayOfCancellingChangesNothing)
{
    TForm1 &w = startWithKeyring();
    // Tranco is on before any dialog opens; after LoadDB its column is shown, as the assertion
    // confirms, so each cancel must keep it.
    writeSettings(QStringLiteral("[Sources]\ntranco\\enabled=true\n"));
    w.LoadDB();
    ASSERT_EQ(headerCaptions(w), kSix + QStringList{QStringLiteral("Tranco")});
    // Snapshot of the file bytes, compared after every way of cancelling.
    const QByteArray before = settingsBytes();
    using Cancel = std::function<void(SourcesDialog &)>;
    // Four ways to close without applying; each runs on a dialog with the same pending edits:
    // tranco off, majestic on, a folder and a typed key.
    const std::pair<const char *, Cancel> ways[] = {
        {"Esc in the key field", [](SourcesDialog &d) { QTest::keyClick(d.row(QStringLiteral("webmaster")).key, Qt::Key_Escape); }},
        {"Esc on a box", [](SourcesDialog &d) { QTest::keyClick(d.row(QStringLiteral("tranco")).enabled, Qt::Key_Escape); }},
        {"the cancel button", [](SourcesDialog &d) { d.Button2->click(); }},
        {"Enter on the focused cancel button", [](SourcesDialog &d) {
             d.Button2->setFocus();
             QTest::keyClick(d.Button2, Qt::Key_Return);
         }},
    };
    for (const auto &[what, cancel] : ways) {
        SCOPED_TRACE(what);
        // The init-capture copies cancel, since a structured binding cannot be captured by name
        // before C++20.
        withSourcesDialog(w, [&, cancel = cancel](SourcesDialog &d) {
            d.row(QStringLiteral("tranco")).enabled->setChecked(false);
            d.row(QStringLiteral("majestic")).enabled->setChecked(true);
            d.row(QStringLiteral("searchapi")).folder->setText(QStringLiteral("folder-x"));
            QTest::keyClicks(d.row(QStringLiteral("webmaster")).key, QStringLiteral("token-not-kept"));
            cancel(d);
            EXPECT_FALSE(d.isVisible());
        });
        EXPECT_EQ(keyring->writes, 0);
        // The settings file must be byte-for-byte what it was, so cancelling writes nothing at
        // all.
        EXPECT_EQ(settingsBytes(), before);
        EXPECT_EQ(headerCaptions(w), kSix + QStringList{QStringLiteral("Tranco")});
        // Opened again, it shows what is stored, not what was cancelled.
        withSourcesDialog(w, [&](SourcesDialog &d) {
            EXPECT_TRUE(d.row(QStringLiteral("tranco")).enabled->isChecked());
            EXPECT_FALSE(d.row(QStringLiteral("majestic")).enabled->isChecked());
            EXPECT_TRUE(d.row(QStringLiteral("searchapi")).folder->text().isEmpty());
            EXPECT_TRUE(d.row(QStringLiteral("webmaster")).key->text().isEmpty());
        });
    }
}

TEST_F(SourcesWindowTest, AKeyTheKeyringRefusesKeepsTheDialogOpenAndIsNeverShown)
{
    const QString secret = QStringLiteral("token-refused-9931");
    TForm1 &w = startWithKeyring();
    // refuse makes the FakeKeyring reject the write; the attempt still counts, hence writes == 1
    // below.
    keyring->refuse = true;
    withSourcesDialog(w, [&](SourcesDialog &d) {
        d.row(QStringLiteral("webmaster")).enabled->setChecked(true);
        QTest::keyClicks(d.row(QStringLiteral("webmaster")).key, secret);
        d.Button1->click();
        // A refused key keeps the dialog open; withSourcesDialog then rejects it, which must not
        // store anything either.
        EXPECT_TRUE(d.isVisible()) << "the user may try again or cancel";
    });
    EXPECT_EQ(keyring->writes, 1);
    // Exactly one error message, naming a locked keyring and never quoting the secret.
    const auto errors = messages.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("связка ключей заперта"))) << errors[0].toStdString();
    EXPECT_FALSE(errors[0].contains(secret));
    // With the key refused, OK stores neither the enabled flag nor adds the column.
    EXPECT_TRUE(storedSource(QStringLiteral("webmaster/enabled")).isEmpty()) << "nothing stored after a refused key";
    EXPECT_EQ(headerCaptions(w), kSix);
}

// ---------------------------------------------------------------- the figures of the day

class SourceFiguresTest : public SourcesWindowTest {
protected:
    // a.ru with optional figures today and four days back; b.ru without any.
    TForm1 &startWithFigures(const QString &settings)
    {
        // Writes the data file before the window starts, so its first fill reads these rows: a.ru
        // on day -4 and today, b.ru today only.
        withDatabase([this](db::Connection &c) {
            db::Command cmd(c);
            const qint64 a = db::addSite(cmd, QStringLiteral("http://a.ru"));
            const qint64 b = db::addSite(cmd, QStringLiteral("http://b.ru"));
            db::OptionalDay before;
            // Each figure is {text, code, detail}: a read figure has text only, a failure has no
            // text and a code such as "notlisted".
            before.insert(QStringLiteral("tranco"), {QStringLiteral("150"), {}, {}});
            before.insert(QStringLiteral("majestic"), {QStringLiteral("900"), {}, {}});
            before.insert(QStringLiteral("majestic_subnets"), {QStringLiteral("40"), {}, {}});
            before.insert(QStringLiteral("opr"), {QStringLiteral("4.5"), {}, {}});
            // The six fixed figures of both a.ru days are all "1", so no change mark arises among
            // them.
            db::replaceDayRow(cmd, a, today.addDays(-4), {"1", "1", "1", "1", "1", "1"}, db::DayFailures{}, before);
            db::OptionalDay now;
            now.insert(QStringLiteral("tranco"), {QStringLiteral("120"), {}, {}});
            now.insert(QStringLiteral("majestic"), {QStringLiteral("950"), {}, {}});
            now.insert(QStringLiteral("majestic_subnets"), {QStringLiteral("40"), {}, {}});
            // OPR failed today on a.ru, while it was read as 4.5 on day -4.
            now.insert(QStringLiteral("opr"), {QString(), QByteArrayLiteral("notlisted"), QString()});
            db::replaceDayRow(cmd, a, today, {"1", "1", "1", "1", "1", "1"}, db::DayFailures{}, now);
            // b.ru gets the six only, with no failures and no optional figures.
            db::replaceDayRow(cmd, b, today, {"2", "2", "2", "2", "2", "2"});
        });
        writeSettings(settings);
        return startWithKeyring();
    }
    // Text of the main list cell at a row and column.
    static QString cell(const TForm1 &w, int row, int column) { return w.itemText(row, column); }
};

TEST_F(SourceFiguresTest, ARecordedDayShowsTheStoredFiguresOfTheSourcesOn)
{
    TForm1 &w = startWithFigures(QStringLiteral("[Sources]\ntranco\\enabled=true\nopenpagerank\\enabled=true\n"));
    // Tranco at 7 and OPR at 8: only sources that are on get columns, so majestic's are skipped.
    ASSERT_EQ(headerCaptions(w), (kSix + QStringList{QStringLiteral("Tranco"), QStringLiteral("OPR")}));
    EXPECT_EQ(cell(w, 0, 7), QStringLiteral("120"));
    // OPR failed today, so its cell is empty; b.ru has no optional figures at all.
    EXPECT_EQ(cell(w, 0, 8), QString()) << "not in the list: empty";
    EXPECT_EQ(cell(w, 1, 7), QString());
    EXPECT_EQ(cell(w, 1, 8), QString());
    // The six as always.
    EXPECT_EQ(cell(w, 0, 1), QStringLiteral("1"));
    EXPECT_EQ(cell(w, 1, 6), QStringLiteral("2"));

    // Majestic turned on: its two columns come between, filled from the same day.
    withSourcesDialog(w, [&](SourcesDialog &d) {
        d.row(QStringLiteral("majestic")).enabled->setChecked(true);
        d.Button1->click();
    });
    ASSERT_EQ(headerCaptions(w), (kSix + QStringList{QStringLiteral("Tranco"), QStringLiteral("Majestic"),
                                                    QStringLiteral("Majestic подсети"), QStringLiteral("OPR")}));
    EXPECT_EQ(cell(w, 0, 8), QStringLiteral("950"));
    EXPECT_EQ(cell(w, 0, 9), QStringLiteral("40"));
    EXPECT_EQ(cell(w, 0, 10), QString());
    // A figure written into a row, as a run writes them, keeps the row's others; so does a
    // copy of the row.
    std::unique_ptr<QTreeWidgetItem> before(w.ListView1->topLevelItem(0)->clone());
    // Writing only column 8 must leave columns 6, 7, 9 and 10 as they were.
    w.ListView1->topLevelItem(0)->setText(8, QStringLiteral("951"));
    const QStringList afterWrite{cell(w, 0, 6), cell(w, 0, 7), cell(w, 0, 8), cell(w, 0, 9), cell(w, 0, 10)};
    EXPECT_EQ(afterWrite, (QStringList{"1", "120", "951", "40", ""}));
    const QStringList copied{before->text(6), before->text(7), before->text(8), before->text(9), before->text(10)};
    EXPECT_EQ(copied, (QStringList{"1", "120", "950", "40", ""}));
    // The refill drops the 951 written straight into the row and shows what is stored again.
    w.LoadDB();

    // The day before has none of them.
    w.DateTimePicker1->setDate(today.addDays(-1));
    w.LoadDB();
    for (int c = 7; c <= 10; ++c)
        EXPECT_EQ(cell(w, 0, c), QString()) << c;

    // Another program stores the day anew, as korvalis-cli does: the next refill shows what
    // it stored, the six and the optional figures alike, and again after a second change.
    for (const QString &figure : {QStringLiteral("99"), QStringLiteral("98")}) {
        withDatabase([&](db::Connection &c) {
            db::Command cmd(c);
            db::OptionalDay again;
            again.insert(QStringLiteral("tranco"), {figure, {}, {}});
            db::replaceDayRow(cmd, 1, today, {"3", "3", "3", "3", "3", "3"}, db::DayFailures{}, again);
        });
        w.DateTimePicker1->setDate(today);
        w.LoadDB();
        EXPECT_EQ(cell(w, 0, 1), QStringLiteral("3"));
        EXPECT_EQ(cell(w, 0, 7), figure);
        EXPECT_EQ(cell(w, 0, 8), QString()) << "Majestic no longer stored for the day";
    }
}

// An optional figure that failed on the day compared with, or was not asked then (its
// source off), compares with the last day before it on which it was read, as the six do;
// against the previous stored day and against a chosen day alike.
TEST_F(SourceFiguresTest, AnOptionalFigureNotObtainedOnTheDayComparedWithComparesWithTheLastDayItWasRead)
{
    // a.ru alone: day -5 reads tranco 300 and majestic 900; day -3 has tranco failed and no
    // majestic; today reads 250 and 950.
    withDatabase([this](db::Connection &c) {
        db::Command cmd(c);
        const qint64 a = db::addSite(cmd, QStringLiteral("http://a.ru"));
        db::OptionalDay first;
        first.insert(QStringLiteral("tranco"), {QStringLiteral("300"), {}, {}});
        first.insert(QStringLiteral("majestic"), {QStringLiteral("900"), {}, {}});
        db::replaceDayRow(cmd, a, today.addDays(-5), {"1", "1", "1", "1", "1", "1"}, db::DayFailures{}, first);
        db::OptionalDay failedThen; // Tranco failed; Majestic turned off that day
        failedThen.insert(QStringLiteral("tranco"), {QString(), QByteArrayLiteral("notlisted"), QString()});
        db::replaceDayRow(cmd, a, today.addDays(-3), {"1", "1", "1", "1", "1", "1"}, db::DayFailures{}, failedThen);
        db::OptionalDay now;
        now.insert(QStringLiteral("tranco"), {QStringLiteral("250"), {}, {}});
        now.insert(QStringLiteral("majestic"), {QStringLiteral("950"), {}, {}});
        db::replaceDayRow(cmd, a, today, {"1", "1", "1", "1", "1", "1"}, db::DayFailures{}, now);
    });
    // ShowChanges=1 turns the change marks and their tooltips on.
    writeSettings(QStringLiteral("[Korvalis]\nShowChanges=1\n[Sources]\ntranco\\enabled=true\nmajestic\\enabled=true\n"));
    TForm1 &w = startWithKeyring();
    // Ten columns: the address, the six, tranco, and majestic's two.
    ASSERT_EQ(w.ListView1->columnCount(), 10);
    // Same date form as the tooltip's "было <value> (<date>)".
    const QString then = today.addDays(-5).toString(QStringLiteral("dd.MM.yyyy"));
    const auto check = [&](const char *how) {
        QTreeWidgetItem *a = w.ListView1->topLevelItem(0);
        // Neither figure has a value on day -3, so both compare with day -5: tranco 300 -> 250 is
        // DownBetter, majestic 900 -> 950 is UpWorse.
        EXPECT_EQ(MarkKind(a->data(7, kChangeMarkRole).toInt()), MarkKind::DownBetter) << how;
        EXPECT_EQ(a->data(7, Qt::ToolTipRole).toString(), QStringLiteral("было 300 (%1)").arg(then)) << how;
        EXPECT_EQ(MarkKind(a->data(8, kChangeMarkRole).toInt()), MarkKind::UpWorse) << how;
        EXPECT_EQ(a->data(8, Qt::ToolTipRole).toString(), QStringLiteral("было 900 (%1)").arg(then)) << how;
    };
    check("against the previous stored day");
    // The day asker is replaced so the compare command chooses day -3 without a dialog; the same
    // marks must come from falling back to day -5.
    w.changeView().setDayAsker([&](const QDate &) -> std::optional<QDate> { return today.addDays(-3); });
    QAction *compare = w.PopupMenu1->findChild<QAction *>(QStringLiteral("CompareDay1"));
    ASSERT_TRUE(compare);
    compare->trigger();
    check("against the chosen day");
}

TEST_F(SourceFiguresTest, FailuresAreGreyedAndMarksKnowEachFiguresDirection)
{
    TForm1 &w = startWithFigures(QStringLiteral("[Korvalis]\nShowChanges=1\nShowFailures=1\n[Sources]\n"
                                                "tranco\\enabled=true\nmajestic\\enabled=true\nopenpagerank\\enabled=true\n"));
    // Eleven columns: three sources give four optional columns.
    ASSERT_EQ(w.ListView1->columnCount(), 11);
    QTreeWidgetItem *a = w.ListView1->topLevelItem(0);
    auto mark = [&](int column) { return MarkKind(a->data(column, kChangeMarkRole).toInt()); };
    // Tranco 150 -> 120: a rank that fell, better; Majestic 900 -> 950: a rank that rose,
    // worse; subnets unchanged; OPR not obtained today: no mark, greyed with its reason.
    EXPECT_EQ(mark(7), MarkKind::DownBetter);
    EXPECT_EQ(a->data(7, Qt::ToolTipRole).toString(), QStringLiteral("было 150 (11.12.2026)"));
    EXPECT_EQ(mark(8), MarkKind::UpWorse);
    EXPECT_EQ(mark(9), MarkKind::None);
    EXPECT_EQ(mark(10), MarkKind::None);
    // A failed figure's tooltip gives its reason instead of a previous value.
    EXPECT_EQ(a->data(10, Qt::ToolTipRole).toString(), QStringLiteral("Не получено: нет в списке"));
    // Failures are greyed with RGB (140, 140, 140); a read figure sets no foreground at all.
    EXPECT_EQ(a->data(10, Qt::ForegroundRole).value<QColor>(), QColor(140, 140, 140));
    EXPECT_FALSE(a->data(7, Qt::ForegroundRole).isValid());
    // The six have no change, so no mark among them.
    for (int c = 1; c <= 6; ++c)
        EXPECT_EQ(mark(c), MarkKind::None) << c;
}

TEST_F(SourceFiguresTest, TheHistoryHasAChartPerOptionalFigureTheSiteHas)
{
    // Empty settings: no source on, so the list has the six only while the data file still holds
    // optional figures.
    TForm1 &w = startWithFigures(QString());
    EXPECT_EQ(headerCaptions(w), kSix) << "no source on: no columns, the history still shows what is stored";
    // Opens the history window for the site of a row through its SiteItem id and address text.
    auto chartsOf = [&](int row) {
        auto *site = dynamic_cast<SiteItem *>(w.ListView1->topLevelItem(row));
        EXPECT_NE(site, nullptr);
        return w.historyWindows().show(site->siteId(), site->text(0));
    };
    HistoryWindow *a = chartsOf(0);
    ASSERT_NE(a, nullptr);
    QStringList names;
    QStringList titles;
    // One chart per optional figure the site has stored, in a fixed order, whether or not its
    // source is on.
    for (const QChartView *view : a->OptionalCharts) {
        names << view->objectName();
        titles << view->chart()->title();
    }
    EXPECT_EQ(names, (QStringList{"HistoryChart_tranco", "HistoryChart_majestic", "HistoryChart_majestic_subnets",
                                  "HistoryChart_opr"}));
    EXPECT_EQ(titles, (QStringList{"Tranco", "Majestic", "Majestic подсети", "OPR"}));
    for (const QChartView *view : a->OptionalCharts)
        EXPECT_TRUE(view->isVisibleTo(a)) << view->objectName().toStdString();
    // Tranco's two days drawn as one line; OPR not obtained today: a lone point four days back.
    auto points = [](const QChartView *view) {
        std::vector<double> values;
        for (QGraphicsItem *item : view->chart()->childItems())
            if (auto *line = dynamic_cast<const HistoryLine *>(item))
                for (const QPolygonF &run : line->runs())
                    for (const QPointF &p : run)
                        values.push_back(p.y());
        return values;
    };
    EXPECT_EQ(points(a->OptionalCharts[0]), (std::vector<double>{150, 120}));
    EXPECT_EQ(points(a->OptionalCharts[3]), (std::vector<double>{4.5}));
    // A smaller rank is better: Tranco's axis upside down, the subnets' not.
    auto reversed = [](const QChartView *view) {
        const auto axes = view->chart()->axes(Qt::Vertical);
        return !axes.isEmpty() && static_cast<const QValueAxis *>(axes.first())->isReverse();
    };
    EXPECT_TRUE(reversed(a->OptionalCharts[0]));
    EXPECT_FALSE(reversed(a->OptionalCharts[2]));

    // b.ru has no optional figures, so its window has no optional charts.
    HistoryWindow *b = chartsOf(1);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->OptionalCharts.empty()) << "a site without optional figures has the six charts only";
}

// ---------------------------------------------------------------- a run

TEST_F(SourcesWindowTest, ARunWritesTheFiguresOfTheSourcesOnIntoTheirColumnsAndStoresThem)
{
    // One service answers the six fixed figures; the other serves the zipped list for the tranco
    // source.
    FakeService six;
    answerAllSix(six);
    FakeService lists;
    // The list ranks site1.ru 17 and does not have site2.ru.
    const std::string archive = zipped("top-1m.csv", "1,google.com\r\n17,site1.ru\r\n");
    lists.on("/top-1m.csv.zip", [&](const FakeRequest &) { return FakeResponse::ok(archive, "application/zip"); });
    qint64 site1 = 0;
    qint64 site2 = 0;
    withDatabase([&](db::Connection &c) {
        db::Command cmd(c);
        site1 = db::addSite(cmd, QStringLiteral("http://www.site1.ru"));
        site2 = db::addSite(cmd, QStringLiteral("http://site2.ru"));
        db::OptionalDay before;
        before.insert(QStringLiteral("tranco"), {QStringLiteral("20"), {}, {}});
        // A stored tranco 20 on day -2 gives the run a previous value to mark the change against.
        db::replaceDayRow(cmd, site1, today.addDays(-2), expectedFigures(1), db::DayFailures{}, before);
    });
    writeSettings(QStringLiteral("[Korvalis]\nShowFailures=1\nShowChanges=1\n[Sources]\ntranco\\enabled=true\ntranco\\url=http://%1/top-1m.csv.zip\n")
                      .arg(QString::fromStdString(lists.host())));
    TForm1 &w = startWithKeyring();
    w.setServiceHosts(hostsAt(six));
    // The sleeper is replaced with one that returns at once, so any wait the run asks for costs no
    // time.
    w.setSleeper([](int) {});
    ASSERT_EQ(headerCaptions(w), kSix + QStringList{QStringLiteral("Tranco")});

    // The click returns after the run, so its results are checked straight after.
    w.GetInfo->click();
    // One download serves both sites.
    EXPECT_EQ(lists.requests().size(), 1u) << "one list download for every site";
    EXPECT_EQ(w.itemText(0, 7), QStringLiteral("17"));
    EXPECT_EQ(w.itemText(1, 7), QString());
    EXPECT_EQ(w.ListView1->topLevelItem(1)->data(7, Qt::ToolTipRole).toString(),
              QStringLiteral("Не получено: нет в списке"));
    EXPECT_EQ(w.itemText(0, 1), expectedFigures(1).at(0)) << "the six as always";
    // Marked against the site's day before as soon as the row is stored: a rank that fell.
    EXPECT_EQ(MarkKind(w.ListView1->topLevelItem(0)->data(7, kChangeMarkRole).toInt()), MarkKind::DownBetter);
    EXPECT_EQ(w.ListView1->topLevelItem(0)->data(7, Qt::ToolTipRole).toString(), QStringLiteral("было 20 (13.12.2026)"));
    EXPECT_EQ(keyring->writes, 0);

    // In the data file site1 has the text 17 and site2 has the code "notlisted" with no text.
    QHash<qint64, db::OptionalDay> stored;
    withDatabase([&](db::Connection &c) { stored = db::optionalFiguresOfDay(c, today); });
    EXPECT_EQ(stored.value(site1).value(QStringLiteral("tranco")).text, QStringLiteral("17"));
    EXPECT_EQ(stored.value(site2).value(QStringLiteral("tranco")).code, QByteArrayLiteral("notlisted"));

    // A refill shows the same from the data file.
    w.LoadDB();
    EXPECT_EQ(w.itemText(0, 7), QStringLiteral("17"));
}

// A list of 80 MB takes minutes on a slow line: a press of the button while it downloads
// stops the run there, before any site, and the copy of the list from before stays.
TEST_F(SourcesWindowTest, APressWhileAListDownloadsStopsTheRunBeforeAnySite)
{
    FakeService six;
    answerAllSix(six);
    FakeService lists;
    // Header line of the majestic CSV list.
    const std::string header = "GlobalRank,TldRank,Domain,TLD,RefSubNets,RefIPs,IDN_Domain,IDN_TLD,PrevGlobalRank,"
                               "PrevTldRank,PrevRefSubNets,PrevRefIPs\n";
    // The handler reads this flag: false serves a small list at once to seed the cache; true
    // serves one that arrives slowly.
    std::atomic<bool> slow{false};
    lists.on("/majestic.csv", [&](const FakeRequest &) {
        if (!slow)
            return FakeResponse::ok(header + "70,3,site1.ru,ru,1500,1800,site1.ru,ru,71,3,1490,1790\n", "text/csv");
        // 8 MB at 64 KB every 200 ms: half a minute for the whole list.
        FakeResponse r = FakeResponse::ok(header + "1,1,site1.ru,ru,9,9,site1.ru,ru,1,1,9,9\n", "text/csv");
        // 8 << 20 = 8388608 filler bytes in 65536-byte chunks, one every 200 ms: 128 chunks, about
        // 25.6 seconds.
        r.fillBytes = 8 << 20;
        r.fillByte = '\n';
        r.chunk = 64 * 1024;
        r.drip = std::chrono::milliseconds(200);
        return r;
    });
    const QString url = QStringLiteral("http://%1/majestic.csv").arg(QString::fromStdString(lists.host()));
    const collect::OptionalSource &majestic = *collect::optionalSource("majestic");
    const QString lookupPath = collect::listLookupPath(majestic);
    const QString listDir = QFileInfo(lookupPath).absolutePath();
    // The list files sit under a .cache folder beside the documents folder.
    ASSERT_TRUE(lookupPath.startsWith(QDir::cleanPath(documents() + QStringLiteral("../.cache/")))) << lookupPath.toStdString();
    // Seeds a copy of the list as of yesterday, so today's run downloads it again and the earlier
    // copy can be checked afterwards.
    ASSERT_EQ(collect::updateList(majestic, url, listDir, today.addDays(-1)).result, collect::ListUpdate::Result::Updated);
    QFile lookup(lookupPath);
    ASSERT_TRUE(lookup.open(QIODevice::ReadOnly));
    const QByteArray before = lookup.readAll();
    lookup.close();
    slow = true;

    withDatabase([&](db::Connection &c) {
        db::Command cmd(c);
        db::addSite(cmd, QStringLiteral("http://site1.ru"));
        db::addSite(cmd, QStringLiteral("http://site2.ru"));
    });
    writeSettings(QStringLiteral("[Sources]\nmajestic\\enabled=true\nmajestic\\url=%1\n").arg(url));
    TForm1 &w = startWithKeyring();
    w.setServiceHosts(hostsAt(six));
    w.setSleeper([](int) {});
    // The press, once the list has been asked for and has had a moment to begin arriving.
    QTimer press;
    press.setInterval(20);
    int ticksAsked = 0;
    QObject::connect(&press, &QTimer::timeout, [&] {
        // Ticks count only after the download request appears, so the press falls inside the
        // download.
        if (!lists.requests().empty() && ++ticksAsked == 10) {
            EXPECT_EQ(w.GetInfo->text(), collect::kCaptionRunning);
            w.GetInfo->click();
            press.stop();
        }
    });
    press.start();
    // Blocks while the run goes on; the timer fires inside it.
    w.GetInfo->click();

    // Exactly 10 shows the stop came from the timer's press.
    EXPECT_EQ(ticksAsked, 10);
    EXPECT_EQ(w.StatusPanels[0]->text(), collect::kStatusStopped);
    EXPECT_EQ(messages.texts(QStringLiteral("information")), (std::vector<QString>{collect::kMsgStopped}));
    // The six are empty for the first site: the run stopped before asking any site.
    EXPECT_EQ(w.itemText(0, 1), QString()) << "no site asked";
    QHash<qint64, db::OptionalDay> stored;
    withDatabase([&](db::Connection &c) { stored = db::optionalFiguresOfDay(c, today); });
    EXPECT_TRUE(stored.isEmpty());
    // Exactly the lock, lookup and meta files remain, with no part of the stopped download left
    // beside them.
    EXPECT_EQ(QDir(listDir).entryList(QDir::Files), (QStringList{"majestic.lock", "majestic.lookup", "majestic.meta"}));
    ASSERT_TRUE(lookup.open(QIODevice::ReadOnly));
    // The lookup from before the run is unchanged byte for byte.
    EXPECT_TRUE(lookup.readAll() == before);
}

// The history's table has a column per optional figure the site has in the range, with the
// main list's captions, failures greyed with their reason, and Ctrl+C copies them.
TEST_F(SourceFiguresTest, TheHistoryTableHasAColumnPerOptionalFigureInTheRange)
{
    TForm1 &w = startWithFigures(QString());
    auto *site = dynamic_cast<SiteItem *>(w.ListView1->topLevelItem(0));
    ASSERT_NE(site, nullptr);
    HistoryWindow *h = w.historyWindows().show(site->siteId(), site->text(0));
    ASSERT_NE(h, nullptr);
    const QAbstractItemModel *m = h->Table->model();
    auto headers = [&] {
        QStringList out;
        for (int c = 0; c < m->columnCount(); ++c)
            out << m->headerData(c, Qt::Horizontal).toString();
        return out;
    };
    auto row = [&](int r) {
        QStringList out;
        for (int c = 0; c < m->columnCount(); ++c)
            out << m->index(r, c).data().toString();
        return out;
    };
    // Shadows the member today with its formatted form, so the member is reached through this.
    const QString today = this->today.toString(QStringLiteral("dd.MM.yyyy"));
    const QString before = this->today.addDays(-4).toString(QStringLiteral("dd.MM.yyyy"));
    // The date column replaces the address, followed by the six captions and the four optional
    // ones.
    EXPECT_EQ(headers(), (QStringList{"Дата"} + kSix.mid(1)
                          + QStringList{"Tranco", "Majestic", "Majestic подсети", "OPR"}));
    // Newest day first: today, then day -4, with OPR empty today.
    EXPECT_EQ(row(0), (QStringList{today, "1", "1", "1", "1", "1", "1", "120", "950", "40", ""}));
    EXPECT_EQ(row(1), (QStringList{before, "1", "1", "1", "1", "1", "1", "150", "900", "40", "4.5"}));
    // OPR not obtained today: greyed, with its reason, as in the main list.
    EXPECT_EQ(m->index(0, 10).data(Qt::ForegroundRole).value<QColor>(), QColor(140, 140, 140));
    EXPECT_EQ(m->index(0, 10).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Не получено: нет в списке (на графике пропуск)"));
    EXPECT_FALSE(m->index(1, 10).data(Qt::ForegroundRole).isValid());
    // A read figure has no tooltip.
    EXPECT_FALSE(m->index(0, 7).data(Qt::ToolTipRole).isValid());

    h->Table->selectAll();
    // Ctrl+C copies the selection as tab-separated rows joined by a newline; today's empty OPR
    // leaves a trailing tab.
    QTest::keyClick(h->Table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), today + "\t1\t1\t1\t1\t1\t1\t120\t950\t40\t\n" + before
                                                     + "\t1\t1\t1\t1\t1\t1\t150\t900\t40\t4.5");
    h->resize(1100, 700);
    // Writes an image of the history window to a file; nothing reads it back.
    h->grab().save(QStringLiteral("/tmp/korvalis-history-optional.png"));

    // A site without any: the six alone.
    auto *other = dynamic_cast<SiteItem *>(w.ListView1->topLevelItem(1));
    HistoryWindow *b = w.historyWindows().show(other->siteId(), other->text(0));
    // Seven columns: the date and the six.
    EXPECT_EQ(b->Table->model()->columnCount(), 7);
}

// Columns turned on widen the window by as much as they take, within the screen's room (the
// address column keeps its width while there is room); a width the user gives a column is
// kept for the next start.
// An optional figure's failure quotes the service (a block page's snippet): its tooltip
// shows the text as it is, in the main list and in the history alike, never as HTML.
TEST_F(SourceFiguresTest, AnOptionalFiguresDetailThatLooksLikeHtmlIsShownAsText)
{
    TForm1 &w = startWithFigures(QStringLiteral("[Korvalis]\nShowFailures=1\n[Sources]\ntranco\\enabled=true\n"
                                                "majestic\\enabled=true\nopenpagerank\\enabled=true\n"));
    // The detail holds markup, an image tag and an entity, all of which must reach the user as
    // literal text.
    const QString detail = QStringLiteral("<b>bold</b> <img src=\"http://x/\"> &amp;");
    withDatabase([&](db::Connection &c) {
        db::Command cmd(c);
        db::OptionalDay now;
        now.insert(QStringLiteral("opr"), {QString(), QByteArrayLiteral("limited"), detail});
        // Replaces today's row of site id 1 with opr failed as "limited", carrying the detail.
        db::replaceDayRow(cmd, 1, today, {"1", "1", "1", "1", "1", "1"}, db::DayFailures{}, now);
    });
    w.LoadDB();
    // As Qt shows a tooltip: as HTML when it looks like HTML, else as it is.
    auto shown = [](const QString &tip) {
        QTextDocument d;
        if (Qt::mightBeRichText(tip))
            d.setHtml(tip);
        else
            d.setPlainText(tip);
        return d.toPlainText();
    };
    const QString expected = QStringLiteral("Не получено: доступ ограничен — ") + detail;
    EXPECT_EQ(shown(w.ListView1->topLevelItem(0)->data(10, Qt::ToolTipRole).toString()), expected);
    auto *site = dynamic_cast<SiteItem *>(w.ListView1->topLevelItem(0));
    ASSERT_NE(site, nullptr);
    HistoryWindow *h = w.historyWindows().show(site->siteId(), site->text(0));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(shown(h->Table->model()->index(0, 10).data(Qt::ToolTipRole).toString()),
              expected + QStringLiteral(" (на графике пропуск)"));
}

TEST_F(SourceFiguresTest, AddedColumnsWidenTheWindowWithinTheScreenAndKeepTheirWidths)
{
    TForm1 &w = startWithFigures(QString());
    // The screen's available area bounds how far the window may widen.
    const QRect room = w.screen()->availableGeometry();
    w.resize(640, 480);
    // Placed at the top-left of that area, so any widening goes right and is limited only by its
    // width.
    w.move(room.topLeft());
    w.show();
    const int siteColumn = w.ListView1->columnWidth(0);
    withSourcesDialog(w, [&](SourcesDialog &d) {
        d.row(QStringLiteral("tranco")).enabled->setChecked(true);
        d.Button1->click();
    });
    ASSERT_EQ(w.ListView1->columnCount(), 8);
    const int tranco = w.ListView1->columnWidth(7);
    // For example, a tranco column of 90 makes the window 730 wide when the area allows it, else
    // exactly the area's width.
    EXPECT_EQ(w.width(), std::min(640 + tranco, room.width())) << "room " << room.width();
    if (640 + tranco <= room.width()) {
        EXPECT_EQ(w.ListView1->columnWidth(0), siteColumn) << "the address keeps its width";
    }
    w.grab().save(QStringLiteral("/tmp/korvalis-columns-grown.png"));

    // More than the screen has room for: as wide as the screen, never past its edge.
    withSourcesDialog(w, [&](SourcesDialog &d) {
        d.row(QStringLiteral("majestic")).enabled->setChecked(true);
        d.row(QStringLiteral("openpagerank")).enabled->setChecked(true);
        d.Button1->click();
    });
    ASSERT_EQ(w.ListView1->columnCount(), 11);
    // After four more columns the frame must fit the area, neither wider nor past either edge.
    EXPECT_LE(w.frameGeometry().width(), room.width());
    EXPECT_GE(w.frameGeometry().left(), room.left());
    EXPECT_LE(w.frameGeometry().right(), room.right());

    // The user widens OPR's column: kept for the next start, the others as they were.
    w.ListView1->header()->resizeSection(10, 133);
    const int majestic = w.ListView1->columnWidth(8);
    // Destroying the window and starting another reads the widths back, as a next start would.
    windows.reset();
    TForm1 &again = startWithKeyring();
    ASSERT_EQ(again.ListView1->columnCount(), 11);
    EXPECT_EQ(again.ListView1->columnWidth(10), 133);
    EXPECT_EQ(again.ListView1->columnWidth(8), majestic);
}

// The desktop's keyring may ask the user before it gives a key, and events go on meanwhile:
// a second press of the button (or Enter) then starts no second run inside the first.
TEST_F(SourcesWindowTest, ASecondPressWhileTheKeyringAsksStartsNoSecondRun)
{
    FakeService six;
    answerAllSix(six);
    FakeService opr;
    // Answers with page_rank_decimal 4.5 for site1.ru, which is what column 7 must show.
    opr.on("/opr", [](const FakeRequest &) {
        return FakeResponse::ok(R"({"status_code":200,"response":[{"status_code":200,"error":"","page_rank_integer":4,)"
                                R"("page_rank_decimal":4.5,"rank":"1","domain":"site1.ru"}]})",
                                "application/json");
    });
    withDatabase([&](db::Connection &c) {
        db::Command cmd(c);
        db::addSite(cmd, QStringLiteral("http://site1.ru"));
    });
    writeSettings(QStringLiteral("[Sources]\nopenpagerank\\enabled=true\nopenpagerank\\url=http://%1/opr\n")
                      .arg(QString::fromStdString(opr.host())));
    // Calls whileAsked on each key read before answering, letting events run while the key is
    // asked for.
    struct AskingKeyring : FakeKeyring {
        std::function<void()> whileAsked;
        std::optional<QString> read(const QString &name) override
        {
            if (whileAsked)
                whileAsked();
            return FakeKeyring::read(name);
        }
    };
    // start(), not startWithKeyring, because this keyring is the AskingKeyring subclass.
    TForm1 &w = start();
    auto owned = std::make_unique<AskingKeyring>();
    AskingKeyring *asking = owned.get();
    asking->keys.insert(QStringLiteral("openpagerank"), QStringLiteral("opr-key"));
    w.setKeyring(std::move(owned));
    w.setServiceHosts(hostsAt(six));
    w.setSleeper([](int) {});
    int presses = 0;
    // Each read presses Enter in the list and clicks the button while the run is going; both must
    // start no second run.
    asking->whileAsked = [&] {
        ++presses;
        QTest::keyClick(w.ListView1, Qt::Key_Return); // Enter presses the button too
        w.GetInfo->click();
    };

    w.GetInfo->click();
    EXPECT_GE(presses, 1);
    // Six requests are one per fixed figure for the single site; a nested run would double them.
    EXPECT_EQ(six.requests().size(), 6u) << "the six asked once for the one site";
    EXPECT_EQ(opr.requests().size(), 1u);
    const std::vector<QString> infos = messages.texts(QStringLiteral("information"));
    ASSERT_EQ(infos.size(), 1u);
    // A single information message, the one for the finished run.
    EXPECT_TRUE(infos.front().startsWith(collect::kMsgDone)) << infos.front().toStdString();
    // The button is back to its idle caption and enabled, so a stray press did not leave the run
    // half-finished.
    EXPECT_EQ(w.GetInfo->text(), collect::kCaptionIdle);
    EXPECT_TRUE(w.GetInfo->isEnabled());
    EXPECT_EQ(w.itemText(0, 7), QStringLiteral("4.5"));
}
