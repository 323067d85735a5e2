// Opening sites in the browser through the real window: the exact address every command
// hands over, nothing without a selected row, "open all" walking a list that changes
// under it, captions that are no web address, and the link label's look.
#include "AppTestSupport.h"

#include "shell/EventPump.h"
#include "shell/Hints.h"

#include "collect/Sources.h"
#include "db/SiteStatements.h"
#include "korvalis/hosts_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <optional>
#include <stdexcept>
#include <thread>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// Stands in for the desktop's opener of addresses (xdg-open), which the real opener starts:
// a script that writes down every address it is given and ends with the code given, 3
// being the desktop's "no program for this address". No browser is ever started.
class FakeDesktopOpener {
public:
    explicit FakeDesktopOpener(int exitCode = 0)
    {
        m_log = m_dir.path() + QStringLiteral("/opened");
        const QString script = m_dir.path() + QStringLiteral("/xdg-open");
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the fake opener");
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n"
                               "[ %2 -eq 0 ] || echo \"xdg-open: no method available for opening '$1'\" >&2\nexit %2\n")
                    .arg(m_log)
                    .arg(exitCode)
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UrlOpener::setProgram(script);
    }
    ~FakeDesktopOpener() { UrlOpener::setProgram(QString()); }
    FakeDesktopOpener(const FakeDesktopOpener &) = delete;
    FakeDesktopOpener &operator=(const FakeDesktopOpener &) = delete;

    // The addresses given so far, sorted (the openers run side by side, in no set order);
    // first waits, running events, until there are at least `count`.
    QStringList opened(int count = 0)
    {
        QStringList lines;
        const auto read = [&] {
            QFile f(m_log);
            lines = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                                : QStringList();
            return lines.size() >= count;
        };
        (void)QTest::qWaitFor(read, 10'000); // what came is told either way
        // Each one's end reaches the window through the events.
        QTest::qWait(200);
        read();
        lines.sort();
        return lines;
    }

private:
    QTemporaryDir m_dir;
    QString m_log;
};

} // namespace

// Readable failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

