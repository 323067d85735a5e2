// Backups and restores through the engine: one state of the file while another connection
// writes, never a name replaced, a copy checked before it is trusted, and a restore over a
// file with a journal left beside it (by a program ended mid-work) that comes out whole.
#include "DbTestSupport.h"

#include "db/Backup.h"
#include "db/ForeignJournal.h"
#include "db/KeyDerivation.h"
#include "db/Migrations.h"
#include "db/PageCheck.h"
#include "db/SiteStatements.h"

#include <QDirIterator>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

class BackupTest : public OpenDataFileTest {
protected:
    // Sites site1..siteN, each with days rows.
    void fill(Connection &c, int sites, int days, const QString &prefix = QStringLiteral("site"))
    {
        inTransaction(c, [&] {
            Command cmd(c);
            for (int n = 1; n <= sites; ++n) {
                const qint64 id = addSite(cmd, QStringLiteral("http://%1%2.ru/").arg(prefix).arg(n));
                for (int d = 0; d < days; ++d)
                    replaceDayRow(cmd, id, QDate(2025, 1, 1).addDays(d),
                                  {QString::number(n * 10), "3", QString::number(n * 1000 + d), "200", "99999", "4.5"});
            }
        });
    }
    static qint64 count(Connection &c, const QString &sql)
    {
        Query q(c);
        q.setSql(sql);
        q.open();
        return q.valueAt(0, 0).toLongLong();
    }
    static QString integrity(Connection &c)
    {
        Query q(c);
        q.setSql(QStringLiteral("PRAGMA integrity_check;"));
        q.open();
        return q.valueAt(0, 0).toString();
    }
    static QStringList urls(Connection &c)
    {
        Query q(c);
        QStringList all;
        for (const Site &s : allSites(q))
            all << s.url;
        return all;
    }
    // What the folder holds besides the test's settings.
    QStringList filesIn(const QString &dir) const
    {
        QStringList names;
        for (QDirIterator it(dir, QDir::Files | QDir::Hidden); it.hasNext();)
            names << QFileInfo(it.next()).fileName();
        names.sort();
        return names;
    }
    // The data file and its journal as a program ended mid-work leaves them: the journal's
    // frames not yet folded into the file. Copied while c has them open and holds writes
    // in the journal.
    void copyWithJournal(const QString &file, const QString &intoFolder)
    {
        QDir().mkpath(intoFolder);
        for (const char *suffix : {"", "-wal"})
            ASSERT_TRUE(QFile::copy(file + QLatin1String(suffix), intoFolder + QStringLiteral("/korvalis.dat") + QLatin1String(suffix)));
    }
};

