// The six turned on and off in "Источники…" through the real windows: on by default, the
// choice stored in the shared settings; a run with a service off asks it nothing, leaves
// its cells empty with "не запрашивался" (never greyed, whatever "Показывать сбои" says),
// and its end message counts only what was asked; with everything off nothing is asked.
#include "AppTestSupport.h"
#include "FakeServices.h"

#include "collect/CollectionRun.h"
#include "collect/FigureOutcome.h"
#include "db/FigureFailures.h"
#include "db/SiteStatements.h"
#include "dialogs/SourcesDialog.h"
#include "history/HistoryWindow.h"
#include "tests/collect/QtPrinters.h"
#include "tests/support/FakeKeyring.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPainter>
#include <QToolTip>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <array>
#include <atomic>
#include <mutex>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

const std::array<const char *, 6> kNames{"tic", "pagerank", "yandexpages", "googlepages", "alexa", "xtool"};
const std::array<const char *, 6> kPaths{"/u", "/tbr", "/yandsearch", "/search", "/siteinfo/", "/trast.php"};

// Which of the six a request went to (-1: none of them).
int serviceOf(const std::string &path)
{
    for (int k = 0; k < 6; ++k) {
        const std::string p = kPaths[size_t(k)];
        if (p.back() == '/' ? path.rfind(p, 0) == 0 : path == p)
            return k;
    }
    return -1;
}

// Where the screenshots go when asked for (KORVALIS_SHOTS); nowhere otherwise.
void shoot(QWidget *w, const char *name)
{
    const QString dir = qEnvironmentVariable("KORVALIS_SHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + QLatin1String(name));
}

// The main window with the tooltip of a cell shown over it.
void shootWithTip(TForm1 &w, int row, int column, const char *name)
{
    const QString dir = qEnvironmentVariable("KORVALIS_SHOTS");
    if (dir.isEmpty())
        return;
    QTreeWidgetItem *item = w.ListView1->topLevelItem(row);
    const QRect cell = w.ListView1->visualItemRect(item);
    const QPoint at(w.ListView1->header()->sectionViewportPosition(column) + 10, cell.center().y());
    const QPoint global = w.ListView1->viewport()->mapToGlobal(at);
    QToolTip::showText(global, item->data(column, Qt::ToolTipRole).toString(), w.ListView1->viewport());
    QPixmap shot = w.grab();
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible()) {
            QPainter p(&shot);
            p.drawPixmap(w.ListView1->viewport()->mapTo(&w, at) + QPoint(2, 16), top->grab()); // below the pointer
        }
    QToolTip::hideText();
    shot.save(dir + QLatin1Char('/') + QLatin1String(name));
}

} // namespace

class SixOffWindowTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        qunsetenv("CREDENTIALS_DIRECTORY");
        answerAllSix(six, [this](const FakeRequest &r) {
            if (const int k = serviceOf(r.path); k >= 0)
                ++asked[size_t(k)];
        });
    }

    // The window over sites 1..count, the settings as given, the services at the fake.
    TForm1 &startWith(int count, const QString &settings)
    {
        writeSettings(settings);
        withDatabase([&](db::Connection &c) {
            db::Command cmd(c);
            for (int n = 1; n <= count; ++n)
                db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(n));
        });
        TForm1 &w = start();
        w.setKeyring(std::make_unique<FakeKeyring>());
        w.setServiceHosts(hostsAt(six));
        w.setSleeper([](int) {});
        return w;
    }

    // Opens "Источники…" through its menu command and runs fn inside it.
    void withSourcesDialog(TForm1 &w, const std::function<void(SourcesDialog &)> &fn)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            SourcesDialog *d = w.sourcesDialog();
            ASSERT_NE(d, nullptr);
            fn(*d);
            if (d->isVisible())
                d->reject();
        });
        w.Sources1->trigger();
        ASSERT_TRUE(ran);
    }

    QString stored(const QString &key) const
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        return s.value(key).toString();
    }
    bool greyed(const TForm1 &w, int row, int figure) const
    {
        return w.ListView1->topLevelItem(row)->data(figure + 1, Qt::ForegroundRole).isValid();
    }
    QString tipOf(const TForm1 &w, int row, int figure) const
    {
        return w.ListView1->topLevelItem(row)->data(figure + 1, Qt::ToolTipRole).toString();
    }
    db::DayFailures failuresOf(TForm1 &w, int site)
    {
        db::Query lookup(w.ADOConnection1);
        const qint64 id = db::SiteIdLookup(lookup).idFor(QStringLiteral("http://site%1.ru/").arg(site));
        db::Query q(w.ADOConnection1);
        return db::dayFailures(q, id, today);
    }
    std::optional<QStringList> storedFigures(TForm1 &w, int site)
    {
        db::Query lookup(w.ADOConnection1);
        const qint64 id = db::SiteIdLookup(lookup).idFor(QStringLiteral("http://site%1.ru/").arg(site));
        db::Query q(w.ADOConnection1);
        return db::figuresFor(q, id, today);
    }
    // A new case: no window, no data file, nothing asked yet.
    void startOver()
    {
        windows.reset();
        QFile::remove(dataFile());
        for (std::atomic<int> &n : asked)
            n = 0;
        messages.shown.clear();
    }

    FakeService six;
    std::array<std::atomic<int>, 6> asked{};
};

