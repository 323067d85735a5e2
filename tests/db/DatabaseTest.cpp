// The engine layer: static query results, commands, the schema's rules and the file
// surviving a kill in the middle of writing.
#include "DbTestSupport.h"

#include "db/EngineErrors.h"
#include "db/FileChanges.h"
#include "db/Schema.h"
#include "db/SiteStatements.h"

#include <QDate>

#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

using EngineTest = OpenDataFileTest;

// Checks that an opened Query keeps its own copy of the rows. After every site is deleted, the
// three rows read earlier can still be reached by record numbers 1 to 3. Out-of-range numbers,
// unknown columns, a query run again down to zero rows and a closed query all throw DbError.
TEST_F(EngineTest, QueryKeepsAStaticResult)
{
    Command cmd(m_db);
    for (const char *url : {"http://a.ru", "http://b.ru", "http://c.ru"})
        addSite(cmd, QString::fromLatin1(url));

    Query q(m_db);
    EXPECT_EQ(q.recordCount(), 0) << "closed query";
    q.setSql(QStringLiteral("SELECT * FROM web;"));
    q.open();
    // ASSERT rather than EXPECT, so the record-number checks below never run on a wrong row count.
    ASSERT_EQ(q.recordCount(), 3);
    // Read right after opening, with no move: the first row. Names ignore case.
    EXPECT_EQ(q.field(QStringLiteral("URL")).toString(), QStringLiteral("http://a.ru"));
    // Record numbers count from 1, so the first row is number 1, not 0.
    EXPECT_EQ(q.recNo(), 1);

    // Rows stay as they were read, even when the table changes afterwards.
    deleteAllSites(cmd);
    // The table is empty by now, so reading c.ru here shows the rows were taken at open and are
    // not fetched again on each move.
    q.setRecNo(3);
    EXPECT_EQ(q.field(QStringLiteral("url")).toString(), QStringLiteral("http://c.ru"));
    // Ids come back as 64-bit integers, and the test expects 1, 2 and 3 in the order the sites
    // were added.
    EXPECT_EQ(q.field(QStringLiteral("Id")).toLongLong(), 3);
    EXPECT_EQ(q.field(QStringLiteral("id")).typeId(), QMetaType::LongLong);

    // Valid numbers run from 1 to recordCount. With three rows, 0, 4 (one past the end) and any
    // negative number must throw.
    for (int bad : {0, 4, -1})
        EXPECT_THROW(q.setRecNo(bad), DbError) << bad;
    EXPECT_THROW(q.field(QStringLiteral("no_such_column")), DbError);

    // Opening again runs the SQL against the table as it is now and does not reuse the kept rows.
    q.open(); // runs again: the table is empty now
    EXPECT_EQ(q.recordCount(), 0);
    // With zero rows there is no current row, so field throws instead of returning a null variant.
    EXPECT_THROW(q.field(QStringLiteral("url")), DbError) << "no current row";
    q.close();
    EXPECT_FALSE(q.isOpen());
    // After close, field throws just as it does on an empty result.
    EXPECT_THROW(q.field(QStringLiteral("url")), DbError);
}

// The main list reads its optional figures on a second connection and trusts it saw the same
// state of the file only when this tells of no commit in between.
TEST_F(EngineTest, DataVersionTellsOfOtherConnectionsCommitsAndStandsStillInsideASnapshot)
{
    // A second Connection on the same file stands in for another program. Each connection has its
    // own Command, so their writes commit separately.
    Connection other;
    other.open(m_file, databaseKey());
    Command otherCmd(other);
    Command ownCmd(m_db);

    // dataVersion moves only for commits made by other connections, so the value read before the
    // own insert is the baseline.
    const qint64 start = m_db.dataVersion();
    addSite(ownCmd, QStringLiteral("http://own.ru"));
    EXPECT_EQ(m_db.dataVersion(), start) << "the connection's own commit";
    addSite(otherCmd, QStringLiteral("http://other.ru"));
    const qint64 afterOther = m_db.dataVersion();
    EXPECT_NE(afterOther, start) << "another connection's commit";

    {
        // Holding a ReadTransaction and taking a snapshot pins the file's state. Inside it, both
        // dataVersion and the rows stay where they were, even while the other connection commits.
        ReadTransaction snapshot(m_db);
        m_db.takeSnapshot();
        const qint64 inside = m_db.dataVersion();
        EXPECT_EQ(inside, afterOther);
        addSite(otherCmd, QStringLiteral("http://later.ru"));
        EXPECT_EQ(m_db.dataVersion(), inside) << "a commit after the snapshot is not seen inside it";
        Query q(m_db);
        q.setSql(QStringLiteral("SELECT count(*) AS n FROM web;"));
        q.open();
        // Two rows, own.ru and other.ru; later.ru was committed after the snapshot, so it is not
        // counted.
        EXPECT_EQ(q.field(QStringLiteral("n")).toInt(), 2) << "nor are its rows";
    }
    // The ReadTransaction ended with the block, so the later.ru commit now shows as a new version.
    EXPECT_NE(m_db.dataVersion(), afterOther) << "seen once the snapshot has ended";
}

