// The engine's hold on the data file: what takes its locks away (any descriptor of the file
// closed in the process), how a connection sees that and takes them again, and the places
// of the program that must not open the file while the engine has it open.
#include "DbTestSupport.h"

#include "db/FileLocks.h"
#include "db/KeyDerivation.h"
#include "db/SiteImport.h"
#include "db/SiteStatements.h"

#include <unistd.h>

using namespace korvalis::db;
using namespace korvalis::db::testing;

#include <sys/sysmacros.h>

namespace {

TEST(ProcLocks, OnlyGrantedPosixLocksAreTaken)
{
    const QByteArray text = "1: POSIX  ADVISORY  READ 4711 fe:00:10952846 1073741826 1073742335\n"
                            "1: -> POSIX  ADVISORY  WRITE 815 fe:00:10952846 1073741824 1073741824\n"
                            "2: POSIX  ADVISORY  WRITE 815 00:2e:77 128 128\n"
                            "3: OFDLCK ADVISORY  READ -1 fe:00:10952849 128 128\n"
                            "4: FLOCK  ADVISORY  WRITE 99 fe:00:12 0 EOF\n"
                            "5: LEASE  ACTIVE    READ 42 fe:00:13 0 EOF\n"
                            "6: POSIX  ADVISORY  READ\n"
                            "7: POSIX  ADVISORY  READ x fe:00:14 0 EOF\n"
                            "8: POSIX  ADVISORY  READ 7 fe00 0 EOF\n"
                            "\n";
    const std::vector<PosixLock> locks = posixLocks(text);
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0].pid, 4711);
    EXPECT_EQ(locks[0].inode, 10952846u);
    EXPECT_EQ(locks[0].major, 0xfeu);
    EXPECT_EQ(locks[0].minor, 0u);
    EXPECT_EQ(locks[1].pid, 815);
    EXPECT_EQ(locks[1].inode, 77u);
    EXPECT_EQ(locks[1].minor, 0x2eu);
    EXPECT_TRUE(posixLocks("").empty());
}

// A lock on another file system's file of the same inode number is not a lock on this file,
// except where the device /proc/locks gives cannot be compared with stat's.
TEST(ProcLocks, DeviceAndInodeBothMatchUnlessTheFileSystemHidesTheDevice)
{
    const FileId file{makedev(0xfe, 0x01), 10952846};
    const struct {
        const char *line;
        bool inodeAlone;
        bool on;
    } cases[] = {
        {"1: POSIX  ADVISORY  READ 1 fe:01:10952846 0 EOF", false, true},
        {"1: POSIX  ADVISORY  READ 1 fe:02:10952846 0 EOF", false, false},
        {"1: POSIX  ADVISORY  READ 1 08:01:10952846 0 EOF", false, false},
        {"1: POSIX  ADVISORY  READ 1 fe:01:10952847 0 EOF", false, false},
        {"1: POSIX  ADVISORY  READ 1 00:2f:10952846 0 EOF", true, true},
        {"1: POSIX  ADVISORY  READ 1 00:2f:10952847 0 EOF", true, false},
    };
    for (const auto &c : cases) {
        const std::vector<PosixLock> locks = posixLocks(c.line);
        ASSERT_EQ(locks.size(), 1u) << c.line;
        EXPECT_EQ(lockIsOn(locks[0], file, c.inodeAlone), c.on) << c.line;
    }
}

using HeldFile = OpenDataFileTest;

// Opened and closed the way a file dialog guessing a type, or a size check, would.
void readByPath(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    f.read(16);
}

TEST_F(HeldFile, AnyDescriptorOfTheFileClosedTakesTheLocksAndAReopenTakesThemAgain)
{
    Command cmd(m_db);
    addSite(cmd, QStringLiteral("http://written-before.ru/"));
    EXPECT_TRUE(m_db.holdsLocks());
    ASSERT_TRUE(QFile::exists(m_file + QStringLiteral("-wal")));

    for (const char *companion : {"", "-shm"}) {
        SCOPED_TRACE(companion);
        readByPath(m_file + QLatin1String(companion));
        EXPECT_FALSE(m_db.holdsLocks());
        m_db.reopen(databaseKey());
        EXPECT_TRUE(m_db.holdsLocks());
    }
    // The -wal carries no lock of the engine's: reading it takes nothing away.
    readByPath(m_file + QStringLiteral("-wal"));
    EXPECT_TRUE(m_db.holdsLocks());

    Query q(m_db);
    EXPECT_EQ(allSites(q).size(), 1u) << "what was written before the reopen is there";
    addSite(cmd, QStringLiteral("http://written-after.ru/"));
    EXPECT_EQ(allSites(q).size(), 2u);

    m_db.close();
    EXPECT_FALSE(m_db.holdsLocks());
    EXPECT_THROW(m_db.reopen(databaseKey()), DbError) << "nothing to open again";
}

