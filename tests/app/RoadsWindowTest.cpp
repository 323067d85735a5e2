// The page counts' roads and the proxies through the real windows: the roads' block of
// "Источники…" writes the shared settings and puts keys in the keyring alone; a run fills
// "YA страницы" from a Yandex.XML fake and says "ключа нет" for a road without its key;
// "Прокси…" comes after "Источники…", stores the list as a secret, checks without
// freezing, and a run through the proxies fills both page counts; the next run finds a
// proxy banned in the first still resting.
#include "AppTestSupport.h"
#include "FakeServices.h"

#include "dialogs/PageRoadsBlock.h"
#include "dialogs/ProxiesDialog.h"
#include "dialogs/SourcesDialog.h"
#include "tests/support/FakeKeyring.h"
#include "tests/support/FakeProxy.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace korvalis;
using namespace korvalis::testing;

// Fixture whose helpers start the window with a keyring the test can inspect, read the settings
// file back raw or key by key, and find the proxies command in the pop-up menu.
class RoadsWindowTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Removed after the base set-up, so no test sees a credentials directory, whatever the
        // environment running the tests has set.
        qunsetenv("CREDENTIALS_DIRECTORY");
    }
    TForm1 &startWithKeyring()
    {
        TForm1 &w = start();
        auto owned = std::make_unique<FakeKeyring>();
        // The window takes ownership through the unique_ptr. The raw pointer kept here is only
        // usable while that started window still holds the keyring.
        keyring = owned.get();
        w.setKeyring(std::move(owned));
        return w;
    }
    QByteArray settingsBytes() const
    {
        QFile f(settingsFile());
        // A missing or unreadable file reads as empty bytes, so a contains() check on the result
        // then reports the text as absent.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString stored(const QString &key) const
    {
        // Read through QSettings in INI format, so keys are "Section/name" paths such as
        // "Sources/xml/user". An absent key gives an empty string.
        QSettings s(settingsFile(), QSettings::IniFormat);
        return s.value(key).toString();
    }
    QAction *proxiesCommand(TForm1 &w) const
    {
        // Matched by object name rather than caption, so finding the command does not depend on
        // the text the test checks separately. Null comes back when no action carries that name.
        for (QAction *a : w.PopupMenu1->actions())
            if (a->objectName() == QLatin1String("Proxies1"))
                return a;
        return nullptr;
    }
    // Non-owning; it stays null until startWithKeyring runs.
    FakeKeyring *keyring = nullptr;
};

TEST_F(RoadsWindowTest, TheRoadsBlockWritesTheSettingsAndTheKeyringOnly)
{
    TForm1 &w = startWithKeyring();
    bool ran = false;
    // trigger() does not return until the dialog closes, so the checks are queued on a zero-delay
    // timer and run inside the dialog's own loop. ran proves they did run before trigger()
    // returned.
    QTimer::singleShot(0, [&] {
        ran = true;
        SourcesDialog *d = w.sourcesDialog();
        ASSERT_NE(d, nullptr);
        PageRoadsBlock *r = d->Roads;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->YandexRoad->currentData().toString(), "page");
        // The Yandex list has four roads and the Google list three; the streamed message names the
        // extra one.
        EXPECT_EQ(r->YandexRoad->count(), 4);
        EXPECT_EQ(r->GoogleRoad->count(), 3) << "the Search API is Yandex's alone";
        EXPECT_EQ(r->XmlKeyState->text(), QStringLiteral("ключа нет"));
        // Roads are picked by their item data ("xml", "dataforseo") rather than by index, so the
        // order of entries in the boxes does not matter.
        r->YandexRoad->setCurrentIndex(r->YandexRoad->findData(QStringLiteral("xml")));
        r->GoogleRoad->setCurrentIndex(r->GoogleRoad->findData(QStringLiteral("dataforseo")));
        r->XmlYandex->setText(QStringLiteral("http://xml.test/search?query={query}&user={user}&key={key}"));
        r->XmlUser->setText(QStringLiteral("u-42"));
        // This key is checked after the dialog closes: it must be in the keyring and nowhere in
        // the raw settings bytes.
        r->XmlKey->setText(QStringLiteral("xml-key-secret"));
        r->DataForSeoLogin->setText(QStringLiteral("me@mail.test"));
        // Button1 closes the dialog keeping its values; the expectations after trigger() read what
        // was written.
        d->Button1->click();
    });
    w.Sources1->trigger();
    ASSERT_TRUE(ran);
    EXPECT_EQ(stored(QStringLiteral("Sources/yandexpages/road")), "xml");
    EXPECT_EQ(stored(QStringLiteral("Sources/googlepages/road")), "dataforseo");
    EXPECT_EQ(stored(QStringLiteral("Sources/xml/user")), "u-42");
    EXPECT_EQ(stored(QStringLiteral("Sources/dataforseo/login")), "me@mail.test");
    // No key was typed for dataforseo, so nothing lands under that name. The whole file is
    // searched for the secret, so it cannot be hiding under some other key.
    EXPECT_EQ(keyring->keys.value(QStringLiteral("xml")), "xml-key-secret");
    EXPECT_FALSE(keyring->keys.contains(QStringLiteral("dataforseo")));
    EXPECT_FALSE(settingsBytes().contains("xml-key-secret"));

    // Opened again: the roads as stored, the key said to be there, never shown.
    QTimer::singleShot(0, [&] {
        PageRoadsBlock *r = w.sourcesDialog()->Roads;
        EXPECT_EQ(r->YandexRoad->currentData().toString(), "xml");
        EXPECT_EQ(r->XmlKeyState->text(), QStringLiteral("ключ в связке ключей"));
        EXPECT_TRUE(r->XmlKey->text().isEmpty());
        // This second showing is only read, then closed without OK.
        w.sourcesDialog()->reject();
    });
    w.Sources1->trigger();
}

