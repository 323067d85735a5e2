// Failed figures in the real main window: off until "Показывать сбои" is turned on (and
// stored), then greyed with their reason; the marks skip failures and mark a read 0; the
// history window leaves a gap for a failure and lists it greyed with its reason; the end
// message counts what failed.
#include "AppTestSupport.h"
#include "FakeServices.h"

#include "app/ChangeMarks.h"
#include "app/FailureLook.h"
#include "app/MainExportHost.h"
#include "collect/CollectionRun.h"
#include "db/FigureFailures.h"
#include "db/SiteStatements.h"
#include "history/HistoryLine.h"
#include "history/HistoryWindow.h"

#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

db::DayFailures failed(std::initializer_list<std::pair<int, const char *>> figures)
{
    db::DayFailures f;
    f.recorded = true;
    for (const auto &[k, code] : figures)
        f.add(k, code, QStringLiteral("подробность %1").arg(k));
    return f;
}

bool greyed(const TForm1 &w, int row, int figure)
{
    return w.ListView1->topLevelItem(row)->data(figure + 1, Qt::ForegroundRole).isValid();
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

MarkKind markOf(const TForm1 &w, int row, int figure)
{
    return MarkKind(w.ListView1->topLevelItem(row)->data(figure + 1, kChangeMarkRole).toInt());
}

std::vector<std::vector<int>> runsOf(const QChartView *view, const QDate &base)
{
    std::vector<std::vector<int>> runs;
    for (QGraphicsItem *item : view->chart()->childItems()) {
        if (auto *line = dynamic_cast<const HistoryLine *>(item)) {
            for (const QPolygonF &run : line->runs()) {
                std::vector<int> days;
                for (const QPointF &p : run)
                    days.push_back(int(base.daysTo(QDateTime::fromMSecsSinceEpoch(qint64(p.x())).date())));
                runs.push_back(days);
            }
        }
    }
    return runs;
}

} // namespace

class FailuresWindowTest : public AppTest {
protected:
    // a.ru: тИЦ 120 read four days back, failed ("0") two days back, read as 0 today;
    // PR 4 read two days back, failed today.
    TForm1 &startWithSite()
    {
        withDatabase([this](db::Connection &c) {
            db::Command cmd(c);
            site = db::addSite(cmd, QStringLiteral("http://a.ru"));
            db::replaceDayRow(cmd, site, today.addDays(-4), {"120", "3", "10", "10", "10", "1"}, failed({}));
            db::replaceDayRow(cmd, site, today.addDays(-2), {"0", "4", "10", "10", "10", "1"},
                              failed({{0, "noanswer"}}));
            db::replaceDayRow(cmd, site, today, {"0", "0", "10", "10", "?", "1"},
                              failed({{1, "limited"}, {4, "nofigure"}}));
        });
        return start();
    }
    qint64 site = 0;
};

TEST_F(FailuresWindowTest, OffUntilTurnedOnThenGreyedWithTheReasonAndStored)
{
    TForm1 &w = startWithSite();
    EXPECT_FALSE(w.ShowFailures1->isChecked());
    for (int k = 0; k < 6; ++k)
        EXPECT_FALSE(greyed(w, 0, k)) << k;
    const QStringList textsBefore = textsOf(w, 0);

    w.ShowFailures1->trigger();
    EXPECT_TRUE(w.ShowFailures1->isChecked());
    EXPECT_EQ(storedText(QStringLiteral("ShowFailures")), QStringLiteral("1"));
    EXPECT_FALSE(greyed(w, 0, 0)) << "a 0 that was read is a figure";
    EXPECT_TRUE(greyed(w, 0, 1));
    EXPECT_TRUE(greyed(w, 0, 4));
    EXPECT_EQ(tipOf(w, 0, 1), QStringLiteral("Не получено: доступ ограничен — подробность 1"));
    EXPECT_EQ(tipOf(w, 0, 4), QStringLiteral("Не получено: нет показателя — подробность 4"));
    EXPECT_EQ(textsOf(w, 0), textsBefore) << "the texts stay the rules'";

    // Remembered at the next start.
    windows.reset();
    TForm1 &again = start();
    EXPECT_TRUE(again.ShowFailures1->isChecked());
    EXPECT_TRUE(greyed(again, 0, 1));
}