TEST_F(HeldFile, ASecondConnectionOfTheProcessLeavesTheFirstItsLocks)
{
    m_db.close();
    const QByteArray salt = fileSalt(m_file);
    ASSERT_EQ(salt.size(), kKdfSaltSize);
    m_db.open(m_file, databaseKey());
    ASSERT_TRUE(m_db.holdsLocks());

    // The salt of an open file comes from the connection, not from the file again.
    EXPECT_EQ(fileSalt(m_file), salt);
    EXPECT_TRUE(m_db.holdsLocks());
    {
        Connection second;
        second.open(m_file, databaseKey());
        EXPECT_TRUE(m_db.holdsLocks());
        EXPECT_TRUE(second.holdsLocks());
    }
    EXPECT_TRUE(m_db.holdsLocks()) << "closing the second connection kept the first's locks";
    m_db.close();
    EXPECT_EQ(fileSalt(m_file), salt) << "read from the file once no connection has it open";
}

TEST_F(HeldFile, AReopenInTheMiddleOfAFillTakesTheLocksAndTheFillReadsOn)
{
    Command cmd(m_db);
    const QDate day(2026, 5, 20);
    const qint64 a = addSite(cmd, QStringLiteral("http://a.ru/"));
    const qint64 b = addSite(cmd, QStringLiteral("http://b.ru/"));
    replaceDayRow(cmd, a, day.addDays(-1), {"1", "1", "1", "1", "1", "1"});
    replaceDayRow(cmd, a, day, {"2", "2", "2", "2", "2", "2"});
    replaceDayRow(cmd, b, day, {"3", "3", "3", "3", "3", "3"});

    // The fill's readers keep their statements between two sites, while events run.
    DayFigures figures(m_db, day);
    DayFiguresWithPrevious marked(m_db, day);
    QByteArray read;
    ASSERT_TRUE(figures.read(a, [&read](const DayFigures::Texts &t) { read = t[0].toByteArray(); }));
    EXPECT_EQ(read, "2");

    readByPath(m_file);
    ASSERT_FALSE(m_db.holdsLocks());
    m_db.reopen(databaseKey());
    // A statement left on the old connection would have kept the engine's idea of its
    // locks, and the new connection would have taken that over instead of the locks.
    EXPECT_TRUE(m_db.holdsLocks());

    ASSERT_TRUE(figures.read(b, [&read](const DayFigures::Texts &t) { read = t[0].toByteArray(); }));
    EXPECT_EQ(read, "3");
    QByteArray previousDay;
    ASSERT_TRUE(marked.read(a, [&](const DayFigures::Texts *f, QByteArrayView before, const DayFigures::Texts *) {
        read = f ? (*f)[0].toByteArray() : QByteArray();
        previousDay = before.toByteArray();
    }));
    EXPECT_EQ(read, "2");
    EXPECT_EQ(previousDay, "2026-05-19");
}

TEST_F(HeldFile, NoReopenInsideATransaction)
{
    m_db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
    EXPECT_THROW(m_db.reopen(databaseKey()), DbError);
    EXPECT_TRUE(m_db.isOpen());
    m_db.exec(QStringLiteral("COMMIT;"));
}

TEST_F(HeldFile, TheEnginesFilesAreKnownByWhatTheNamesLeadTo)
{
    writeFile(path(QStringLiteral("sites.txt")), "http://a.ru/\n");
    writeFile(m_file + QStringLiteral("-journal"), "x");
    ASSERT_EQ(::symlink(QFile::encodeName(m_file).constData(), QFile::encodeName(path(QStringLiteral("link.txt"))).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(m_file + QStringLiteral("-shm")).constData(),
                     QFile::encodeName(path(QStringLiteral("hard.csv"))).constData()), 0);
    struct Case {
        const char *name;
        bool engines;
    };
    for (const Case &c : {Case{"korvalis.dat", true}, Case{"korvalis.dat-wal", true}, Case{"korvalis.dat-shm", true},
                          Case{"korvalis.dat-journal", true}, Case{"link.txt", true}, Case{"hard.csv", true},
                          Case{"sites.txt", false}, Case{"missing.txt", false}, Case{".", false}})
        EXPECT_EQ(isEngineFileOf(path(QLatin1String(c.name)), m_file), c.engines) << c.name;
    EXPECT_FALSE(isEngineFileOf(m_file, QString()));
}

TEST_F(HeldFile, TheImportRefusesTheDataFileUnread)
{
    for (const QString &chosen : {m_file, m_file + QStringLiteral("-wal"), m_file + QStringLiteral("-shm")}) {
        try {
            importSiteFile(m_db, chosen);
            ADD_FAILURE() << "imported " << chosen.toStdString();
        } catch (const ImportError &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("это файл данных программы"))) << e.what();
        }
        EXPECT_TRUE(m_db.holdsLocks()) << chosen.toStdString();
    }
}

} // namespace
