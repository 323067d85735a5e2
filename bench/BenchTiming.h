#pragma once
// Wall time and the calling thread's CPU time of a piece of work. On a busy machine the
// CPU time varies much less than the wall time, so the benchmarks print both.
#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <ctime>
#include <limits>

namespace korvalis::bench {

inline double ms(qint64 ns)
{
    return ns / 1e6;
}

inline qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Starts as "not yet measured", so that keepBest takes the first span it is given.
struct Span {
    qint64 wall = std::numeric_limits<qint64>::max();
    qint64 cpu = std::numeric_limits<qint64>::max();
    void keepBest(const Span &o)
    {
        wall = std::min(wall, o.wall);
        cpu = std::min(cpu, o.cpu);
    }
};

class Stopwatch {
public:
    Stopwatch() : m_cpu(threadCpuNs()) { m_wall.start(); }
    Span span() const { return Span{m_wall.nsecsElapsed(), threadCpuNs() - m_cpu}; }

private:
    QElapsedTimer m_wall;
    qint64 m_cpu;
};

} // namespace korvalis::bench
