// "Повторить несобранные" in the real window: only today's failed figures that may pass
// are asked, of every site or of the one selected, whatever their back-off says; what is
// not asked stays as stored, the cells show what the file holds, and a day over is not
// asked again.
#include "AppTestSupport.h"
#include "FakeServices.h"

#include "app/ChangeView.h"
#include "collect/CollectionRun.h"
#include "db/FigureFailures.h"
#include "db/SiteStatements.h"
#include "notices/DesktopNotices.h"
#include "tests/collect/QtPrinters.h"

#include <QLabel>
#include <QMenu>
#include <QTreeWidget>

#include <atomic>
#include <map>
#include <mutex>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// The desktop's notices, as the window hands them over.
class CapturedNotices : public notices::DesktopNotifier {
public:
    explicit CapturedNotices(std::vector<std::pair<QString, QString>> &shown)
        : m_shown(shown)
    {
    }
    bool show(const QString &summary, const QString &body, const QString &, std::function<void()>) override
    {
        m_shown.emplace_back(summary, body);
        return true;
    }
    bool waitForAction(int) override { return false; }

private:
    std::vector<std::pair<QString, QString>> &m_shown;
};

const QString kNothingToAskAgain = QStringLiteral("Несобранных за сегодня показателей, которые стоит запросить снова, нет.");
}

class AskAgainWindowTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Site 2's toolbar index: the service errs; site 3's Google count: no answer, and its
        // Yandex count has no figure in the answer (never asked again). Until mended.
        answerAllSix(six, [this](const FakeRequest &r) { record(r); });
        six.on("/u", [this](const FakeRequest &r) {
            record(r);
            if (siteNumber(r.target) == "2" && !mended)
                return FakeResponse::withStatus(503);
            return FakeResponse::ok("<urlinfo><tcy rang=\"3\" value=\"1" + siteNumber(r.target) + "\"/></urlinfo>", "text/xml");
        });
        six.on("/search", [this](const FakeRequest &r) {
            record(r);
            if (siteNumber(r.target) == "3" && !mended) {
                FakeResponse nothing;
                nothing.raw = std::string();
                return nothing;
            }
            return FakeResponse::ok("\xEF\xBB\xBF<div>Результатов: примерно 3" + siteNumber(r.target) + "</div>", "text/html");
        });
        six.on("/yandsearch", [this](const FakeRequest &r) {
            record(r);
            if (siteNumber(r.target) == "3")
                return FakeResponse::ok("<p>ничего</p>", "text/html; charset=utf-8");
            return FakeResponse::ok("<p>нашлось " + siteNumber(r.target) + " тыс. ответов</p>", "text/html; charset=utf-8");
        });
    }

    void record(const FakeRequest &r)
    {
        std::lock_guard lock(m_mutex);
        ++m_asked[{r.path, siteNumber(r.path == "/tbr" ? r.target.substr(r.target.find("&q=")) : r.target)}];
    }

    TForm1 &startWith(int count)
    {
        withDatabase([&](db::Connection &c) {
            db::Command cmd(c);
            for (int n = 1; n <= count; ++n)
                db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(n));
        });
        TForm1 &w = start();
        w.setServiceHosts(hostsAt(six));
        w.setSleeper([](int) {});
        return w;
    }
    std::vector<QStringList> storedToday(TForm1 &w)
    {
        std::vector<QStringList> out;
        db::Query q(w.ADOConnection1);
        for (const db::Site &s : db::allSites(q))
            out.push_back(db::figuresFor(q, s.id, today).value_or(QStringList(6, QStringLiteral("<none>"))));
        return out;
    }
    std::vector<QStringList> shown(TForm1 &w)
    {
        std::vector<QStringList> out;
        for (int i = 0; i < w.ListView1->topLevelItemCount(); ++i) {
            QStringList row;
            for (int k = 1; k <= 6; ++k)
                row << w.itemText(i, k);
            out.push_back(row);
        }
        return out;
    }
    std::map<std::pair<std::string, std::string>, int> takeAsked()
    {
        std::lock_guard lock(m_mutex);
        std::map<std::pair<std::string, std::string>, int> out;
        out.swap(m_asked);
        return out;
    }

    FakeService six;
    std::atomic<bool> mended{false};
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, int> m_asked; // by path and site
};