TEST_F(RoadsWindowTest, ARunAsksTheXmlRoadAndSaysAMissingKey)
{
    // Two fakes: six answers the pages set up by answerAllSix, and xml answers only the /xml path,
    // the one host the xml road is configured to reach.
    FakeService six;
    answerAllSix(six);
    FakeService xml;
    xml.on("/xml", [](const FakeRequest &r) {
        // The query arrives URL-encoded, so "site:site1.ru" shows up as "site%3Asite1.ru". Only
        // site1 gets a count (777); every other query gets error 15.
        const bool ok = r.target.find("query=site%3Asite1.ru") != std::string::npos;
        return FakeResponse::ok(std::string("<?xml version=\"1.0\"?><yandexsearch><response>")
                                    + (ok ? "<found priority=\"all\">777</found>" : "<error code=\"15\">none</error>")
                                    + "</response></yandexsearch>",
                                "text/xml");
    });
    withDatabase([&](db::Connection &c) {
        db::Command cmd(c);
        db::addSite(cmd, QStringLiteral("http://site1.ru"));
        db::addSite(cmd, QStringLiteral("http://site2.ru"));
    });
    // The xml road serves Yandex pages and dataforseo serves Google pages. The xml template has
    // {query} and {key} but no {user}, and no dataforseo key is ever put in the keyring.
    writeSettings(QStringLiteral("[Korvalis]\nShowFailures=1\n[Sources]\nyandexpages\\road=xml\ngooglepages\\road=dataforseo\n"
                                 "xml\\yandex=http://%1/xml?query={query}&key={key}\n")
                      .arg(QString::fromStdString(xml.host())));
    TForm1 &w = startWithKeyring();
    // Inserted after startWithKeyring, because the keyring only exists from then on. The xml road
    // finds "k1"; the dataforseo road finds nothing.
    keyring->keys.insert(QStringLiteral("xml"), QStringLiteral("k1"));
    w.setServiceHosts(hostsAt(six));
    // A sleeper that returns at once, so any pause the run asks for costs no time.
    w.setSleeper([](int) {});
    w.GetInfo->click();
    // Column 3 is filled by the xml fake: 777 for site1 and 0 for site2, where error 15 counts as
    // nothing found rather than as a failure.
    EXPECT_EQ(w.itemText(0, 3), QStringLiteral("777"));
    EXPECT_EQ(w.itemText(1, 3), QStringLiteral("0")) << "error 15: nothing found";
    // Column 4 stays empty because its road has no key. The reason goes into the cell's tooltip,
    // not its text.
    EXPECT_EQ(w.itemText(0, 4), QString());
    EXPECT_TRUE(w.ListView1->topLevelItem(0)->data(4, Qt::ToolTipRole).toString().contains(QStringLiteral("ключа нет")));
    // expectedFigures(n) holds site n's figures indexed by column minus one, so .at(0) is column
    // 1.
    EXPECT_EQ(w.itemText(0, 1), expectedFigures(1).at(0)) << "the others by their pages";
    // One request per site, and there are two sites.
    EXPECT_EQ(xml.requestCount(), 2u);
    for (const FakeRequest &r : six.requests())
        EXPECT_NE(r.path, "/yandsearch") << "Yandex's page is not asked on the xml road";
}

