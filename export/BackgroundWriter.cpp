/*
 * Writes a file from a thread of its own. write() queues a filled buffer and hands back an emptied
 * one the worker has finished with, blocking while four are queued. The worker writes each buffer
 * in full and starts writeback every 16 MiB. The first failed write's errno is kept and thrown by
 * the next write() or finish(). finish() drains the queue and closes; the destructor stops the
 * worker at once.
 */
#include "export/BackgroundWriter.h"

#include "export/PartFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvalis::exporting {

namespace {

// Buffers handed over and not yet written; each is a couple of megabytes.
constexpr size_t kMaxPending = 4;
// How much is written between two requests to start writing it to disk.
constexpr off_t kWritebackBytes = off_t(16) << 20;

} // namespace

BackgroundWriter::BackgroundWriter(const QString &path, const QString &target) : m_target(target)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (m_fd < 0)
        failWriting(m_target, errno);
    // Started only after the open, so a throwing open leaves no thread to join.
    m_thread = std::thread([this] { work(); });
}

BackgroundWriter::~BackgroundWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    // Joined before the close, so the worker never writes to a closed descriptor.
    m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<char> BackgroundWriter::write(std::vector<char> full)
{
    std::unique_lock lock(m_mutex);
    // Blocks while four buffers are queued; a recorded failure also ends the wait, so it can be
    // thrown here.
    m_changed.wait(lock, [this] { return m_pending.size() < kMaxPending || m_error != 0; });
    if (m_error != 0)
        failWriting(m_target, m_error);
    m_pending.push_back(std::move(full));
    std::vector<char> next;
    if (!m_spare.empty()) {
        next = std::move(m_spare.back());
        m_spare.pop_back();
    }
    lock.unlock();
    m_changed.notify_all();
    next.clear();
    return next;
}

void BackgroundWriter::finish()
{
    std::unique_lock lock(m_mutex);
    // m_busy counts too: the buffer being written has already left m_pending.
    m_changed.wait(lock, [this] { return (m_pending.empty() && !m_busy) || m_error != 0; });
    if (m_error != 0)
        failWriting(m_target, m_error);
    lock.unlock();
    const int fd = m_fd;
    // Cleared first so the destructor does not close it again; an error from close itself is still
    // reported.
    m_fd = -1;
    if (::close(fd) != 0)
        failWriting(m_target, errno);
}

void BackgroundWriter::work()
{
    off_t written = 0;
    off_t requested = 0; // bytes whose writing to disk has been asked for
    for (;;) {
        std::vector<char> buffer;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || !m_pending.empty(); });
            // Checked before the queue, so buffers still pending at stop are dropped.
            if (m_stop)
                return;
            buffer = std::move(m_pending.front());
            m_pending.pop_front();
            m_busy = true;
        }
        m_changed.notify_all();
        int error = 0;
        size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::write(m_fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            done += size_t(n);
        }
        written += off_t(done);
        // With 2 MiB buffers, the eighth write brings written to 16 MiB, so bytes 0 to 16 MiB go
        // to disk and requested moves up to 16 MiB.
        if (error == 0 && written - requested >= kWritebackBytes) {
            ::sync_file_range(m_fd, requested, written - requested, SYNC_FILE_RANGE_WRITE);
            requested = written;
        }
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
            if (error != 0 && m_error == 0)
                m_error = error;
            buffer.clear();
            m_spare.push_back(std::move(buffer));
        }
        m_changed.notify_all();
        if (error != 0)
            return;
    }
}

} // namespace korvalis::exporting
