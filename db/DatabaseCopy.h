#pragma once
// The history moved between two databases, either engine on either side (the data file to
// a server, a server to a new data file): every site, day, failure and optional figure of
// the one added to the other, in one transaction of the target. A second copy adds nothing:
// a site is found by its URL, and a day the target holds already stays the target's, with
// its failures and optional figures. At the end every row of the source is looked up in
// the target; one missing is an error, and nothing of the copy is kept.
#include "db/Database.h"

namespace korvalis::db {

struct CopyCounts {
    struct Table {
        qint64 source = 0; // rows of the source
        qint64 added = 0;  // of them, added to the target now
        qint64 kept = 0;   // of them, left out: the target's day stands in their place
    };
    Table sites;
    Table days;     // rows of list
    Table failures; // rows of figure_failures
    Table optional; // rows of optional_figures
};

// Throws DbError (the target then as it was before).
CopyCounts copyDatabase(Connection &from, Connection &to);

} // namespace korvalis::db
