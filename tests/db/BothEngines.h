#pragma once
// A test run on both engines: the data file placed from the template, and a fresh
// database on a private PostgreSQL cluster (one per test program, started at the first
// server case and stopped at the end), its schema made as `db init` makes it.
#include "DbTestSupport.h"
#include "tests/support/PgCluster.h"

#include "db/ServerEngine.h"

#include <atomic>
#include <memory>

namespace korvalis::db::testing {

enum class Engine { File, Server };

inline std::string engineName(const ::testing::TestParamInfo<Engine> &info)
{
    return info.param == Engine::File ? "File" : "Server";
}

// The cluster of this test program; started on first use.
inline korvalis::testing::PgCluster &cluster()
{
    static std::unique_ptr<korvalis::testing::PgCluster> c;
    if (!c)
        c = std::make_unique<korvalis::testing::PgCluster>();
    return *c;
}

// A new database of the cluster with the program's schema on it; returns its URI.
inline QString freshServerDatabase(bool withSchema = true)
{
    static std::atomic<int> counter{0};
    const QString uri = cluster().createDatabase(QStringLiteral("t%1").arg(++counter));
    if (withSchema) {
        ServerSession s(uri);
        initServerSchema(s);
    }
    return uri;
}

class BothEnginesTest : public TempFolderTest, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (GetParam() == Engine::File) {
            m_file = dataFilePath(folder());
            ASSERT_TRUE(placeDataFile(m_file));
            m_db.open(m_file, databaseKey());
        } else {
            m_uri = freshServerDatabase();
            m_db.openServer(m_uri);
        }
    }
    void TearDown() override
    {
        m_db.close();
        TempFolderTest::TearDown();
    }

    bool onServer() const { return GetParam() == Engine::Server; }

    qint64 scalar(const QString &sql)
    {
        Query q(m_db);
        q.setSql(sql);
        q.open();
        return q.valueAt(0, 0).toLongLong();
    }

    QString m_file;
    QString m_uri;
    Connection m_db;
};

} // namespace korvalis::db::testing
