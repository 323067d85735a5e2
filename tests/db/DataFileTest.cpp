// The data file: where it lives, placing it from the template on first start, and never
// replacing or changing a file that is already there.
#include "DbTestSupport.h"

#include "db/Schema.h"
#include "db/SiteStatements.h"

#include <QDate>
#include <QFileInfo>

#include <unistd.h>

#include <chrono>
#include <thread>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

using DataFileTest = TempFolderTest;

// withSeparator adds "/" only when the text does not already end with a separator. A trailing
// backslash counts, so "C:\\" is kept, while a folder ending in a letter gets "/" even when it
// uses backslashes inside. An empty folder becomes "/".
TEST(WithSeparator, AppendsOneSeparatorOnlyWhenMissing)
{
    struct Case {
        QString folder;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QString(), QStringLiteral("/")},
        {QStringLiteral("/x"), QStringLiteral("/x/")},
        {QStringLiteral("/x/"), QStringLiteral("/x/")},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("C:\\"), QStringLiteral("C:\\")},
        {QStringLiteral("C:\\Мои документы"), QStringLiteral("C:\\Мои документы/")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(withSeparator(c.folder), c.expected) << c.folder.toStdString();
}

// Documents is expected directly in the fixture's folder, and the first lookup makes it when it is
// missing. Any other CSIDL value gives an empty QString, and no folder is made for it.
TEST_F(DataFileTest, DocumentsFolderIsCreatedWhenMissing)
{
    const QString expected = path(QStringLiteral("Documents"));
    ASSERT_FALSE(QFileInfo::exists(expected));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL + 1), QString()) << "only the Documents folder is known";
}

TEST_F(DataFileTest, DocumentsFolderFollowsTheUsersDirectorySettings)
{
    // A user-dirs.dirs file under .config names the documents folder with $HOME standing for the
    // home folder. The lookup follows it and makes that folder as well.
    QDir().mkpath(path(QStringLiteral(".config")));
    writeFile(path(QStringLiteral(".config/user-dirs.dirs")),
              "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n");
    const QString expected = path(QStringLiteral("Документы"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
}

TEST_F(DataFileTest, DocumentsFolderThatCannotBeMadeGivesEmptyText)
{
    // HOME is a plain file: no folder can be made below it.
    const QString home = path(QStringLiteral("home-is-a-file"));
    writeFile(home, "x");
    // encodeName turns the path into the file system's bytes for the environment variable.
    qputenv("HOME", QFile::encodeName(home));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), QString());
}

