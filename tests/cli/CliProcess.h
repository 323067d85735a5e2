#pragma once
// korvalis-cli (the shipped program, or its twin pointed at a fake service) as a child
// process of a test: a home folder of the test's own, stdout and stderr on pipes, signals
// sent by the test.
#include "tests/support/ChildExec.h"

#include <QDate>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvalis::testing {

struct CliOptions {
    QString home;         // HOME; settings and Documents inside it
    std::string fakeHost; // the twin only: host:port answering for all six services
    QDate today;          // the twin only: the program's day
};

class CliProcess {
public:
    CliProcess(const std::string &program, const std::vector<std::string> &arguments, const CliOptions &options)
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string home = options.home.toStdString();
        std::vector<std::pair<std::string, std::string>> set{{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}};
        if (!options.fakeHost.empty())
            set.emplace_back("KORVALIS_TEST_HOST", options.fakeHost);
        if (options.today.isValid())
            set.emplace_back("KORVALIS_TEST_TODAY", options.today.toString(Qt::ISODate).toStdString());
        const ChildExec child(std::move(argv), set, {"XDG_DOCUMENTS_DIR", "KORVALIS_TEST_HOST", "KORVALIS_TEST_TODAY"});
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            child.exec();
        }
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~CliProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }
    CliProcess(const CliProcess &) = delete;
    CliProcess &operator=(const CliProcess &) = delete;

    // Waits for a line of stdout that starts with prefix; false after the limit or at the end.
    // A limit of 0 reads what the program has printed so far.
    bool waitForLine(const std::string &prefix, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (m_scanned < lines().size())
                if (lines()[m_scanned++].rfind(prefix, 0) == 0)
                    return true;
            if (!readSome(end))
                return false;
        }
    }
    // Stdout split into lines (the last one may be unfinished).
    std::vector<std::string> lines() const
    {
        std::vector<std::string> all;
        std::size_t from = 0;
        for (std::size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
            all.push_back(out.substr(from, nl - from));
        return all;
    }

    void signal(int sig) { ::kill(m_pid, sig); }

    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = status;
            return false;
        }
        return true;
    }

    // Reads until the program ends; its exit code, 128 + the signal that killed it, or -1
    // when it was still running at the limit.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (readSome(end)) {
        }
        if (m_pid > 0) {
            while (running() && std::chrono::steady_clock::now() < end)
                ::usleep(2000);
            if (m_pid > 0)
                return -1;
        }
        if (WIFEXITED(m_status))
            return WEXITSTATUS(m_status);
        return WIFSIGNALED(m_status) ? 128 + WTERMSIG(m_status) : -1;
    }
    // SIGKILL; true when the program was still running and died of it.
    bool kill()
    {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_status = status;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    std::string out;
    std::string err;

private:
    // One read from whichever pipe has something; false when both are at their end or the
    // time is up.
    bool readSome(std::chrono::steady_clock::time_point end)
    {
        if (m_outDone && m_errDone)
            return false;
        // Past the limit it still takes what is there already.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p[2] = {{m_outDone ? -1 : m_out, POLLIN, 0}, {m_errDone ? -1 : m_err, POLLIN, 0}};
        if (::poll(p, 2, int(std::max<long long>(left.count(), 0))) <= 0)
            return false;
        char chunk[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(p[i].fd, chunk, sizeof chunk);
            if (n <= 0)
                (i == 0 ? m_outDone : m_errDone) = true;
            else
                (i == 0 ? out : err).append(chunk, std::size_t(n));
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_status = 0;
    int m_out = -1;
    int m_err = -1;
    bool m_outDone = false;
    bool m_errDone = false;
    std::size_t m_scanned = 0;
};

// A program run on a pseudo-terminal of the given width, to its end: what it showed there
// and its wait status.
struct TerminalRun {
    std::string shown;
    int status = -1;
};

inline TerminalRun runOnTerminal(const ChildExec &exec, int columns)
{
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0)
        throw std::runtime_error("forkpty failed");
    if (child == 0)
        exec.exec();
    TerminalRun run;
    char chunk[4096];
    for (ssize_t n; (n = ::read(terminal, chunk, sizeof chunk)) > 0;)
        run.shown.append(chunk, std::size_t(n));
    ::close(terminal);
    ::waitpid(child, &run.status, 0);
    return run;
}

struct CliResult {
    int code = -1;
    std::string out;
    std::string err;
};

inline CliResult runCli(const std::string &program, const std::vector<std::string> &arguments,
                        const CliOptions &options, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    CliProcess p(program, arguments, options);
    CliResult r;
    r.code = p.wait(limit);
    r.out = p.out;
    r.err = p.err;
    return r;
}

} // namespace korvalis::testing
