// korvalis-cli changes over 10,000 sites (the latest day against each site's day before,
// and against a chosen day) against the main window's refill of that day with its change
// marks on: both read the same two days of every site. Run by hand; see README.md.
#include "BenchData.h"
#include "BenchTiming.h"
#include "PrintedMessages.h"

#include "app/ChangeView.h"
#include "app/Unit1.h"
#include "cli/Cli.h"
#include "tests/support/PrivateHome.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>

using namespace korvalis;
using namespace korvalis::bench;

namespace {

constexpr int kSites = 10000;
// The last day compared is the 30th, kFirstDay plus 29; the file name below carries this count.
constexpr int kDays = 30;

// A file of its own: two days would do, but a month gives the index the depth a user's has.
QString changesFile()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/korvalis-bench");
    QDir().mkpath(folder);
    const QString salt = QString::fromLatin1(db::templateBytes().left(4).toHex());
    // The name holds the counts and the hex of the template's first four bytes, so files made from
    // different templates never share a name. A file already there under that name is reused as it
    // stands.
    const QString path = folder + QStringLiteral("/changes-%1-days-%2-%3.dat").arg(kSites).arg(kDays).arg(salt);
    if (!QFileInfo::exists(path))
        generate(path, kSites, kDays);
    return path;
}

// Runs the command in this process, its output sent to a temporary file. code gets the command's
// exit code and lines gets the number of newlines it printed.
Span cliChanges(const QStringList &arguments, int &code, int &lines)
{
    FILE *out = std::tmpfile();
    cli::Environment env;
    env.out = out;
    Stopwatch t;
    code = cli::run(QStringList{QStringLiteral("korvalis-cli"), QStringLiteral("changes")} + arguments, env);
    // The span is taken before the output is counted, so the counting is not timed.
    const Span span = t.span();
    std::rewind(out);
    lines = 0;
    for (int c; (c = std::fgetc(out)) != EOF;)
        lines += c == '\n';
    std::fclose(out);
    return span;
}

} // namespace

int main(int argc, char **argv)
{
    const QString source = changesFile();
    // Set before QApplication is made, so the window needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    testing::usePrivateHome(home.path());
    const QString documents = home.path() + QStringLiteral("/Documents");
    QDir().mkpath(documents);
    // The copy sits under the private home, and the timed opening below reads that same copy.
    if (!QFile::copy(source, documents + QStringLiteral("/korvalis.dat")))
        return 1;
    // The copy is read once first, so the first round does not pay for the disk.
    warmFileCache(documents + QStringLiteral("/korvalis.dat"));
    PrintedMessages messages;
    // Installed before the window exists so that every message is counted; it is removed at the
    // end, before messages goes out of scope.
    setMessageService(&messages);
    const QDate last = kFirstDay.addDays(kDays - 1);
    // With 30 days, chosen is kFirstDay plus 15 (30 / 2).
    const QDate chosen = kFirstDay.addDays(kDays / 2);

    Span fill, fillAgainst, changes, changesAll, changesAgainst, opening, firstDay;
    int marked = 0;
    int code = 0, lines = 0, linesAll = 0, linesAgainst = 0;
    {
        TForm1 w;
        w.show();
        QApplication::processEvents();
        // Turned on once, before the rounds, so every LoadDB refill draws the change marks.
        w.ShowChanges1->setChecked(true);
        // In turns, so that both see the same machine; best of 7.
        for (int i = 0; i < 7; ++i) {
            w.DateTimePicker1->setDate(last);
            Stopwatch t;
            w.LoadDB();
            fill.keepBest(t.span());
            QApplication::processEvents();
            int c = 0;
            changes.keepBest(cliChanges({}, c, lines));
            // Only the plain command's exit codes are or-ed into code; c is overwritten by the
            // later commands.
            code |= c;
            changesAll.keepBest(cliChanges({QStringLiteral("--all")}, c, linesAll));
            // Called once untimed and its events processed, so the timed call that follows meets
            // the chosen day already set.
            w.changeView().compareWith(chosen);
            QApplication::processEvents();
            Stopwatch u;
            w.changeView().compareWith(chosen); // the refill against the chosen day
            fillAgainst.keepBest(u.span());
            // Back to comparing with each site's day before, so the next round's LoadDB is timed
            // the same way as the first.
            w.changeView().comparePrevious();
            QApplication::processEvents();
            changesAgainst.keepBest(
                cliChanges({QStringLiteral("--against"), chosen.toString(Qt::ISODate)}, c, linesAgainst));
            // What any command pays before it reads: the file opened, its schema checked.
            {
                Stopwatch o;
                db::Connection own;
                own.open(documents + QStringLiteral("/korvalis.dat"), db::databaseKey());
                opening.keepBest(o.span());
            }
            // The first day has nothing before it; only its time is kept, and its line count is
            // discarded.
            int none = 0;
            firstDay.keepBest(cliChanges({QStringLiteral("--day"), kFirstDay.toString(Qt::ISODate)}, c, none));
        }
        for (int r = 0; r < w.ListView1->topLevelItemCount(); ++r)
            marked += w.ListView1->topLevelItem(r)->data(1, Qt::UserRole + 1).toInt() != 0;
    }
    std::printf("N = %d sites, %d days\n", kSites, kDays);
    std::printf("  the window's refill with marks: %.1f ms (cpu %.1f); against a chosen day: %.1f ms (cpu %.1f)\n",
                ms(fill.wall), ms(fill.cpu), ms(fillAgainst.wall), ms(fillAgainst.cpu));
    // The ratios divide the command's best times by the window's best refill; 2 or less meets the
    // goal.
    std::printf("  korvalis-cli changes: %.1f ms (cpu %.1f), %d lines, exit %d; ratio %.2f (cpu %.2f)  [goal <= 2]\n",
                ms(changes.wall), ms(changes.cpu), lines, code, double(changes.wall) / double(fill.wall),
                double(changes.cpu) / double(fill.cpu));
    std::printf("  korvalis-cli changes --all: %.1f ms (cpu %.1f), %d lines; ratio %.2f\n", ms(changesAll.wall),
                ms(changesAll.cpu), linesAll, double(changesAll.wall) / double(fill.wall));
    std::printf("  korvalis-cli changes --against: %.1f ms (cpu %.1f), %d lines; against the refill against that day"
                " %.2f\n",
                ms(changesAgainst.wall), ms(changesAgainst.cpu), linesAgainst,
                double(changesAgainst.wall) / double(fillAgainst.wall));
    std::printf("  of which every command's opening of the file: %.1f ms (cpu %.1f); changes of the first day (nothing"
                " before it to compare with): %.1f ms (cpu %.1f)\n",
                ms(opening.wall), ms(opening.cpu), ms(firstDay.wall), ms(firstDay.cpu));
    setMessageService(nullptr);
    // With --all every site is expected to get a line, so fewer than 10,000 lines in the last
    // round, or any error message, makes the run fail.
    if (messages.errors != 0 || linesAll < kSites) {
        std::fprintf(stderr, "  WRONG: %d errors, %d lines with --all\n", messages.errors, linesAll);
        return 1;
    }
    return 0;
}
