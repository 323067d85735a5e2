#include "db/FileChanges.h"

#include "db/Database.h"

namespace korvalis::db {

FileChangeWatch::FileChangeWatch(Connection &c) : m_c(c)
{
}

bool FileChangeWatch::changed()
{
    if (!m_c.isOpen() || m_c.transactionOpen())
        return false;
    const qint64 version = m_c.dataVersion();
    // A version of another connection's handle says nothing about this one's.
    if (!m_valid || m_generation != m_c.generation()) {
        m_valid = true;
        m_generation = m_c.generation();
        m_version = version;
        return false;
    }
    if (version == m_version)
        return false;
    m_version = version;
    return true;
}

} // namespace korvalis::db