TEST_F(BackupTest, CopyIsOneCheckedFileUnderTheSameKeyAndHoldsWhatTheJournalHeld)
{
    fill(m_db, 20, 5);
    ASSERT_TRUE(QFileInfo::exists(m_file + QStringLiteral("-wal"))) << "the rows are still in the journal";
    const QString copy = path(QStringLiteral("copy/backup.dat"));
    QDir().mkpath(path(QStringLiteral("copy")));
    qint64 lastDone = -1, lastTotal = -1;
    const BackupFacts facts = writeBackup(m_db, copy, databaseKey(), [&](qint64 done, qint64 total) {
        lastDone = done;
        lastTotal = total;
    });
    EXPECT_EQ(facts.sites, 20);
    EXPECT_EQ(facts.rows, 100);
    EXPECT_EQ(facts.schemaVersion, kSchemaVersion);
    EXPECT_GT(lastTotal, 0);
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_EQ(filesIn(path(QStringLiteral("copy"))), QStringList{QStringLiteral("backup.dat")});
    EXPECT_EQ(QFile::permissions(copy), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    Connection c;
    c.openReadOnly(copy, databaseKey());
    EXPECT_EQ(integrity(c), QStringLiteral("ok"));
    EXPECT_EQ(urls(c), urls(m_db));
    Query q(c);
    q.setSql(QStringLiteral("PRAGMA journal_mode;"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("delete"));
    c.close();
    Connection wrongKey;
    EXPECT_THROW(wrongKey.openReadOnly(copy, QByteArray("another password")), DbError);
}

TEST_F(BackupTest, NeverReplacesAFileAndLeavesNothingWhenRefused)
{
    const QString target = path(QStringLiteral("taken.dat"));
    writeFile(target, "the user's own file");
    const QStringList before = filesIn(m_dir.path());
    try {
        writeBackup(m_db, target, databaseKey());
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("уже существует"))) << e.message().toStdString();
    }
    EXPECT_EQ(readAll(target), QByteArray("the user's own file"));
    EXPECT_EQ(filesIn(m_dir.path()), before);
    // A dangling link is a name taken too.
    const QString link = path(QStringLiteral("link.dat"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere.dat")), link));
    EXPECT_THROW(writeBackup(m_db, link, databaseKey()), DbError);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere.dat"))));
}

// Another connection commits while the copy is being taken (from inside the progress call,
// between two steps): the copy is the state the copy began with, and it does not start over.
TEST_F(BackupTest, AWriteOfAnotherConnectionMeanwhileIsNotInTheCopyAndTheCopyGoesOn)
{
    fill(m_db, 400, 60); // several steps' worth of pages
    Connection writer;
    writer.open(m_file, databaseKey());
    int calls = 0;
    const QString copy = path(QStringLiteral("during.dat"));
    const BackupFacts facts = writeBackup(m_db, copy, databaseKey(), [&](qint64, qint64) {
        if (++calls == 1) {
            Command cmd(writer);
            addSite(cmd, QStringLiteral("http://written-meanwhile.ru/"));
        }
    });
    EXPECT_GT(calls, 1) << "the file should take more than one step";
    EXPECT_LT(calls, 200) << "the copy started over";
    EXPECT_EQ(facts.sites, 400);
    EXPECT_EQ(count(m_db, QStringLiteral("SELECT count(*) FROM web;")), 401);
}

// A reader of an older state beside the copy keeps the journal from being folded into the
// file, so its pages cannot be copied as they are: the engine's page copy is taken, and the
// copy is the same. So it is under another key than the file's.
TEST_F(BackupTest, BesideAReaderOfAnOlderStateOrUnderAnotherKeyTheCopyIsTheSame)
{
    fill(m_db, 50, 10);
    Connection reader;
    reader.open(m_file, databaseKey());
    reader.exec(QStringLiteral("BEGIN;"));
    EXPECT_EQ(count(reader, QStringLiteral("SELECT count(*) FROM web;")), 50);
    fill(m_db, 5, 1, QStringLiteral("later"));
    ASSERT_TRUE(QFileInfo::exists(m_file + QStringLiteral("-wal")));
    struct Case {
        QString name;
        QByteArray key;
    };
    for (const Case &c : {Case{QStringLiteral("beside-reader.dat"), databaseKey()},
                          Case{QStringLiteral("other-key.dat"), QByteArray("another password")}}) {
        SCOPED_TRACE(c.name.toStdString());
        const QString copy = path(c.name);
        const BackupFacts facts = writeBackup(m_db, copy, c.key);
        EXPECT_EQ(facts.sites, 55);
        EXPECT_EQ(facts.rows, 505);
        Connection opened;
        opened.openReadOnly(copy, c.key);
        EXPECT_EQ(integrity(opened), QStringLiteral("ok"));
        EXPECT_EQ(urls(opened), urls(m_db));
        Query q(opened);
        q.setSql(QStringLiteral("PRAGMA journal_mode;"));
        q.open();
        EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("delete"));
        EXPECT_EQ(QFile::permissions(copy), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }
    reader.exec(QStringLiteral("COMMIT;"));
    Connection wrong;
    EXPECT_THROW(wrong.openReadOnly(path(QStringLiteral("other-key.dat")), databaseKey()), DbError);
}

// A page of the data file that no longer matches its HMAC (changed on the disk after the
// engine wrote it) is not copied into a backup that looks whole: the backup is refused,
// and nothing is left under its name.
TEST_F(BackupTest, APageOfTheFileChangedOnTheDiskRefusesTheBackup)
{
    fill(m_db, 60, 20);
    m_db.close();
    {
        // The journal folded in, so the page is the file's own.
        Connection c;
        c.open(m_file, databaseKey());
    }
    QByteArray bytes = readAll(m_file);
    const qsizetype at = bytes.size() / 2048 * 1024 + 500;
    bytes[at] = char(bytes[at] ^ 0x01);
    writeFile(m_file, bytes);
    m_db.open(m_file, databaseKey());
    const QString copy = path(QStringLiteral("from-broken.dat"));
    try {
        writeBackup(m_db, copy, databaseKey());
        ADD_FAILURE() << "a broken page was copied";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("страница %1 ").arg(at / 1024 + 1))) << e.message().toStdString();
    }
    EXPECT_EQ(filesIn(m_dir.path()).filter(QStringLiteral("from-broken")), QStringList());
}

