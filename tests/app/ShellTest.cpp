// The pieces every window relies on: error texts, the settings store, the address check
// of the browser opener and the hint mechanism.
#include "AppTestSupport.h"

#include "shell/Application.h"
#include "shell/DesignFont.h"
#include "shell/ExplanationText.h"
#include "shell/Hints.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>

using namespace korvalis;
using namespace korvalis::testing;

TEST(ErrorBoxText, AppendsAFullStopOnlyAfterCharactersAboveIt)
{
    struct Case {
        const char *message;
        const char *shown;
    };
    // Each rule compares the last character's code with '.'. '!' and ')' lie below it and keep the
    // text unchanged, while letters and digits lie above it and get a full stop. "Done." ends in
    // '.' itself, which is not above it.
    const Case cases[] = {
        {"Файл не найден", "Файл не найден."},
        {"Done.", "Done."},
        {"Ошибка!", "Ошибка!"},   // '!' comes before '.'
        {"code 42", "code 42."},  // digits come after '.'
        {"(see log)", "(see log)"}, // ')' comes before '.'
        {"", ""},
    };
    // An empty message stays empty; no full stop is added.
    for (const Case &c : cases)
        EXPECT_EQ(errorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

// The explanation lines' grey, measured against the window's background: at least WCAG AA's
// 4.5:1 in a light and a dark palette, and still lighter than the text where the grey allows.
TEST(ExplanationText, TheGreyMeetsAaContrastAgainstTheBackground)
{
    // Fixed points of contrastRatio: black on white gives 21, a colour on itself gives 1, and grey
    // 0x767676 on white gives about 4.54, just above 4.5.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);

    // Builds a palette from a window, a text and a placeholder colour; every other role keeps the
    // QPalette default.
    auto palette = [](QColor window, QColor text, QColor placeholder) {
        QPalette p;
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::PlaceholderText, placeholder);
        return p;
    };
    struct Case {
        const char *what;
        QPalette p;
    };
    // Two palettes come from the running style and application. Two light ones have a pale or a
    // half-transparent placeholder, and one is dark.
    const Case cases[] = {
        {"the style's own", QApplication::style()->standardPalette()},
        {"the application's", QApplication::palette()},
        {"light, a pale grey", palette(QColor(0xef, 0xef, 0xef), Qt::black, QColor(0xbe, 0xbe, 0xbe))},
        {"light, a half-transparent text", palette(Qt::white, Qt::black, QColor(0, 0, 0, 128))},
        {"dark", palette(QColor(0x2b, 0x2b, 0x2b), QColor(0xf0, 0xf0, 0xf0), QColor(0x60, 0x60, 0x60))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QColor background = c.p.color(QPalette::Window);
        const QColor grey = explanationColor(c.p);
        // The grey reaches kExplanationContrast against the background, is never more contrasting
        // than the window text, and is the WindowText that explanationPalette hands out.
        EXPECT_GE(contrastRatio(grey, background), kExplanationContrast) << grey.name().toStdString();
        EXPECT_LE(contrastRatio(grey, background), contrastRatio(c.p.color(QPalette::WindowText), background));
        EXPECT_EQ(explanationPalette(c.p).color(QPalette::WindowText), grey);
    }
    // A grey that reads well already is kept as it is.
    const QPalette dark = palette(Qt::white, Qt::black, QColor(0x59, 0x59, 0x59));
    // 0x595959 on white already reads well, so it comes back unchanged.
    EXPECT_EQ(explanationColor(dark), QColor(0x59, 0x59, 0x59));
}

TEST(ErrorHandling, AnErrorEscapingAHandlerIsShownWithTheApplicationTitle)
{
    RecordingMessages rec;
    // A recording service catches the message instead of a real box; it is cleared again right
    // after the handler.
    setMessageService(&rec);
    // runHandler catches the exception. The text ends in a letter, so the shown message gains a
    // full stop.
    runHandler(nullptr, [] { throw std::runtime_error("Диск переполнен"); });
    setMessageService(nullptr);
    ASSERT_EQ(rec.shown.size(), 1u);
    EXPECT_EQ(rec.shown[0].kind, QStringLiteral("error"));
    EXPECT_EQ(rec.shown[0].title, QStringLiteral("Korvalis"));
    EXPECT_EQ(rec.shown[0].text, QStringLiteral("Диск переполнен."));
}

// A message may quote a failure's detail, which came from an answer: every box shows its
// text as it is, never as HTML, the warning of a run that did not read everything among them.
TEST(ErrorHandling, EveryMessageBoxShowsItsTextAsPlainText)
{
    // With no service set, messages() shows real boxes, found below through activeModalWidget.
    setMessageService(nullptr);
    // HTML markup that must come back unchanged from box->text() and be shown as plain text.
    const QString text = QStringLiteral("<b>bold</b> <img src=\"http://x/\">");
    const std::pair<const char *, std::function<void()>> boxes[] = {
        {"information", [&] { messages().information(nullptr, QStringLiteral("Korvalis"), text); }},
        {"warning", [&] { messages().warning(nullptr, QStringLiteral("Korvalis"), text); }},
        {"question", [&] { messages().question(nullptr, QStringLiteral("Korvalis"), text); }},
        {"error", [&] { messages().error(nullptr, QStringLiteral("Korvalis"), text); }},
    };
    for (const auto &[kind, show] : boxes) {
        std::optional<Qt::TextFormat> format;
        QString shown;
        // Each box is modal, so it is read from a zero-delay timer inside its loop and closed with
        // done(No). If no modal box is found, format stays empty and the ASSERT below fails.
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                format = box->textFormat();
                shown = box->text();
                box->done(QMessageBox::No);
            }
        });
        show();
        ASSERT_TRUE(format.has_value()) << kind;
        EXPECT_EQ(*format, Qt::PlainText) << kind;
        EXPECT_EQ(shown, text) << kind;
    }
}

