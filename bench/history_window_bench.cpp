// How long a site's history window takes to open: one site with ten years of days (3,650)
// in the file of 10,000 sites x 365 days, through the real main window. Also the window's
// read of the rows alone, and a change of the range. Prints the figures; run by hand.
//
//   bench_history_window     10,000 sites (the file from BenchData.h, generated once)
//   bench_history_window N   another count of sites
#include "BenchData.h"
#include "BenchTiming.h"
#include "PrintedMessages.h"

#include "shell/ErrorHandling.h"
#include "history/HistoryWindow.h"
#include "app/Unit1.h"
#include "db/SiteStatements.h"
#include "tests/support/PrivateHome.h"

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

using namespace korvalis;
using bench::ms;
using bench::PrintedMessages;
using bench::Span;
using bench::Stopwatch;

namespace {

constexpr int kTenYears = 3650;

// The site in the middle of the list gets days before the file's first day until it has
// ten years of them, as a site tracked that long would.
void extendToTenYears(const QString &path, qint64 site, int days)
{
    db::Connection c;
    c.open(path, db::databaseKey());
    db::inTransaction(c, [&] {
        db::Command cmd(c);
        for (int d = 1; d <= kTenYears - days; ++d) {
            const QStringList f = {QString::number(100 + d % 50), QString::number(d % 10 == 0 ? 0 : 4),
                                   d % 17 == 0 ? QStringLiteral("?") : QString::number(50000 + d),
                                   QString::number(200000 + 3 * d), QString::number(900000 - d), QStringLiteral("1.5")};
            cmd.setText(QStringLiteral("INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2)"
                                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);"));
            cmd.bind(1, db::Value(site));
            cmd.bind(2, db::Value(db::dayToText(bench::kFirstDay.addDays(-d))));
            for (int i = 0; i < 6; ++i)
                cmd.bind(3 + i, db::Value(f[i]));
            cmd.execute();
        }
    });
}

// Opening the window as the menu command does, until it has been shown and painted.
Span openWindow(TForm1 &w, qint64 site, const QString &url, HistoryWindow **opened)
{
    Stopwatch t;
    HistoryWindow *h = w.historyWindows().show(site, url);
    h->repaint();
    QApplication::processEvents();
    *opened = h;
    return t.span();
}

int run(int sites)
{
    const int days = bench::daysFor(sites);
    std::printf("N = %d sites, %d days of rows; one site with %d days\n", sites, days, kTenYears);
    std::fflush(stdout);
    const QString source = bench::benchFile(sites);

    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    korvalis::testing::usePrivateHome(home.path());
    const QString documents = home.path() + QStringLiteral("/Documents");
    QDir().mkpath(documents);
    const QString file = documents + QStringLiteral("/korvalis.dat");
    if (!QFile::copy(source, file)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(source));
        return 1;
    }
    const qint64 site = sites / 2;
    const QString url = QString::fromLatin1(bench::siteUrl(int(site)));
    extendToTenYears(file, site, days);

    PrintedMessages messages;
    setMessageService(&messages);
    int result = 0;
    {
        TForm1 w; // opens the file and fills the table for the latest day
        w.show();
        QApplication::processEvents();

        // The session's first history window, of another site: what the charts and the
        // window make once in a process is in this one.
        HistoryWindow *h = nullptr;
        const Span session = openWindow(w, 1, QString::fromLatin1(bench::siteUrl(1)), &h);
        h->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The site's first opening: its pages are not in the connection's cache yet.
        const Span first = openWindow(w, site, url, &h);
        const int rows = h->Table->model()->rowCount();
        const bool wholeRange = h->FromEdit->date() == bench::kFirstDay.addDays(-(kTenYears - days))
                                && h->ToEdit->date() == bench::kFirstDay.addDays(days - 1);

        // Again and again, the window closed in between: pages cached.
        Span warm;
        for (int i = 0; i < 7; ++i) {
            h->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            warm.keepBest(openWindow(w, site, url, &h));
        }

        // Opened with the connection's page cache empty (reopened before each), best of 3:
        // the site's first opening without what a process does once.
        Span cold;
        for (int i = 0; i < 3; ++i) {
            h->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            w.ADOConnection1.close();
            w.ADOConnection1.open(w.dataFilePath(), db::databaseKey());
            cold.keepBest(openWindow(w, site, url, &h));
        }

        // The read alone, through the statement the window uses.
        Span read;
        size_t readRows = 0;
        for (int i = 0; i < 7; ++i) {
            db::Query q(w.ADOConnection1);
            Stopwatch t;
            readRows = db::siteHistory(q, site).size();
            read.keepBest(t.span());
        }

        // The read alone with the connection's page cache empty, as at the first opening.
        Span coldRead;
        for (int i = 0; i < 3; ++i) {
            w.ADOConnection1.close();
            w.ADOConnection1.open(w.dataFilePath(), db::databaseKey());
            db::Query q(w.ADOConnection1);
            Stopwatch t;
            db::siteHistory(q, site);
            coldRead.keepBest(t.span());
        }

        // A change of range: the last year only, then everything again.
        Span range;
        for (int i = 0; i < 5; ++i) {
            Stopwatch t;
            h->FromEdit->setDate(h->ToEdit->date().addYears(-1));
            h->repaint();
            QApplication::processEvents();
            range.keepBest(t.span());
            h->FromEdit->setDate(h->FromEdit->minimumDate());
            QApplication::processEvents();
        }

        std::printf("  the session's first history window (another site, %d days): %.1f ms (cpu %.1f)\n", days,
                    ms(session.wall), ms(session.cpu));
        std::printf("  open the window (shown and painted), first: %.1f ms (cpu %.1f); again, best of 7: %.1f ms"
                    " (cpu %.1f); page cache empty, best of 3: %.1f ms (cpu %.1f)\n",
                    ms(first.wall), ms(first.cpu), ms(warm.wall), ms(warm.cpu), ms(cold.wall), ms(cold.cpu));
        std::printf("  of that, the site's rows read alone: %.1f ms (cpu %.1f), %zu rows; with the page cache empty"
                    " (best of 3): %.1f ms (cpu %.1f)\n",
                    ms(read.wall), ms(read.cpu), readRows, ms(coldRead.wall), ms(coldRead.cpu));
        std::printf("  range changed to the last year, best of 5: %.1f ms (cpu %.1f)\n", ms(range.wall),
                    ms(range.cpu));
        if (rows != kTenYears || int(readRows) != kTenYears || !wholeRange || messages.errors != 0) {
            std::fprintf(stderr, "  WRONG: %d rows shown, %zu read, whole range %d, %d errors\n", rows, readRows,
                         int(wholeRange), messages.errors);
            result = 1;
        }
        std::fflush(stdout);
    }
    setMessageService(nullptr);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sites = argc > 1 ? std::atoi(argv[1]) : 10000;
    try {
        return sites > 1 ? run(sites) : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
