// The window and korvalis-cli on one data file after the window has shown its file dialogs:
// the dialogs open none of the engine's files, the window keeps its hold on the file, and
// every write of both programs is there in the end, whether the window is closed or ended
// by SIGTERM (which closes it the same way). And when a file dialog does read the files (a careless one), the window
// notices it has lost its locks and opens the file again before it writes.
#include "CliProcess.h"

#include "db/DataFile.h"
#include "db/Database.h"
#include "db/SiteStatements.h"
#include "tests/support/ChildExec.h"
#include "tests/faults/FaultSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>
#include <optional>
#include <set>
#include <string>

using namespace korvalis;
using namespace korvalis::testing;
using namespace std::chrono_literals;

namespace {

const std::string kCli = KORVALIS_CLI;
const QStringList kEngineFiles{QStringLiteral("korvalis.dat"), QStringLiteral("korvalis.dat-wal"),
                               QStringLiteral("korvalis.dat-shm")};

// The window (korvalis_scripted) as a child process: commands on its stdin, answers on
// its stdout.
class WindowProcess {
public:
    explicit WindowProcess(const QString &home)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const std::string homeText = home.toStdString();
        const ChildExec child({KORVALIS_SCRIPTED},
                              {{"HOME", homeText},
                               {"XDG_CONFIG_HOME", homeText + "/.config"},
                               {"XDG_RUNTIME_DIR", homeText + "/run"},
                               {"QT_QPA_PLATFORM", "offscreen"}},
                              {"XDG_DOCUMENTS_DIR"});
        QDir().mkpath(home + QStringLiteral("/run"));
        const int log = ::open((homeText + "/window.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            if (log >= 0)
                ::dup2(log, STDERR_FILENO); // Qt's offscreen chatter
            child.exec();
        }
        if (log >= 0)
            ::close(log);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~WindowProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_in);
        ::close(m_out);
    }

    // Waits for a line starting with prefix; the line, or nothing after the limit or at the end.
    std::optional<std::string> waitForLine(const std::string &prefix, std::chrono::milliseconds limit = 60s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (std::size_t nl; (nl = m_buffer.find('\n')) != std::string::npos;) {
                const std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                shown += line + "\n";
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(chunk, std::size_t(n));
        }
    }
    // Sends a command and waits for its "done"; false when it did not come.
    bool command(const std::string &line)
    {
        const std::string text = line + "\n";
        if (::write(m_in, text.data(), text.size()) != ssize_t(text.size()))
            return false;
        return waitForLine("done " + line.substr(0, line.find(' '))).has_value();
    }
    // The captions of the window's list, refilled.
    std::set<std::string> sites()
    {
        const std::string text = "list\n";
        if (::write(m_in, text.data(), text.size()) != ssize_t(text.size()))
            return {};
        const std::optional<std::string> line = waitForLine("sites");
        std::set<std::string> all;
        if (!line)
            return all;
        for (const QString &s : QString::fromStdString(*line).split(u'\t').mid(1))
            all.insert(s.toStdString());
        waitForLine("done list");
        return all;
    }

    void signal(int sig) { ::kill(m_pid, sig); }
    // The exit code, 128 + the signal that ended it, or -1 when it still runs at the limit.
    int wait(std::chrono::milliseconds limit = 30s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return -1;
            ::usleep(5000);
        }
        m_pid = -1;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }

    std::string shown; // every line read so far

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Counts the openings of the engine's files by any process, from the moment it is made.
class OpenWatch {
public:
    explicit OpenWatch(const QString &folder)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const QString &name : kEngineFiles)
            if (::inotify_add_watch(m_fd, QFile::encodeName(folder + name).constData(), IN_OPEN) >= 0)
                ++watched;
    }
    ~OpenWatch() { ::close(m_fd); }
    int openings()
    {
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (char *p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                if (reinterpret_cast<inotify_event *>(p)->mask & IN_OPEN)
                    ++m_openings;
        return m_openings;
    }
    int watched = 0;

private:
    int m_fd = -1;
    int m_openings = 0;
};

enum class Dialogs { Real, Reading };
enum class End { Closed, Terminated };

struct Case {
    Dialogs dialogs;
    End end;
};