// The idle window's look for changes: once per other connection's commit, never for its
// own, nothing inside a transaction, and a reopened connection starts over.
TEST_F(EngineTest, TheChangeWatchSeesEachOtherCommitOnce)
{
    Connection other;
    other.open(m_file, databaseKey());
    Command otherCmd(other);
    Command ownCmd(m_db);
    // The watch is tied to m_db and reports through changed(), one call per look.
    FileChangeWatch watch(m_db);

    EXPECT_FALSE(watch.changed()) << "the first look only takes the state";
    addSite(ownCmd, QStringLiteral("http://own.ru"));
    EXPECT_FALSE(watch.changed()) << "the connection's own commit";
    addSite(otherCmd, QStringLiteral("http://other1.ru"));
    addSite(otherCmd, QStringLiteral("http://other2.ru"));
    // Two commits from the other connection between looks give one true, not two.
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.changed()) << "told once";

    addSite(otherCmd, QStringLiteral("http://other3.ru"));
    {
        ReadTransaction snapshot(m_db);
        // Inside a transaction the watch returns false without taking the new state, so the other3
        // commit is still reported by the first look after the block.
        EXPECT_FALSE(watch.changed()) << "not looked at inside a transaction";
    }
    EXPECT_TRUE(watch.changed()) << "seen at the first look after it";

    // After a reopen the next look counts as a first look: it takes the state, other4 included,
    // and reports nothing.
    m_db.reopen(databaseKey());
    addSite(otherCmd, QStringLiteral("http://other4.ru"));
    EXPECT_FALSE(watch.changed()) << "a reopened connection starts over";
    addSite(otherCmd, QStringLiteral("http://other5.ru"));
    EXPECT_TRUE(watch.changed());
    // On a closed connection changed() returns false rather than throwing.
    m_db.close();
    EXPECT_FALSE(watch.changed());
}

TEST_F(EngineTest, ValuesComeBackWithTheirKinds)
{
    Query q(m_db);
    // Each numbered parameter gets a column alias, so field can find it by name.
    q.setSql(QStringLiteral("SELECT ?1 AS i, ?2 AS d, ?3 AS t, ?4 AS n, ?5 AS day;"));
    // 1 << 40 is 1099511627776, beyond 32 bits, so this checks that integers are bound and read
    // back as 64-bit.
    q.bind(1, Value(qint64(1) << 40));
    q.bind(2, Value(2.5));
    // Quotes, a semicolon and comment dashes come back unchanged, because a bound value is never
    // pasted into the SQL text.
    q.bind(3, Value(QStringLiteral("Ёж \"'; --")));
    q.bind(4, Value());
    // A QDate is bound as ISO text, so it reads back as the string 2015-03-18.
    q.bind(5, Value(QDate(2015, 3, 18)));
    q.open();
    EXPECT_EQ(q.field(QStringLiteral("i")).toLongLong(), qint64(1) << 40);
    EXPECT_EQ(q.field(QStringLiteral("d")).toDouble(), 2.5);
    EXPECT_EQ(q.field(QStringLiteral("t")).toString(), QStringLiteral("Ёж \"'; --"));
    EXPECT_FALSE(q.field(QStringLiteral("n")).isValid()) << "Null is an invalid variant";
    EXPECT_EQ(q.field(QStringLiteral("day")).toString(), QStringLiteral("2015-03-18"));
}

