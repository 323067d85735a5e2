// Kept apart from DataFile.cpp so that the template maker, which cannot carry the
// template yet, links only the engine layer and this.
#include "db/DataFile.h"

#include "korvalis_private/db_password.h"

namespace korvalis::db {

QByteArray databaseKey()
{
    return QByteArray(korvalis::config::kDatabasePasswordUtf8);
}

} // namespace korvalis::db
