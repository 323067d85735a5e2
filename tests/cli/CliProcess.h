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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvalis::testing {

struct CliOptions {
    QString home;         // HOME; settings and Documents inside it
    std::string fakeHost; // the twin only: host:port answering for all six services
    QDate today;          // the twin only: the program's day
    std::vector<std::pair<std::string, std::string>> env = {}; // more of the environment
    // The largest a file may grow to in the program (RLIMIT_FSIZE, SIGXFSZ ignored): a write
    // beyond it fails (EFBIG), as one on a full disk does. 0: no limit.
    long long fileSizeLimit = 0;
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
        std::vector<std::pair<std::string, std::string>> set{
            {"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}, {"XDG_CACHE_HOME", home + "/.cache"}};
        set.insert(set.end(), options.env.begin(), options.env.end());
        if (!options.fakeHost.empty())
            set.emplace_back("KORVALIS_TEST_HOST", options.fakeHost);
        if (options.today.isValid())
            set.emplace_back("KORVALIS_TEST_TODAY", options.today.toString(Qt::ISODate).toStdString());
        const ChildExec child(std::move(argv), set, {"XDG_DOCUMENTS_DIR", "KORVALIS_TEST_HOST", "KORVALIS_TEST_TODAY", "CREDENTIALS_DIRECTORY"});
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            if (options.fileSizeLimit > 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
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

// A program on a pseudo-terminal that the test types into while it runs: what it showed
// there (the terminal's echo of the typed keys included), read as it comes.
class TerminalSession {
public:
    TerminalSession(const ChildExec &exec, int columns)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        m_pid = ::forkpty(&m_terminal, nullptr, nullptr, &size);
        if (m_pid < 0)
            throw std::runtime_error("forkpty failed");
        if (m_pid == 0)
            exec.exec();
        m_reader = std::thread([this] {
            char chunk[4096];
            for (ssize_t n; (n = ::read(m_terminal, chunk, sizeof chunk)) > 0;) {
                const std::lock_guard lock(m_mutex);
                m_shown.append(chunk, std::size_t(n));
            }
        });
    }
    ~TerminalSession()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            finish();
        }
    }
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;

    // Keys typed at the terminal: a control character goes through the terminal's rules
    // (Ctrl+C is echoed as "^C" and sends SIGINT).
    void type(const std::string &keys) { (void)!::write(m_terminal, keys.data(), keys.size()); }

    std::string shown() const
    {
        const std::lock_guard lock(m_mutex);
        return m_shown;
    }
    // Waits until what is shown holds part; false after the limit.
    bool waitShown(const std::string &part, std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (shown().find(part) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            ::usleep(2000);
        }
        return true;
    }
    // Reads to the end; the program's wait status.
    int finish()
    {
        if (m_reader.joinable())
            m_reader.join();
        if (m_terminal >= 0)
            ::close(m_terminal);
        m_terminal = -1;
        if (m_pid > 0)
            ::waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_terminal = -1;
    int m_status = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::string m_shown;
};

// What a terminal of the given width shows after the bytes written to it, line by line
// with the blanks at their ends dropped: printable characters (a line that reaches the
// last column wraps on the next character, as terminals do), CR, LF and "erase to the end
// of the line". Other escape sequences are passed over.
inline std::vector<std::string> screenOf(const std::string &shown, int columns)
{
    std::vector<std::u32string> screen(1);
    std::size_t row = 0;
    int column = 0;
    bool pendingWrap = false;
    const std::u32string text = QString::fromStdString(shown).toStdU32String();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r') {
            column = 0;
            pendingWrap = false;
        } else if (c == U'\n') {
            ++row;
            pendingWrap = false;
        } else if (c == U'\x1b') {
            std::size_t end = i + 1;
            if (end < text.size() && text[end] == U'[') {
                while (++end < text.size() && !(text[end] >= U'@' && text[end] <= U'~')) {
                }
                if (end < text.size() && text[end] == U'K' && end == i + 2) {
                    screen.resize(std::max(screen.size(), row + 1));
                    if (screen[row].size() > std::size_t(column))
                        screen[row].resize(std::size_t(column));
                    pendingWrap = false;
                }
            }
            i = end;
        } else if (c >= U' ') {
            if (pendingWrap) {
                ++row;
                column = 0;
                pendingWrap = false;
            }
            screen.resize(std::max(screen.size(), row + 1));
            std::u32string &line = screen[row];
            if (line.size() <= std::size_t(column))
                line.resize(std::size_t(column) + 1, U' ');
            line[std::size_t(column)] = c;
            if (column == columns - 1)
                pendingWrap = true;
            else
                ++column;
        }
    }
    std::vector<std::string> lines;
    for (std::u32string &line : screen) {
        while (!line.empty() && line.back() == U' ')
            line.pop_back();
        lines.push_back(QString::fromStdU32String(line).toStdString());
    }
    return lines;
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