TEST_F(EngineTest, TextsComeBackAsBoundAndALoneSurrogateDoesNotSwallowItsNeighbour)
{
    struct Case {
        QString bound;
        QString readBack;
    };
    // 0xD800 is a high surrogate; with no low surrogate after it, it is not valid UTF-16.
    const QChar lone(char16_t(0xD800));
    const Case cases[] = {
        {QStringLiteral("3\u00A0500"), QStringLiteral("3\u00A0500")},
        {QString::fromUtf16(u"\U0001F600 ok"), QString::fromUtf16(u"\U0001F600 ok")}, // a proper pair stays
        {QStringLiteral("3") + lone + QStringLiteral("9 000"), QStringLiteral("3\uFFFD9 000")},
        {lone, QStringLiteral("\uFFFD")},
    };
    for (const Case &c : cases) {
        Query q(m_db);
        q.setSql(QStringLiteral("SELECT ?1 AS t;"));
        q.bind(1, Value(c.bound));
        q.open();
        EXPECT_EQ(q.field(QStringLiteral("t")).toString(), c.readBack) << c.readBack.toStdString();
    }
}

// The same SQL is opened six times with alternating ids. This checks that a reused statement
// returns rows for the new binding, not the previous result.
TEST_F(EngineTest, CachedStatementGivesFreshResultsForNewBindings)
{
    Command cmd(m_db);
    const qint64 a = addSite(cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(cmd, QStringLiteral("http://b.ru"));
    // changes() counts the rows touched by the last execute, which is the single insert of b.
    EXPECT_EQ(cmd.changes(), 1);
    Query q(m_db);
    for (int round = 0; round < 3; ++round) {
        for (const auto &[id, url] : {std::pair{a, "http://a.ru"}, std::pair{b, "http://b.ru"}}) {
            q.setSql(QStringLiteral("SELECT url FROM web WHERE id=?1;"));
            q.bind(1, Value(id));
            q.open();
            ASSERT_EQ(q.recordCount(), 1);
            EXPECT_EQ(q.field(QStringLiteral("url")).toString(), QString::fromLatin1(url));
        }
    }
    // A parameter left unbound on reuse is Null, not the previous value.
    q.setSql(QStringLiteral("SELECT url FROM web WHERE id=?1;"));
    // No bind after setSql, so ?1 is Null. id=NULL matches no row, so the result is zero rows
    // rather than b's row from the last round.
    q.open();
    EXPECT_EQ(q.recordCount(), 0);
}

TEST_F(EngineTest, EngineErrorsBecomeDbErrorsWithTheEnginesMessage)
{
    Query q(m_db);
    q.setSql(QStringLiteral("SELECT * FROM no_such_table;"));
    try {
        // open must throw; reaching the next line fails the test.
        q.open();
        ADD_FAILURE();
    } catch (const DbError &e) {
        // The engine's message names the missing table, so the DbError carries that text on.
        EXPECT_TRUE(e.message().contains(QStringLiteral("no_such_table"))) << e.what();
    }
    Command cmd(m_db);
    // No site 77 exists, so the insert breaks the list's reference to web while foreign keys are
    // on.
    cmd.setText(QStringLiteral("INSERT INTO list (web) VALUES (?1);"));
    cmd.bind(1, Value(qint64(77)));
    EXPECT_THROW(cmd.execute(), DbError) << "a row must name an existing site";
    // The failed insert leaves no row behind.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM list;")), 0);

    // This Connection is never opened; a query run on it must also throw DbError.
    Connection closed;
    Query onClosed(closed);
    onClosed.setSql(QStringLiteral("SELECT 1;"));
    EXPECT_THROW(onClosed.open(), DbError);
}

// No Latin letter in a message, but for the programs' names: no English from the engine.
bool russianOnly(QString text)
{
    // The two program names are taken out first, as the only Latin text allowed. After that, any
    // ASCII letter fails the check, while Cyrillic, digits and punctuation pass.
    text.remove(QStringLiteral("korvalis-cli"));
    text.remove(QStringLiteral("Korvalis"));
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    });
}