// A failed figure without text shows a grey dash with "Показывать сбои" on; its text stays
// empty, and so does the table export's copy of it.
TEST_F(FailuresWindowTest, AFailedEmptyFigureShowsAGreyDashItsTextStaysEmpty)
{
    withDatabase([this](db::Connection &c) {
        db::Command cmd(c);
        site = db::addSite(cmd, QStringLiteral("http://a.ru"));
        db::replaceDayRow(cmd, site, today, {"5", "0", "", "", "?", "1"}, failed({{1, "limited"}, {2, "noanswer"}}));
    });
    TForm1 &w = start();
    auto shown = [&](int figure) {
        return ChangeMarkDelegate::shownText(w.ListView1->model()->index(0, figure + 1));
    };
    // Off: an empty cell is empty, failed or not.
    EXPECT_EQ(shown(2), QString());
    w.ShowFailures1->trigger();
    EXPECT_EQ(shown(2), kFailedEmptyMark) << "failed, no text: the dash";
    EXPECT_EQ(shown(3), QString()) << "empty, not failed: nothing";
    EXPECT_EQ(shown(1), QStringLiteral("0")) << "failed with a text: the text";
    EXPECT_EQ(shown(0), QStringLiteral("5"));
    EXPECT_EQ(w.itemText(0, 3), QString()) << "the stored text stays empty";
    MainExportTable table(w.ListView1);
    EXPECT_EQ(table.subItem(0, 2), QString()) << "the export copies the text, not the dash";
    w.resize(700, 300);
    w.show();
    QTest::qWait(20);
    w.grab().save(QStringLiteral("/tmp/korvalis-failed-dash.png"));
}

TEST_F(FailuresWindowTest, MarksCompareWithTheLastDayTheFigureWasRead)
{
    writeSettings(QStringLiteral("[Korvalis]\nShowChanges=1\n"));
    TForm1 &w = startWithSite();
    // тИЦ: 120 four days back, a failure two days back, a read 0 today: the drop is marked
    // against the 120.
    EXPECT_EQ(markOf(w, 0, 0), MarkKind::DownWorse);
    EXPECT_EQ(tipOf(w, 0, 0), "было 120 (" + today.addDays(-4).toString(QStringLiteral("dd.MM.yyyy")) + ")");
    // PR failed today: no mark, however it compares with the day before.
    EXPECT_EQ(markOf(w, 0, 1), MarkKind::None);
}

TEST_F(FailuresWindowTest, TheHistoryLeavesAGapForAFailureAndListsItGreyed)
{
    TForm1 &w = startWithSite();
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(0));
    w.SiteHistory1->trigger();
    HistoryWindow *h = w.historyWindows().windowFor(site);
    ASSERT_NE(h, nullptr);
    using Runs = std::vector<std::vector<int>>;
    // тИЦ: the failure two days back is a gap, today's read 0 a point.
    EXPECT_EQ(runsOf(h->Charts[0], today), (Runs{{-4}, {0}}));
    // PR: today's failure is left out.
    EXPECT_EQ(runsOf(h->Charts[1], today), (Runs{{-4, -2}}));
    // The table, newest first: today's PR greyed with its reason.
    const QModelIndex pr = h->Table->model()->index(0, 2);
    EXPECT_TRUE(pr.data(Qt::ForegroundRole).isValid());
    EXPECT_TRUE(pr.data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("Не получено: доступ ограничен")));
    EXPECT_FALSE(h->Table->model()->index(0, 1).data(Qt::ForegroundRole).isValid());
}

TEST_F(FailuresWindowTest, ARunGreysItsFailuresAndTheEndMessageCountsThem)
{
    FakeService fake;
    answerAllSix(fake);
    // The trust page answers with a captcha page for every site.
    fake.on("/trast.php", [](const FakeRequest &) {
        return FakeResponse::redirect("https://yandex.ru/showcaptcha?retpath=x");
    });
    writeSettings(QStringLiteral("[Korvalis]\nShowFailures=1\n"));
    withDatabase([](db::Connection &c) {
        db::Command cmd(c);
        db::addSite(cmd, QStringLiteral("http://site3.ru"));
    });
    TForm1 &w = start();
    w.setServiceHosts(hostsAt(fake));
    w.setSleeper([](int) {});
    QTest::mouseClick(w.GetInfo, Qt::LeftButton);
    EXPECT_FALSE(greyed(w, 0, 0));
    EXPECT_TRUE(greyed(w, 0, 5));
    EXPECT_EQ(tipOf(w, 0, 5),
              QStringLiteral("Не получено: доступ ограничен — переадресация на страницу с капчей (yandex.ru)"));
    const std::vector<QString> infos = messages.texts(QStringLiteral("information"));
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back(), collect::kMsgDone + QStringLiteral("\n\nXT траст: получено 0 из 1 (доступ ограничен: 1)"));
    // Stored with the row.
    withDatabase([&](db::Connection &c) {
        db::Query q(c);
        const db::DayFailures f = db::dayFailures(q, db::allSites(q).at(0).id, today);
        EXPECT_TRUE(f.figureFailed(5));
        EXPECT_FALSE(f.figureFailed(0));
    });
}

TEST_F(FailuresWindowTest, WithTheOptionOffTheEndMessageIsAsBefore)
{
    FakeService fake;
    answerAllSix(fake);
    fake.on("/trast.php", [](const FakeRequest &) { return FakeResponse::withStatus(500); });
    withDatabase([](db::Connection &c) {
        db::Command cmd(c);
        db::addSite(cmd, QStringLiteral("http://site3.ru"));
    });
    TForm1 &w = start();
    w.setServiceHosts(hostsAt(fake));
    w.setSleeper([](int) {});
    QTest::mouseClick(w.GetInfo, Qt::LeftButton);
    const std::vector<QString> infos = messages.texts(QStringLiteral("information"));
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back(), collect::kMsgDone);
    EXPECT_FALSE(greyed(w, 0, 5));
}

