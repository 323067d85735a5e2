#pragma once
// Which database korvalis-cli opens: a database server when one is named (for one run, then
// KORVALIS_DATABASE, then the setting Database/url), the data file otherwise.
#include "db/Database.h"

#include <QString>

namespace korvalis::db {

// The URI to open: forThisRun when given, then KORVALIS_DATABASE; an empty text for the
// data file.
QString chosenDatabase(const QString &forThisRun);
// The same, then the stored setting (Database/url) when neither names one.
QString chosenDatabase(const QString &forThisRun, const QString &stored);

// Opens the server the URI names, or the data file (made from the template when missing)
// for an empty one. Throws DbError.
void openChosenDatabase(Connection &connection, const QString &uri);

} // namespace korvalis::db
