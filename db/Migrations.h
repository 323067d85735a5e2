#pragma once
// The data file's later tables, added on first open by either program through numbered
// steps keyed on PRAGMA user_version. The tables of the template never change; a program
// of an earlier version opens a migrated file as before, since it ignores tables it does
// not know.
struct sqlite3;

namespace korvalis::db {

// The version this program brings a file to.
inline constexpr int kSchemaVersion = 4;

// Runs the steps the file has not had yet, all in one write transaction; returns the
// file's version afterwards. Returns a negative engine result code on failure (the file
// is left as it was).
int migrateSchema(sqlite3 *db);

// The statements of one step, in the file's SQL (the server takes them through
// serverSql()); null for a step without statements of its own.
const char *schemaStepSql(int version);

} // namespace korvalis::db
