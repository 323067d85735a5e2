#pragma once
// The window's start: its data file opened, and the latest stored day's figures read, on a
// thread of their own while the window is being built. The first fill takes the figures as
// read if nothing was written to the file since (the reader checks that itself, as it does
// between two fills), and reads them again otherwise.
#include "db/Database.h"
#include "db/SiteStatements.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <future>

namespace korvalis::db {

class OpeningAhead {
public:
    OpeningAhead() = default;
    ~OpeningAhead(); // waits for the thread
    OpeningAhead(const OpeningAhead &) = delete;
    OpeningAhead &operator=(const OpeningAhead &) = delete;

    // Opens `path` on c on a thread and reads the latest stored day's figures; c is the
    // thread's until finish() or abandon(). Nothing is started for a file that is not there
    // (it is placed and opened in turn).
    void start(Connection &c, const QString &path, const QByteArray &key);
    // The same for a database server (Connection::openServer).
    void startServer(Connection &c, const QString &uri);
    // Waits for the thread. What the opening threw is thrown here, as the opening in turn
    // would have thrown it; what the reads threw is dropped, since the fill reads again and
    // says so then. True when the thread opened c.
    bool finish();
    // Waits for the thread and closes c again: the start went no further than the opening.
    void abandon();
    // After finish(): the latest stored day's figures, read (null when none were).
    std::unique_ptr<DayFigures> takeLatestDay() { return std::move(m_latestDay); }

private:
    void startWith(Connection &c, std::function<void()> open);

    Connection *m_connection = nullptr;
    std::unique_ptr<DayFigures> m_latestDay;
    std::future<void> m_done;
};

} // namespace korvalis::db
