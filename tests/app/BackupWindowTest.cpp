// The main window's "Резервная копия…" and "Восстановить из копии…": the last commands of
// the pop-up menu; a backup taken while the window has the file open, never over a file; a
// restore that asks first, keeps the file before it, and shows the copy's sites; a wrong copy
// refused with the file unchanged; no restore during a run.
#include "AppTestSupport.h"

#include "db/Backup.h"
#include "db/SiteStatements.h"
#include "shell/FileDialogs.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QProgressDialog>
#include <QTimer>
#include <QTreeWidget>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

class AnsweringFileDialogs : public FileDialogs {
public:
    QString answer;
    QStringList captions;
    QString suggested;
    QString openFileName(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        captions << caption;
        return answer;
    }
    QString saveFileName(QWidget *, const QString &caption, const QString &s, const QString &) override
    {
        captions << caption;
        suggested = s;
        return answer;
    }
};

} // namespace

class BackupWindowTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        setFileDialogs(&files);
    }
    void TearDown() override
    {
        setFileDialogs(nullptr);
        AppTest::TearDown();
    }
    TForm1 &startWith(const QStringList &urls)
    {
        withDatabase([&](db::Connection &c) {
            db::Command cmd(c);
            for (const QString &u : urls)
                db::replaceDayRow(cmd, db::addSite(cmd, u), today, {"1", "2", "3", "4", "5", "6"});
        });
        return start();
    }
    static QStringList listed(TForm1 &w)
    {
        QStringList urls;
        for (int row = 0; row < w.ListView1->topLevelItemCount(); ++row)
            urls << w.ListView1->topLevelItem(row)->text(0);
        return urls;
    }
    // A copy of the data file as it is now, and a connection that holds the copy's
    // exclusive lock: the engine's check of the copy waits for it (up to the busy time-out).
    QString lockedCopy(db::Connection &holder)
    {
        const QString copy = documents() + QStringLiteral("locked.dat");
        withDatabase([&](db::Connection &c) { db::writeBackup(c, copy, db::databaseKey()); });
        holder.open(copy, db::databaseKey());
        holder.exec(QStringLiteral("PRAGMA journal_mode=DELETE;"));
        holder.exec(QStringLiteral("BEGIN EXCLUSIVE;"));
        return copy;
    }
    AnsweringFileDialogs files;
};

TEST_F(BackupWindowTest, TheTwoCommandsComeAfterTheSourcesBehindASeparatorOfTheirOwn)
{
    TForm1 &w = startWith({});
    const QList<QAction *> actions = w.PopupMenu1->actions();
    // After "Источники…", behind a separator of their own; later commands follow them.
    const qsizetype n = actions.indexOf(w.Backup1) + 1;
    ASSERT_GE(n, 3);
    ASSERT_LT(n, actions.size());
    EXPECT_EQ(actions[n - 3], w.Sources1);
    EXPECT_TRUE(actions[n - 2]->isSeparator());
    EXPECT_EQ(actions[n - 1]->text(), QStringLiteral("Резервная копия…"));
    EXPECT_EQ(actions[n]->text(), QStringLiteral("Восстановить из копии…"));
    EXPECT_TRUE(actions[n - 1]->isEnabled());
    EXPECT_TRUE(actions[n]->isEnabled());
}

TEST_F(BackupWindowTest, BackupThenRestoreBringsTheSitesBackAndKeepsTheFileBefore)
{
    TForm1 &w = startWith({QStringLiteral("http://kept-one.ru/"), QStringLiteral("http://kept-two.ru/")});
    const QString copy = documents() + QStringLiteral("saved.dat");
    files.answer = copy;
    w.Backup1->trigger();
    EXPECT_EQ(files.captions, QStringList{QStringLiteral("Резервная копия")});
    EXPECT_TRUE(files.suggested.endsWith(QStringLiteral(".dat"))) << files.suggested.toStdString();
    ASSERT_TRUE(QFileInfo::exists(copy));
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_TRUE(messages.shown.back().text.startsWith(QStringLiteral("Резервная копия записана:"))) << messages.shown.back().text.toStdString();
    EXPECT_TRUE(messages.shown.back().text.contains(QStringLiteral("сайтов: 2"))) << messages.shown.back().text.toStdString();

    // A second backup under the same name: refused, the copy unchanged.
    const qint64 size = QFileInfo(copy).size();
    messages.shown.clear();
    w.Backup1->trigger();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(messages.shown[0].text.contains(QStringLiteral("уже существует")));
    EXPECT_EQ(QFileInfo(copy).size(), size);

    // The list changes, then the copy is put back.
    withDatabase([](db::Connection &c) {
        db::Command cmd(c);
        db::addSite(cmd, QStringLiteral("http://added-after.ru/"));
    });
    w.LoadDB();
    ASSERT_EQ(listed(w).size(), 3);
    messages.shown.clear();
    messages.answerYes = false;
    w.Restore1->trigger();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].kind, QStringLiteral("question"));
    EXPECT_TRUE(messages.shown[0].text.contains(QStringLiteral("korvalis.dat.before-restore")));
    EXPECT_EQ(listed(w).size(), 3) << "No leaves the data as it was";

    messages.shown.clear();
    messages.answerYes = true;
    w.Restore1->trigger();
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_TRUE(messages.shown[1].text.startsWith(QStringLiteral("Данные восстановлены из копии"))) << messages.shown[1].text.toStdString();
    EXPECT_EQ(listed(w), (QStringList{QStringLiteral("http://kept-one.ru/"), QStringLiteral("http://kept-two.ru/")}));
    db::Connection before;
    before.openReadOnly(db::beforeRestorePath(dataFile()), db::databaseKey());
    db::Query q(before);
    EXPECT_EQ(db::allSites(q).size(), 3u);
}