class SharedFile : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(documents());
        db::placeDataFile(dataFile());
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Command cmd(c);
        const qint64 first = db::addSite(cmd, QStringLiteral("http://stored-one.ru/"));
        db::addSite(cmd, QStringLiteral("http://stored-two.ru/"));
        // A stored day, so that the history export gets as far as its file dialog.
        db::replaceDayRow(cmd, first, QDate(2026, 5, 20),
                          {QStringLiteral("10"), QStringLiteral("1"), QStringLiteral("100"), QStringLiteral("20"),
                           QStringLiteral("30"), QStringLiteral("4.5")});
        // Something each file dialog shows besides the folders.
        for (const char *name : {"sites.txt", "history.xlsx"}) {
            QFile f(documents() + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("http://listed-in-a-file.ru/\n");
        }
    }

    QString home() const { return m_home.path(); }
    QString documents() const { return m_home.path() + QStringLiteral("/Documents/"); }
    QString dataFile() const { return documents() + QStringLiteral("korvalis.dat"); }
    bool journalThere() const { return QFileInfo::exists(dataFile() + QStringLiteral("-wal")); }
    CliOptions cli() const { return CliOptions{m_home.path(), {}, {}}; }

    std::set<std::string> storedSites() const
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Query q(c);
        q.setSql(QStringLiteral("PRAGMA integrity_check;"));
        q.open();
        EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("ok"));
        std::set<std::string> all;
        for (const db::Site &s : db::allSites(q))
            all.insert(s.url.toStdString());
        return all;
    }

private:
    QTemporaryDir m_home;
};

TEST_P(SharedFile, EveryWriteOfBothProgramsStays)
{
    const Case c = GetParam();
    WindowProcess window(home());
    ASSERT_TRUE(window.waitForLine("ready")) << window.shown;
    ASSERT_TRUE(journalThere()) << "the window has the file open in the WAL journal mode";

    OpenWatch watch(documents());
    ASSERT_EQ(watch.watched, 3);
    if (c.dialogs == Dialogs::Reading) {
        ASSERT_TRUE(window.command("reading-dialogs"));
    }
    ASSERT_TRUE(window.command("import-dialog")) << window.shown;
    ASSERT_TRUE(window.command("export-dialog")) << window.shown;
    if (c.dialogs == Dialogs::Real) {
        EXPECT_EQ(watch.openings(), 0) << "a file dialog opened the data file or its -wal or -shm";
        EXPECT_NE(window.shown.find("listed "), std::string::npos) << window.shown;
        EXPECT_NE(window.shown.find("sites.txt"), std::string::npos) << "the import dialog listed Documents";
        EXPECT_NE(window.shown.find("history.xlsx"), std::string::npos) << "the export dialog listed Documents";
    } else {
        EXPECT_GT(watch.openings(), 0) << "the careless dialogs did read the files";
    }
    ASSERT_TRUE(window.command("holds"));
    EXPECT_NE(window.shown.find("holds yes"), std::string::npos) << window.shown;

    ASSERT_TRUE(window.command("add http://window-one.ru/")) << window.shown;
    const CliResult listed = runCli(kCli, {"list"}, cli());
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("http://window-one.ru/"), std::string::npos) << listed.out;
    EXPECT_TRUE(journalThere()) << "korvalis-cli took the journal the window still uses";

    const CliResult added = runCli(kCli, {"add", "http://cli-one.ru/"}, cli());
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_NE(added.out.find("Добавлен сайт http://cli-one.ru/"), std::string::npos) << added.out;
    EXPECT_TRUE(journalThere());
    EXPECT_TRUE(window.sites().count("http://cli-one.ru/")) << "the window does not see what korvalis-cli wrote";

    ASSERT_TRUE(window.command("add http://window-two.ru/")) << window.shown;
    const CliResult again = runCli(kCli, {"list"}, cli());
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("http://window-two.ru/"), std::string::npos) << again.out;

    if (c.end == End::Closed) {
        ASSERT_TRUE(window.command("quit"));
        EXPECT_EQ(window.wait(), 0);
    } else {
        window.signal(SIGTERM);
        EXPECT_EQ(window.wait(), 0) << "SIGTERM closes the window as closing it does";
        EXPECT_FALSE(journalThere()) << "the journal is folded into the file and removed";
    }
    EXPECT_EQ(window.shown.find("error:"), std::string::npos) << window.shown;
    EXPECT_EQ(storedSites(), (std::set<std::string>{"http://stored-one.ru/", "http://stored-two.ru/",
                                                    "http://window-one.ru/", "http://cli-one.ru/",
                                                    "http://window-two.ru/"}));
}