TEST_F(DataFileTest, FirstStartPlacesTheTemplateWithEmptyTablesAndIdsFromOne)
{
    // The lookup result, given a trailing separator, is what dataFilePath joins with the data
    // file's name.
    const QString folderText = withSeparator(GetSpecialFolderPath(CSIDL_PERSONAL));
    const QString file = dataFilePath(folderText);
    EXPECT_EQ(file, path(QStringLiteral("Documents/korvalis.dat")));
    ASSERT_FALSE(dataFilePresent(folderText));

    const QByteArray tmpl = templateBytes();
    ASSERT_FALSE(tmpl.isEmpty());
    // The template must be stored encrypted, so it must not begin with the plain SQLite header
    // text.
    EXPECT_FALSE(tmpl.startsWith("SQLite format 3")) << "the template must be encrypted";

    ASSERT_TRUE(placeDataFile(file));
    EXPECT_TRUE(dataFilePresent(folderText));
    EXPECT_EQ(readAll(file), tmpl) << "the template's bytes are written unchanged";
    EXPECT_EQ(QDir(path(QStringLiteral("Documents"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("korvalis.dat")})
        << "no temporary file is left beside it";

    // Opening with the program's key must show empty tables and no stored day. The first site
    // added gets id 1, so the template carries no used ids.
    Connection db;
    db.open(file, databaseKey());
    Query q(db);
    EXPECT_TRUE(allSites(q).empty());
    EXPECT_FALSE(latestDay(q).isValid());

    Command cmd(db);
    const qint64 site = addSite(cmd, QStringLiteral("http://example.com"));
    EXPECT_EQ(site, 1);
    replaceDayRow(cmd, site, QDate(2015, 3, 18), {"1", "2", "3", "4", "5", "6"});
    q.setSql(QStringLiteral("SELECT id FROM list;"));
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.field(QStringLiteral("ID")).toLongLong(), 1);

    // The engine behind it is SQLCipher (never the plain SQLite library).
    q.setSql(QStringLiteral("PRAGMA cipher_version;"));
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_FALSE(q.valueAt(0, 0).toString().isEmpty());

    // Closing the last connection must remove the WAL and shared-memory files, leaving only the
    // data file in the folder.
    db.close();
    EXPECT_EQ(QDir(path(QStringLiteral("Documents"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("korvalis.dat")})
        << "no journal is left once the file is closed";
}

// A wrong key must make open throw and leave the connection closed. The right key from databaseKey
// then opens the same file.
TEST_F(DataFileTest, TemplateIsKeyedWithTheProgramsPassword)
{
    const QString file = path(QStringLiteral("korvalis.dat"));
    ASSERT_TRUE(placeDataFile(file));
    Connection db;
    EXPECT_THROW(db.open(file, QByteArrayLiteral("not the password")), DbError);
    EXPECT_FALSE(db.isOpen());
    EXPECT_NO_THROW(db.open(file, databaseKey()));
}

// A file that is already there is never replaced, whatever it holds; when it is not a
// data file of ours, opening fails and leaves it as it was, byte for byte.
TEST_F(DataFileTest, ExistingFileIsNeverReplacedNorChanged)
{
    // A file made with a different key and a full schema: a real data file that the program's key
    // cannot open.
    const QString otherKeyed = path(QStringLiteral("other.dat"));
    {
        Connection c;
        c.createNew(otherKeyed, QByteArrayLiteral("другой пароль"));
        createSchema(c);
    }
    QByteArray almostTemplate = templateBytes();
    // XOR changes one byte in the middle of the template, giving a damaged copy that must no
    // longer open.
    almostTemplate[almostTemplate.size() / 2] = char(almostTemplate[almostTemplate.size() / 2] ^ 0x55);

    struct Case {
        const char *what;
        QByteArray bytes;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"garbage", QByteArray(5000, 'g'), false},
        {"a text file", QByteArrayLiteral("korvalis\n"), false},
        {"an empty file", QByteArray(), false},
        {"a plain SQLite header", QByteArrayLiteral("SQLite format 3") + QByteArray(1, '\0') + QByteArray(4080, '\0'), false},
        {"a data file with another key", readAll(otherKeyed), false},
        {"a damaged data file", almostTemplate, false},
        {"a data file of ours", templateBytes(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own temporary subfolder, so placing, opening and the listing see only
        // that file.
        QTemporaryDir sub(path(QStringLiteral("caseXXXXXX")));
        const QString folderText = sub.path() + u'/';
        const QString file = dataFilePath(folderText);
        writeFile(file, c.bytes);

        // Presence depends only on the name, so even an empty or garbage file counts.
        // placeDataFile returns false for it without throwing and writes nothing.
        EXPECT_TRUE(dataFilePresent(folderText));
        EXPECT_FALSE(placeDataFile(file));
        EXPECT_EQ(readAll(file), c.bytes);

        Connection db;
        if (c.opens) {
            EXPECT_NO_THROW(db.open(file, databaseKey()));
            db.close();
            continue; // opening switches its journal mode: see the test of that below
        } else {
            // A failed open must throw DbError whose message holds the damaged-or-other-password
            // text and the file's path with native separators.
            try {
                db.open(file, databaseKey());
                ADD_FAILURE() << "opened";
            } catch (const DbError &e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("файл повреждён или защищён другим паролем")))
                    << e.what();
                EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(file))) << e.what();
            }
            EXPECT_FALSE(db.isOpen());
        }
        // Neither the refused placing nor the failed open may change the file or leave a journal
        // or temporary file beside it.
        EXPECT_EQ(readAll(file), c.bytes) << "the file must stay byte for byte";
        EXPECT_EQ(QDir(sub.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("korvalis.dat")});
    }
}