class BrowserActionsTest : public AppTest {
protected:
    TForm1 &startWith(const QStringList &urls)
    {
        withDatabase([&](db::Connection &c) {
            db::Command cmd(c);
            for (const QString &u : urls)
                db::addSite(cmd, u);
        });
        TForm1 &w = start();
        collect::ServiceHosts hosts = collect::ServiceHosts::builtIn();
        hosts.yandexSearch = QStringLiteral("ya.test:8081");
        hosts.googleSearch = QStringLiteral("www.g.test");
        w.setServiceHosts(hosts);
        return w;
    }
    void select(TForm1 &w, int row) { w.ListView1->setCurrentItem(w.ListView1->topLevelItem(row)); }
    void doubleClickRow(TForm1 &w, int row)
    {
        const QRect r = w.ListView1->visualItemRect(w.ListView1->topLevelItem(row));
        // As the system delivers it: a click, then the second press as a double click.
        QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(w.ListView1->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseRelease(w.ListView1->viewport(), Qt::LeftButton, {}, r.center());
    }
};

TEST_F(BrowserActionsTest, EachCommandHandsOverItsExactAddress)
{
    struct Case {
        QString caption;
        QString yandex; // after "http://ya.test:8081/yandsearch?text=url:"
        QString google; // after "http://www.g.test/search?hl=ru&q=site:"
    };
    const std::vector<Case> cases{
        {"http://site.ru", "site.ru/*", "site.ru&newwindow=1&filter=0"},
        // A path ending in "/": two slashes before the "*"; Google keeps the path.
        {"http://site.ru/dir/", "site.ru/dir//*", "site.ru/dir/&newwindow=1&filter=0"},
        // "&" and a blank go in as they are.
        {"http://a.ru/?x=1&y=2 z", "a.ru/?x=1&y=2 z/*", "a.ru/?x=1&y=2 z&newwindow=1&filter=0"},
        // Every "http://" goes; nothing else is changed.
        {"http://www.b.ru/http://c", "www.b.ru/c/*", "www.b.ru/c&newwindow=1&filter=0"},
        {"https://s.ru", "https://s.ru/*", "https://s.ru&newwindow=1&filter=0"},
        {"http://пример.рф", "пример.рф/*", "пример.рф&newwindow=1&filter=0"},
    };
    QStringList captions;
    for (const Case &c : cases)
        captions << c.caption;
    TForm1 &w = startWith(captions);
    w.show();
    for (int row = 0; row < int(cases.size()); ++row) {
        const Case &c = cases[row];
        opener.requested.clear();
        doubleClickRow(w, row);
        EXPECT_EQ(opener.requested.size(), 1u) << "double click";
        select(w, row);
        w.N1->trigger();
        w.yandex1->trigger();
        w.googleru1->trigger();
        EXPECT_EQ(opener.requested,
                  (std::vector<QString>{c.caption, c.caption,
                                        QStringLiteral("http://ya.test:8081/yandsearch?text=url:") + c.yandex,
                                        QStringLiteral("http://www.g.test/search?hl=ru&q=site:") + c.google}))
            << c.caption.toStdString();
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(BrowserActionsTest, WithoutASelectedRowTheSiteCommandsOpenNothing)
{
    TForm1 &w = startWith({"http://a.ru", "http://b.ru"});
    w.show();
    // A current row that is not selected does not count.
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(1));
    w.ListView1->clearSelection();
    w.ListView1DblClick();
    w.N1->trigger();
    w.yandex1->trigger();
    w.googleru1->trigger();
    // A double click below the last row.
    const QPoint below(10, w.ListView1->viewport()->height() - 3);
    ASSERT_EQ(w.ListView1->itemAt(below), nullptr);
    QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, below);
    QTest::mouseDClick(w.ListView1->viewport(), Qt::LeftButton, {}, below);
    EXPECT_TRUE(opener.requested.empty());
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(BrowserActionsTest, OpenAllHandsOverEveryCaptionInListOrderWhateverIsSelected)
{
    const QStringList urls{"http://c.ru", "http://a.ru/x/", "http://b.ru", "http://a.ru/x/"};
    TForm1 &w = startWith(urls);
    for (int selected : {-1, 2}) {
        opener.requested.clear();
        if (selected >= 0)
            select(w, selected);
        w.N3->trigger();
        EXPECT_EQ(opener.requested, std::vector<QString>(urls.begin(), urls.end())) << selected;
        // The selection is neither needed nor changed.
        EXPECT_EQ(w.ListView1->selectedItems().size(), selected >= 0 ? 1 : 0);
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(BrowserActionsTest, OpenAllOnAnEmptyListOpensAndShowsNothing)
{
    TForm1 &w = startWith({});
    w.N3->trigger();
    EXPECT_TRUE(opener.requested.empty());
    EXPECT_TRUE(messages.shown.empty());
}

// An opener that runs a hook after recording, as if the user did something while the
// browser was starting.
struct HookedOpener : RecordingOpener {
    std::function<void()> hook;
    bool open(const QString &url, QWidget *owner, Failed failed) override
    {
        const bool r = RecordingOpener::open(url, owner, failed);
        if (hook)
            hook();
        return r;
    }
};

TEST_F(BrowserActionsTest, OpenAllProcessesEventsBetweenSites)
{
    TForm1 &w = startWith({"http://a.ru", "http://b.ru", "http://c.ru"});
    HookedOpener hooked;
    std::vector<bool> seenBefore; // whether the posted event had run when each site opened
    bool posted = false, ran = false;
    hooked.hook = [&] {
        seenBefore.push_back(ran);
        if (!posted) {
            posted = true;
            QTimer::singleShot(0, [&] { ran = true; });
        }
        // Longer than the shared pump's interval, so that it does process events.
        std::this_thread::sleep_for(EventPump::kMinInterval + std::chrono::milliseconds(5));
    };
    setUrlOpener(&hooked);
    w.N3Click();
    setUrlOpener(&opener);
    EXPECT_EQ(seenBefore, (std::vector<bool>{false, true, true}));
}

TEST_F(BrowserActionsTest, OpenAllStopsAtTheEndOfAListThatGotShorter)
{
    struct Case {
        const char *name;
        std::function<void(TForm1 &)> change; // done while the first site opens
        std::vector<QString> opened;
    };
    const std::vector<Case> cases{
        {"last two deleted",
         [this](TForm1 &w) {
             for (int k = 0; k < 2; ++k) {
                 select(w, w.ListView1->topLevelItemCount() - 1);
                 w.DelURL->trigger();
             }
         },
         {"http://a.ru", "http://b.ru", "http://c.ru"}},
        {"first deleted: the rest move up",
         [this](TForm1 &w) {
             select(w, 0);
             w.DelURL->trigger();
         },
         {"http://a.ru", "http://c.ru", "http://d.ru", "http://e.ru"}},
        {"cleared", [](TForm1 &w) { w.N4->trigger(); }, {"http://a.ru"}},
    };
    for (const Case &c : cases) {
        windows.reset();
        QFile::remove(dataFile());
        TForm1 &w = startWith({"http://a.ru", "http://b.ru", "http://c.ru", "http://d.ru", "http://e.ru"});
        HookedOpener hooked;
        bool changed = false;
        hooked.hook = [&] {
            if (!changed) {
                changed = true;
                c.change(w);
            }
        };
        setUrlOpener(&hooked);
        w.N3Click();
        setUrlOpener(&opener);
        EXPECT_EQ(hooked.requested, c.opened) << c.name;
        EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty()) << c.name;
    }
}

TEST_F(BrowserActionsTest, ACaptionThatIsNoWebAddressIsNeverHandedToTheSystem)
{
    // The add-site dialog takes all of these: each is 12 characters or more and holds "http://".
    const QStringList urls{"http://site-a.ru",
                           "/usr/bin/xterm http://x.ru",
                           "calc http://x.ru",
                           "file:///etc/passwd#http://x",
                           "javascript:alert(1)//http://x",
                           " http://leading-blank.ru",
                           "http://b.ru/dir/"};
    for (const QString &u : urls)
        ASSERT_TRUE(TForm2::urlAcceptable(u)) << u.toStdString();
    TForm1 &w = startWith(urls);
    // The real opener, with the desktop's opener replaced by a recorder.
    FakeDesktopOpener system;
    setUrlOpener(nullptr);
    w.N3Click();
    for (int row = 0; row < urls.size(); ++row) {
        select(w, row);
        w.N1->trigger();
    }
    setUrlOpener(&opener);
    EXPECT_EQ(system.opened(4),
              (QStringList{"http://b.ru/dir/", "http://b.ru/dir/", "http://site-a.ru", "http://site-a.ru"}));
    EXPECT_TRUE(messages.shown.empty());
}

TEST(UrlOpener, TheRealOpenerRefusesWhatIsNoWebAddressWithoutCallingTheSystem)
{
    FakeDesktopOpener system;
    UrlOpener real;
    int failures = 0;
    const auto failed = [&](const QString &) { ++failures; };
    for (const char *text : {"/usr/bin/xterm http://x.ru", "calc http://x.ru", "file:///etc/passwd",
                             "javascript:alert(1)//http://x", " http://x.ru", "http://", ""}) {
        EXPECT_FALSE(real.open(QString::fromUtf8(text), nullptr, failed)) << text;
    }
    EXPECT_TRUE(system.opened().isEmpty()) << system.opened().join(QLatin1Char('|')).toStdString();

    EXPECT_TRUE(real.open(QStringLiteral("http://www.g.test/search?hl=ru&q=site:a.ru/?x=1&y=2&newwindow=1"), nullptr, failed));
    EXPECT_TRUE(real.open(QStringLiteral("https://x.ru/"), nullptr, failed));
    // As a browser's address bar sends it: the host in its ASCII form, the rest encoded.
    EXPECT_TRUE(real.open(QStringLiteral("http://пример.рф/путь a"), nullptr, failed));
    EXPECT_EQ(system.opened(3), (QStringList{"http://www.g.test/search?hl=ru&q=site:a.ru/?x=1&y=2&newwindow=1",
                                             "http://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C%20a", "https://x.ru/"}));
    EXPECT_EQ(failures, 0) << "the system opened them all";
}

// When the desktop finds no program for web pages (its opener ends with 3), or has no
// opener at all, the caller hears why, once the opener has ended; an opener that ends
// well is no failure.
TEST(UrlOpener, ASystemThatCannotOpenTheAddressSaysWhy)
{
    struct Case {
        const char *what;
        int exitCode; // of the desktop's opener; -1: there is none
        bool handedOver;
        QString reason; // empty: no failure
    };
    const Case cases[] = {
        {"opened", 0, true, {}},
        {"no program for web pages", 3, true, kNoWebProgram},
        {"the opener failed otherwise", 4, true, QStringLiteral("программа открытия адресов завершилась с кодом 4")},
        {"no desktop opener at all", -1, false, kNoWebProgram},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FakeDesktopOpener> system;
        if (c.exitCode >= 0)
            system.emplace(c.exitCode);
        else
            UrlOpener::setProgram(QStringLiteral("/nonexistent/xdg-open"));
        QStringList reasons;
        UrlOpener real;
        EXPECT_EQ(real.open(QStringLiteral("http://a.ru/"), nullptr, [&](const QString &r) { reasons << r; }),
                  c.handedOver);
        if (system) {
            EXPECT_EQ(system->opened(1), QStringList{"http://a.ru/"});
        }
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !reasons.isEmpty(); }, 10'000));
        }
        QTest::qWait(100);
        EXPECT_EQ(reasons, c.reason.isEmpty() ? QStringList() : QStringList{c.reason});
        UrlOpener::setProgram(QString());
    }
}

// A command whose address the system cannot open says so in a message box, once per
// command: "Открыть все сайты" with no browser gives one message, not one per site.
TEST_F(BrowserActionsTest, AnAddressTheSystemCannotOpenIsSaidOncePerCommand)
{
    TForm1 &w = startWith({"http://a.ru", "http://b.ru", "http://c.ru"});
    w.show();
    opener.failWith = kNoWebProgram;
    struct Case {
        const char *what;
        std::function<void()> command;
        QString url; // the address the message names
    };
    const Case cases[] = {
        {"open the site", [&] { select(w, 1); w.N1->trigger(); }, "http://b.ru"},
        {"double click", [&] { doubleClickRow(w, 2); }, "http://c.ru"},
        {"open all sites", [&] { w.N3->trigger(); }, "http://a.ru"},
        {"Yandex search", [&] { select(w, 0); w.yandex1->trigger(); }, "http://ya.test:8081/yandsearch?text=url:a.ru/*"},
        {"Google search", [&] { select(w, 0); w.googleru1->trigger(); },
         "http://www.g.test/search?hl=ru&q=site:a.ru&newwindow=1&filter=0"},
        {"the maker's link", [&] { w.Label4Click(); }, "http://" + w.Label4->text().remove(QStringLiteral("www."))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        messages.shown.clear();
        c.command();
        QTest::qWait(50);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].kind, QStringLiteral("warning")) << "an error, never under the information icon";
        EXPECT_EQ(messages.shown[0].title, w.windowTitle());
        EXPECT_EQ(messages.shown[0].text,
                  QStringLiteral("Не удалось открыть ") + c.url + QStringLiteral(": не найдена программа для веб-страниц"));
    }
    // Each command anew: a second "open all" says it again, once.
    messages.shown.clear();
    w.N3->trigger();
    w.N3->trigger();
    QTest::qWait(50);
    EXPECT_EQ(messages.shown.size(), 2u);
}

