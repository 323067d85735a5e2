#include "db/DatabaseChoice.h"

#include "db/DataFile.h"

namespace korvalis::db {

QString chosenDatabase(const QString &forThisRun, const QString &setting)
{
    if (!forThisRun.trimmed().isEmpty())
        return forThisRun.trimmed();
    const QString fromEnvironment = qEnvironmentVariable("KORVALIS_DATABASE").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return setting.trimmed();
}

void openChosenDatabase(Connection &connection, const QString &uri)
{
    if (uri.isEmpty())
        connection.open(ensureDataFile(), databaseKey());
    else
        connection.openServer(uri);
}

} // namespace korvalis::db
