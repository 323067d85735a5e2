// The real program, killed with SIGKILL at random moments while it collects, again and
// again. After every kill the data file must pass the engine's integrity check, hold at
// most one row per site and day, and still hold every row that was there before; rows
// of earlier days must be unchanged and every row of today must be a whole one.
#include "FaultSupport.h"
#include "tests/support/ChildExec.h"

#include <QDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>

using namespace korvalis;
using namespace korvalis::faults;
using korvalis::testing::ChildExec;
using namespace std::chrono_literals;

namespace {

constexpr int kSites = 8;
const QDate kToday(2026, 5, 20);


// The program as a child process with its stdout on a pipe.
class Program {
public:
    Program(const QString &home, const std::string &host)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const std::string homeText = home.toStdString();
        const ChildExec child({KORVALIS_FAULTABLE},
                              {{"HOME", homeText},
                               {"XDG_CONFIG_HOME", homeText + "/.config"},
                               {"XDG_RUNTIME_DIR", homeText + "/run"},
                               {"QT_QPA_PLATFORM", "offscreen"},
                               {"KORVALIS_FAULT_HOST", host},
                               {"KORVALIS_FAULT_TODAY", kToday.toString(Qt::ISODate).toStdString()}},
                              {"XDG_DOCUMENTS_DIR"});
        // /dev/null opened before the fork as well: the child only redirects and executes.
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO); // Qt's offscreen chatter
            child.exec();
        }
        if (devnull >= 0)
            ::close(devnull);
        ::close(out[1]);
        m_out = out[0];
    }
    ~Program()
    {
        kill();
        ::close(m_out);
    }

    // Waits for a line starting with prefix; false after the time limit or at the end.
    bool waitForLine(const std::string &prefix, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (std::size_t nl; (nl = m_buffer.find('\n')) != std::string::npos;) {
                const std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                lines.push_back(line);
                if (line.rfind(prefix, 0) == 0)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, int(std::max(left, 0ms).count())) <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            m_buffer.append(chunk, std::size_t(n));
        }
    }
    // Reads what the program printed so far without waiting.
    void drain() { waitForLine("\x01", 0ms); }

    // SIGKILL; true when the program was still running and died of it.
    bool kill()
    {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    std::vector<std::string> lines;

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(m_home.filePath(QStringLiteral("Documents")));
        QDir().mkpath(m_home.filePath(QStringLiteral("run")));
        m_file = m_home.filePath(QStringLiteral("Documents/korvalis.dat"));
        m_siteNumber = placeFileWithEarlierDays(m_file, kSites, kToday);
    }

    QTemporaryDir m_home;
    QString m_file;
    std::map<qint64, int> m_siteNumber;
};

} // namespace

TEST_F(CrashSafety, KilledAtRandomMomentsTheFileLosesNothing)
{
    FakeService fake(FakeService::Options{.lifetime = 300s, .maxConnections = 100000});
    std::atomic<unsigned> seq{0};
    serveAll(fake, [&seq](int k, int site) {
        FakeResponse r = respond(normalAnswer(k, site));
        r.delay = std::chrono::milliseconds(seq++ % 4); // spreads the kills over requests and writes
        return r;
    });

    Rows before;
    {
        db::Connection c;
        c.open(m_file, db::databaseKey());
        before = readAllRows(c);
    }
    ASSERT_EQ(before.size(), std::size_t(kSites * 3));

    // After each kill: the file passes the checks and keeps every row it held before.
    auto checkTheFile = [&](const std::string &after) {
        db::Connection c;
        c.open(m_file, db::databaseKey()); // rolls back an interrupted write
        db::Query q(c);
        q.setSql(QStringLiteral("PRAGMA integrity_check;"));
        q.open();
        ASSERT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("ok")) << after;
        q.setSql(QStringLiteral("SELECT web, dates FROM list GROUP BY web, dates HAVING count(*) > 1;"));
        q.open();
        EXPECT_EQ(q.recordCount(), 0) << after;
        q.setSql(QStringLiteral("SELECT count(*) FROM web;"));
        q.open();
        EXPECT_EQ(q.valueAt(0, 0).toLongLong(), kSites);

        const Rows now = readAllRows(c);
        for (const auto &[key, figures] : before) {
            const auto found = now.find(key);
            ASSERT_NE(found, now.end()) << "row of site " << key.first << " on " << key.second.toStdString()
                                        << " lost " << after;
            if (key.second != kToday.toString(Qt::ISODate)) {
                EXPECT_EQ(found->second, figures) << after;
            }
        }
        for (const auto &[key, figures] : now) {
            if (key.second == kToday.toString(Qt::ISODate)) {
                EXPECT_EQ(figures, normalFigures(m_siteNumber.at(key.first))) << "half a row of today " << after;
            } else {
                EXPECT_TRUE(before.count(key)) << "a row of another day appeared " << after;
            }
        }
        before = now;
    };

    // How long one run takes in this build on this machine (a sanitizer build on a busy
    // machine takes many times longer): from the start of the first run to that of the
    // second. The kills below fall within the first three runs.
    std::chrono::milliseconds runLength{0};
    {
        Program program(m_home.path(), fake.host());
        ASSERT_TRUE(program.waitForLine("run 1", 30s)) << "the program did not start a run";
        const auto first = std::chrono::steady_clock::now();
        ASSERT_TRUE(program.waitForLine("run 2", 30s)) << "the first run did not end";
        runLength = std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first), 1ms);
        ASSERT_TRUE(program.kill()) << "the program had ended by itself";
        for (const std::string &line : program.lines)
            EXPECT_EQ(line.rfind("error: ", 0), std::string::npos) << line;
    }
    checkTheFile("after the measuring run");
    if (::testing::Test::HasFatalFailure())
        return;

    std::mt19937 random(20260520);
    // At least ten kills however slowly the program starts (the sanitizer build on a busy
    // machine takes seconds), then as many as fit in a minute, thirty at most.
    const auto budget = std::chrono::steady_clock::now() + 60s;
    int kills = 0, runsSeen = 0, runsCompleted = 0;
    for (int attempt = 0; attempt < 30 && (attempt < 10 || std::chrono::steady_clock::now() < budget); ++attempt) {
        {
            Program program(m_home.path(), fake.host());
            ASSERT_TRUE(program.waitForLine("run ", 30s)) << "the program did not start a run";
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % (3 * runLength.count())));
            program.drain();
            ASSERT_TRUE(program.kill()) << "the program had ended by itself";
            for (const std::string &line : program.lines) {
                runsSeen += line.rfind("run ", 0) == 0;
                runsCompleted += line.rfind("message: ", 0) == 0;
                EXPECT_EQ(line.rfind("error: ", 0), std::string::npos) << line;
            }
        }
        ++kills;
        checkTheFile("after kill " + std::to_string(kills));
        if (::testing::Test::HasFatalFailure())
            return;
    }
    std::printf("one run took %lld ms; %d kills, %d runs started, %d ended before a kill, %zu rows of today at the end\n",
                static_cast<long long>(runLength.count()), kills, runsSeen, runsCompleted,
                before.size() - std::size_t(kSites * 3));
    EXPECT_GT(runsSeen, kills); // kills landed in runs after the first, too
}
