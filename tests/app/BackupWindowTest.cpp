// The main window's "Резервная копия…" and "Восстановить из копии…": the last commands of
// the pop-up menu; a backup taken while the window has the file open, never over a file; a
// restore that asks first, keeps the file before it, and shows the copy's sites; a wrong copy
// refused with the file unchanged; no restore during a run.
#include "AppTestSupport.h"

#include "db/Backup.h"
#include "db/SiteStatements.h"
#include "shell/FileDialogs.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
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