// Each case pairs a result code with the engine's English message. Extended codes are expected to
// read like their primary codes, such as SQLITE_IOERR_FSYNC like SQLITE_IOERR. Codes with their
// own Russian text must start with it and contain no Latin letters.
TEST(EngineErrorText, CommonFailuresReadInRussianAndTheRestKeepTheEnginesText)
{
    struct Case {
        int code;
        const char *engine;
        const char *starts; // nullptr: a Russian lead and the engine's text
    };
    const Case cases[] = {
        {SQLITE_BUSY, "database is locked", "Файл данных занят другой программой"},
        {SQLITE_BUSY_SNAPSHOT, "database is locked", "Файл данных занят другой программой"},
        {SQLITE_LOCKED, "database table is locked", "Файл данных занят другой программой"},
        {SQLITE_LOCKED_SHAREDCACHE, "database table is locked", "Файл данных занят другой программой"},
        {SQLITE_NOTADB, "file is not a database", "Файл данных повреждён или защищён другим паролем"},
        {SQLITE_CORRUPT, "database disk image is malformed", "Файл данных повреждён"},
        {SQLITE_FULL, "database or disk is full", "На диске не хватает места"},
        {SQLITE_READONLY, "attempt to write a readonly database", "Файл данных открыт только для чтения"},
        {SQLITE_READONLY_DBMOVED, "attempt to write a readonly database", "Файл данных открыт только для чтения"},
        {SQLITE_IOERR, "disk I/O error", "Ошибка чтения или записи файла данных"},
        {SQLITE_IOERR_WRITE, "disk I/O error", "Ошибка чтения или записи файла данных"},
        {SQLITE_IOERR_FSYNC, "disk I/O error", "Ошибка чтения или записи файла данных"},
        {SQLITE_CANTOPEN, "unable to open database file", "Файл данных не удаётся открыть"},
        {SQLITE_PERM, "access permission denied", "Нет прав"},
        {SQLITE_NOMEM, "out of memory", "Недостаточно памяти"},
        {SQLITE_ERROR, "no such table: web2", nullptr},
        {SQLITE_CONSTRAINT_CHECK, "CHECK constraint failed: length(url) <= 255", nullptr},
        {SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed", nullptr},
    };
    for (const Case &c : cases) {
        const QString engine = QString::fromUtf8(c.engine);
        const QString text = engineErrorText(c.code, engine);
        SCOPED_TRACE(text.toStdString());
        if (c.starts) {
            EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.starts)));
            EXPECT_TRUE(russianOnly(text));
        } else {
            // A code with no text of its own gives a Russian lead, ": " and the engine's message
            // verbatim, such as "...: no such table: web2". Only the part before the message is
            // checked for Latin letters.
            EXPECT_TRUE(text.endsWith(QStringLiteral(": ") + engine));
            EXPECT_TRUE(russianOnly(text.left(text.size() - engine.size())));
        }
        EXPECT_FALSE(text.endsWith(QLatin1Char('.'))) << "the error box adds the full stop";
    }
}

// Three writes are refused in turn: by query_only, by a page limit and by the process file-size
// limit. Each must give a Russian message.
TEST_F(EngineTest, WritesTheEngineRefusesAreReportedInRussian)
{
    Command cmd(m_db);
    auto addFails = [&](const char *starts) {
        try {
            addSite(cmd, QStringLiteral("http://") + QString(300, QLatin1Char('a')).left(200));
            ADD_FAILURE() << "stored";
        } catch (const DbError &e) {
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(starts))) << e.what();
            EXPECT_TRUE(russianOnly(e.message())) << e.what();
        }
    };
    // Read-only.
    m_db.exec(QStringLiteral("PRAGMA query_only=1;"));
    // With query_only on, any write fails as read-only.
    addFails("Файл данных открыт только для чтения");
    m_db.exec(QStringLiteral("PRAGMA query_only=0;"));

    // Full: the file may not grow by another page.
    const qint64 pages = scalar(QStringLiteral("PRAGMA page_count;"));
    // The page limit is set to the current page count, so once the free room in existing pages is
    // used up, the next page the file needs fails as full.
    m_db.exec(QStringLiteral("PRAGMA max_page_count=%1;").arg(pages));
    // Each 207-character URL takes up room, so the pages are expected to fill within 200 inserts.
    // If the insert at i = 199 also succeeds, the ASSERT fails.
    for (int i = 0; i < 200; ++i) {
        try {
            addSite(cmd, QStringLiteral("http://") + QString(200, QLatin1Char('f')));
        } catch (const DbError &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("На диске не хватает места"))) << e.what();
            EXPECT_TRUE(russianOnly(e.message())) << e.what();
            break;
        }
        ASSERT_LT(i, 199) << "never full";
    }
    m_db.exec(QStringLiteral("PRAGMA max_page_count=1073741823;"));

    // A write the file system refuses (no file may grow past a few bytes meanwhile).
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default. With the
    // signal ignored, the write instead fails with an error the engine can report.
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = before;
    // 100 bytes is far below the data file's size, so any write that extends a file fails.
    tiny.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    addFails("Ошибка чтения или записи файла данных");
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldSignal);

    // With both limits put back, an ordinary insert works again, so no refusal left the connection
    // unusable.
    EXPECT_NO_THROW(addSite(cmd, QStringLiteral("http://after.ru")));
}