// The rows a backup reports are counted from the file's pages, deciphered by the program:
// the count must be the engine's for a tree of one page, of two levels and of three, for
// either index on the rows, and nothing for what is no index's tree or under another key.
TEST_F(BackupTest, TheRowsAreCountedFromTheFilesPagesAsTheEngineCountsThem)
{
    struct Case {
        int sites;
        int days;
    };
    int made = 0;
    for (const Case &c : {Case{0, 0}, Case{3, 2}, Case{200, 10}, Case{800, 60}}) {
        SCOPED_TRACE(::testing::Message() << c.sites << " sites x " << c.days << " days");
        fill(m_db, c.sites - made, c.days, QStringLiteral("s%1-").arg(c.sites));
        made = c.sites;
        const qint64 engine = count(m_db, QStringLiteral("SELECT count(*) FROM list;"));
        const QString copy = path(QStringLiteral("counted-%1.dat").arg(c.sites));
        EXPECT_EQ(writeBackup(m_db, copy, databaseKey()).rows, engine);

        // The same straight from the pages of the copy, index by index.
        Connection opened;
        opened.openReadOnly(copy, databaseKey());
        const qint64 pages = count(opened, QStringLiteral("PRAGMA page_count;"));
        const auto rootOf = [&](const char *name) {
            return std::uint32_t(count(opened, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1';")
                                                   .arg(QLatin1String(name))));
        };
        const std::uint32_t byDays = rootOf("list_dates");
        const std::uint32_t bySite = rootOf("list_web_dates");
        const std::uint32_t table = rootOf("list");
        opened.close();
        const QByteArray bytes = readAll(copy);
        const QByteArray derived = DerivedKeys::get(databaseKey(), bytes.left(kKdfSaltSize));
        const int fd = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(indexEntries(fd, derived, byDays, std::uint32_t(pages)), std::optional<std::int64_t>(engine));
        EXPECT_EQ(indexEntries(fd, derived, bySite, std::uint32_t(pages)), std::optional<std::int64_t>(engine));
        EXPECT_EQ(indexEntries(fd, derived, table, std::uint32_t(pages)), std::nullopt) << "a table is no index";
        EXPECT_EQ(indexEntries(fd, derived, std::uint32_t(pages) + 1, std::uint32_t(pages)), std::nullopt);
        const QByteArray other = DerivedKeys::get(QByteArray("another password"), bytes.left(kKdfSaltSize));
        EXPECT_EQ(indexEntries(fd, other, byDays, std::uint32_t(pages)), std::nullopt);
        ::close(fd);
    }
}

