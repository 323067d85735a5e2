// Build step: writes the empty data file the program carries as its template. The
// file is keyed with the build's password and holds the schema with both tables empty.
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/Schema.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvalis_make_template OUTPUT\n");
        return 2;
    }
    const QString output = QFile::decodeName(argv[1]);
    const QString partial = output + QStringLiteral(".part");
    try {
        QFile::remove(partial);
        QFile::remove(partial + QStringLiteral("-journal"));
        {
            korvalis::db::Connection c;
            c.createNew(partial, korvalis::db::databaseKey());
            korvalis::db::createSchema(c);
            c.close();
        }
        QFile::remove(output);
        if (!QFile::rename(partial, output)) {
            std::fprintf(stderr, "korvalis_make_template: cannot rename to %s\n", argv[1]);
            return 1;
        }
    } catch (const korvalis::db::DbError &e) {
        std::fprintf(stderr, "korvalis_make_template: %s\n", e.what());
        QFile::remove(partial);
        return 1;
    }
    return 0;
}
