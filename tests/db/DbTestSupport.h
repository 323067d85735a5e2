#pragma once
// Shared pieces of the data file tests: a private folder per test, with HOME pointed
// into it, and a data file placed from the template and opened.
#include "db/DataFile.h"
#include "db/Database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvalis::db::testing {

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Every test gets its own folder and its own HOME inside it, so the Documents folder
// of the developer is never touched.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldHome = qgetenv("HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("HOME", QFile::encodeName(m_dir.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/.config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/.cache")));
    }
    void TearDown() override
    {
        qputenv("HOME", m_oldHome);
        if (m_oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        if (m_oldCache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_oldCache);
    }
    QString folder() const { return m_dir.path() + u'/'; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldConfig;
    QByteArray m_oldCache;
};

// A data file placed from the template in the test's folder and opened with the
// program's key.
class OpenDataFileTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_file = dataFilePath(folder());
        ASSERT_TRUE(placeDataFile(m_file));
        m_db.open(m_file, databaseKey());
    }

    qint64 scalar(const QString &sql)
    {
        Query q(m_db);
        q.setSql(sql);
        q.open();
        return q.valueAt(0, 0).toLongLong();
    }

    QString m_file;
    Connection m_db;
};

} // namespace korvalis::db::testing
