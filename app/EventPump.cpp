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

void EventPump::pump()
{
    QElapsedTimer &t = lastPump();
    if (t.isValid() && t.elapsed() < kMinInterval.count())
        return;
    pumpNow();
}

void EventPump::pumpNow()
{
    // Restart before processing: a handler run from here may pump again itself.
    lastPump().start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace korvalis