TEST(Application, QtsOwnTextsAreRussianWhateverTheLocale)
{
    const QLocale before;
    // US English is the default only while setUpApplication runs and is restored afterwards, so
    // the Russian texts below cannot come from the locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setUpApplication();
    QLocale::setDefault(before);

    // The clear-list question's buttons.
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Button texts may carry '&' mnemonic markers, which are stripped before comparing.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));

    // An edit's pop-up menu: every command in Russian.
    QLineEdit edit(QStringLiteral("http://"));
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    int commands = 0;
    for (QAction *a : menu->actions()) {
        // Separators and submenus are skipped; only plain commands are counted and checked.
        if (a->isSeparator() || a->menu())
            continue;
        ++commands;
        // The part before a tab is the command name; any part after it is the shortcut.
        const QString text = a->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; }))
            << text.toStdString();
    }
    // At least six of the seven commands listed must be present.
    EXPECT_GE(commands, 6); // undo, redo, cut, copy, paste, delete, select all
}

TEST(Application, CaptionsGetNoApplicationNameAppended)
{
    setUpApplication();
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Dorstan"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Korvalis"));
    // Qt appends a display name of the application's own to every window's caption; without
    // one the display name simply follows the application name.
    QCoreApplication::setApplicationName(QStringLiteral("Проба"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Проба"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvalis"));
}

TEST(DesignFont, AsksForTheDesignsFamilyOnlyWhereItIsInstalled)
{
    // Two installed families are taken from the font database, next to a name not expected to be
    // installed.
    const QStringList installed = QFontDatabase::families();
    ASSERT_GE(installed.size(), 2) << "the tests need two installed font families";
    const QString here = installed.at(0);
    const QString alsoHere = installed.at(1);
    const QString missing = QStringLiteral("Korvalis Missing Face");
    const struct {
        QString family;
        QString standIn;
        QStringList asked;
    } cases[] = {
        {here, alsoHere, {here, alsoHere}},
        {missing, alsoHere, {alsoHere}},
        {here.toUpper(), here, {here.toUpper()}}, // one family, whatever its letters' case
        {missing, missing + QStringLiteral(" Too"), {missing, missing + QStringLiteral(" Too")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(designFamilies(c.family, c.standIn), c.asked) << qPrintable(c.family + QStringLiteral(" / ") + c.standIn);
    // pixelFont keeps the pixel size and leaves the missing family out of the font's families.
    const QFont f = pixelFont(missing, 13);
    EXPECT_EQ(f.pixelSize(), 13);
    EXPECT_FALSE(f.families().contains(missing));
}

class SettingsStoreTest : public AppTest {};

TEST_F(SettingsStoreTest, ReadsWholeNumbersAndFallsBackToTheDefault)
{
    struct Case {
        const char *stored; // nullptr: no such value
        int expected;
    };
    // Only whole decimal numbers within 32 bits are read. Anything else, "1,000" and 2147483648
    // included, falls back to 77.
    const Case cases[] = {
        {nullptr, 77}, {"", 77},       {"x", 77},          {"12abc", 77}, {"1.5", 77},
        {"0", 0},      {"-2", -2},     {"9", 9},           {"640", 640},  {"2147483647", 2147483647},
        {"2147483648", 77} /* does not fit in 32 bits */,  {"1,000", 77},
    };
    for (const Case &c : cases) {
        writeSettings(c.stored ? QStringLiteral("[Korvalis]\nValue=%1\n").arg(QString::fromUtf8(c.stored))
                               : QStringLiteral("[Korvalis]\nOther=1\n"));
        // A new store is made for each case, after the file is written.
        SettingsStore store;
        EXPECT_EQ(store.readInteger(QStringLiteral("Korvalis"), QStringLiteral("Value"), 77), c.expected)
            << (c.stored ? c.stored : "(missing)");
    }
}

TEST_F(SettingsStoreTest, MissingSectionReadsAsDefaultAndIsNotCreated)
{
    SettingsStore store;
    EXPECT_EQ(store.readInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), 1), 1);
    // Reading a missing value leaves no settings file behind.
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

TEST_F(SettingsStoreTest, WritesDecimalTextAndReadsItBack)
{
    SettingsStore store;
    store.writeInteger(QStringLiteral("Korvalis"), QStringLiteral("Width"), 1024);
    store.writeInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), -3);
    EXPECT_EQ(storedText(QStringLiteral("Width")), QStringLiteral("1024"));
    EXPECT_EQ(storedText(QStringLiteral("Pause")), QStringLiteral("-3"));
    SettingsStore again;
    // A second store reads 1024 back from the file, not from the first one.
    EXPECT_EQ(again.readInteger(QStringLiteral("Korvalis"), QStringLiteral("Width"), 0), 1024);
}

