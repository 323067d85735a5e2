// A site's history window opened from the real main window: charts with gaps and the
// reversed rank axis, the table newest first, the range, copying, one window per site, a
// run's new row, deleted sites.
#include "AppTestSupport.h"
#include "FakeServices.h"

#include "history/HistoryLine.h"
#include "history/HistoryWindow.h"
#include "db/SiteStatements.h"

#include <QCalendarWidget>
#include <QClipboard>
#include <QDateEdit>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

// The line a chart draws.
const HistoryLine *lineOf(const QChartView *view)
{
    // lineOf returns the first HistoryLine among the chart's child graphics items. Callers such as
    // runsOf and valuesOf use the result without a null check, so they rely on every chart
    // carrying its line.
    for (QGraphicsItem *item : view->chart()->childItems())
        if (auto *line = dynamic_cast<const HistoryLine *>(item))
            return line;
    // No child item is a HistoryLine.
    return nullptr;
}

// A chart's drawn runs as day offsets from a base day: a line is one run, a lone point a
// run of one.
std::vector<std::vector<int>> runsOf(const QChartView *view, const QDate &base)
{
    // Each run's x is milliseconds since the epoch. Reading its date in UTC maps a point placed at
    // a day's start back to that day, whatever the local zone. Example: a point on the day three
    // days before base yields -3.
    std::vector<std::vector<int>> runs;
    for (const QPolygonF &run : lineOf(view)->runs()) {
        std::vector<int> days;
        for (const QPointF &p : run)
            days.push_back(int(base.daysTo(QDateTime::fromMSecsSinceEpoch(qint64(p.x()), Qt::UTC).date())));
        runs.push_back(days);
    }
    return runs;
}

// valuesOf flattens every run in drawing order and drops where the gaps were. For a.ru's тИЦ it
// gives 10, 12, 15, 20, because the 0 of day -6 is never drawn.
std::vector<double> valuesOf(const QChartView *view)
{
    std::vector<double> values;
    for (const QPolygonF &run : lineOf(view)->runs())
        for (const QPointF &p : run)
            values.push_back(p.y());
    return values;
}

// tableRow reads the display text of every column in the row, the date column included, so rows
// can be compared whole against the stored strings.
QStringList tableRow(const HistoryWindow &h, int row)
{
    QStringList cells;
    const QAbstractItemModel *m = h.Table->model();
    for (int c = 0; c < m->columnCount(); ++c)
        cells << m->index(row, c).data().toString();
    return cells;
}

// tableDays collects column 0 of each row in model order, which the tests expect to be newest
// first.
QStringList tableDays(const HistoryWindow &h)
{
    QStringList days;
    for (int r = 0; r < h.Table->model()->rowCount(); ++r)
        days << h.Table->model()->index(r, 0).data().toString();
    return days;
}

// The days a date field's calendar offers, as the user opens it with its arrow.
std::pair<QDate, QDate> calendarRange(QDateEdit *edit)
{
    // The click lands 4 px in from the right edge at mid height, where a date edit draws its
    // drop-down arrow. This opens the calendar the way a user would.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 4, edit->height() / 2));
    QCalendarWidget *calendar = edit->calendarWidget();
    const bool shown = calendar->isVisible();
    const std::pair<QDate, QDate> range{calendar->minimumDate(), calendar->maximumDate()};
    // The popup is hidden again so later clicks and keys in the test are not taken by it.
    calendar->window()->hide();
    // When the calendar never appeared, an empty pair of invalid dates is returned. The range
    // checks then fail instead of reading the limits of a hidden calendar.
    return shown ? range : std::pair<QDate, QDate>();
}

// historyWindowCount counts only visible HistoryWindow top-levels. A window that is closed but not
// yet deleted is not counted.
int historyWindowCount()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (dynamic_cast<HistoryWindow *>(w))
            n += w->isVisible() ? 1 : 0;
    return n;
}

