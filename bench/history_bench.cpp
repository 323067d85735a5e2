// The import of a site list and the export of the stored history, timed on big files, with
// the peak memory of the process. Targets: 100,000 lines into a list of 10,000 sites under
// 2 s; 10,000 sites x 365 days to .csv under 5 s and to .xlsx under 60 s; peak memory
// under 300 MB.
//
//   bench_history               import, csv and xlsx, each in a process of its own
//   bench_history import|csv|xlsx [sites]   (sites: 1000, 10000 or 100000; 10000 unless given)
#include "BenchData.h"

#include "db/SiteImport.h"
#include "db/SiteStatements.h"
#include "export/HistoryExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <ctime>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace korvalis;

namespace {

constexpr int kListSites = 10000;
constexpr int kImportLines = 100000;
constexpr int kImportRuns = 3;

// CPU time of this process (all threads), in ms: on a busy machine it varies less than the
// wall clock.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of the calling thread, in ms.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The CPU time of every thread of this process, sampled until stopped: the threads that
// fill and pack a workbook end before the export returns.
class ThreadClock {
public:
    ThreadClock()
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~ThreadClock() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // CPU ms of each thread but the sampler's, largest first.
    std::vector<double> perThread()
    {
        stop();
        sample();
        std::vector<double> out;
        for (const auto &[tid, ms] : m_ms)
            if (tid != m_self)
                out.push_back(ms);
        std::sort(out.rbegin(), out.rend());
        return out;
    }

private:
    void sample()
    {
        if (m_self == 0 && m_stop == false)
            m_self = qint64(::gettid());
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(tasks.filePath(tid) + QStringLiteral("/stat"));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray stat = f.readAll();
            // Fields after the command's closing parenthesis; utime and stime are 14 and 15.
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.size() < 13)
                continue;
            const double ticks = fields[11].toDouble() + fields[12].toDouble();
            std::lock_guard lock(m_mutex);
            m_ms[tid.toLongLong()] = ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
        }
    }

    std::atomic<bool> m_stop{false};
    qint64 m_self = 0;
    std::mutex m_mutex;
    std::map<qint64, double> m_ms;
    std::thread m_thread;
};

// "VmHWM" of this process, in MB.
double peakMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// A data file of the program holding kListSites sites (the benchmark data's URLs).
void makeList(const QString &path)
{
    QFile::remove(path);
    if (!db::placeDataFile(path))
        throw std::runtime_error("cannot place the data file");
    db::Connection c;
    c.open(path, db::databaseKey());
    db::inTransaction(c, [&] {
        db::Command cmd(c);
        for (int s = 1; s <= kListSites; ++s)
            db::addSite(cmd, QString::fromUtf8(bench::siteUrl(s)));
    });
}

// 100,000 lines: 80,000 new sites (bare hosts and URLs), 10,000 listed ones in other
// letter case, 5,000 repeated from earlier in the file, 5,000 that are no address.
QByteArray importFile()
{
    std::vector<QByteArray> lines;
    lines.reserve(kImportLines);
    for (int i = 0; i < 80000; ++i)
        lines.push_back(i % 2 ? "http://new-site-" + QByteArray::number(i) + ".ru/page"
                              : "  new-site-" + QByteArray::number(i) + ".ru  ");
    for (int s = 1; s <= 10000; ++s)
        lines.push_back(bench::siteUrl(s).toUpper().replace("HTTP://", "http://"));
    for (int i = 0; i < 5000; ++i)
        lines.push_back(lines[size_t(i * 7)]);
    for (int i = 0; i < 5000; ++i)
        lines.push_back("no address " + QByteArray::number(i));
    std::mt19937 random(42);
    std::shuffle(lines.begin(), lines.end(), random);
    QByteArray file = "\xEF\xBB\xBF";
    for (const QByteArray &l : lines)
        file += l + "\r\n";
    return file;
}

