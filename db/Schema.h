#pragma once
#include <QString>

namespace korvalis::db {
class Connection;
// Creates tables web and list with their index and relationship in an empty database.
void createSchema(Connection &c);
// The statements createSchema runs: the template's tables, in the file's SQL.
const char *templateSchemaSql();
} // namespace korvalis::db