TEST_F(EngineTest, SchemaDefaultsAndAutoNumbers)
{
    Command cmd(m_db);
    const qint64 site = addSite(cmd, QStringLiteral("http://a.ru"));
    // tic is given as text and the dates column is left out, so the schema's default fills it.
    cmd.setText(QStringLiteral("INSERT INTO list (web, tic) VALUES (?1, '10');"));
    cmd.bind(1, Value(site));
    // The engine's today and the clock's may fall on either side of midnight.
    const QDate dayBefore = QDate::currentDate();
    cmd.execute();
    const QDate dayAfter = QDate::currentDate();
    // The first row in list gets id 1.
    EXPECT_EQ(cmd.lastInsertId(), 1);
    Query q(m_db);
    q.setSql(QStringLiteral("SELECT dates, val1, val3 FROM list;"));
    q.open();
    const QDate stored = dayFromValue(q.field(QStringLiteral("dates")));
    EXPECT_TRUE(stored == dayBefore || stored == dayAfter)
        << "an insert that leaves the day out gets today, not " << stored.toString(Qt::ISODate).toStdString();
    EXPECT_FALSE(q.field(QStringLiteral("val1")).isValid());

    // Ids are never given twice, even after every row is gone.
    deleteAllSites(cmd);
    // After every site is deleted, the next id is site + 1, not a reused one.
    EXPECT_EQ(addSite(cmd, QStringLiteral("http://b.ru")), site + 1);

    // Nothing in the file needs the program's own function or a collation.
    q.setSql(QStringLiteral("SELECT group_concat(sql, ' ') AS s FROM sqlite_master;"));
    q.open();
    const QString schemaText = q.field(QStringLiteral("s")).toString();
    // A schema that uses a function or collation the opener has not registered cannot be used by
    // other SQLite programs.
    EXPECT_FALSE(schemaText.contains(QStringLiteral("korv_fold"), Qt::CaseInsensitive));
    EXPECT_FALSE(schemaText.contains(QStringLiteral("COLLATE"), Qt::CaseInsensitive));

    q.setSql(QStringLiteral("PRAGMA journal_mode;"));
    q.open();
    // WAL lets readers on other connections carry on while one connection writes.
    EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("wal")) << "shared with another program";
    q.setSql(QStringLiteral("PRAGMA locking_mode;"));
    q.open();
    // In normal locking mode, locks are released between transactions, so another program can open
    // the file.
    EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("normal")) << "never held exclusively";
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA busy_timeout;")), kBusyTimeoutMs);
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA foreign_keys;")), 1);
    // At FULL, the engine syncs at each commit, so a committed row survives a power loss.
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA synchronous;")), 2) << "FULL";
}

TEST_F(EngineTest, FiguresLongerThanTheirColumnsAreRefusedByTheSchema)
{
    Command cmd(m_db);
    const qint64 site = addSite(cmd, QStringLiteral("http://a.ru"));
    struct Case {
        const char *column;
        int limit;
    };
    // Each column with its character limit: tic and google 50, val2 and val3 255.
    for (const Case &c : {Case{"tic", 50}, Case{"google", 50}, Case{"val2", 255}, Case{"val3", 255}}) {
        SCOPED_TRACE(c.column);
        cmd.setText(QStringLiteral("INSERT INTO list (web, %1) VALUES (?1, ?2);").arg(QLatin1String(c.column)));
        cmd.bind(1, Value(site));
        // 50 copies of U+0416 take 100 bytes in UTF-8, yet they fit in tic, so the limit counts
        // characters.
        cmd.bind(2, Value(QString(c.limit, QChar(0x0416)))); // Cyrillic: two bytes each
        EXPECT_NO_THROW(cmd.execute()) << "the limit counts characters, not bytes";
        // With no setSql in between, ?1 is expected to keep the site while only ?2 is rebound. The
        // value is limit + 1 Latin letters, for example 51 for tic.
        cmd.bind(2, Value(QString(c.limit + 1, u'x')));
        EXPECT_THROW(cmd.execute(), DbError);
    }
}

