// Loaded into a program by bench_loaddb's start-up timing (LD_PRELOAD), so the program
// itself carries nothing for it. When the program's first window is exposed, the probe
// lets the window paint and hand its first frame to the display, then writes one line to
// the file descriptor named in KORVALIS_PROBE_FD and ends the process at once:
//
//   shown <monotonic ns> <process cpu ns> <peak memory kB> <rows in the window's lists>
//         <main thread cpu ns>
//
// The same probe times the real program and the bare window program, so both are timed
// the same way.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTreeWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

long long nowNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return (long long)ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

long long peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

class Probe : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || !watched->isWindowType()
            || !static_cast<QWindow *>(watched)->isExposed())
            return false;
        // Deliver the expose now (the window paints and flushes its first frame), then
        // report; the original delivery is swallowed.
        qApp->removeEventFilter(this);
        QCoreApplication::sendEvent(watched, event);
        const long long wall = nowNs(CLOCK_MONOTONIC);
        const long long cpu = nowNs(CLOCK_PROCESS_CPUTIME_ID);
        const long long mainCpu = nowNs(CLOCK_THREAD_CPUTIME_ID);
        long long rows = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QTreeWidget *tree : top->findChildren<QTreeWidget *>())
                rows += tree->topLevelItemCount();
        char line[200];
        const int n = std::snprintf(line, sizeof line, "shown %lld %lld %lld %lld %lld\n", wall, cpu, peakKb(), rows,
                                    mainCpu);
        const char *fdText = std::getenv("KORVALIS_PROBE_FD");
        const int fd = fdText ? std::atoi(fdText) : 1;
        if (n > 0 && ::write(fd, line, size_t(n)) != n)
            _exit(3);
        _exit(0);
    }
};

void installProbe()
{
    qApp->installEventFilter(new Probe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
