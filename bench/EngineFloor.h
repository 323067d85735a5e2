#pragma once
// The floor of reading one day's rows: the URL and the six figures of every site for the
// day, joined, as the engine runs it at its best: prepared once, stepped straight on the
// engine, every value taken as the text the engine hands out and not copied. Two forms of
// the same rows: the join as the program's statements have always been written (one index
// seek per site in list(web, dates)), and the day's rows first through the index on the
// days, joined to the sites by an index the engine makes for the query (the day's rows lie
// together in the file, so far fewer pages are read and decrypted). The floor is the
// faster of the two.
#include <QByteArray>

#include <sqlite3.h>

namespace korvalis::bench {

struct JoinForm {
    const char *name;
    const char *sql;
};

inline constexpr JoinForm kJoinForms[] = {
    {"join", "SELECT web.url, list.tic, list.pr, list.yandex, list.google, list.val1, list.val2"
             " FROM web LEFT JOIN list ON list.web = web.id AND list.dates = ?1;"},
    {"day-first", "SELECT web.url, d.tic, d.pr, d.yandex, d.google, d.val1, d.val2 FROM web LEFT JOIN"
                  " (SELECT web AS site, tic, pr, yandex, google, val1, val2 FROM list WHERE dates = ?1) AS d"
                  " ON d.site = web.id;"},
};

struct JoinResult {
    int rows = 0;
    int withFigures = 0; // rows whose first figure is not Null
    long long bytes = 0; // of every text read
    bool ok = false;
};

// Runs the statement for the day once, every value read as text.
inline JoinResult runJoin(sqlite3 *db, const char *sql, const QByteArray &day)
{
    JoinResult r;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return r;
    sqlite3_bind_text(st, 1, day.constData(), int(day.size()), SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++r.rows;
        for (int k = 0; k < 7; ++k) {
            if (sqlite3_column_text(st, k))
                r.bytes += sqlite3_column_bytes(st, k);
        }
        r.withFigures += sqlite3_column_type(st, 1) != SQLITE_NULL ? 1 : 0;
    }
    r.ok = rc == SQLITE_DONE;
    sqlite3_finalize(st);
    return r;
}

} // namespace korvalis::bench
