#pragma once
// Whether another connection, in this process or another program, committed to the data
// file since the last look. PRAGMA data_version reads the journal's shared index only: cheap
// enough for an idle window to ask every few seconds.
#include <QtGlobal>

namespace korvalis::db {

class Connection;

class FileChangeWatch {
public:
    explicit FileChangeWatch(Connection &c);

    // True once for each look that finds another connection's commit since the look before
    // (or since the watch began). False while the connection is closed or inside a
    // transaction, whose snapshot hides later commits; a reopened connection starts over.
    bool changed();

private:
    Connection &m_c;
    quint64 m_generation = 0;
    qint64 m_version = 0;
    bool m_valid = false;
};

} // namespace korvalis::db
