#include "db/FileChanges.h"

#include "db/Database.h"
#include "db/ServerEngine.h"

namespace korvalis::db {

FileChangeWatch::FileChangeWatch(Connection &c) : m_c(c)
{
}

bool FileChangeWatch::changed()
{
    if (!m_c.isOpen() || m_c.transactionOpen())
        return false;
    ServerSession *server = m_c.server();
    if (server && !server->connected())
        return false;
    // A version of another connection's handle says nothing about this one's.
    const bool starting = !m_valid || m_generation != m_c.generation();
    const qint64 version = m_c.dataVersion();
    if (starting) {
        m_valid = true;
        m_generation = m_c.generation();
        // On a server the count starts at the connection's opening, which listened before it
        // read anything: a write announced since then is news, even before this first look.
        m_version = server ? 0 : version;
        return version != m_version;
    }
    if (version == m_version)
        return false;
    m_version = version;
    return true;
}

} // namespace korvalis::db
