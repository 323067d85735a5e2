#pragma once
// Start-up as the user meets it: from starting the process to its window shown, for the
// program and for the bare window program, both with the start-up probe preloaded (see
// startup_probe.cpp). Each start is a process of its own, with the given home folder.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <utility>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace korvalis::bench {

struct StartFigures {
    double wallMs = 0;  // process start to first frame handed to the display
    double cpuMs = 0;   // CPU time of the process (all its threads) by then
    double mainCpuMs = 0; // of its main thread
    double peakMb = 0;  // VmHWM by then
    long long rows = 0; // rows in the window's list by then
    bool ok = false;
};

inline long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// Which platform the started programs use: the X display when there is one (as a user
// meets it), else the offscreen one.
inline QByteArray &startPlatform()
{
    static QByteArray platform = qEnvironmentVariableIsEmpty("DISPLAY") ? QByteArray("offscreen") : QByteArray("xcb");
    return platform;
}

inline StartFigures startOnce(const QString &program, const QString &probe, const QString &home)
{
    StartFigures f;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return f;
    // The environment of this process with the home, platform and probe replaced.
    std::vector<std::string> env;
    const char *replaced[] = {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DOCUMENTS_DIR=", "QT_QPA_PLATFORM=",
                              "LD_PRELOAD=", "KORVALIS_PROBE_FD="};
    for (char **e = environ; *e; ++e) {
        const std::string s(*e);
        if (std::none_of(std::begin(replaced), std::end(replaced), [&s](const char *r) { return s.rfind(r, 0) == 0; }))
            env.push_back(s);
    }
    env.push_back("HOME=" + home.toStdString());
    env.push_back("XDG_CONFIG_HOME=" + home.toStdString() + "/.config");
    env.push_back("XDG_CACHE_HOME=" + home.toStdString() + "/.cache");
    env.push_back("QT_QPA_PLATFORM=" + startPlatform().toStdString());
    env.push_back("LD_PRELOAD=" + probe.toStdString());
    env.push_back("KORVALIS_PROBE_FD=3");
    std::vector<char *> envp;
    for (std::string &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = program.toStdString();
    char *argv[] = {path.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    pid_t pid = 0;
    const long long start = monotonicNs();
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(rc));
        return f;
    }
    std::string line;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            line.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    long long wall = 0, cpu = 0, peak = 0, rows = 0, mainCpu = 0;
    if (std::sscanf(line.c_str(), "shown %lld %lld %lld %lld %lld", &wall, &cpu, &peak, &rows, &mainCpu) != 5) {
        std::fprintf(stderr, "%s: no start-up report (exit status %d)\n", path.c_str(), status);
        return f;
    }
    f.wallMs = (wall - start) / 1e6;
    f.cpuMs = cpu / 1e6;
    f.mainCpuMs = mainCpu / 1e6;
    f.peakMb = peak / 1024.0;
    f.rows = rows;
    f.ok = true;
    return f;
}

// The floor in a process of its own (bench_joined_query): one line per source (the engine
// straight, or its shell), form of the query and page cache; times in ms.
struct FloorFigures {
    std::string source, form, cache;
    double coldWall = 0, coldCpu = 0, warmWall = 0, warmCpu = 0;
    int rows = 0, withFigures = 0;
};

inline std::vector<FloorFigures> floorInOwnProcess(const QString &program, const QString &file, const QString &day)
{
    std::vector<FloorFigures> floors;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return floors;
    std::string path = program.toStdString();
    std::string fileArg = file.toStdString();
    std::string dayArg = day.toStdString();
    char *argv[] = {path.data(), fileArg.data(), dayArg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while (rc == 0 && ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            out.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (rc == 0)
        ::waitpid(pid, &status, 0);
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        char source[32], form[32], cache[32];
        long long cw = 0, cc = 0, ww = 0, wc = 0;
        FloorFigures f;
        if (std::sscanf(line.c_str(), "floor %31s %31s %31s %lld %lld %lld %lld %d %d", source, form, cache, &cw, &cc,
                        &ww, &wc, &f.rows, &f.withFigures)
            != 9)
            continue;
        f.source = source;
        f.form = form;
        f.cache = cache;
        f.coldWall = cw / 1e6;
        f.coldCpu = cc / 1e6;
        f.warmWall = ww / 1e6;
        f.warmCpu = wc / 1e6;
        floors.push_back(f);
    }
    return floors;
}

// Best and median of several starts.
struct StartSeries {
    std::vector<StartFigures> runs;
    double best(double StartFigures::*field) const
    {
        double b = 1e300;
        for (const StartFigures &f : runs)
            b = std::min(b, f.*field);
        return runs.empty() ? 0 : b;
    }
    double median(double StartFigures::*field) const
    {
        std::vector<double> v;
        for (const StartFigures &f : runs)
            v.push_back(f.*field);
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    bool ok() const
    {
        return !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const StartFigures &f) { return f.ok; });
    }
};

} // namespace korvalis::bench