TEST_F(RoadsWindowTest, ProxiesCommandStoresTheListChecksWithoutFreezingAndARunGoesThroughThem)
{
    FakeService six;
    answerAllSix(six);
    FakeProxy good(FakeProxy::Kind::Http);
    FakeProxy captcha(FakeProxy::Kind::Socks5, "user", "pw-77");
    captcha.captcha = true;
    withDatabase([&](db::Connection &c) {
        db::Command cmd(c);
        for (int n = 1; n <= 3; ++n)
            db::addSite(cmd, QStringLiteral("http://site%1.ru").arg(n));
    });
    writeSettings(QStringLiteral("[Korvalis]\nShowFailures=1\n"));
    TForm1 &w = startWithKeyring();
    w.setServiceHosts(hostsAt(six));
    w.setSleeper([](int) {});
    QAction *command = proxiesCommand(w);
    ASSERT_NE(command, nullptr);
    const QList<QAction *> actions = w.PopupMenu1->actions();
    EXPECT_GT(actions.indexOf(command), actions.indexOf(w.Sources1));
    EXPECT_TRUE(actions.at(actions.indexOf(command) - 1)->isSeparator());
    EXPECT_EQ(command->text(), QStringLiteral("Прокси…"));

    const QString list = QString::fromStdString(good.host()) + QStringLiteral("\nsocks5://user:pw-77@")
        + QString::fromStdString(captcha.host()) + QLatin1Char('\n');
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto *d = w.findChild<ProxiesDialog *>();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ListState->text(), QStringLiteral("Прокси не заданы."));
        d->NewList->setPlainText(list);
        d->CheckClick();
        EXPECT_EQ(d->ListState->text(), QStringLiteral("Новый список, ещё не сохранён: прокси 2 (пароли не показываются)."))
            << "the table shows the list typed, not the stored one";
        EXPECT_TRUE(d->checking());
        EXPECT_FALSE(d->CheckButton->isEnabled());
        // The window goes on while the check runs.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d->checking(); }, 10000));
        checked = true;
        ASSERT_EQ(d->ProxyTable->topLevelItemCount(), 2);
        EXPECT_EQ(d->ProxyTable->topLevelItem(0)->text(1), QStringLiteral("работает"));
        EXPECT_EQ(d->ProxyTable->topLevelItem(1)->text(1), QStringLiteral("капча"));
        EXPECT_EQ(d->ProxyTable->topLevelItem(1)->text(0), QStringLiteral("socks5://user:***@") + QString::fromStdString(captcha.host()));
        d->Button1->click();
    });
    command->trigger();
    ASSERT_TRUE(checked);
    EXPECT_EQ(keyring->keys.value(QStringLiteral("proxies")), list);
    EXPECT_EQ(stored(QStringLiteral("Proxies/stored")), "true");
    EXPECT_FALSE(settingsBytes().contains("pw-77"));

    // A run: the fake answers all six at one host, so all go through the proxies; the
    // captcha proxy rests after its first answer and the good one carries the rest.
    w.GetInfo->click();
    int read = 0;
    for (int row = 0; row < 3; ++row)
        for (int col : {3, 4})
            read += w.itemText(row, col) == expectedFigures(row + 1).at(col - 1);
    EXPECT_GE(read, 5);
    EXPECT_EQ(captcha.requests, 2) << "the check's, then one in the run: it rests after it";
    EXPECT_GE(good.requests, 1 + 17);
    bool named = false;
    for (int row = 0; row < 3; ++row)
        for (int col = 1; col <= 6; ++col)
            named = named || w.ListView1->topLevelItem(row)->data(col, Qt::ToolTipRole).toString().contains(
                                 QStringLiteral("прокси ") + QString::fromStdString(captcha.host()));
    EXPECT_TRUE(named) << "the failed figure's reason names the proxy";

    // The next run finds the captcha proxy still resting: the good one carries it all.
    const int goodBefore = good.requests;
    w.GetInfo->click();
    EXPECT_EQ(captcha.requests, 2) << "it rests past the run that banned it";
    EXPECT_EQ(good.requests - goodBefore, 18);
    for (int row = 0; row < 3; ++row)
        for (int col : {3, 4})
            EXPECT_EQ(w.itemText(row, col), expectedFigures(row + 1).at(col - 1)) << row << " " << col;
}
