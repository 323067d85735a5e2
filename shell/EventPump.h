#pragma once
// The program's one way of letting pending window events run during a long operation.
// Processing events after every small step makes Qt's item views lay themselves out
// again each time (tens of seconds for ten thousand rows), so the pump only processes
// them when at least kMinInterval has passed since it last did.
#include <chrono>

namespace korvalis {

class EventPump {
public:
    static constexpr std::chrono::milliseconds kMinInterval{15};

    // The interval in force: kMinInterval unless a test set another.
    static std::chrono::milliseconds minInterval();
    static void setMinInterval(std::chrono::milliseconds interval);

    // Processes pending events if the interval has passed since the last time.
    static void pump();
    // True when pump() would process events now: for a caller that has something to put
    // aside first (a read transaction).
    static bool due();
    // Processes pending events now (the end of an operation, a failed request).
    static void pumpNow();
};

} // namespace korvalis
