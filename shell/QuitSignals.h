#pragma once
// SIGTERM, SIGHUP and SIGINT end the program the way closing its window does: what a logout,
// a shutdown or kill sends then leaves the data file whole, its journal folded in. The
// handler only writes a byte into a pipe; the event loop reads it and calls back on the GUI
// thread. A second signal while the program is closing ends it at once.
#include <functional>

class QObject;

namespace korvalis {

// Installs the handlers for the rest of the process; onSignal runs on the GUI thread, once,
// after the first of the three signals. parent owns the pipe's watcher.
void installQuitSignals(QObject *parent, std::function<void()> onSignal);

} // namespace korvalis

namespace korvalis {

// Rejects the modal dialogs and message boxes open now, the innermost first, then calls
// done once their event loops have returned.
void closeModalWindows(QObject *context, std::function<void()> done);

} // namespace korvalis