// Presence checks the exact name korvalis.dat: a dotted twin and a .bak copy do not count, but a
// read-only file does. Placing over it is refused, and the twin stays untouched.
TEST_F(DataFileTest, PresenceNeedsExactlyTheNameWhateverTheAttributes)
{
    const QString folderText = folder();
    writeFile(path(QStringLiteral(".korvalis.dat")), "hidden twin");
    writeFile(path(QStringLiteral("korvalis.dat.bak")), "backup");
    EXPECT_FALSE(dataFilePresent(folderText));

    const QString file = dataFilePath(folderText);
    ASSERT_TRUE(placeDataFile(file));
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    EXPECT_TRUE(dataFilePresent(folderText)) << "a read-only file counts";
    EXPECT_FALSE(placeDataFile(file));
    EXPECT_EQ(readAll(path(QStringLiteral(".korvalis.dat"))), QByteArray("hidden twin"));
}

// Covers both ways a key can be wrong: a wrong key on our file, and our key on another's file.
// Each must give the other-password message without either key's bytes in what().
TEST_F(DataFileTest, WrongKeyMessageNeverCarriesAPassword)
{
    const QString file = path(QStringLiteral("korvalis.dat"));
    ASSERT_TRUE(placeDataFile(file));
    const QByteArray wrongKey = QByteArrayLiteral("Ракета QZN-неверный");
    const QByteArray programKey = databaseKey();
    ASSERT_FALSE(programKey.isEmpty());

    // The right file with a wrong key, and a file of another key with the right key.
    const QString otherKeyed = path(QStringLiteral("other.dat"));
    {
        Connection c;
        c.createNew(otherKeyed, wrongKey);
        createSchema(c);
    }
    struct Case {
        QString file;
        QByteArray key;
    };
    for (const Case &c : {Case{file, wrongKey}, Case{otherKeyed, programKey}}) {
        Connection db;
        try {
            db.open(c.file, c.key);
            ADD_FAILURE() << "opened with a wrong key";
        } catch (const DbError &e) {
            // what() is searched as raw bytes, so each key is looked for as stored, and a part of
            // the wrong key is looked for as well.
            const QByteArray text(e.what());
            EXPECT_FALSE(text.contains(programKey));
            EXPECT_FALSE(text.contains(wrongKey));
            EXPECT_FALSE(text.contains("Ракета"));
            EXPECT_TRUE(e.message().contains(QStringLiteral("другим паролем")));
        }
    }
}

// An absent file makes open throw and stays absent; opening never creates it.
TEST_F(DataFileTest, MissingFileIsNotCreatedByOpening)
{
    const QString file = path(QStringLiteral("korvalis.dat"));
    Connection db;
    EXPECT_THROW(db.open(file, databaseKey()), DbError);
    EXPECT_FALSE(QFileInfo::exists(file));
}

