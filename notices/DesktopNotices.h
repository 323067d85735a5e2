#pragma once
// Desktop notices through the freedesktop notification service on the session bus. The call
// lives in a module of its own (Qt D-Bus), loaded on first use: the window's start and a
// server's korvalis-cli never load it unless a notice is due.
#include <QString>
#include <functional>
#include <memory>

namespace korvalis::notices {

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Shows a notice; with an action label, onAction runs when the user picks the action (or
    // clicks the notice), while this object lives and events are processed. False when
    // there is no session bus or no notification service: nothing is shown, nothing said.
    virtual bool show(const QString &summary, const QString &body, const QString &actionLabel,
                      std::function<void()> onAction) = 0;
    // Processes events until the notice shown last was acted on or closed, or ms passed;
    // true when its action ran.
    virtual bool waitForAction(int ms) = 0;
};

// The module's notifier; null when the module cannot be loaded (then no notice either).
std::unique_ptr<DesktopNotifier> desktopNotifier();

} // namespace korvalis::notices

extern "C" {
// The module's one entry: a new notifier, owned by the caller.
using KorvalisMakeNotifier = korvalis::notices::DesktopNotifier *(*)();
}
