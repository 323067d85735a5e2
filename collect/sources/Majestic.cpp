// Majestic Million: sites ranked by the subnets linking to them, one CSV a day with a header
// row (GlobalRank,TldRank,Domain,TLD,RefSubNets,...).
#include "collect/sources/OptionalSources.h"

namespace korvalis::collect {

OptionalSource majesticSource()
{
    OptionalSource s{"majestic",
                     QStringLiteral("Majestic Million"),
                     QStringLiteral("место по ссылкам (меньше — лучше) и число ссылающихся подсетей (больше — лучше)"),
                     SourceKind::DailyList,
                     QStringLiteral("https://downloads.majestic.com/majestic_million.csv"),
                     false,
                     QString(),
                     {{"majestic", QStringLiteral("Majestic"), true},
                      {"majestic_subnets", QStringLiteral("Majestic подсети"), false}},
                     {}};
    s.list.zipped = false;
    s.list.header = true;
    s.list.domainColumn = 2;
    s.list.figureColumns = {0, 4};
    return s;
}

} // namespace korvalis::collect
