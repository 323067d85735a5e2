// Tranco: a research ranking of the top million sites, one zipped CSV a day ("rank,domain").
#include "collect/sources/OptionalSources.h"

namespace korvalis::collect {

OptionalSource trancoSource()
{
    OptionalSource s{"tranco",
                     QStringLiteral("Tranco"),
                     QStringLiteral("место среди самых посещаемых сайтов (меньше — лучше)"),
                     SourceKind::DailyList,
                     QStringLiteral("https://tranco-list.eu/top-1m.csv.zip"),
                     false,
                     QString(),
                     {{"tranco", QStringLiteral("Tranco"), true}},
                     {}};
    s.list.zipped = true;
    s.list.header = false;
    s.list.domainColumn = 1;
    s.list.figureColumns = {0};
    return s;
}

} // namespace korvalis::collect
