#pragma once
// Which database the programs open: a database server when one is named (for one run, then
// KORVALIS_DATABASE, then the setting Database/url), the data file otherwise.
#include "db/Database.h"

#include <QString>

namespace korvalis::db {

// The settings key of the server's URI; empty or missing for the data file.
inline constexpr const char *kDatabaseUrlKey = "Database/url";

// The URI to open: forThisRun when given, then KORVALIS_DATABASE, then the setting (the
// caller reads it); an empty text for the data file.
QString chosenDatabase(const QString &forThisRun, const QString &setting);

// Opens the server the URI names, or the data file (made from the template when missing)
// for an empty one. Throws DbError.
void openChosenDatabase(Connection &connection, const QString &uri);

} // namespace korvalis::db