void processDeletions()
{
    // Pending deleteLater calls are flushed so QPointer guards to closed windows turn null and
    // those windows leave topLevelWidgets. The rest of the queue is processed after that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

// Fixture for the history window tests. It stores sites with chosen days and opens a site's window
// the way a user does, through the list's current row and the history action.
class HistoryWindowTest : public AppTest {
protected:
    // Site a.ru with gaps between days and figures that are no numbers; b.ru with one
    // day; c.ru with none.
    TForm1 &startWithSites()
    {
        withDatabase([this](db::Connection &c) {
            db::Command cmd(c);
            a = db::addSite(cmd, QStringLiteral("http://a.ru"));
            b = db::addSite(cmd, QStringLiteral("http://b.ru"));
            cSite = db::addSite(cmd, QStringLiteral("http://c.ru"));
            // In a.ru's days, -8, -5 and -4 are missing on purpose. A chart run breaks only at a
            // stored day without a figure, never at a missing calendar day.
            db::replaceDayRow(cmd, a, day(-10), {"10", "3", "1000", "2000", "50000", "1.5"});
            // PR 0 and "?" for YA and Alexa stand for no figure, so each of these charts gets a
            // gap on day -9.
            db::replaceDayRow(cmd, a, day(-9), {"12", "0", "?", "2100", "?", "1.5"});
            // An empty G text and "n/a" trust are also no figure.
            db::replaceDayRow(cmd, a, day(-7), {"15", "4", "1200", "", "45000", "n/a"});
            // A тИЦ of 0 is no figure either, so the тИЦ chart breaks at day -6.
            db::replaceDayRow(cmd, a, day(-6), {"0", "4", "1300", "2300", "40000", "2"});
            db::replaceDayRow(cmd, a, day(-3), {"20", "5", "?", "2400", "39000", "2.5"});
            db::replaceDayRow(cmd, b, day(-5), {"7", "1", "70", "700", "7000", "0.7"});
        });
        return start();
    }
    // day turns an offset from today into a date; for example day(-3) is three days before today.
    QDate day(int offset) const { return today.addDays(offset); }
    QString dayText(int offset) const { return day(offset).toString(QStringLiteral("dd.MM.yyyy")); }

    // open selects the row, triggers the action, then looks for a visible HistoryWindow whose url
    // equals the row's column 0 text. It returns null when none matches.
    HistoryWindow *open(TForm1 &w, int row)
    {
        w.ListView1->setCurrentItem(w.ListView1->topLevelItem(row));
        w.SiteHistory1->trigger();
        const QString url = w.itemText(row, 0);
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *h = dynamic_cast<HistoryWindow *>(top); h && h->url() == url && h->isVisible())
                return h;
        return nullptr;
    }

    qint64 a = 0;
    qint64 b = 0;
    qint64 cSite = 0;
};