int runImport(const QString &folder)
{
    const QString list = folder + QStringLiteral("/list.txt");
    {
        QFile f(list);
        if (!f.open(QIODevice::WriteOnly) || f.write(importFile()) < 0)
            throw std::runtime_error("cannot write the list");
    }
    std::printf("import: %d lines (%.1f MB) into a list of %d sites, best of %d\n", kImportLines,
                QFileInfo(list).size() / 1048576.0, kListSites, kImportRuns);
    const QString data = folder + QStringLiteral("/korvalis.dat");
    qint64 best = -1;
    db::ImportSummary summary;
    for (int run = 0; run < kImportRuns; ++run) {
        makeList(data);
        db::Connection c;
        c.open(data, db::databaseKey());
        QElapsedTimer t;
        t.start();
        const double cpu0 = cpuMs();
        summary = db::importSiteFile(c, list);
        const qint64 ns = t.nsecsElapsed();
        best = best < 0 ? ns : std::min(best, ns);
        std::printf("  run %d: %.0f ms (CPU %.0f ms)\n", run + 1, ns / 1e6, cpuMs() - cpu0);
    }
    std::printf("  %s\n", qPrintable(db::importSummaryText(summary).section(u'\n', 0, 0)));
    std::printf("  best: %.0f ms (target < 2000 ms); peak memory %.1f MB\n", best / 1e6, peakMb());
    return best < 2000000000LL ? 0 : 1;
}

// Notes when every row is read (a workbook goes on filling and packing after that).
class Host : public exporting::HistoryExportHost {
public:
    Host() { m_start.start(); }
    void progress(qint64, qint64) override {}
    void progressUnknown() override { m_packingFromMs = m_start.elapsed(); }
    void pump() override {}
    bool cancelRequested() override { return false; }
    qint64 packingFromMs() const { return m_packingFromMs; }

private:
    QElapsedTimer m_start;
    qint64 m_packingFromMs = -1;
};

int runExport(const QString &folder, const char *format, int sites)
{
    // A copy of its own: the window's connection holds its file exclusively.
    const QString source = bench::benchFile(sites);
    const QString data = folder + QStringLiteral("/korvalis.dat");
    if (!QFile::copy(source, data))
        throw std::runtime_error("cannot copy the data file");
    {
        // The copy on disk before the clock starts: its write-back would compete with the export.
        QFile f(data);
        if (!f.open(QIODevice::ReadOnly) || ::fsync(f.handle()) != 0)
            throw std::runtime_error("cannot flush the data file");
    }
    const double peakBefore = peakMb();
    db::Connection c;
    c.open(data, db::databaseKey());
    const QString out = folder + QStringLiteral("/history.") + QString::fromLatin1(format);
    const QDate last = bench::kFirstDay.addDays(bench::daysFor(sites) - 1);
    Host host;
    ThreadClock threads;
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuMs();
    const double main0 = threadCpuMs();
    const exporting::HistoryExportResult r = exporting::exportHistory(c, bench::kFirstDay, last, out, host);
    const qint64 ms = t.elapsed();
    const double cpu = cpuMs() - cpu0;
    const double mainCpu = threadCpuMs() - main0;

    const double target = QByteArrayView(format) == "csv" ? 5000 : 60000;
    std::printf("export to .%s: %lld rows (%d sites x %d days) in %lld ms", format, r.rows, sites,
                bench::daysFor(sites), ms);
    if (host.packingFromMs() > 0)
        std::printf(" (rows read in %lld ms, the rest filled and packed in %lld ms)", host.packingFromMs(),
                    ms - host.packingFromMs());
    std::printf(" (target < %.0f ms); CPU %.0f ms (this thread %.0f, the writing threads %.0f); file %.1f MB; peak "
                "memory %.1f MB (target < 300 MB)\n",
                target, cpu, mainCpu, cpu - mainCpu, QFileInfo(out).size() / 1048576.0, peakMb());
    std::printf("  CPU ms by thread:");
    for (const double ms : threads.perThread())
        if (ms >= 1)
            std::printf(" %.0f", ms);
    std::printf("\n  (peak memory before the export, with the data file copied: %.1f MB)\n", peakBefore);
    return ms < target && peakMb() < 300 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        int rc = 0;
        for (const char *what : {"import", "csv", "xlsx"})
            rc |= std::system((std::string("'") + argv[0] + "' " + what).c_str());
        return rc == 0 ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 2;
    try {
        const std::string what = argv[1];
        if (what == "import")
            return runImport(folder.path());
        if (what == "csv" || what == "xlsx")
            return runExport(folder.path(), argv[1], argc > 2 ? std::atoi(argv[2]) : kListSites);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_history [import|csv|xlsx]\n");
    return 2;
}
