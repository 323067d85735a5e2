#include "db/DatabaseChoice.h"

#include "db/DataFile.h"

namespace korvalis::db {

QString chosenDatabase(const QString &forThisRun)
{
    if (!forThisRun.trimmed().isEmpty())
        return forThisRun.trimmed();
    return qEnvironmentVariable("KORVALIS_DATABASE").trimmed();
}

void openChosenDatabase(Connection &connection, const QString &uri)
{
    if (uri.isEmpty())
        connection.open(ensureDataFile(), databaseKey());
    else
        connection.openServer(uri);
}

} // namespace korvalis::db