TEST_F(AskAgainWindowTest, TheFailedFiguresThatMayPassAreAskedAndTheRestStaysAsStored)
{
    TForm1 &w = startWith(3);
    w.ShowFailures1->trigger();
    w.GetInfo->click();
    const std::vector<QStringList> first = storedToday(w);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], expectedFigures(1));
    EXPECT_EQ(first[1].at(0), QStringLiteral("0"));
    EXPECT_EQ(first[2].at(3), QString());
    takeAsked();
    const QString shots = qEnvironmentVariable("KORVALIS_SHOTS_DIR");
    if (!shots.isEmpty()) {
        w.grab().save(shots + QStringLiteral("/window-before-asking-again.png"));
        w.show();
        w.PopupMenu1->popup(w.mapToGlobal(QPoint(200, 150)));
        QApplication::processEvents();
        w.PopupMenu1->grab().save(shots + QStringLiteral("/popup-menu.png"));
        w.PopupMenu1->hide();
    }

    mended = true;
    messages.shown.clear();
    // During the run (its pause before the second site) the command is greyed, and its
    // handler starts no second run.
    int pauses = 0;
    w.setSleeper([&](int) {
        ++pauses;
        Q_EMIT w.PopupMenu1->aboutToShow();
        EXPECT_FALSE(w.RetryFailed1->isEnabled());
        w.RetryFailed1Click();
    });
    w.RetryFailed1->trigger();
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(takeAsked(), (std::map<std::pair<std::string, std::string>, int>{{{"/u", "2"}, 1}, {{"/search", "3"}, 1}}))
        << "the two failed figures that may pass, at once, and nothing else";
    Q_EMIT w.PopupMenu1->aboutToShow();
    EXPECT_TRUE(w.RetryFailed1->isEnabled());
    w.setSleeper([](int) {});
    std::vector<QStringList> expected = first;
    expected[1][0] = expectedFigures(2)[0];
    expected[2][3] = expectedFigures(3)[3];
    EXPECT_EQ(storedToday(w), expected);
    EXPECT_EQ(shown(w), expected) << "the cells show what the file holds";
    EXPECT_EQ(messages.texts(QStringLiteral("information")), std::vector<QString>{collect::kMsgDone})
        << "the same end message as a run";
    EXPECT_EQ(w.StatusPanels[0]->text(), collect::kStatusDone);
    EXPECT_EQ(w.GetInfo->text(), collect::kCaptionIdle);
    EXPECT_TRUE(w.ToolButton1->isEnabled());
    {
        db::Query q(w.ADOConnection1);
        const db::DayFailures f = db::dayFailures(q, 3, today);
        EXPECT_EQ(f.failed, 1 << 2) << "the figure that is not asked again keeps its reason";
        EXPECT_EQ(f.code(2), QByteArray("nofigure"));
    }
    w.LoadDB();
    EXPECT_EQ(shown(w), expected);
    if (!shots.isEmpty())
        w.grab().save(shots + QStringLiteral("/window-after-asking-again.png"));

    // Nothing left that may pass: said, nothing asked.
    messages.shown.clear();
    w.RetryFailed1->trigger();
    EXPECT_TRUE(takeAsked().empty());
    EXPECT_EQ(messages.texts(QStringLiteral("information")), std::vector<QString>{kNothingToAskAgain});
}

// The day's notice tells the changes of what the run read; asking again tells only those of
// the figures it asked, and a round that read nothing tells nothing.
TEST_F(AskAgainWindowTest, ANoticeTellsOnlyTheChangesOfTheFiguresAskedAgain)
{
    withDatabase([this](db::Connection &c) {
        db::Command cmd(c);
        db::DayFailures read;
        read.recorded = true;
        for (int n = 1; n <= 3; ++n) {
            QStringList yesterday = expectedFigures(n);
            if (n != 3)
                yesterday[0] = QStringLiteral("5"); // тИЦ: read today at site 1, failing at site 2
            else
                yesterday[3] = QStringLiteral("1"); // G: failing today at site 3
            db::replaceDayRow(cmd, db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(n)), today.addDays(-1),
                              yesterday, read);
        }
    });
    TForm1 &w = start();
    w.setServiceHosts(hostsAt(six));
    w.setSleeper([](int) {});
    std::vector<std::pair<QString, QString>> notices;
    w.changeView().setNotifier(std::make_unique<CapturedNotices>(notices));

    w.GetInfo->click();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, QStringLiteral("Korvalis: 1 изменение у 1 сайта"));
    EXPECT_EQ(notices[0].second, QStringLiteral("http://site1.ru/: тИЦ 5 → 11 (лучше)"));

    w.RetryFailed1->trigger(); // still failing: nothing read, and no news
    EXPECT_EQ(notices.size(), 1u) << notices.back().first.toStdString();

    mended = true;
    w.RetryFailed1->trigger();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].first, QStringLiteral("Korvalis: 2 изменения у 2 сайтов"));
    const QStringList lines = notices[1].second.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << notices[1].second.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("http://site3.ru/: "))) << "1 -> 33 is the largest";
    EXPECT_EQ(lines[1], QStringLiteral("http://site2.ru/: тИЦ 5 → 12 (лучше)"));
}

TEST_F(AskAgainWindowTest, OnlyTheSelectedSiteIsAsked)
{
    TForm1 &w = startWith(3);
    w.GetInfo->click();
    takeAsked();
    mended = true;

    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(2));
    ASSERT_EQ(w.ListView1->selectedItems().size(), 1);
    w.RetryFailed1->trigger();
    EXPECT_EQ(takeAsked(), (std::map<std::pair<std::string, std::string>, int>{{{"/search", "3"}, 1}}));
    EXPECT_EQ(storedToday(w)[1].at(0), QStringLiteral("0")) << "site 2 was not selected";
    EXPECT_EQ(storedToday(w)[2].at(3), expectedFigures(3)[3]);
}

// The day ends during the pause before the next site: nothing more is asked, nor written
// into the new day.
TEST_F(AskAgainWindowTest, ADayOverIsNotAskedAgain)
{
    TForm1 &w = startWith(3);
    w.GetInfo->click();
    takeAsked();
    mended = true;
    const QDate next = today.addDays(1);
    w.setSleeper([next](int) { Clock::setToday(next); });
    w.RetryFailed1->trigger();
    EXPECT_EQ(takeAsked(), (std::map<std::pair<std::string, std::string>, int>{{{"/u", "2"}, 1}}))
        << "the first site was asked before midnight, the second not";
    db::Query q(w.ADOConnection1);
    EXPECT_EQ(db::figuresFor(q, 3, today).value_or(QStringList()).value(3), QString()) << "still failed on its own day";
    EXPECT_FALSE(db::figuresFor(q, 3, next)) << "no row in the new day";

    // And on the new day, yesterday's failures are not asked at all.
    messages.shown.clear();
    w.RetryFailed1->trigger();
    EXPECT_TRUE(takeAsked().empty());
    EXPECT_EQ(messages.texts(QStringLiteral("information")), std::vector<QString>{kNothingToAskAgain});
}