TEST_F(SettingsStoreTest, AValueThatIsNotTextIsAnErrorNamingIt)
{
    // What a number stored with a type of its own looks like in the file.
    writeSettings(QStringLiteral("[Korvalis]\nWidth=@Variant(\\0\\0\\0\\x2\\0\\0\\x3\\0)\n"));
    SettingsStore store;
    // The read must throw SettingsError with the key's name in its text; if it returns at all,
    // FAIL() ends the test.
    try {
        store.readInteger(QStringLiteral("Korvalis"), QStringLiteral("Width"), 640);
        FAIL() << "no error";
    } catch (const SettingsError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Width")));
    }
}

TEST_F(SettingsStoreTest, AWriteThatCannotBeStoredIsAnError)
{
    // The settings folder is a file: nothing can be written under it.
    writeSettings(QString());
    QFile::remove(settingsFile());
    QDir(QFileInfo(settingsFile()).path()).removeRecursively();
    QFile blocker(QFileInfo(settingsFile()).path());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore store;
    EXPECT_THROW(store.writeInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), 2), SettingsError);
}

TEST_F(SettingsStoreTest, AFailedWriteIsReportedOnceAndALaterWriteThatWorksIsNot)
{
    SettingsStore store; // one object for the program's life, as the window's
    store.writeInteger(QStringLiteral("Korvalis"), QStringLiteral("Width"), 700);
    // The settings folder becomes a file for a while: nothing can be written under it.
    const QString folder = QFileInfo(settingsFile()).path();
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Writing while the folder is a file throws.
    EXPECT_THROW(store.writeInteger(QStringLiteral("Korvalis"), QStringLiteral("Height"), 500), SettingsError);
    // The blocking file gives way to a real folder again.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    // All three writes after recovery succeed and reach the file, so the earlier failure leaves
    // nothing in the store that blocks later writes. The last value, 2, reads back.
    for (int pause = 0; pause <= 2; ++pause) {
        EXPECT_NO_THROW(store.writeInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), pause));
        EXPECT_EQ(storedText(QStringLiteral("Pause")), QString::number(pause));
    }
    EXPECT_EQ(store.readInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), 9), 2);
}

TEST_F(SettingsStoreTest, AFileWithLinesItCannotReadIsReadAsFarAsItGoesAndWrittenWithoutError)
{
    // Each body holds a line that is not a valid INI line; Width and Height must still read as 700
    // and 500.
    const char *bodies[] = {
        "[Korvalis]\nWidth=700\nHeight=500\n[broken\nOther=1\n",
        "[Korvalis]\nWidth=700\ngarbage without an equals sign\nHeight=500\n",
        "[Korvalis]\nWidth=700\n\\x\nHeight=500\n",
        "[Korvalis]\nWidth=700\n[Korvalis\nHeight=500\n",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        writeSettings(QString::fromUtf8(body));
        SettingsStore store;
        EXPECT_EQ(store.readInteger(QStringLiteral("Korvalis"), QStringLiteral("Width"), 640), 700);
        EXPECT_EQ(store.readInteger(QStringLiteral("Korvalis"), QStringLiteral("Height"), 480), 500);
        // Two writes in a row both succeed, and each rewrite keeps the value that is readable.
        for (int pause = 3; pause <= 4; ++pause) {
            EXPECT_NO_THROW(store.writeInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), pause));
            EXPECT_EQ(storedText(QStringLiteral("Pause")), QString::number(pause));
        }
        // Width survives the rewrites.
        EXPECT_EQ(storedText(QStringLiteral("Width")), QStringLiteral("700"));
    }
}

