#pragma once
// "Резервная копия…" and "Восстановить из копии…" of the main window: the data file copied,
// checked and put back through the engine on a thread of their own (with connections of
// their own), while the window repaints and a progress dialog shows when it takes a while.
#include <QString>

#include <functional>

class QWidget;

namespace korvalis {

struct BackupWindow {
    QWidget *window = nullptr;
    QString dataFile;                      // the file the window has open
    std::function<bool()> runActive;       // a collection is going on
    std::function<void()> refill;          // the table read again
    std::function<void()> keepDataFileHold; // after a file dialog
    std::function<void()> beginPumping;
    std::function<void()> endPumping;
    std::function<bool()> closePending;    // the window was asked to close meanwhile
};

class BackupCommands {
public:
    explicit BackupCommands(BackupWindow w) : m_w(std::move(w)) {}
    void backup();
    void restore();

private:
    BackupWindow m_w;
};

} // namespace korvalis
