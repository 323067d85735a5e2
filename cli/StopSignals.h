#pragma once
// SIGINT and SIGTERM during a collection: the first one is a stop request, seen after the
// site in progress; a second one ends the process at once. Killing the process mid-write
// is safe: the engine keeps the row's transaction whole or not at all.
namespace korvalis::cli {

class StopSignals {
public:
    // Installs the handlers; outFd, when >= 0, gets a line feed before an immediate exit
    // (a progress line on a terminal is left unfinished otherwise).
    explicit StopSignals(int outFd = -1);
    ~StopSignals(); // the previous handlers back
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    bool requested() const;
    // 130 after SIGINT, 143 after SIGTERM, 0 when none came.
    int exitCode() const;
    // "SIGINT" or "SIGTERM"; empty when none came.
    const char *signalName() const;
    // Sleeps ms, or less when a stop request comes meanwhile.
    void sleep(int ms) const;
};

} // namespace korvalis::cli
