/*
 * Picks the database to open: the text given for this run, else KORVALIS_DATABASE, else the stored
 * setting, each trimmed; an empty result opens the data file (made when missing), any other text
 * opens a server.
 */
#include "db/DatabaseChoice.h"

#include "db/DataFile.h"

namespace korvalis::db {

QString chosenDatabase(const QString &forThisRun)
{
    if (!forThisRun.trimmed().isEmpty())
        return forThisRun.trimmed();
    return qEnvironmentVariable("KORVALIS_DATABASE").trimmed();
}

QString chosenDatabase(const QString &forThisRun, const QString &stored)
{
    const QString chosen = chosenDatabase(forThisRun);
    return chosen.isEmpty() ? stored.trimmed() : chosen;
}

void openChosenDatabase(Connection &connection, const QString &uri)
{
    if (uri.isEmpty())
        connection.open(ensureDataFile(), databaseKey());
    else
        connection.openServer(uri);
}

} // namespace korvalis::db
