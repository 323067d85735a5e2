// The floor of the first fill at start, taken as a user of the engine's own shell would take
// it: a process of its own opens the data file (key and first read, not timed), then runs one
// joined query for the day and reads every value of it as text (timed). Prints
//
//   joined <wall ns> <cpu ns> <rows>
//
//   bench_joined_query <data file> <yyyy-MM-dd>
#include "db/DataFile.h"
#include "db/Database.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <ctime>

namespace {
long long cpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (long long)ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    using namespace korvalis::db;
    try {
        Connection c;
        c.open(QString::fromLocal8Bit(argv[1]), databaseKey());
        const long long cpu = cpuNs();
        QElapsedTimer t;
        t.start();
        Query q(c);
        q.setSql(QStringLiteral("SELECT web.url, list.tic, list.pr, list.yandex, list.google, list.val1, list.val2"
                                " FROM web LEFT JOIN list ON list.web = web.id AND list.dates = ?1;"));
        q.bind(1, Value(QString::fromLatin1(argv[2])));
        q.open();
        const int n = q.recordCount();
        qsizetype chars = 0;
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < 7; ++k)
                chars += q.valueAt(r, k).toString().size();
        const long long wall = t.nsecsElapsed();
        std::printf("joined %lld %lld %d\n", wall, cpuNs() - cpu, n);
        return chars >= 0 ? 0 : 1;
    } catch (const DbError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
