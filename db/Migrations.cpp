#include "db/Migrations.h"

#include <sqlite3.h>

namespace korvalis::db {

namespace {

int userVersion(sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return version;
}

// Step 2: how each figure of a stored day was obtained. One row per site and day the
// program stored with its reasons (a day stored before has none): `failed` has bit i set
// for each figure i that was not read, `reasons` one line per such figure,
// "i<TAB>code<TAB>detail". Replaced with the day's row, deleted with the site.
constexpr const char *kStep2 =
    "CREATE TABLE IF NOT EXISTS figure_failures ("
    " web INTEGER NOT NULL REFERENCES web(id) ON DELETE CASCADE,"
    " dates TEXT NOT NULL,"
    " failed INTEGER NOT NULL DEFAULT 0,"
    " reasons TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (web, dates)"
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS figure_failures_dates ON figure_failures(dates);";

// Step 3: the figures of the optional sources, long form: one row per site, day and figure
// key ("tranco", "opr", ...), its text, and for a figure not obtained the failure's code and
// detail, as figure_failures keeps them for the six. Replaced with the day's row, deleted
// with the site. Keyed by the day first: the window reads a whole day at a time, and a
// day's rows then lie together; a site's history and its deletion go by the index.
constexpr const char *kStep3 =
    "CREATE TABLE IF NOT EXISTS optional_figures ("
    " web INTEGER NOT NULL REFERENCES web(id) ON DELETE CASCADE,"
    " dates TEXT NOT NULL,"
    " figure TEXT NOT NULL,"
    " value TEXT NOT NULL DEFAULT '',"
    " code TEXT NOT NULL DEFAULT '',"
    " detail TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (dates, web, figure)"
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS optional_figures_web ON optional_figures(web, dates);";

// Step 4: when a failed figure of the day is asked again. `retries` has one line per
// failed figure whose reason may pass (no answer, a service error, a limited access),
// "i<TAB>attempts<TAB>next" (next: seconds since the epoch, the earliest ask again);
// `next_retry` is the earliest of them (null: none), so that "is anything due" is one
// look into the index. Both go with their row.
constexpr const char *kStep4 =
    "ALTER TABLE figure_failures ADD COLUMN retries TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE figure_failures ADD COLUMN next_retry BIGINT;"
    "CREATE INDEX IF NOT EXISTS figure_failures_retry ON figure_failures(dates, next_retry);";

} // namespace

int migrateSchema(sqlite3 *db)
{
    if (userVersion(db) >= kSchemaVersion)
        return userVersion(db);
    // Another program may be migrating at the same moment: the write lock decides, and
    // the version is read again under it.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return -rc;
    const int version = userVersion(db);
    if (version < 2)
        rc = sqlite3_exec(db, kStep2, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && version < 3)
        rc = sqlite3_exec(db, kStep3, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && version < 4)
        rc = sqlite3_exec(db, kStep4, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && version < kSchemaVersion)
        rc = sqlite3_exec(db, "PRAGMA user_version=4;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return -rc;
    }
    return userVersion(db);
}

const char *schemaStepSql(int version)
{
    switch (version) {
    case 2:
        return kStep2;
    case 3:
        return kStep3;
    case 4:
        return kStep4;
    default:
        return nullptr;
    }
}

} // namespace korvalis::db