TEST_F(BackupWindowTest, AWrongCopyIsRefusedAndTheListStays)
{
    TForm1 &w = startWith({QStringLiteral("http://stays.ru/")});
    const QString notOurs = documents() + QStringLiteral("notes.dat");
    {
        QFile f(notOurs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'z'));
    }
    files.answer = notOurs;
    w.Restore1->trigger();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(messages.shown[0].text.startsWith(QStringLiteral("Копия"))) << messages.shown[0].text.toStdString();
    EXPECT_EQ(listed(w), QStringList{QStringLiteral("http://stays.ru/")});
    EXPECT_FALSE(QFileInfo::exists(db::beforeRestorePath(dataFile())));

    files.answer.clear(); // cancelled: nothing at all
    messages.shown.clear();
    w.Restore1->trigger();
    w.Backup1->trigger();
    EXPECT_TRUE(messages.shown.empty());
}

// The chosen copy is checked on a thread of its own: the window's events go on meanwhile (a
// timer fires while the check waits for the copy's lock, which the timer then lets go), the
// progress dialog shows once it takes a while, and the restore goes on when the check is done.
TEST_F(BackupWindowTest, TheEventsGoOnWhileTheChosenCopyIsChecked)
{
    TForm1 &w = startWith({QStringLiteral("http://in-copy.ru/")});
    db::Connection holder;
    files.answer = lockedCopy(holder);
    withDatabase([](db::Connection &c) {
        db::Command cmd(c);
        db::addSite(cmd, QStringLiteral("http://added-later.ru/"));
    });
    w.LoadDB();
    ASSERT_EQ(listed(w).size(), 2);

    bool ranEarly = false;
    bool dialogShown = false;
    QElapsedTimer sinceStart;
    qint64 released = -1;
    QTimer::singleShot(0, &w, [&] { ranEarly = true; });
    QTimer::singleShot(700, &w, [&] {
        auto *dialog = w.findChild<QProgressDialog *>(QStringLiteral("BackupProgress"));
        dialogShown = dialog && dialog->isVisible();
        if (dialogShown) {
            EXPECT_EQ(dialog->labelText(), QStringLiteral("Проверка копии…"));
            EXPECT_TRUE(dialog->isModal() || dialog->windowModality() == Qt::WindowModal);
            if (const QString shots = qEnvironmentVariable("KORVALIS_SHOTS_DIR"); !shots.isEmpty()) {
                w.grab().save(shots + QStringLiteral("/restore-check-window.png"));
                dialog->grab().save(shots + QStringLiteral("/restore-check-dialog.png"));
            }
        }
        released = sinceStart.elapsed();
        holder.exec(QStringLiteral("COMMIT;"));
        holder.close();
    });
    messages.answerYes = true;
    sinceStart.start();
    w.Restore1->trigger();
    EXPECT_TRUE(ranEarly);
    EXPECT_TRUE(dialogShown) << "the progress dialog did not show while the check waited";
    EXPECT_GE(released, 0) << "the check did not wait for the events";
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown[0].kind, QStringLiteral("question"));
    EXPECT_TRUE(messages.shown[0].text.contains(QStringLiteral("сайтов: 1"))) << messages.shown[0].text.toStdString();
    EXPECT_TRUE(messages.shown[1].text.startsWith(QStringLiteral("Данные восстановлены из копии"))) << messages.shown[1].text.toStdString();
    EXPECT_EQ(listed(w), QStringList{QStringLiteral("http://in-copy.ru/")});
    auto *dialog = w.findChild<QProgressDialog *>(QStringLiteral("BackupProgress"));
    EXPECT_TRUE(!dialog || !dialog->isVisible());
}

// The window asked to close while the copy is checked: the check stops, nothing is asked or
// restored, and the window closes once the command has returned.
TEST_F(BackupWindowTest, TheWindowClosedDuringTheCheckStopsTheRestore)
{
    TForm1 &w = startWith({QStringLiteral("http://stays-put.ru/")});
    w.show();
    db::Connection holder;
    files.answer = lockedCopy(holder);
    withDatabase([](db::Connection &c) {
        db::Command cmd(c);
        db::addSite(cmd, QStringLiteral("http://second.ru/"));
    });
    w.LoadDB();
    QTimer::singleShot(100, &w, [&] { w.close(); });
    QTimer::singleShot(300, &w, [&] {
        EXPECT_TRUE(w.isVisible()) << "the window closed under the running command";
        holder.exec(QStringLiteral("COMMIT;"));
        holder.close();
    });
    messages.answerYes = true;
    w.Restore1->trigger();
    EXPECT_TRUE(messages.shown.empty()) << messages.shown.front().text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(db::beforeRestorePath(dataFile())));
    QElapsedTimer t;
    t.start();
    while (w.isVisible() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(w.isVisible());
    withDatabase([](db::Connection &c) {
        db::Query q(c);
        EXPECT_EQ(db::allSites(q).size(), 2u);
    });
}
