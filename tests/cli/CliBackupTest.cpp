// korvalis-cli backup and restore as real processes: a backup taken while a collection writes
// beside it holds whole rows only; a restore is refused while another program has the data
// file open (and says which); a restore over a file with a journal left beside it by a
// program that was killed comes out whole; a wrong copy is refused and changes nothing.
#include "CliProcess.h"

#include "db/Backup.h"
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/SiteStatements.h"
#include "tests/faults/FaultSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using namespace korvalis;
using namespace korvalis::faults;
using namespace korvalis::testing;
using namespace std::chrono_literals;

namespace {

const std::string kCli = KORVALIS_CLI;
const std::string kTwin = KORVALIS_CLI_TESTABLE;
const QDate kToday(2026, 5, 20);

class CliBackup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
        m_file = m_home.path() + QStringLiteral("/Documents/korvalis.dat");
        m_siteNumber = placeFileWithEarlierDays(m_file, kSites, kToday);
    }
    CliOptions options(const std::string &fakeHost = {}) const { return CliOptions{m_home.path(), fakeHost, kToday}; }
    QString at(const QString &name) const { return m_home.path() + u'/' + name; }

    static QString integrity(db::Connection &c)
    {
        db::Query q(c);
        q.setSql(QStringLiteral("PRAGMA integrity_check;"));
        q.open();
        return q.valueAt(0, 0).toString();
    }
    // Sites by number with a row of today in the file at path, each the whole row.
    std::vector<int> sitesStoredToday(const QString &path)
    {
        db::Connection c;
        c.open(path, db::databaseKey());
        EXPECT_EQ(integrity(c), QStringLiteral("ok"));
        std::vector<int> sites;
        for (const auto &[key, figures] : readAllRows(c))
            if (key.second == kToday.toString(Qt::ISODate)) {
                const int n = m_siteNumber.at(key.first);
                EXPECT_EQ(figures, normalFigures(n)) << "site " << n;
                sites.push_back(n);
            }
        return sites;
    }

    static constexpr int kSites = 5;
    QTemporaryDir m_home;
    QString m_file;
    std::map<qint64, int> m_siteNumber;
};

// A collection holds the file open, held at site 3 with sites 1 and 2 stored.
struct HeldCollection {
    FakeService fake;
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};

    HeldCollection()
    {
        serveAll(fake, [this](int k, int n) {
            if (n == 3 && k == 0 && !reached.exchange(true)) {
                const auto limit = std::chrono::steady_clock::now() + 30s;
                while (!released && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(2ms);
            }
            return respond(normalAnswer(k, n));
        });
    }
    bool waitReached()
    {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!reached && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        return reached;
    }
};