// Only zero-padded yyyy-MM-dd that is a real calendar date is read, with or without a following
// space and time; anything else gives an invalid QDate. 2015-02-29 fails because 2015 is not a
// leap year, while 2016-02-29 passes.
TEST(DayText, IsoTextBothWays)
{
    struct Case {
        Value value;
        QDate expected;
    };
    const std::vector<Case> cases = {
        {Value(QStringLiteral("2015-03-18")), QDate(2015, 3, 18)},
        {Value(QStringLiteral("2015-03-18 10:20:30")), QDate(2015, 3, 18)},
        {Value(QStringLiteral("2016-02-29")), QDate(2016, 2, 29)},
        {Value(QStringLiteral("2015-02-29")), QDate()},
        {Value(QStringLiteral("2015-13-01")), QDate()},
        {Value(QStringLiteral("2015-00-10")), QDate()},
        {Value(QStringLiteral("2015-01-32")), QDate()},
        {Value(QStringLiteral("2015/03/18")), QDate()},
        {Value(QStringLiteral("+015-03-18")), QDate()},
        {Value(QStringLiteral("2015-3-18")), QDate()},
        {Value(QStringLiteral("18.03.2015")), QDate()},
        {Value(QStringLiteral("2015-03-18x")), QDate()},
        {Value(QString()), QDate()},
        {Value(), QDate()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dayFromValue(c.value), c.expected) << c.value.toString().toStdString();
    // Years below 1000 are padded to four digits: 987 becomes "0987".
    EXPECT_EQ(dayToText(QDate(987, 1, 2)), QStringLiteral("0987-01-02"));
    // A day written by dayToText reads back as the same day.
    EXPECT_EQ(dayFromValue(Value(dayToText(QDate(2024, 12, 31)))), QDate(2024, 12, 31));
}

// The program may be killed at any moment; the file must come back whole, with at most
// one row per site and day.
TEST_F(EngineTest, KillWhileWritingLeavesAConsistentFile)
{
    // Twenty sites are added, then the own connection is closed, so only the child writes.
    Command setup(m_db);
    const int sites = 20;
    for (int s = 0; s < sites; ++s)
        addSite(setup, QStringLiteral("http://site%1.ru").arg(s));
    m_db.close();

    // Three attempts, each killing the writer after a different wait: 20, 57 and 94 ms after it
    // signals.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int ready[2];
        // The pipe carries one byte from the child once it is writing, so the kill lands in the
        // middle of writing and not before the file is open.
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child opens its own Connection and writes until it is killed. The catch-all and
        // _exit keep a failure from running on into the test runner in the child.
        if (child == 0) {
            ::close(ready[0]);
            try {
                Connection db;
                db.open(m_file, databaseKey());
                Command cmd(db);
                for (int i = 0;; ++i) {
                    // For i = 23: i % 20 = 3 gives site 4, and i % 7 = 2 gives 2015-01-03.
                    replaceDayRow(cmd, 1 + i % sites, QDate(2015, 1, 1).addDays(i % 7),
                                  {QString::number(i), "1", "2", "3", "4", "5"});
                    // After 31 replacements the child tells the parent it has got going.
                    if (i == 30)
                        (void)!::write(ready[1], "r", 1);
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        char c = 0;
        // The parent closed its write end first, so this read returns 0 instead of hanging if the
        // child dies before writing.
        ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writer did not get going";
        ::close(ready[0]);
        ::usleep(useconds_t(20000 + attempt * 37000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Dying by signal, and not by _exit(1), shows the child was still writing when killed.
        ASSERT_TRUE(WIFSIGNALED(status));

        Connection db;
        // A fresh connection opens the file exactly as it was left by the killed writer.
        db.open(m_file, databaseKey());
        Query q(db);
        q.setSql(QStringLiteral("PRAGMA integrity_check;"));
        q.open();
        EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("ok"));
        // Any web and date pair with more than one row would break the one-row-per-site-and-day
        // rule.
        q.setSql(QStringLiteral("SELECT web, dates FROM list GROUP BY web, dates HAVING count(*) > 1;"));
        q.open();
        EXPECT_EQ(q.recordCount(), 0);
        q.setSql(QStringLiteral("SELECT count(*) FROM list;"));
        q.open();
        EXPECT_GT(q.valueAt(0, 0).toLongLong(), 0);
        // At most 20 sites × 7 days = 140 rows; more than zero shows the committed rows survived.
        EXPECT_LE(q.valueAt(0, 0).toLongLong(), sites * 7);
    }
}

} // namespace
