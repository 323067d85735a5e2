#pragma once
// The main list follows the data file while the window is idle: korvalis-cli (or another
// window) may add sites or collect beside it. Every couple of seconds the file is asked
// whether another connection committed; if so, the shown day is filled again with the
// selection, the current item and the scroll position kept. Nothing is looked at while a
// run, an export, an import, a fill or a modal dialog is going on: a change then is seen at
// the first look after it ended.
#include "db/FileChanges.h"

#include <QObject>
#include <QTimer>
#include <functional>

class QTreeWidget;

namespace korvalis {

namespace db {
class Connection;
}

class FileFollower : public QObject {
public:
    struct Window {
        QTreeWidget *list = nullptr;
        db::Connection *connection = nullptr;
        std::function<bool()> busy; // the window's own work that processes events
        std::function<void()> refill;
    };
    explicit FileFollower(Window window, QObject *parent = nullptr);

    static constexpr int kIntervalMs = 2000;

    // One look, as the timer takes it; true when it refilled.
    bool look();

private:
    Window m_w;
    db::FileChangeWatch m_watch;
    QTimer m_timer;
};

} // namespace korvalis