// The six come first in the dialog, each on unless the settings turn it off; OK stores a
// changed box only, as Sources/NAME/enabled, and the column's header says it is not asked.
TEST_F(SixOffWindowTest, TheDialogShowsTheSixOnByDefaultAndStoresTheChoice)
{
    struct Case {
        const char *stored; // Sources/tic/enabled before; nullptr: none
        bool shown;
        const char *afterToggle; // what OK stores once the box is clicked
    };
    const Case cases[] = {
        {nullptr, true, "false"}, {"false", false, "true"}, {"0", false, "true"},
        {"true", true, "false"},  {"1", true, "false"},     {"ja", true, "false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        startOver();
        TForm1 &w = startWith(1, c.stored ? QStringLiteral("[Sources]\ntic\\enabled=%1\n").arg(QLatin1String(c.stored))
                                          : QString());
        withSourcesDialog(w, [&](SourcesDialog &d) {
            for (const char *name : kNames) {
                SCOPED_TRACE(name);
                QCheckBox *box = d.findChild<QCheckBox *>(QLatin1String(name) + QStringLiteral("Enabled"));
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box, d.row(QLatin1String(name)).enabled);
                EXPECT_EQ(box->isChecked(), qstrcmp(name, "tic") == 0 ? c.shown : true);
            }
            EXPECT_EQ(d.focusWidget(), d.row(QStringLiteral("tic")).enabled) << "the first box has the focus";
            expectNothingCut(&d, "sources dialog with the six");
            d.row(QStringLiteral("tic")).enabled->click();
            d.Button1->click();
        });
        EXPECT_EQ(stored(QStringLiteral("Sources/tic/enabled")), QLatin1String(c.afterToggle));
        for (const char *name : kNames) {
            if (qstrcmp(name, "tic") != 0) {
                EXPECT_FALSE(QSettings(settingsFile(), QSettings::IniFormat)
                                 .contains(QStringLiteral("Sources/%1/enabled").arg(QLatin1String(name))))
                    << name << ": untouched, not written";
            }
        }
        const bool off = QByteArrayView(c.afterToggle) == "false";
        EXPECT_EQ(w.ListView1->headerItem()->toolTip(1).isEmpty(), !off) << "тИЦ's header";
        EXPECT_TRUE(w.ListView1->headerItem()->toolTip(2).isEmpty()) << "PR's header";
        EXPECT_EQ(w.ListView1->columnCount(), 7) << "the column stays";

        // Seen again as stored; a cancel stores nothing.
        withSourcesDialog(w, [&](SourcesDialog &d) {
            EXPECT_EQ(d.row(QStringLiteral("tic")).enabled->isChecked(), !off);
            d.row(QStringLiteral("tic")).enabled->click();
            d.Button2->click();
        });
        EXPECT_EQ(stored(QStringLiteral("Sources/tic/enabled")), QLatin1String(c.afterToggle));
    }
}

