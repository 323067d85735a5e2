#include "app/EventPump.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace korvalis {

namespace {
QElapsedTimer &lastPump()
{
    static QElapsedTimer timer;
    return timer;
}
} // namespace

bool EventPump::due()
{
    const QElapsedTimer &t = lastPump();
    return !t.isValid() || t.elapsed() >= kMinInterval.count();
}

void EventPump::pump()
{
    if (due())
        pumpNow();
}

void EventPump::pumpNow()
{
    // Restart before processing: a handler run from here may pump again itself.
    lastPump().start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace korvalis
