#pragma once
// Whether another connection, in this process or another program, committed to the data
// file since the last look. PRAGMA data_version reads the journal's shared index only: cheap
// enough for an idle window to ask every few seconds. On a database server the other
// programs' writes are announced (LISTEN/NOTIFY, see db/ServerEngine.h) to a connection that
// follows them (Connection::followChanges): a look reads what arrived on the socket, without a
// round trip.
#include <QtGlobal>

namespace korvalis::db {

class Connection;

class FileChangeWatch {
public:
    explicit FileChangeWatch(Connection &c);

    // True once for each look that finds another connection's commit since the look before
    // (or since the watch began). False while the connection is closed or inside a
    // transaction, whose snapshot hides later commits; a reopened connection starts over.
    // False too on a server connection that was lost (ServerSession::connected()).
    bool changed();

private:
    Connection &m_c;
    quint64 m_generation = 0;
    qint64 m_version = 0;
    bool m_valid = false;
};

} // namespace korvalis::db