// The fill reads a site's day and its previous stored day together; where the day was kept
// with its failures, its marks must be those of the walk back through the earlier days
// (changeMarksKeepingFailures on the file), whether the fill took the previous day's row
// as it read it (no figure failed on either day) or walked back itself.
TEST_F(FailuresWindowTest, MarksOfDaysKeptWithFailuresAreThoseOfTheWalkBack)
{
    struct Day {
        int daysBack;
        QStringList figures;
        std::optional<db::DayFailures> failures; // none: stored before failures were kept
    };
    struct Case {
        const char *url;
        std::vector<Day> days; // oldest first; the last is today's
    };
    const Case cases[] = {
        // A 0 read the day before is a figure: тИЦ 0 → 5 is marked, as are Yandex and Google.
        {"http://read0.ru", {{1, {"0", "3", "10", "10", "100", "1.5"}, failed({})},
                             {0, {"5", "3", "12", "9", "100", "1.5"}, failed({})}}},
        // The day before kept no failures: its 0 is no тИЦ or PR; the Alexa rank is marked.
        {"http://old.ru", {{1, {"0", "0", "10", "10", "100", "1"}, std::nullopt},
                           {0, {"5", "1", "10", "10", "90", "1"}, failed({})}}},
        // тИЦ failed the day before: it compares with the day before that.
        {"http://gap.ru", {{3, {"7", "3", "10", "10", "100", "1"}, failed({})},
                           {1, {"0", "3", "11", "10", "100", "1"}, failed({{0, "noanswer"}})},
                           {0, {"5", "3", "12", "10", "100", "1"}, failed({})}}},
        // PR failed today: no mark for it; the others against the day before.
        {"http://today.ru", {{1, {"2", "3", "10", "10", "100", "1"}, failed({})},
                             {0, {"4", "0", "10", "8", "100", "1"}, failed({{1, "limited"}})}}},
        // No earlier day: no marks.
        {"http://first.ru", {{0, {"4", "3", "10", "8", "100", "1"}, failed({})}}},
        // Nothing changed: no marks.
        {"http://same.ru", {{1, {"4", "3", "10", "8", "100", "1"}, failed({})},
                            {0, {"4", "3", "10", "8", "100", "1"}, failed({})}}},
    };
    std::vector<qint64> ids;
    withDatabase([&](db::Connection &c) {
        db::Command cmd(c);
        for (const Case &k : cases) {
            const qint64 id = db::addSite(cmd, QString::fromLatin1(k.url));
            ids.push_back(id);
            for (const Day &d : k.days) {
                if (d.failures)
                    db::replaceDayRow(cmd, id, today.addDays(-d.daysBack), d.figures, *d.failures);
                else
                    db::replaceDayRow(cmd, id, today.addDays(-d.daysBack), d.figures);
            }
        }
    });
    writeSettings(QStringLiteral("[Korvalis]\nShowChanges=1\n"));
    TForm1 &w = start();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), int(std::size(cases)));

    withDatabase([&](db::Connection &c) {
        for (size_t r = 0; r < std::size(cases); ++r) {
            const Day &now = cases[r].days.back();
            const std::unique_ptr<ChangeMarks> walked =
                changeMarksKeepingFailures(c, ids[r], today, now.figures, *now.failures);
            for (int k = 0; k < 6; ++k) {
                const MarkKind expected = walked ? walked->kind(k) : MarkKind::None;
                EXPECT_EQ(markOf(w, int(r), k), expected) << cases[r].url << " figure " << k;
                if (expected != MarkKind::None) {
                    EXPECT_EQ(tipOf(w, int(r), k), walked->toolTip(k)) << cases[r].url << " figure " << k;
                }
            }
        }
    });
    // What the walk itself gives, in the cases that tell the rules apart.
    const QString yesterday = today.addDays(-1).toString(QStringLiteral("dd.MM.yyyy"));
    EXPECT_EQ(markOf(w, 0, 0), MarkKind::UpBetter);
    EXPECT_EQ(tipOf(w, 0, 0), "было 0 (" + yesterday + ")");
    EXPECT_EQ(markOf(w, 1, 0), MarkKind::None);
    EXPECT_EQ(markOf(w, 1, 4), MarkKind::DownBetter);
    EXPECT_EQ(markOf(w, 2, 0), MarkKind::DownWorse);
    EXPECT_EQ(tipOf(w, 2, 0), "было 7 (" + today.addDays(-3).toString(QStringLiteral("dd.MM.yyyy")) + ")");
    EXPECT_EQ(markOf(w, 3, 1), MarkKind::None);
    EXPECT_EQ(markOf(w, 3, 0), MarkKind::UpBetter);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(markOf(w, 4, k), MarkKind::None) << k;
        EXPECT_EQ(markOf(w, 5, k), MarkKind::None) << k;
    }
}