TEST_F(HistoryWindowTest, ChartsLeaveGapsForFiguresThatAreNoNumbers)
{
    TForm1 &w = startWithSites();
    HistoryWindow *h = open(w, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(h->windowTitle(), QStringLiteral("История: http://a.ru"));

    using Runs = std::vector<std::vector<int>>;
    const QDate base = today;
    // "0" is no TIC or PageRank; "?", "n/a" and the empty text are no figure at all.
    EXPECT_EQ(runsOf(h->Charts[0], base), (Runs{{-10, -9, -7}, {-3}})) << "in day order";
    // PR is 3, 0, 4, 4, 5, so the 0 of -9 leaves {-10} apart from {-7,-6,-3}.
    EXPECT_EQ(runsOf(h->Charts[1], base), (Runs{{-10}, {-7, -6, -3}}));
    // YA is 1000, ?, 1200, 1300, ?. The last "?" simply ends the second run.
    EXPECT_EQ(runsOf(h->Charts[2], base), (Runs{{-10}, {-7, -6}}));
    // G is 2000, 2100, empty, 2300, 2400, so the empty text of -7 splits it.
    EXPECT_EQ(runsOf(h->Charts[3], base), (Runs{{-10, -9}, {-6, -3}}));
    EXPECT_EQ(runsOf(h->Charts[4], base), (Runs{{-10}, {-7, -6, -3}}));
    // Trust 1.5, 1.5, n/a, 2, 2.5 splits at -7 the same way G does.
    EXPECT_EQ(runsOf(h->Charts[5], base), (Runs{{-10, -9}, {-6, -3}}));
    EXPECT_EQ(valuesOf(h->Charts[0]), (std::vector<double>{10, 12, 15, 20}));
    EXPECT_EQ(valuesOf(h->Charts[5]), (std::vector<double>{1.5, 1.5, 2, 2.5}));

    // Each chart has its own scale; only the rank's runs from the bottom up.
    for (int k = 0; k < 6; ++k) {
        // Each chart has exactly one vertical axis. Its range must enclose every drawn value, and
        // only chart 4, the rank, is reversed.
        const auto axes = h->Charts[size_t(k)]->chart()->axes(Qt::Vertical);
        ASSERT_EQ(axes.size(), 1) << k;
        auto *y = qobject_cast<QValueAxis *>(axes.first());
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(y->isReverse(), k == 4) << k;
        const std::vector<double> values = valuesOf(h->Charts[size_t(k)]);
        EXPECT_LE(y->min(), *std::min_element(values.begin(), values.end())) << k;
        EXPECT_GE(y->max(), *std::max_element(values.begin(), values.end())) << k;
    }
    EXPECT_EQ(h->Charts[0]->chart()->title(), QStringLiteral("тИЦ"));
    EXPECT_EQ(h->Charts[4]->chart()->title(), QStringLiteral("Alexa"));
}

TEST_F(HistoryWindowTest, TheTableShowsEveryStoredDayNewestFirstAsStored)
{
    TForm1 &w = startWithSites();
    HistoryWindow *h = open(w, 0);
    ASSERT_NE(h, nullptr);
    const QAbstractItemModel *m = h->Table->model();
    QStringList headers;
    for (int c = 0; c < m->columnCount(); ++c)
        headers << m->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Дата", "тИЦ", "PR", "YA страницы", "G страницы", "Alexa", "XT траст"}));
    // Only the five stored days are listed, newest first; the missing calendar days get no rows.
    EXPECT_EQ(tableDays(*h), (QStringList{dayText(-3), dayText(-6), dayText(-7), dayText(-9), dayText(-10)}));
    EXPECT_EQ(tableRow(*h, 0), (QStringList{dayText(-3), "20", "5", "?", "2400", "39000", "2.5"}));
    // Texts are shown exactly as stored, including the empty G and "n/a".
    EXPECT_EQ(tableRow(*h, 2), (QStringList{dayText(-7), "15", "4", "1200", "", "45000", "n/a"}));
    EXPECT_EQ(h->DaysLabel->text(), QStringLiteral("Дней: 5"));
    EXPECT_EQ(h->FromEdit->date(), day(-10));
    EXPECT_EQ(h->ToEdit->date(), day(-3));
    // The calendars offer the stored days only.
    for (QDateEdit *edit : {h->FromEdit, h->ToEdit}) {
        // Both fields' calendars must start at the first stored day and end at the last, so no day
        // outside the history can be picked there.
        const auto [first, last] = calendarRange(edit);
        EXPECT_EQ(first, day(-10)) << edit->objectName().toStdString();
        EXPECT_EQ(last, day(-3)) << edit->objectName().toStdString();
    }
}

TEST_F(HistoryWindowTest, OneDayOnlyAndNoDayAtAll)
{
    TForm1 &w = startWithSites();
    HistoryWindow *one = open(w, 1);
    ASSERT_NE(one, nullptr);
    // b.ru has one stored day, so every chart is a single point, a run of one, on day -5.
    EXPECT_EQ(tableDays(*one), QStringList{dayText(-5)});
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(runsOf(one->Charts[size_t(k)], today), (std::vector<std::vector<int>>{{-5}})) << k;
    EXPECT_EQ(one->FromEdit->date(), day(-5));
    EXPECT_EQ(one->ToEdit->date(), day(-5));

    // c.ru has no rows at all. The charts are empty, both date fields are disabled, and no message
    // is raised.
    HistoryWindow *none = open(w, 2);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Table->model()->rowCount(), 0);
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(lineOf(none->Charts[size_t(k)])->runs().empty()) << k;
    EXPECT_FALSE(none->FromEdit->isEnabled());
    EXPECT_FALSE(none->ToEdit->isEnabled());
    EXPECT_EQ(none->DaysLabel->text(), QStringLiteral("Дней: 0"));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(HistoryWindowTest, TheRangeRestrictsChartsAndTable)
{
    TForm1 &w = startWithSites();
    HistoryWindow *h = open(w, 0);
    ASSERT_NE(h, nullptr);

    // Starting at -7 drops -10 and -9. The тИЦ chart still splits at the 0 of -6, giving {-7} and
    // {-3}.
    h->FromEdit->setDate(day(-7));
    EXPECT_EQ(tableDays(*h), (QStringList{dayText(-3), dayText(-6), dayText(-7)}));
    EXPECT_EQ(runsOf(h->Charts[0], today), (std::vector<std::vector<int>>{{-7}, {-3}}));
    EXPECT_EQ(h->DaysLabel->text(), QStringLiteral("Дней: 3"));

    // Ending at -4 drops -3, so PR's run shrinks to {-7,-6}.
    h->ToEdit->setDate(day(-4));
    EXPECT_EQ(tableDays(*h), (QStringList{dayText(-6), dayText(-7)}));
    EXPECT_EQ(runsOf(h->Charts[1], today), (std::vector<std::vector<int>>{{-7, -6}}));

    // A start after the end takes the end along, and the other way round.
    h->FromEdit->setDate(day(-3));
    // Moving the start to -3, past the end at -4, pulls the end up to -3.
    EXPECT_EQ(h->ToEdit->date(), day(-3));
    EXPECT_EQ(tableDays(*h), QStringList{dayText(-3)});
    h->ToEdit->setDate(day(-9));
    EXPECT_EQ(h->FromEdit->date(), day(-9));
    EXPECT_EQ(tableDays(*h), QStringList{dayText(-9)});
    // A range without a stored day.
    h->ToEdit->setDate(day(-8));
    h->FromEdit->setDate(day(-8));
    EXPECT_EQ(h->Table->model()->rowCount(), 0);
    EXPECT_TRUE(lineOf(h->Charts[0])->runs().empty());
    // Days outside the stored ones cannot be chosen.
    h->FromEdit->setDate(day(-30));
    EXPECT_EQ(h->FromEdit->date(), day(-10));
}

TEST_F(HistoryWindowTest, SelectedRowsAreCopiedAsTabSeparatedText)
{
    TForm1 &w = startWithSites();
    HistoryWindow *h = open(w, 0);
    ASSERT_NE(h, nullptr);
    // The clipboard is preset so a copy that wrote nothing would show up.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QItemSelectionModel *sel = h->Table->selectionModel();
    // Picked out of order: copied in the table's order.
    sel->select(h->Table->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(h->Table->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(h->Table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              dayText(-3) + "\t20\t5\t?\t2400\t39000\t2.5\n" + dayText(-7) + "\t15\t4\t1200\t\t45000\tn/a");

    // With nothing selected, Ctrl+C must leave the previous copy in place.
    sel->clearSelection();
    QTest::keyClick(h->Table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              dayText(-3) + "\t20\t5\t?\t2400\t39000\t2.5\n" + dayText(-7) + "\t15\t4\t1200\t\t45000\tn/a")
        << "nothing selected: the clipboard keeps what it had";
}

// Escape closes the window from anywhere in it; a day half typed into a range's field is
// dropped on the way out, never taken.
TEST_F(HistoryWindowTest, EscapeClosesTheWindowFromAnywhereDroppingATypedDay)
{
    TForm1 &w = startWithSites();
    struct Case {
        const char *what;
        std::function<QWidget *(HistoryWindow &)> focus;
        const char *typed;
    };
    // The table case types nothing. The two date-field cases leave a day half typed or fully typed
    // but not yet committed.
    const Case cases[] = {
        {"the table", [](HistoryWindow &h) { return static_cast<QWidget *>(h.Table); }, ""},
        {"«с», a day half typed", [](HistoryWindow &h) { return static_cast<QWidget *>(h.FromEdit); }, "08.12"},
        {"«по», a whole day typed", [](HistoryWindow &h) { return static_cast<QWidget *>(h.ToEdit); }, "08122026"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HistoryWindow *h = open(w, 0);
        ASSERT_NE(h, nullptr);
        // The window is made active so focus and key events really reach the chosen widget.
        QApplication::setActiveWindow(h);
        QWidget *target = c.focus(*h);
        target->setFocus();
        // dateChanged from either field counts as the typed day being taken. Each iteration opens
        // a fresh window, because the last one was closed and deleted.
        int changes = 0;
        QObject::connect(h->FromEdit, &QDateEdit::dateChanged, [&] { ++changes; });
        QObject::connect(h->ToEdit, &QDateEdit::dateChanged, [&] { ++changes; });
        if (auto *edit = qobject_cast<QDateEdit *>(target)) {
            edit->setSelectedSection(QDateTimeEdit::DaySection);
            QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        }
        // The QPointer guards against Escape deleting the window outright. The check passes
        // whether it was deleted or only hidden.
        const QPointer<HistoryWindow> alive(h);
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(alive && alive->isVisible());
        EXPECT_EQ(changes, 0) << "the typed day was taken";
        processDeletions();
        EXPECT_EQ(historyWindowCount(), 0);
    }
}

TEST_F(HistoryWindowTest, TheMouseNearAPointShowsItsDayAndFigure)
{
    TForm1 &w = startWithSites();
    HistoryWindow *h = open(w, 0);
    ASSERT_NE(h, nullptr);
    // Chart 4's runs are {-10} and {-7,-6,-3}, so run 1 holds the values 45000, 40000, 39000.
    QChartView *view = h->Charts[4]; // Alexa: its axis upside down
    const HistoryLine *line = lineOf(view);
    ASSERT_EQ(line->runs().size(), 2u);
    const QPolygonF run = line->runs()[1]; // days -7, -6, -3
    // A tip being hidden keeps its text for a moment: a stand-in shown first tells
    // "hidden" from "shown".
    const QString standIn = QStringLiteral("stand-in");
    auto tipAt = [&](const QPoint &at) {
        QToolTip::showText(view->viewport()->mapToGlobal(at), standIn, view);
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &help);
        const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
        return text == standIn ? QString() : text;
    };
    auto where = [&](const QPointF &value) {
        // positionOf gives the point in chart coordinates. It is mapped to the scene and then to
        // viewport coordinates, where help events are delivered.
        return view->mapFromScene(view->chart()->mapToScene(line->positionOf(value)));
    };
    // The second point of the run (day -6), the mouse a few pixels off it.
    EXPECT_EQ(tipAt(where(run.at(1)) + QPoint(2, -3)), dayText(-6) + QStringLiteral(": 40 000"));
    EXPECT_EQ(tipAt(where(run.at(2))), dayText(-3) + QStringLiteral(": 39 000"));
    // The rank's axis is upside down: the smaller rank of day -6 is drawn higher.
    EXPECT_LT(where(run.at(1)).y(), where(run.at(0)).y());
    // Far from any point: no tip.
    EXPECT_EQ(tipAt(where(run.at(0)) + QPoint(0, 30)), QString());
}

TEST_F(HistoryWindowTest, OneWindowPerSiteBroughtBackWhenAskedAgain)
{
    TForm1 &w = startWithSites();
    w.show();
    // Both the selection and the current item are cleared, so the action has no site to open.
    w.ListView1->clearSelection();
    w.ListView1->setCurrentItem(nullptr);
    w.SiteHistory1->trigger();
    EXPECT_EQ(historyWindowCount(), 0) << "nothing selected: nothing happens";

    HistoryWindow *first = open(w, 0);
    ASSERT_NE(first, nullptr);
    // Asking again for a minimized site's window returns the same window, brought back from
    // minimized.
    first->showMinimized();
    HistoryWindow *again = open(w, 0);
    EXPECT_EQ(again, first);
    EXPECT_FALSE(again->isMinimized());
    EXPECT_EQ(historyWindowCount(), 1);
    HistoryWindow *other = open(w, 1);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(historyWindowCount(), 2);
    // The history window must not be modal, so the main window stays usable while it is open.
    EXPECT_FALSE(first->isModal());

    // Closed, it is made anew next time.
    first->close();
    processDeletions();
    EXPECT_EQ(historyWindowCount(), 1);
    HistoryWindow *reopened = open(w, 0);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(historyWindowCount(), 2);
}

TEST_F(HistoryWindowTest, CtrlHOnTheListOpensTheSelectedSitesHistory)
{
    TForm1 &w = startWithSites();
    w.show();
    QApplication::setActiveWindow(&w);
    w.ListView1->setFocus();
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(1));
    QTest::keyClick(w.ListView1, Qt::Key_H, Qt::ControlModifier);
    ASSERT_EQ(historyWindowCount(), 1);
    ASSERT_NE(w.historyWindows().windowFor(b), nullptr);
    EXPECT_EQ(w.historyWindows().windowFor(b)->windowTitle(), QStringLiteral("История: http://b.ru"));
    // The list still holds three sites, showing the key was not also taken as a list command that
    // removes one.
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 3) << "the key is no other command of the list";
}

TEST_F(HistoryWindowTest, WindowsOfDeletedSitesClose)
{
    TForm1 &w = startWithSites();
    QPointer<HistoryWindow> ha = open(w, 0);
    QPointer<HistoryWindow> hb = open(w, 1);
    ASSERT_TRUE(ha && hb);
    w.ListView1->setCurrentItem(w.ListView1->topLevelItem(0));
    // DelURLClick deletes the current row's site, a.ru. Only that site's window goes away and
    // b.ru's stays open.
    w.DelURLClick();
    processDeletions();
    EXPECT_TRUE(ha.isNull());
    EXPECT_FALSE(hb.isNull());
    w.N4Click();
    processDeletions();
    EXPECT_TRUE(hb.isNull());
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
}

TEST_F(HistoryWindowTest, ARunsNewRowAppearsInTheOpenWindow)
{
    FakeService fake;
    answerAllSix(fake);
    qint64 site = 0;
    withDatabase([&](db::Connection &c) {
        db::Command cmd(c);
        site = db::addSite(cmd, QStringLiteral("http://site4.ru"));
        // Two earlier days are stored so that the range's end starts at -1, the last stored day.
        db::replaceDayRow(cmd, site, day(-2), {"1", "1", "1", "1", "1", "1"});
        db::replaceDayRow(cmd, site, day(-1), {"2", "2", "2", "2", "2", "2"});
    });
    TForm1 &w = start();
    w.setServiceHosts(hostsAt(fake));
    w.setSleeper([](int) {});
    HistoryWindow *h = open(w, 0);
    ASSERT_NE(h, nullptr);
    // The window opens on the whole stored range, so its end is the last stored day.
    EXPECT_EQ(h->ToEdit->date(), day(-1));

    // GetInfo runs a collection against the fake with a no-op sleeper. site4.ru gets today's row
    // from expectedFigures(4): 14, 4, 4000, 34, 44, 5.4.
    QTest::mouseClick(w.GetInfo, Qt::LeftButton);
    // Events are processed so the collection's new row can reach the already open window.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.historyWindows().windowFor(site), h);
    EXPECT_EQ(tableDays(*h), (QStringList{dayText(0), dayText(-1), dayText(-2)}));
    EXPECT_EQ(tableRow(*h, 0).mid(1), expectedFigures(4));
    // The range ended on the last stored day, so it moves on to the new last day, today.
    EXPECT_EQ(h->ToEdit->date(), today) << "a range up to the last day follows it";
    EXPECT_EQ(runsOf(h->Charts[0], today), (std::vector<std::vector<int>>{{-2, -1, 0}}));

    // A range that ended earlier keeps its end.
    h->ToEdit->setDate(day(-2));
    QTest::mouseClick(w.GetInfo, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(h->ToEdit->date(), day(-2));
    EXPECT_EQ(tableDays(*h), QStringList{dayText(-2)});
    EXPECT_TRUE(messages.texts(QStringLiteral("error")).empty());
}


// Typing a day into "с" or "по": with or without dots, within the stored days it is exactly
// that day; beyond them it is brought to the nearest stored day once the user is done
// (Enter, or the field losing the focus), never while typing.
TEST_F(HistoryWindowTest, ADayTypedIntoTheRangeIsThatDay)
{
    withDatabase([this](db::Connection &c) {
        db::Command cmd(c);
        a = db::addSite(cmd, QStringLiteral("http://a.ru"));
        // Four stored days span a year: 15.12.2025 is the first and 15.12.2026 the last, with
        // 01.06.2026 and 01.12.2026 between them.
        for (const QDate &d : {QDate(2025, 12, 15), QDate(2026, 6, 1), QDate(2026, 12, 1), QDate(2026, 12, 15)})
            db::replaceDayRow(cmd, a, d, {"1", "1", "1", "1", "1", "1"});
    });
    TForm1 &w = start();
    HistoryWindow *h = open(w, 0);
    ASSERT_NE(h, nullptr);
    h->show();
    QApplication::setActiveWindow(h);

    enum Done { Enter, FocusLeaves };
    struct Case {
        const char *what;
        bool into_from; // "с", else "по"
        QDate from, to; // the range before typing
        const char *typed;
        Done done;
        QDate typedFrom, typedTo; // the range once done
    };
    const QDate first(2025, 12, 15), june(2026, 6, 1), december(2026, 12, 1), last(2026, 12, 15);
    const Case cases[] = {
        {"digits only, over the first day", true, first, last, "01122026", Enter, december, last},
        {"with dots, over the first day", true, first, last, "01.12.2026", Enter, december, last},
        {"one-digit day and month with dots", true, first, last, "1.6.2026", Enter, june, last},
        {"one-digit day with a dot, then digits", true, first, last, "1.062026", FocusLeaves, june, last},
        {"into the end, over the last day", false, first, last, "01062026", FocusLeaves, first, june},
        {"before the first day: the first", true, december, last, "01012020", Enter, first, last},
        {"after the last day: the last", false, first, june, "31.12.2030", FocusLeaves, first, last},
        {"a start after the end takes the end along", true, first, june, "01.12.2026", Enter, december, december},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        h->FromEdit->setDate(c.from);
        h->ToEdit->setDate(c.to);
        const QString daysBefore = h->DaysLabel->text();
        QDateEdit *edit = c.into_from ? h->FromEdit : h->ToEdit;
        QDateEdit *other = c.into_from ? h->ToEdit : h->FromEdit;
        edit->setFocus();
        edit->setSelectedSection(QDateTimeEdit::DaySection);
        // Typing starts at the day section, so the keys fill day, month and year in that order.
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        // While typing: neither field nor the range has changed.
        EXPECT_EQ(h->FromEdit->date(), c.from);
        EXPECT_EQ(h->ToEdit->date(), c.to);
        EXPECT_EQ(h->DaysLabel->text(), daysBefore);
        if (c.done == Enter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            other->setFocus();
        EXPECT_EQ(h->FromEdit->date(), c.typedFrom);
        EXPECT_EQ(h->ToEdit->date(), c.typedTo);
        EXPECT_EQ(h->FromEdit->text(), c.typedFrom.toString(QStringLiteral("dd.MM.yyyy")));
        EXPECT_EQ(h->ToEdit->text(), c.typedTo.toString(QStringLiteral("dd.MM.yyyy")));
        // rows() runs oldest first. Its ends must be the typed range's bounds, which every case
        // places on stored days.
        const auto rows = h->rows();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().day, std::max(c.typedFrom, first));
        EXPECT_EQ(rows.back().day, c.typedTo);
    }
    EXPECT_TRUE(messages.shown.empty());
}

namespace {

// The labels an axis draws: the time axis's in local time, as it writes them.
QStringList xLabels(const QChartView *view)
{
    // xLabels spreads tickCount ticks evenly from the axis minimum to its maximum, with tickCount
    // - 1 steps. Example: a minimum on day 0, a maximum on day 2 and 3 ticks give days 0, 1 and 2,
    // written in local time with the axis format.
    const auto *x = qobject_cast<QDateTimeAxis *>(view->chart()->axes(Qt::Horizontal).first());
    QStringList labels;
    const qint64 min = x->min().toMSecsSinceEpoch();
    const qint64 max = x->max().toMSecsSinceEpoch();
    for (int i = 0; i < x->tickCount(); ++i)
        labels << QDateTime::fromMSecsSinceEpoch(min + (max - min) * i / (x->tickCount() - 1)).toString(x->format());
    return labels;
}

QStringList yLabels(const QChartView *view)
{
    const auto *y = qobject_cast<QValueAxis *>(view->chart()->axes(Qt::Vertical).first());
    QStringList labels;
    // yLabels does the same for the value axis and formats each tick with the axis's printf-style
    // label format.
    for (int i = 0; i < y->tickCount(); ++i)
        labels << QString::asprintf(y->labelFormat().toLatin1().constData(),
                                    y->min() + (y->max() - y->min()) * i / (y->tickCount() - 1));
    return labels;
}

} // namespace

// The axes' labels: whole days on the time axis, never the same day twice, as many as fit;
// the value axis from 0 (no figure is negative) in distinct round steps, whole numbers for
// whole figures.
TEST_F(HistoryWindowTest, AxisLabelsAreDistinctDaysAndRoundSteps)
{
    withDatabase([this](db::Connection &c) {
        db::Command cmd(c);
        a = db::addSite(cmd, QStringLiteral("http://a.ru"));
        // The 401 inserts share one transaction, and the raw INSERT writes the day rows directly.
        db::inTransaction(c, [&] {
            // The G column is the constant '7' on every day; the five bound values fill тИЦ, PR,
            // YA and the two remaining figures.
            cmd.setText(QStringLiteral("INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2)"
                                       " VALUES (?1, ?2, ?3, ?4, ?5, '7', ?6, ?7);"));
            for (int d = -400; d <= 0; ++d) {
                const QString n = QString::number(400 + d);
                // PageRank 0 (no figure) on the last two days, 0..9 before; a trust with decimals.
                const QStringList values{n, d >= -1 ? "0" : QString::number((d + 400) % 10), n + "000", n,
                                         QString::number(0.05 * ((d + 400) % 7), 'f', 2)};
                cmd.bind(1, a);
                cmd.bind(2, db::dayToText(day(d)));
                for (int v = 0; v < values.size(); ++v)
                    cmd.bind(3 + v, values[v]);
                cmd.execute();
            }
        });
    });
    TForm1 &w = start();
    HistoryWindow *h = open(w, 0);
    ASSERT_NE(h, nullptr);
    // A fixed window size fixes the plot width that the label-fit check measures against.
    h->resize(920, 680);
    QCoreApplication::processEvents();

    struct Case {
        int from, to; // days before today
        int leastDayLabels;
    };
    // The two-day range only needs two distinct day labels. Each other range needs at least three.
    const Case cases[] = {{0, 0, 3}, {-1, 0, 2}, {-2, 0, 3}, {-6, 0, 3}, {-7, 0, 3}, {-30, 0, 3}, {-365, 0, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        h->FromEdit->setDate(day(c.from));
        h->ToEdit->setDate(day(c.to));
        QCoreApplication::processEvents();
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(k);
            const QChartView *view = h->Charts[size_t(k)];
            const auto *x = qobject_cast<QDateTimeAxis *>(view->chart()->axes(Qt::Horizontal).first());
            const QStringList days = xLabels(view);
            EXPECT_GE(days.size(), c.leastDayLabels) << days.join(u' ').toStdString();
            EXPECT_EQ(QSet<QString>(days.begin(), days.end()).size(), days.size()) << days.join(u' ').toStdString();
            // Whole days: each tick at the day's own place, where the day's point is drawn.
            const qint64 min = x->min().toMSecsSinceEpoch();
            const qint64 max = x->max().toMSecsSinceEpoch();
            // The span is a whole multiple of (tickCount − 1) days, so every tick falls on a day
            // boundary.
            EXPECT_EQ((max - min) % (qint64(x->tickCount() - 1) * 86'400'000), 0);
            EXPECT_LE(QDateTime::fromMSecsSinceEpoch(min, Qt::UTC).date(), day(c.from));
            // A one-day range must still reach the next day, so the axis has a nonzero span.
            EXPECT_GE(QDateTime::fromMSecsSinceEpoch(max, Qt::UTC).date(), c.from == c.to ? day(c.to + 1) : day(c.to));
            // As many as fit: the labels need no more room than the plot has.
            const QFontMetrics metrics(x->labelsFont());
            // This is a rough fit check: the label count minus one, times the first label's width,
            // must not exceed the plot width.
            EXPECT_LE((days.size() - 1) * metrics.horizontalAdvance(days.first()), view->chart()->plotArea().width());

            const auto *y = qobject_cast<QValueAxis *>(view->chart()->axes(Qt::Vertical).first());
            const QStringList values = yLabels(view);
            EXPECT_EQ(y->min(), 0);
            EXPECT_GE(values.size(), 2);
            EXPECT_EQ(QSet<QString>(values.begin(), values.end()).size(), values.size()) << values.join(u' ').toStdString();
            for (const double v : valuesOf(view))
                EXPECT_LE(v, y->max());
            // Chart 5 is the trust, which has decimals, so it alone may use a format other than
            // "%.0f".
            if (k != 5) {
                EXPECT_EQ(y->labelFormat(), QStringLiteral("%.0f"));
            }
        }
    }
    // One day with PageRank 0, which is no figure: the axis is 0 and 1, not "1 1 1 0 0".
    h->FromEdit->setDate(day(0));
    h->ToEdit->setDate(day(0));
    // Today's PR is 0, which is no figure, so the chart has no points and the axis falls back to 0
    // to 1.
    EXPECT_EQ(yLabels(h->Charts[1]), (QStringList{"0", "1"}));
    // Whole figures from 0 to 9: whole steps.
    h->FromEdit->setDate(day(-11));
    h->ToEdit->setDate(day(-2));
    for (const QString &label : yLabels(h->Charts[1]))
        EXPECT_EQ(label.toDouble(), std::floor(label.toDouble())) << label.toStdString();
    EXPECT_EQ(yLabels(h->Charts[1]).last().toInt() >= 9, true);
}
