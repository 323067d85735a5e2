// Build step: writes the empty data file the program carries as its template, and beside it
// (OUTPUT.key) its key derived from the password and its salt, in hex. The file is keyed
// with the build's password and holds the schema with both tables empty.
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/KeyDerivation.h"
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
        // Its key, derived once here rather than at every start of the program with a file
        // placed from it (see KeyDerivation.h).
        const QByteArray salt = korvalis::db::fileSalt(partial);
        QFile key(output + QStringLiteral(".key"));
        if (salt.isEmpty() || !key.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || key.write(korvalis::db::pbkdf2HmacSha1(korvalis::db::databaseKey(), salt, korvalis::db::kKdfIterations,
                                                      korvalis::db::kDerivedKeySize)
                             .toHex())
                   < 0
            || !key.flush()) {
            std::fprintf(stderr, "korvalis_make_template: cannot write the key beside %s\n", argv[1]);
            QFile::remove(partial);
            return 1;
        }
        key.close();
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
