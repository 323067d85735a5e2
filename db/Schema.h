#pragma once
#include <QString>

namespace korvalis::db {
class Connection;
// Creates tables web and list with their index and relationship in an empty database.
void createSchema(Connection &c);
} // namespace korvalis::db