TEST_F(CliBackup, BackupWhileACollectionWritesHoldsItsStoredSitesWhole)
{
    HeldCollection held;
    CliProcess collect(kTwin, {"collect", "--pause", "0"}, options(held.fake.host()));
    ASSERT_TRUE(held.waitReached()) << collect.err;

    const CliResult backup = runCli(kCli, {"backup", at(QStringLiteral("copy.dat")).toStdString()}, options());
    EXPECT_EQ(backup.code, 0) << backup.err;
    EXPECT_NE(backup.out.find("Резервная копия записана"), std::string::npos) << backup.out;
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("copy.dat-wal"))));

    // The restore is refused meanwhile, and says which program has the file.
    const CliResult refused = runCli(kCli, {"restore", at(QStringLiteral("copy.dat")).toStdString()}, options());
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.err.find("Файл данных открыт другой программой: korvalis_cli_te"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("(pid "), std::string::npos) << refused.err;
    EXPECT_FALSE(QFileInfo::exists(db::beforeRestorePath(m_file)));

    held.released = true;
    EXPECT_EQ(collect.wait(), 0) << collect.err;
    EXPECT_EQ(sitesStoredToday(at(QStringLiteral("copy.dat"))), (std::vector<int>{1, 2}));
    EXPECT_EQ(sitesStoredToday(m_file), (std::vector<int>{1, 2, 3, 4, 5}));

    // Never over an existing file.
    const QByteArray before = [&] {
        QFile f(at(QStringLiteral("copy.dat")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const CliResult again = runCli(kCli, {"backup", at(QStringLiteral("copy.dat")).toStdString()}, options());
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("уже существует"), std::string::npos) << again.err;
    QFile f(at(QStringLiteral("copy.dat")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

// The fault this guards against: a program killed on a fresh start leaves its journal
// (holding the schema steps) beside the data file; a saved file put back then must come
// out whole, and what the killed program wrote is kept aside.
TEST_F(CliBackup, RestoreOverAFileWithAJournalLeftByAKilledProgramComesOutWhole)
{
    ASSERT_EQ(runCli(kCli, {"backup", at(QStringLiteral("saved.dat")).toStdString()}, options()).code, 0);
    // A fresh start: the file placed from the template, opened by a program (the schema
    // steps go into the journal) that adds a site and ends before it closes the file.
    ASSERT_TRUE(QFile::remove(m_file));
    ASSERT_TRUE(db::placeDataFile(m_file));
    const pid_t child = ::fork(); // no other thread in this process yet
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            db::Connection c;
            c.open(m_file, db::databaseKey());
            db::Command cmd(c);
            db::addSite(cmd, QStringLiteral("http://only-on-the-fresh-start.ru/"));
            ::_exit(0); // as a kill would: nothing closed
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFileInfo::exists(m_file + QStringLiteral("-wal"))) << "the killed program's journal is left";

    const CliResult restored = runCli(kCli, {"restore", at(QStringLiteral("saved.dat")).toStdString()}, options());
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_NE(restored.out.find("Файл данных восстановлен"), std::string::npos) << restored.out;
    EXPECT_NE(restored.out.find("korvalis.dat.before-restore"), std::string::npos) << restored.out;
    EXPECT_FALSE(QFileInfo::exists(m_file + QStringLiteral("-wal")));

    const CliResult listed = runCli(kCli, {"list", "--day", "2026-05-19"}, options());
    EXPECT_EQ(listed.code, 0) << listed.err;
    for (int n = 1; n <= kSites; ++n)
        EXPECT_NE(listed.out.find(QStringLiteral("http://site%1.ru/\told%1").arg(n).toStdString()), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("only-on-the-fresh-start"), std::string::npos) << listed.out;
    {
        db::Connection c;
        c.open(m_file, db::databaseKey());
        EXPECT_EQ(integrity(c), QStringLiteral("ok"));
    }
    // What the killed program wrote, kept beside it, with its journal read in.
    db::Connection kept;
    kept.openReadOnly(db::beforeRestorePath(m_file), db::databaseKey());
    EXPECT_EQ(integrity(kept), QStringLiteral("ok"));
    db::Query q(kept);
    q.setSql(QStringLiteral("SELECT count(*) FROM web WHERE url = 'http://only-on-the-fresh-start.ru/';"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toLongLong(), 1);
}

TEST_F(CliBackup, AWrongCopyIsRefusedAndTheDataFileStaysAsItWas)
{
    const QString wrongKey = at(QStringLiteral("wrong-key.dat"));
    {
        db::Connection c;
        c.createNew(wrongKey, QByteArray("another password"));
        c.exec(QStringLiteral("CREATE TABLE web(id INTEGER PRIMARY KEY, url TEXT);"));
    }
    const QString notOurs = at(QStringLiteral("notes.dat"));
    {
        QFile f(notOurs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'n'));
    }
    for (const QString &copy : {wrongKey, notOurs, at(QStringLiteral("missing.dat"))}) {
        SCOPED_TRACE(copy.toStdString());
        const CliResult r = runCli(kCli, {"restore", copy.toStdString()}, options());
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_FALSE(r.err.empty());
        EXPECT_FALSE(QFileInfo::exists(db::beforeRestorePath(m_file)));
    }
    EXPECT_EQ(sitesStoredToday(m_file), std::vector<int>{});
}

} // namespace
