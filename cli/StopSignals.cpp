#include "cli/StopSignals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <signal.h>
#include <unistd.h>

namespace korvalis::cli {

namespace {

// The handler may run on any thread (a worker of an at-once run among them) while the main
// thread reads the flag: a lock-free atomic is safe both in a handler and across threads,
// which a volatile sig_atomic_t is only for the former.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
volatile std::sig_atomic_t g_outFd = -1;
struct sigaction g_oldInt;
struct sigaction g_oldTerm;

extern "C" void onStopSignal(int sig)
{
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, sig)) {
        // Only what is safe in a handler: write() and _exit().
        if (g_outFd >= 0) {
            const char newline = '\n';
            (void)!::write(g_outFd, &newline, 1);
        }
        ::_exit(128 + sig);
    }
}

} // namespace

StopSignals::StopSignals(int outFd)
{
    g_signal = 0;
    g_outFd = outFd;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls in progress (network, file) go on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_oldInt);
    ::sigaction(SIGTERM, &action, &g_oldTerm);
}

StopSignals::~StopSignals()
{
    ::sigaction(SIGINT, &g_oldInt, nullptr);
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    g_outFd = -1;
}

bool StopSignals::requested() const
{
    return g_signal != 0;
}

int StopSignals::exitCode() const
{
    const int sig = g_signal.load();
    return sig != 0 ? 128 + sig : 0;
}

const char *StopSignals::signalName() const
{
    switch (g_signal.load()) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "";
    }
}

void StopSignals::sleep(int ms) const
{
    // In short steps: nanosleep is cut short by a signal, but a signal that comes just
    // before it starts would not be.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!requested()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero())
            return;
        const auto step = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50));
        timespec ts{};
        ts.tv_sec = time_t(step.count() / 1'000'000'000);
        ts.tv_nsec = long(step.count() % 1'000'000'000);
        ::nanosleep(&ts, nullptr);
    }
}

} // namespace korvalis::cli
