/*
 * Opens a connection and reads the latest stored day's figures on one std::async thread. start()
 * or startServer() launches that thread, and finish(), abandon() or the destructor waits for it
 * before the caller uses the connection again. The future is moved out before the wait, so a
 * second finish() or abandon() finds nothing to wait for.
 */
#include "db/OpeningAhead.h"

#include "db/SiteStatements.h"

#include <QFileInfo>
#include <system_error>

namespace korvalis::db {

OpeningAhead::~OpeningAhead()
{
    if (m_done.valid())
        m_done.wait();
}

void OpeningAhead::start(Connection &c, const QString &path, const QByteArray &key)
{
    if (!QFileInfo(path).isFile())
        return;
    startWith(c, [&c, path, key] { c.open(path, key); });
}

void OpeningAhead::startServer(Connection &c, const QString &uri)
{
    startWith(c, [&c, uri] { c.openServer(uri); });
}

void OpeningAhead::startWith(Connection &c, std::function<void()> open)
{
    // One thread per object at most, and a connection that is already open needs none.
    if (m_done.valid() || c.isOpen())
        return;
    try {
        m_done = std::async(std::launch::async, [this, &c, open = std::move(open)] {
            open();
            try {
                ReadTransaction snapshot(c);
                Query q(c);
                const QDate day = latestDay(q);
                if (!day.isValid())
                    return;
                auto figures = std::make_unique<DayFigures>(c, day);
                figures->read(0, [](const DayFigures::Texts &) {}); // reads the day's rows
                m_latestDay = std::move(figures);
            } catch (...) {
                // Read again by the fill, which reports it.
            }
        });
        // This is set only once std::async has returned. When no thread can be had, m_done stays
        // invalid, so finish() returns false and the caller opens c in turn.
        m_connection = &c;
    } catch (const std::system_error &) {
        // No thread to be had: opened in turn.
    }
}

bool OpeningAhead::finish()
{
    if (!m_done.valid())
        return false;
    std::future<void> done = std::move(m_done);
    // get() rethrows what open() threw; the reads' exceptions were already caught inside the
    // thread.
    done.get();
    return m_connection->isOpen();
}

void OpeningAhead::abandon()
{
    if (!m_done.valid())
        return;
    std::future<void> done = std::move(m_done);
    done.wait();
    m_latestDay.reset();
    m_connection->close();
}

} // namespace korvalis::db
