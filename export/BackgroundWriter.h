#pragma once
// Writes a file from a thread of its own, so that the thread producing the bytes never
// waits for the system's copying, and starts the disk writes as it goes, so that the
// flush before the file takes its name has little left to do.
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace korvalis::exporting {

class BackgroundWriter {
public:
    // Opens path for writing (emptied). target names the file in messages. Throws
    // std::runtime_error when it cannot be opened.
    BackgroundWriter(const QString &path, const QString &target);
    ~BackgroundWriter(); // stops at once; what is not written is dropped
    BackgroundWriter(const BackgroundWriter &) = delete;
    BackgroundWriter &operator=(const BackgroundWriter &) = delete;

    // Hands the bytes over (all of full's elements) and returns an empty buffer to fill
    // next. Waits while several are still to be written. Throws when an earlier write failed.
    std::vector<char> write(std::vector<char> full);
    // Waits until everything is written and closes the file. Throws on any failure.
    void finish();

private:
    void work();

    QString m_target;
    int m_fd = -1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<char>> m_pending;
    std::vector<std::vector<char>> m_spare;
    int m_error = 0;     // errno of the first failed write
    bool m_busy = false; // the thread is writing a buffer
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace korvalis::exporting