TEST_F(BackupTest, ACopyThatIsNotOursIsRefusedBeforeAnythingChanges)
{
    fill(m_db, 60, 20);
    const QString good = path(QStringLiteral("good.dat"));
    writeBackup(m_db, good, databaseKey());

    // Another password.
    const QString otherKey = path(QStringLiteral("other-key.dat"));
    {
        Connection c;
        c.createNew(otherKey, QByteArray("not our password"));
        c.exec(QStringLiteral("CREATE TABLE web(id INTEGER PRIMARY KEY, url TEXT); CREATE TABLE list(id INTEGER PRIMARY KEY);"));
    }
    // Broken: bytes in the middle of the file overwritten.
    const QString broken = path(QStringLiteral("broken.dat"));
    QByteArray bytes = readAll(good);
    ASSERT_GT(bytes.size(), 8192);
    for (qsizetype i = 4096; i < 6144; ++i)
        bytes[i] = char(i * 7);
    writeFile(broken, bytes);
    // Cut after half its pages, as a copy that ran out of room would be.
    const QString cut = path(QStringLiteral("cut.dat"));
    writeFile(cut, bytes.left(bytes.size() / 2048 * 1024));
    // One bit of one page changed, in the middle of the file.
    const QString flipped = path(QStringLiteral("flipped.dat"));
    QByteArray one = readAll(good);
    one[one.size() / 2048 * 1024 + 300] = char(one[one.size() / 2048 * 1024 + 300] ^ 0x10);
    writeFile(flipped, one);
    // A file of a newer program.
    const QString newer = path(QStringLiteral("newer.dat"));
    ASSERT_TRUE(QFile::copy(good, newer));
    {
        Connection c;
        c.open(newer, databaseKey());
        c.exec(QStringLiteral("PRAGMA user_version=%1;").arg(kSchemaVersion + 7));
        c.exec(QStringLiteral("PRAGMA journal_mode=DELETE;"));
    }
    // Not a database at all.
    const QString text = path(QStringLiteral("text.dat"));
    writeFile(text, QByteArray(4096, 'x'));

    const QByteArray dataBefore = QByteArray::number(count(m_db, QStringLiteral("SELECT count(*) FROM list;")));
    struct Case {
        QString file;
        QString says;
    };
    for (const Case &c : {Case{otherKey, QString()}, Case{broken, QString()}, Case{cut, QString()}, Case{flipped, QString()},
                          Case{newer, QStringLiteral("более новой версией")}, Case{text, QString()}}) {
        SCOPED_TRACE(c.file.toStdString());
        try {
            restoreBackup(m_db, c.file, databaseKey());
            ADD_FAILURE() << "restored";
        } catch (const DbError &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Копия"))) << e.message().toStdString();
            if (!c.says.isEmpty()) {
                EXPECT_TRUE(e.message().contains(c.says)) << e.message().toStdString();
            }
        }
        EXPECT_EQ(QByteArray::number(count(m_db, QStringLiteral("SELECT count(*) FROM list;"))), dataBefore);
        EXPECT_FALSE(QFileInfo::exists(beforeRestorePath(m_file)));
    }
    EXPECT_NO_THROW(checkBackup(good, databaseKey()));
}

TEST_F(BackupTest, AnOlderCopyIsBroughtUpToDateOnRestore)
{
    // The template as placed, never opened: before the later steps.
    const QString old = path(QStringLiteral("old.dat"));
    ASSERT_TRUE(placeDataFile(old));
    const int oldVersion = checkBackup(old, databaseKey()).schemaVersion;
    EXPECT_LT(oldVersion, kSchemaVersion);
    fill(m_db, 2, 1);
    const BackupFacts facts = restoreBackup(m_db, old, databaseKey());
    EXPECT_EQ(facts.sites, 0);
    EXPECT_EQ(m_db.schemaVersion(), kSchemaVersion);
    EXPECT_EQ(count(m_db, QStringLiteral("PRAGMA user_version;")), kSchemaVersion);
    EXPECT_EQ(count(m_db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'optional_figures';")), 1);
    // The copy itself is only read.
    Connection c;
    c.openReadOnly(old, databaseKey());
    EXPECT_EQ(c.schemaVersion(), oldVersion);
}

// A user's saved file and a fresh start whose schema steps are still in the journal, left
// by a program ended before it closed the file. Copying the saved file over the data file
// by hand joins it with that journal; a restore through the engine comes out whole.
TEST_F(BackupTest, RestoreOverAFileWithAJournalLeftBesideItComesOutWhole)
{
    fill(m_db, 300, 30);
    const QString saved = path(QStringLiteral("saved.dat"));
    writeBackup(m_db, saved, databaseKey());
    const QStringList savedUrls = urls(m_db);
    m_db.close();

    // The fresh start: the template placed and opened (the steps written into the journal),
    // a site added, and the program gone before it closed the file.
    const QString fresh = path(QStringLiteral("fresh/korvalis.dat"));
    QDir().mkpath(path(QStringLiteral("fresh")));
    ASSERT_TRUE(placeDataFile(fresh));
    const QString left = path(QStringLiteral("left"));
    {
        Connection running;
        running.open(fresh, databaseKey());
        Command cmd(running);
        addSite(cmd, QStringLiteral("http://added-on-the-fresh-start.ru/"));
        ASSERT_GT(QFileInfo(fresh + QStringLiteral("-wal")).size(), 0);
        copyWithJournal(fresh, left);
    }
    const QString data = left + QStringLiteral("/korvalis.dat");

    // Through the engine: the journal left is the file's own and is read into the copy kept
    // beside it; the saved file's pages then go in through the engine's journal.
    {
        Connection c;
        c.open(data, databaseKey());
        const BackupFacts facts = restoreBackup(c, saved, databaseKey());
        EXPECT_EQ(facts.sites, 300);
        EXPECT_EQ(facts.rows, 300 * 30);
        EXPECT_EQ(urls(c), savedUrls);
        EXPECT_EQ(integrity(c), QStringLiteral("ok"));
    }
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("-wal"))) << "closed, the journal is folded in and gone";
    {
        Connection c;
        c.open(data, databaseKey());
        EXPECT_EQ(integrity(c), QStringLiteral("ok"));
        EXPECT_EQ(urls(c), savedUrls);
        EXPECT_EQ(count(c, QStringLiteral("SELECT count(*) FROM list;")), 300 * 30);
    }
    {
        Connection kept;
        kept.openReadOnly(beforeRestorePath(data), databaseKey());
        EXPECT_EQ(urls(kept), QStringList{QStringLiteral("http://added-on-the-fresh-start.ru/")});
        EXPECT_FALSE(QFileInfo::exists(beforeRestorePath(data) + QStringLiteral("-wal")));
    }
}