// A run with one of the six off, one by one and at once, with and without "Показывать
// сбои": the service gets no request, its cells stay empty with "не запрашивался" and are
// never greyed, the others read as usual, and the end is that of a run that read all.
TEST_F(SixOffWindowTest, ARunAsksATurnedOffServiceNothingAndLeavesItsCellsEmpty)
{
    struct Case {
        int off;
        bool atOnce;
        bool showFailures;
    };
    const Case cases[] = {{0, false, true}, {1, true, true}, {2, false, false},
                          {3, true, false}, {4, false, true}, {5, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kNames[size_t(c.off)]) + (c.atOnce ? " at once" : " one by one")
                     + (c.showFailures ? ", failures shown" : ""));
        startOver();
        TForm1 &w = startWith(2, QStringLiteral("[Korvalis]\nShowFailures=%1\nConcurrentRequests=%2\n"
                                                "[Sources]\n%3\\enabled=false\n")
                                     .arg(int(c.showFailures))
                                     .arg(int(c.atOnce))
                                     .arg(QLatin1String(kNames[size_t(c.off)])));
        w.GetInfo->click();
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(asked[size_t(k)].load(), k == c.off ? 0 : 2) << kNames[size_t(k)];
        EXPECT_EQ(messages.texts(QStringLiteral("information")), std::vector<QString>{collect::kMsgDone});
        EXPECT_TRUE(messages.texts(QStringLiteral("warning")).empty());
        EXPECT_EQ(w.StatusPanels[0]->text(), collect::kStatusDone);

        auto expectShown = [&](const char *when) {
            SCOPED_TRACE(when);
            for (int row = 0; row < 2; ++row) {
                const QStringList expected = expectedFigures(row + 1);
                for (int k = 0; k < 6; ++k) {
                    SCOPED_TRACE(kNames[size_t(k)]);
                    if (k != c.off) {
                        EXPECT_EQ(w.itemText(row, k + 1), expected[k]);
                        continue;
                    }
                    EXPECT_EQ(w.itemText(row, k + 1), QString()) << "empty, not the rule's failure figure";
                    EXPECT_FALSE(greyed(w, row, k));
                    EXPECT_EQ(tipOf(w, row, k), QStringLiteral("не запрашивался"));
                }
            }
        };
        expectShown("after the run");
        for (int site = 1; site <= 2; ++site) {
            const db::DayFailures f = failuresOf(w, site);
            EXPECT_EQ(f.failed, 1 << c.off) << "only the figure not asked is not read";
            EXPECT_EQ(f.code(c.off), QByteArray(collect::kNotAskedCode));
            EXPECT_EQ(storedFigures(w, site).value_or(QStringList()).value(c.off, QStringLiteral("<none>")), QString());
        }
        w.LoadDB();
        expectShown("after a refill");
        if (c.off == 0)
            shootWithTip(w, 1, 1, "list-tic-off.png");
    }
}

// The end of a run with a service off counts what was asked only.
TEST_F(SixOffWindowTest, TheEndOfARunLeavesATurnedOffServiceOut)
{
    RefusingPort dead;
    struct Case {
        const char *name;
        std::function<void(TForm1 &)> arrange;
        const char *kind;
        QString message;
        QString status;
    };
    const std::vector<Case> cases{
        {"the rest read", [](TForm1 &) {}, "information", collect::kMsgDone, collect::kStatusDone},
        {"Alexa down",
         [this](TForm1 &) {
             six.on("/siteinfo/*", [](const FakeRequest &) { return FakeResponse::withStatus(500); });
         },
         "warning",
         QStringLiteral("Информация получена не полностью: получено показателей: 8, не получено: 2.\n\n"
                        "Alexa: получено 0 из 2 (ошибка сервиса: 2)"),
         QStringLiteral("Сбор данных выполнен: получено 8 из 10")},
        {"every service asked down",
         [&dead](TForm1 &w) {
             const QString h = QString::fromStdString(dead.host());
             w.setServiceHosts(collect::ServiceHosts{h, h, h, h, h, h});
         },
         "warning",
         QStringLiteral("Ничего не получено: нет ответа: 10.\n\n"
                        "PR: получено 0 из 2 (нет ответа: 2)\n"
                        "YA страницы: получено 0 из 2 (нет ответа: 2)\n"
                        "G страницы: получено 0 из 2 (нет ответа: 2)\n"
                        "Alexa: получено 0 из 2 (нет ответа: 2)\n"
                        "XT траст: получено 0 из 2 (нет ответа: 2)"),
         QStringLiteral("Сбор данных выполнен: ничего не получено")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        answerAllSix(six);
        TForm1 &w = startWith(2, QStringLiteral("[Sources]\ntic\\enabled=false\n"));
        c.arrange(w);
        w.GetInfo->click();
        const QString kind = QLatin1String(c.kind);
        const QString other = kind == QLatin1String("warning") ? QStringLiteral("information") : QStringLiteral("warning");
        EXPECT_EQ(messages.texts(kind), std::vector<QString>{c.message});
        EXPECT_TRUE(messages.texts(other).empty());
        EXPECT_EQ(w.StatusPanels[0]->text(), c.status);
    }
}

TEST_F(SixOffWindowTest, WithEverySourceOffARunAsksNothingAndSaysSo)
{
    QString settings = QStringLiteral("[Sources]\n");
    for (const char *name : kNames)
        settings += QLatin1String(name) + QStringLiteral("\\enabled=false\n");
    TForm1 &w = startWith(2, settings);
    w.GetInfo->click();
    EXPECT_EQ(six.requestCount(), 0u);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].kind, QStringLiteral("information")) << "turned off on purpose: no failure";
    EXPECT_EQ(messages.shown[0].text, collect::kMsgNothingAsked);
    EXPECT_EQ(w.GetInfo->text(), collect::kCaptionIdle);
    EXPECT_TRUE(w.GetInfo->isEnabled());
    EXPECT_TRUE(w.ToolButton1->isEnabled());
    EXPECT_FALSE(storedFigures(w, 1).has_value()) << "no row is written";
}