// Each folder refuses the new file in a different way. Placing must throw DbError and leave
// neither the data file nor any other new entry in the fixture's folder.
TEST_F(DataFileTest, UnwritableFolderThrowsAndLeavesNothing)
{
    struct Case {
        const char *what;
        QString folder;
    };
    const QString readOnly = path(QStringLiteral("read-only"));
    QDir().mkpath(readOnly);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString fileAsFolder = path(QStringLiteral("plain-file"));
    writeFile(fileAsFolder, "x");

    const std::vector<Case> cases = {
        {"a read-only folder", readOnly},
        {"a folder that does not exist", path(QStringLiteral("missing"))},
        {"a folder that is a file", fileAsFolder},
        // Refuses new files even to root, where the permission bits above do not count.
        {"a folder of a file system that takes no new files", QStringLiteral("/proc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // access with W_OK tells whether this process can write despite the permission bits. As
        // root it can, so that one case is skipped with a note instead of failing.
        if (c.folder == readOnly && ::access(QFile::encodeName(readOnly).constData(), W_OK) == 0) {
            // Running as root: the permission bits do not stop the write.
            std::printf("[ note     ] read-only folder case not checkable as root\n");
            continue;
        }
        // The fixture folder's listing, taken before and compared after, shows that a refused
        // placing made no file or folder next to the cases.
        const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QString file = dataFilePath(withSeparator(c.folder));
        EXPECT_THROW(placeDataFile(file), DbError);
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        if (c.folder == readOnly) {
            // The read-only folder itself must still be empty afterwards.
            EXPECT_TRUE(QDir(c.folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        }
    }
    // Gives the owner write permission back once the cases are done.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

namespace {

// The window and korvalis-cli may both have the file open; each sees what the other
// committed.
TEST_F(DataFileTest, TwoConnectionsShareTheFile)
{
    // Both connections open the same file at once. Each sees sites and day rows written through
    // the other, with no reopening.
    const QString file = path(QStringLiteral("korvalis.dat"));
    ASSERT_TRUE(placeDataFile(file));
    Connection first;
    first.open(file, databaseKey());
    Connection second;
    ASSERT_NO_THROW(second.open(file, databaseKey()));
    Command byFirst(first);
    Command bySecond(second);
    Query q1(first);
    Query q2(second);
    addSite(byFirst, QStringLiteral("http://one.ru/"));
    const qint64 two = addSite(bySecond, QStringLiteral("http://two.ru/"));
    replaceDayRow(byFirst, two, QDate(2026, 5, 20), {"1", "2", "3", "4", "5", "6"});
    EXPECT_EQ(allSites(q1).size(), 2u);
    EXPECT_EQ(allSites(q2).size(), 2u);
    EXPECT_EQ(figuresFor(q2, two, QDate(2026, 5, 20)), QStringList({"1", "2", "3", "4", "5", "6"}));

    // A read transaction sees one state of the file however the other writes meanwhile.
    {
        // ReadTransaction holds one view of the file for second. The site added through first
        // stays out of second's reads until end(), after which three sites show.
        ReadTransaction snapshot(second);
        EXPECT_EQ(allSites(q2).size(), 2u);
        addSite(byFirst, QStringLiteral("http://three.ru/"));
        EXPECT_EQ(allSites(q2).size(), 2u);
        snapshot.end();
        EXPECT_EQ(allSites(q2).size(), 3u);
    }
    first.close();
    second.close();
    // After both connections close, the folder must again hold only the data file.
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("korvalis.dat")})
        << "no journal is left once both are closed";
}

// The template is written in the rollback journal mode, byte for byte; its first open
// switches it to WAL, and a file kept by an earlier version keeps every row through it.
TEST_F(DataFileTest, ARollbackJournalFileIsSwitchedToWalOnItsFirstOpen)
{
    const auto journalMode = [](Connection &c) {
        Query q(c);
        q.setSql(QStringLiteral("PRAGMA journal_mode;"));
        q.open();
        return q.valueAt(0, 0).toString();
    };
    // A file built directly with createNew and createSchema is in the delete journal mode, as the
    // placed template is. Both must switch to wal on their first open and stay in it after
    // reopening.
    const QString earlier = path(QStringLiteral("earlier.dat"));
    {
        Connection c;
        c.createNew(earlier, databaseKey());
        createSchema(c);
        Command cmd(c);
        const qint64 id = addSite(cmd, QStringLiteral("http://kept.ru/"));
        replaceDayRow(cmd, id, QDate(2015, 3, 18), {"1", "2", "3", "4", "5", "6"});
        EXPECT_EQ(journalMode(c), QStringLiteral("delete"));
    }
    const QString placed = path(QStringLiteral("korvalis.dat"));
    ASSERT_TRUE(placeDataFile(placed));
    // The placed file must equal the template byte for byte, so the switch happens on open, not
    // while placing.
    EXPECT_EQ(readAll(placed), templateBytes());

    for (const QString &file : {earlier, placed}) {
        SCOPED_TRACE(file.toStdString());
        Connection c;
        c.open(file, databaseKey());
        EXPECT_EQ(journalMode(c), QStringLiteral("wal"));
        c.close();
        c.open(file, databaseKey());
        EXPECT_EQ(journalMode(c), QStringLiteral("wal")) << "kept in the file";
    }
    // The switched file must keep its site and day row, and integrity_check must report ok.
    Connection c;
    c.open(earlier, databaseKey());
    Query q(c);
    ASSERT_EQ(allSites(q).size(), 1u);
    EXPECT_EQ(figuresFor(q, 1, QDate(2015, 3, 18)), QStringList({"1", "2", "3", "4", "5", "6"}));
    q.setSql(QStringLiteral("PRAGMA integrity_check;"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("ok"));
}

// Another program holding the write lock: a write waits for it, and goes through when it
// is let go within the time-out; held past it, the write fails with the busy text and
// nothing is written. Reads never wait.
TEST_F(DataFileTest, AWriteWaitsForAnothersLockAndGivesUpAfterTheTimeOut)
{
    // holder and writer are separate connections on one file. holder's BEGIN IMMEDIATE takes the
    // write lock with an insert that is not yet committed.
    const QString file = path(QStringLiteral("korvalis.dat"));
    ASSERT_TRUE(placeDataFile(file));
    Connection holder;
    holder.open(file, databaseKey());
    Connection writer;
    writer.open(file, databaseKey());
    Command cmd(writer);
    Query q(writer);

    holder.exec(QStringLiteral("BEGIN IMMEDIATE; INSERT INTO web (url) VALUES ('http://held.ru/');"));
    // The thread commits after 300 ms, inside the time-out, so the addSite below waits and then
    // succeeds. Both the held site and the waited one are then stored, hence 2.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.exec(QStringLiteral("COMMIT;"));
    });
    EXPECT_NO_THROW(addSite(cmd, QStringLiteral("http://waited.ru/")));
    release.join();
    EXPECT_EQ(allSites(q).size(), 2u);

    // This lock, held over an uncommitted delete, is not let go during the write below. The read
    // right after still sees both sites, since under WAL it reads the last committed state without
    // waiting.
    holder.exec(QStringLiteral("BEGIN IMMEDIATE; DELETE FROM web;"));
    EXPECT_EQ(allSites(q).size(), 2u) << "a read does not wait for the writer";
    // The write must wait out kBusyTimeoutMs before giving up; the elapsed time is checked against
    // the time-out less 1000 ms of slack. It then throws DbError with busy() true and the
    // file-busy text.
    const auto started = std::chrono::steady_clock::now();
    try {
        replaceDayRow(cmd, 1, QDate(2026, 5, 20), {"1", "2", "3", "4", "5", "6"});
        ADD_FAILURE() << "written past another's lock";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.busy());
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Файл данных занят другой программой"))) << e.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kBusyTimeoutMs - 1000))
        << "gave up before the time-out";
    // Rolling back holder's delete leaves both sites, and the day row from the failed write is
    // absent.
    holder.exec(QStringLiteral("ROLLBACK;"));
    EXPECT_EQ(allSites(q).size(), 2u);
    EXPECT_FALSE(figuresFor(q, 1, QDate(2026, 5, 20)).has_value());
    // Other failures are no busy ones.
    try {
        // A 300-character URL fails for another reason, and busy() must then be false, so only a
        // wait on a lock is reported as busy.
        addSite(cmd, QString(300, QLatin1Char('x')));
        ADD_FAILURE() << "too long a URL was stored";
    } catch (const DbError &e) {
        EXPECT_FALSE(e.busy()) << e.what();
    }
}

} // namespace
