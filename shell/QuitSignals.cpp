/*
 * Turns the first of SIGTERM, SIGHUP or SIGINT into a single callback on the GUI thread through a
 * self-pipe, and closes the open modal windows one per event-loop turn before calling a
 * continuation. The handler records the first signal atomically and writes its number into the
 * pipe. The notifier drains the pipe, disables itself and calls back. A later signal finds the
 * slot already taken and exits with 128 plus its number.
 */
#include "shell/QuitSignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace korvalis {

namespace {

std::atomic<int> g_signal{0};
int g_pipe[2] = {-1, -1};

extern "C" void onQuitSignal(int sig)
{
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, sig)) {
        // Closing did not end the program in time: only write() and _exit() are safe here.
        ::_exit(128 + sig);
    }
    const char byte = char(sig);
    (void)!::write(g_pipe[1], &byte, 1);
}

} // namespace

void installQuitSignals(QObject *parent, std::function<void()> onSignal)
{
    // A second install or a failed pipe leaves the handlers as they were; non-blocking lets the
    // drain loop stop once the pipe is empty.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier, onSignal = std::move(onSignal)] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        onSignal();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &action, nullptr);
}

} // namespace korvalis

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

namespace korvalis {

void closeModalWindows(QObject *context, std::function<void()> done)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal) {
        done();
        return;
    }
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
    // Its event loop returns on the next turn; then the one below it, if any.
    QTimer::singleShot(0, context, [context, done = std::move(done)]() mutable {
        closeModalWindows(context, std::move(done));
    });
}

} // namespace korvalis