INSTANTIATE_TEST_SUITE_P(, SharedFile,
                         ::testing::Values(Case{Dialogs::Real, End::Closed}, Case{Dialogs::Real, End::Terminated},
                                           Case{Dialogs::Reading, End::Closed},
                                           Case{Dialogs::Reading, End::Terminated}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.dialogs == Dialogs::Real ? "RealDialogs" : "ReadingDialogs")
                                    + (info.param.end == End::Closed ? "WindowClosed" : "WindowTerminated");
                         });

// SIGTERM, SIGHUP and SIGINT close the window as closing it does: status 0, no journal left,
// and a run in progress stops after its site, which is stored whole.
class WindowSignals : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(documents());
        m_siteNumber = faults::placeFileWithEarlierDays(dataFile(), kSites, QDate::currentDate());
    }
    QString documents() const { return m_home.path() + QStringLiteral("/Documents/"); }
    QString dataFile() const { return documents() + QStringLiteral("korvalis.dat"); }
    bool journalThere() const { return QFileInfo::exists(dataFile() + QStringLiteral("-wal")); }

    // The sites (by number) with a row of today, each the whole row; the file checked whole.
    std::vector<int> sitesStoredToday()
    {
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        db::Query q(c);
        q.setSql(QStringLiteral("PRAGMA integrity_check;"));
        q.open();
        EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("ok"));
        std::vector<int> sites;
        for (const auto &[key, figures] : faults::readAllRows(c))
            if (key.second == QDate::currentDate().toString(Qt::ISODate)) {
                const int n = m_siteNumber.at(key.first);
                EXPECT_EQ(figures, faults::normalFigures(n)) << "site " << n;
                sites.push_back(n);
            }
        return sites;
    }

    static constexpr int kSites = 5;
    QTemporaryDir m_home;
    std::map<qint64, int> m_siteNumber;
};

TEST_P(WindowSignals, IdleWindowClosesAndFoldsItsJournal)
{
    WindowProcess window(m_home.path());
    ASSERT_TRUE(window.waitForLine("ready")) << window.shown;
    ASSERT_TRUE(window.command("add http://added-before-the-signal.ru/")) << window.shown;
    ASSERT_TRUE(journalThere());
    window.signal(GetParam());
    EXPECT_EQ(window.wait(), 0);
    EXPECT_FALSE(journalThere());
    EXPECT_FALSE(QFileInfo::exists(dataFile() + QStringLiteral("-shm")));
    db::Connection c;
    c.open(dataFile(), db::databaseKey());
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT count(*) FROM web WHERE url = 'http://added-before-the-signal.ru/';"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toLongLong(), 1);
}

TEST_P(WindowSignals, RunStopsAfterItsSiteThenTheWindowCloses)
{
    faults::FakeService fake;
    std::atomic<bool> reached{false}, released{false};
    faults::serveAll(fake, [&](int k, int n) {
        if (n == 3 && k == 0 && !reached.exchange(true)) {
            const auto limit = std::chrono::steady_clock::now() + 30s;
            while (!released && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(2ms);
        }
        return faults::respond(faults::normalAnswer(k, n));
    });
    WindowProcess window(m_home.path());
    ASSERT_TRUE(window.waitForLine("ready")) << window.shown;
    ASSERT_TRUE(window.command("collect " + fake.host())) << window.shown;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!reached && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(reached) << window.shown;
    window.signal(GetParam());
    std::this_thread::sleep_for(200ms); // the window has seen it before the site goes on
    released = true;
    EXPECT_EQ(window.wait(), 0) << window.shown;
    EXPECT_FALSE(journalThere());
    EXPECT_EQ(sitesStoredToday(), (std::vector<int>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(, WindowSignals, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGHUP ? "SIGHUP" : "SIGINT");
                         });

} // namespace