// The same with the real opener and a desktop that has no browser: three sites, three
// openers ending with 3, one message.
TEST_F(BrowserActionsTest, OpenAllWithNoBrowserOnTheDesktopSaysItOnce)
{
    TForm1 &w = startWith({"http://a.ru", "http://b.ru", "http://c.ru"});
    FakeDesktopOpener system(3);
    setUrlOpener(nullptr);
    w.N3->trigger();
    EXPECT_EQ(system.opened(3), (QStringList{"http://a.ru", "http://b.ru", "http://c.ru"}));
    setUrlOpener(&opener);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !messages.shown.empty(); }, 10'000));
    QTest::qWait(300); // the other two openers' ends
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(messages.shown[0].text.startsWith(QStringLiteral("Не удалось открыть http://")));
    EXPECT_TRUE(messages.shown[0].text.endsWith(QStringLiteral(": не найдена программа для веб-страниц")));
    // An address that does open says nothing.
    messages.shown.clear();
    FakeDesktopOpener working(0);
    setUrlOpener(nullptr);
    select(w, 0);
    w.N1->trigger();
    EXPECT_EQ(working.opened(1), QStringList{"http://a.ru"});
    setUrlOpener(&opener);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(BrowserActionsTest, TheLinkLabelOpensItsCaptionWithoutWww)
{
    struct Case {
        QString caption, opened;
    };
    const std::vector<Case> cases{
        {"www.example.com", "http://example.com"},
        {"www.www.example.com", "http://example.com"},
        {"sub.www.example.com", "http://sub.example.com"},
        {"WWW.example.com", "http://WWW.example.com"}, // case matters
        {"example.com", "http://example.com"},
    };
    TForm1 &w = startWith({});
    w.show();
    // As built: the maker's address, beginning with "www.".
    QTest::mouseClick(w.Label4, Qt::LeftButton);
    ASSERT_EQ(opener.requested.size(), 1u);
    EXPECT_EQ(opener.requested[0],
              QStringLiteral("http://") + QString::fromUtf8(config::kMakerAddress).mid(4));
    for (const Case &c : cases) {
        opener.requested.clear();
        w.Label4->setText(c.caption);
        w.Label4->adjustSize();
        QTest::mouseClick(w.Label4, Qt::LeftButton);
        EXPECT_EQ(opener.requested, std::vector<QString>{c.opened}) << c.caption.toStdString();
    }
}