TEST_F(SettingsStoreTest, AFailedWriteIntoAFileWithLinesItCannotReadIsStillReported)
{
    // Written behind the store's back, so that its write is the first to read the file.
    SettingsStore store;
    writeSettings(QStringLiteral("[Korvalis]\nWidth=700\n[broken\n"));
    // Files may grow no larger than a few bytes for a moment: the rewrite fails.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // With SIGXFSZ ignored, going past the size limit makes the write call fail instead of ending
    // the process.
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = before;
    // An 8-byte soft limit, shorter than the file already written, so the rewrite cannot complete.
    tiny.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    bool thrown = false;
    try {
        store.writeInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), 5);
    } catch (const SettingsError &) {
        thrown = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldSignal);
    EXPECT_TRUE(thrown);
    // Once the limit is lifted, the same write succeeds and the earlier Width still reads back.
    EXPECT_NO_THROW(store.writeInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), 5));
    EXPECT_EQ(storedText(QStringLiteral("Pause")), QStringLiteral("5"));
    EXPECT_EQ(store.readInteger(QStringLiteral("Korvalis"), QStringLiteral("Width"), 640), 700);
}

TEST(WebAddress, OnlyHttpAndHttpsAddressesWithAHostAreHandedOver)
{
    struct Case {
        const char *text;
        bool web;
    };
    const Case cases[] = {
        {"http://example.com", true},
        {"https://example.com/path?q=1&x=2", true},
        {"http://пример.рф/", true},
        {"HTTP://example.com", true},
        {"http://yandex.ru/yandsearch?text=url:site.ru/dir//*", true},
        {"http://www.google.ru/search?hl=ru&q=site:my site.ru&newwindow=1&filter=0", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm http://example.com", false},
        {"xterm http://example.com", false},
        {"http://", false},
        {"javascript:alert(1)//http://x", false},
        {"ftp://example.com", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isWebAddress(QString::fromUtf8(c.text)), c.web) << c.text;
}

TEST(Hints, ShortPartIsTheTooltipLongPartGoesToThePanel)
{
    QWidget parent;
    auto *layout = new QVBoxLayout(&parent);
    auto *version = new QLabel(QStringLiteral("2.0"));
    auto *button = new QPushButton(QStringLiteral("b"));
    auto *plain = new QLabel(QStringLiteral("no hint"));
    auto *inner = new QLabel(QStringLiteral("inner"));
    auto *box = new QWidget;
    (new QVBoxLayout(box))->addWidget(inner);
    for (QWidget *w : std::initializer_list<QWidget *>{version, button, plain, box})
        layout->addWidget(w);
    // A hint is "short|long": the short part becomes the tooltip and the long part goes to the
    // panel. With no '|', both take the whole text; a leading '|' leaves the tooltip empty.
    setHint(version, QStringLiteral("Версия программы"));
    setHint(button, QStringLiteral("|Добавить сайт"));
    setHint(box, QStringLiteral("Коротко|Длинно"));

    EXPECT_EQ(version->toolTip(), QStringLiteral("Версия программы"));
    EXPECT_TRUE(button->toolTip().isEmpty());
    // A child gets no tooltip from its parent's hint; only the tracker falls back to the parent.
    EXPECT_EQ(inner->toolTip(), QString());

    QLabel panel;
    // The tracker writes the long part of the hint under the mouse into this label.
    HintTracker tracker(&panel);
    tracker.update(version);
    EXPECT_EQ(panel.text(), QStringLiteral("Версия программы"));
    tracker.update(button);
    EXPECT_EQ(panel.text(), QStringLiteral("Добавить сайт"));
    tracker.update(inner); // no hint of its own: its parent's
    EXPECT_EQ(panel.text(), QStringLiteral("Длинно"));
    // A text written by someone else stays until the hint under the mouse changes.
    panel.setText(QStringLiteral("Сбор данных выполнен"));
    tracker.update(inner);
    EXPECT_EQ(panel.text(), QStringLiteral("Сбор данных выполнен"));
    tracker.update(plain); // moving onto a control without a hint empties the panel
    EXPECT_EQ(panel.text(), QString());
}
