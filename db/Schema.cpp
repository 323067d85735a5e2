#include "db/Schema.h"

#include "db/Database.h"

namespace korvalis::db {

const char *templateSchemaSql()
{
    // AUTOINCREMENT: the first row of each table gets id 1 and an id is never given
    // twice, not even after the last rows were deleted. The length limits are named
    // CHECKs so that the engine's refusal names the column. Days are ISO text.
    // The index on (web, dates) serves the per-site-per-day read and the cascade from
    // web; the one on dates the earliest/latest day. Nothing here needs a function or
    // collation of the program, so any SQLCipher shell can open the file.
    // The server takes the same text through serverSql().
    return
        "CREATE TABLE web ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " url TEXT CONSTRAINT url_max_255 CHECK (url IS NULL OR length(url) <= 255)"
        ");"
        "CREATE TABLE list ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " web INTEGER DEFAULT 0 CONSTRAINT weblist REFERENCES web(id) ON DELETE CASCADE,"
        " dates TEXT DEFAULT (date('now','localtime')),"
        " tic TEXT CONSTRAINT tic_max_50 CHECK (tic IS NULL OR length(tic) <= 50),"
        " pr TEXT CONSTRAINT pr_max_50 CHECK (pr IS NULL OR length(pr) <= 50),"
        " yandex TEXT CONSTRAINT yandex_max_50 CHECK (yandex IS NULL OR length(yandex) <= 50),"
        " google TEXT CONSTRAINT google_max_50 CHECK (google IS NULL OR length(google) <= 50),"
        " val1 TEXT CONSTRAINT val1_max_255 CHECK (val1 IS NULL OR length(val1) <= 255),"
        " val2 TEXT CONSTRAINT val2_max_255 CHECK (val2 IS NULL OR length(val2) <= 255),"
        " val3 TEXT CONSTRAINT val3_max_255 CHECK (val3 IS NULL OR length(val3) <= 255)"
        ");"
        "CREATE INDEX list_web_dates ON list(web, dates);"
        "CREATE INDEX list_dates ON list(dates);"
        "PRAGMA user_version=1;";
}

void createSchema(Connection &c)
{
    inTransaction(c, [&] {
        c.exec(QString::fromUtf8(templateSchemaSql()));
    });
}

} // namespace korvalis::db