// A service turned off after a good run of the day: the figure read earlier today stays,
// in the file and in the cell; the history shows a day not asked ungreyed.
TEST_F(SixOffWindowTest, TurningOffKeepsTheFigureReadEarlierToday)
{
    TForm1 &w = startWith(1, QStringLiteral("[Korvalis]\nShowFailures=1\n"));
    w.GetInfo->click();
    ASSERT_EQ(w.itemText(0, 1), expectedFigures(1)[0]);

    withSourcesDialog(w, [&](SourcesDialog &d) {
        d.row(QStringLiteral("tic")).enabled->click();
        d.row(QStringLiteral("xtool")).enabled->click();
        shoot(&d, "sources-dialog-six.png");
        d.Button1->click();
    });
    messages.shown.clear();
    w.GetInfo->click();
    EXPECT_EQ(asked[0].load(), 1) << "asked by the first run only";
    EXPECT_EQ(messages.texts(QStringLiteral("information")), std::vector<QString>{collect::kMsgDone});
    EXPECT_EQ(storedFigures(w, 1).value_or(QStringList()), expectedFigures(1)) << "both kept as read";
    EXPECT_EQ(failuresOf(w, 1).failed, 0);
    EXPECT_EQ(w.itemText(0, 1), expectedFigures(1)[0]);
    EXPECT_TRUE(tipOf(w, 0, 0).isEmpty());

    // The next day they are not asked: empty, and the history says so without greying.
    Clock::setToday(today.addDays(1));
    w.GetInfo->click();
    EXPECT_EQ(w.itemText(0, 1), QString());
    EXPECT_EQ(tipOf(w, 0, 0), QStringLiteral("не запрашивался"));
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(0));
    w.SiteHistory1->trigger();
    db::Query lookup(w.ADOConnection1);
    HistoryWindow *h = w.historyWindows().windowFor(db::SiteIdLookup(lookup).idFor(QStringLiteral("http://site1.ru/")));
    ASSERT_NE(h, nullptr);
    const QModelIndex newest = h->Table->model()->index(0, 1);
    EXPECT_EQ(newest.data().toString(), QString());
    EXPECT_FALSE(newest.data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(newest.data(Qt::ToolTipRole).toString(), QStringLiteral("не запрашивался (на графике пропуск)"));
    EXPECT_EQ(h->Table->model()->index(1, 1).data().toString(), expectedFigures(1)[0]) << "the day before stays";
}

// Turned on again, the service is asked and its cells lose "не запрашивался", with the
// failures hidden as with them shown.
TEST_F(SixOffWindowTest, TurnedOnAgainTheCellsAreAskedAndLoseTheirWords)
{
    for (const bool showFailures : {false, true}) {
        SCOPED_TRACE(showFailures ? "failures shown" : "failures hidden");
        startOver();
        TForm1 &w = startWith(2, QStringLiteral("[Korvalis]\nShowFailures=%1\n[Sources]\nalexa\\enabled=false\n")
                                     .arg(int(showFailures)));
        w.GetInfo->click();
        ASSERT_EQ(tipOf(w, 1, 4), QStringLiteral("не запрашивался"));
        withSourcesDialog(w, [&](SourcesDialog &d) {
            EXPECT_FALSE(d.row(QStringLiteral("alexa")).enabled->isChecked());
            d.row(QStringLiteral("alexa")).enabled->click();
            d.Button1->click();
        });
        EXPECT_EQ(stored(QStringLiteral("Sources/alexa/enabled")), QStringLiteral("true"));
        w.GetInfo->click();
        EXPECT_EQ(asked[4].load(), 2);
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(w.itemText(row, 5), expectedFigures(row + 1)[4]);
            EXPECT_TRUE(tipOf(w, row, 4).isEmpty()) << row;
        }
        EXPECT_EQ(failuresOf(w, 1).failed, 0);
    }
}
