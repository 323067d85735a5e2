// Failed figures in the real main window: off until "Показывать сбои" is turned on (and
// stored), then greyed with their reason; the marks skip failures and mark a read 0; the
// history window leaves a gap for a failure and lists it greyed with its reason; the end
// message counts what failed.
#include "AppTestSupport.h"
#include "FakeServices.h"

#include "app/ChangeMarks.h"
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
