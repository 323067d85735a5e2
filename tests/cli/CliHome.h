#pragma once
// The data file of a test's home, placed from the template as the programs place it, with
// the sites http://site1.ru/ .. http://siteN.ru/.
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/SiteStatements.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace korvalis::testing {

inline void placeDataFileWithSites(const QString &dataFile, int count)
{
    QDir().mkpath(QFileInfo(dataFile).absolutePath());
    db::placeDataFile(dataFile);
    db::Connection c;
    c.open(dataFile, db::databaseKey());
    db::Command cmd(c);
    for (int n = 1; n <= count; ++n)
        db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(n));
}

} // namespace korvalis::testing