// The same fault made by hand: the saved file copied over the data file while the fresh
// start's journal stays beside it. The journal does not belong to the file; opening the file
// reads it in no more, but moves it aside and says so.
TEST_F(BackupTest, AJournalLeftBesideACopyPutInPlaceByHandIsSetAsideNotReadIn)
{
    fill(m_db, 300, 30);
    const QString saved = path(QStringLiteral("saved.dat"));
    writeBackup(m_db, saved, databaseKey());
    const QStringList savedUrls = urls(m_db);
    m_db.close();
    // Both kinds of copy: one the program wrote (a salt of its own) and the data file's own
    // bytes (the same salt as the journal's file).
    const QString rawCopy = path(QStringLiteral("raw-copy.dat"));
    ASSERT_TRUE(QFile::copy(m_file, rawCopy));
    takeJournalNotices();

    for (const QString &copy : {saved, rawCopy}) {
        SCOPED_TRACE(copy.toStdString());
        const QString fresh = path(QStringLiteral("fresh/korvalis.dat"));
        QDir(path(QStringLiteral("fresh"))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("fresh")));
        ASSERT_TRUE(placeDataFile(fresh));
        const QString left = path(QStringLiteral("left"));
        QDir(left).removeRecursively();
        {
            Connection running;
            running.open(fresh, databaseKey());
            Command cmd(running);
            addSite(cmd, QStringLiteral("http://added-on-the-fresh-start.ru/"));
            copyWithJournal(fresh, left);
        }
        const QString data = left + QStringLiteral("/korvalis.dat");
        ASSERT_TRUE(QFile::remove(data));
        ASSERT_TRUE(QFile::copy(copy, data)); // by hand, the journal left beside it

        Connection c;
        c.open(data, databaseKey());
        EXPECT_EQ(integrity(c), QStringLiteral("ok"));
        EXPECT_EQ(urls(c), savedUrls);
        const QStringList said = takeJournalNotices();
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said.first().contains(QStringLiteral("не прочитан в файл данных"))) << said.first().toStdString();
        const QStringList aside = QDir(left).entryList({QStringLiteral("korvalis.dat-wal.orphan-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(said.first().contains(aside.first()));
    }
}

// A journal the file's own program left when it ended without closing the file is read in
// as always: its writes are in the file, and nothing is said.
TEST_F(BackupTest, AJournalLeftByAProgramThatDidNotCloseTheFileIsReadIn)
{
    takeJournalNotices();
    fill(m_db, 5, 3);
    const QString left = path(QStringLiteral("left"));
    copyWithJournal(m_file, left);
    ASSERT_GT(QFileInfo(left + QStringLiteral("/korvalis.dat-wal")).size(), 0);
    Connection c;
    c.open(left + QStringLiteral("/korvalis.dat"), databaseKey());
    EXPECT_EQ(urls(c), urls(m_db));
    EXPECT_EQ(count(c, QStringLiteral("SELECT count(*) FROM list;")), 15);
    EXPECT_EQ(takeJournalNotices(), QStringList());
    EXPECT_EQ(QDir(left).entryList({QStringLiteral("*orphan*")}, QDir::Files), QStringList());
}

} // namespace