TEST_F(BrowserActionsTest, TheLogoOpensTheAddressItsHintNames)
{
    TForm1 &w = startWith({});
    w.show();
    QTest::mouseClick(w.Image3, Qt::LeftButton);
    ASSERT_EQ(opener.requested.size(), 1u);
    EXPECT_EQ(opener.requested[0], longHintOf(w.Image3));
    EXPECT_TRUE(opener.requested[0].startsWith(QStringLiteral("http://")));
}

TEST_F(BrowserActionsTest, TheLinkLabelLosesItsUnderlineUnderTheMouseOnly)
{
    TForm1 &w = startWith({});
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QFont rest = w.Label4->font();
    ASSERT_TRUE(rest.underline());
    auto sameButUnderline = [&](const QFont &f) {
        QFont g = f;
        g.setUnderline(rest.underline());
        return g == rest;
    };

    // A click does not change the style, underlined or not.
    QTest::mouseClick(w.Label4, Qt::LeftButton);
    EXPECT_TRUE(w.Label4->font().underline());

    QTest::mouseMove(w.Label4, QPoint(3, 3));
    EXPECT_FALSE(w.Label4->font().underline());
    EXPECT_TRUE(sameButUnderline(w.Label4->font()));
    QTest::mouseMove(w.Label4, QPoint(5, 4));
    EXPECT_FALSE(w.Label4->font().underline());
    QTest::mouseClick(w.Label4, Qt::LeftButton, {}, QPoint(5, 4));
    EXPECT_FALSE(w.Label4->font().underline());

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w.Label4, &leave);
    EXPECT_TRUE(w.Label4->font().underline());
    EXPECT_EQ(w.Label4->font(), rest);
    EXPECT_EQ(w.Label4->palette().color(QPalette::WindowText), QColor(72, 72, 255));
}

