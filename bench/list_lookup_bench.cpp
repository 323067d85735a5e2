// A daily list of a million rows read into its lookup file, as the first run of a day does:
// with the usual block (a few runs to merge) and with small blocks (a hundred runs and
// more), where the merge's cost per line shows. Best of three, wall and CPU.
//   bench_list_lookup [ROWS]
#include "collect/sources/OptionalSources.h"
#include "collect/sources/RankList.h"

#include "BenchTiming.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace korvalis;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    // Majestic's shape: a header, the domain in the third column, two figures.
    collect::OptionalSource::List format;
    format.header = true;
    format.domainColumn = 2;
    format.figureColumns = {0, 4};
    QByteArray csv = "GlobalRank,TldRank,Domain,TLD,RefSubNets,RefIPs\n";
    csv.reserve(qsizetype(rows) * 48);
    for (int i = 1; i <= rows; ++i) {
        // Scrambled, so that every run holds domains from the whole range.
        const int n = int((qint64(i) * 7919) % (rows + 1));
        csv += QByteArray::number(i) + ",1,domain-number-" + QByteArray::number(n) + ".com,com,"
            + QByteArray::number(i % 977) + ",1\n";
    }
    QTemporaryDir dir;
    std::printf("%d rows, %.1f MB of CSV\n", rows, csv.size() / 1e6);
    for (qint64 runBytes : {collect::kLookupRunBytes, qint64(256 * 1024), qint64(64 * 1024)}) {
        bench::Span best;
        qint64 kept = 0;
        for (int round = 0; round < 3; ++round) {
            QBuffer in(&csv);
            in.open(QIODevice::ReadOnly);
            QString error;
            const bench::Stopwatch watch;
            if (!collect::buildLookup(in, format, dir.filePath(QStringLiteral("majestic.lookup")), &error, &kept, runBytes)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            best.keepBest(watch.span());
        }
        std::printf("blocks of %6lld KB (about %lld runs): %lld lines, %.0f ms wall, %.0f ms CPU\n",
                    runBytes / 1024, qint64(rows) * 36 / runBytes + 1, kept, bench::ms(best.wall), bench::ms(best.cpu));
    }
    return 0;
}
