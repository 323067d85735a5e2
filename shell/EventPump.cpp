/*
 * Keeps one process-wide record of when events were last processed and one interval. pump asks
 * due, and processes events only when the interval has passed.
 */
#include "shell/EventPump.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace korvalis {

namespace {
QElapsedTimer &lastPump()
{
    static QElapsedTimer timer;
    return timer;
}

std::chrono::milliseconds &interval()
{
    static std::chrono::milliseconds i = EventPump::kMinInterval;
    return i;
}
} // namespace

std::chrono::milliseconds EventPump::minInterval()
{
    return interval();
}

void EventPump::setMinInterval(std::chrono::milliseconds i)
{
    interval() = i;
}

void EventPump::pump()
{
    if (due())
        pumpNow();
}

bool EventPump::due()
{
    const QElapsedTimer &t = lastPump();
    // A timer that is not yet valid means events were never processed, so the first pump always
    // runs.
    return !t.isValid() || t.elapsed() >= interval().count();
}

void EventPump::pumpNow()
{
    // Restart before processing: a handler run from here may pump again itself.
    lastPump().start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace korvalis
