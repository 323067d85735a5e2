#pragma once
// The main window's commands that bring a site list in from a file and take the stored
// history out into one. The work itself lives in db/ and export/; here files are picked,
// progress is shown and the outcome reported. What they need of the window is handed in.
#include <QObject>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QWidget;

namespace korvalis {

namespace db {
class Connection;
class Query;
} // namespace db

struct ListTransferWindow {
    QWidget *window = nullptr;         // parent of the dialogs and messages
    QWidget *panel = nullptr;          // where the history export's cancel button goes
    QProgressBar *progress = nullptr;  // shared with the run and the spreadsheet export
    QPushButton *exportButton = nullptr; // the cancel button stays right of it
    QPushButton **cancelButton = nullptr; // the window's member for the cancel button, made on first use
    QStatusBar *statusBar = nullptr;
    QLabel *statusPanel = nullptr;        // panel 0: the export's text, its bar after it
    QProgressBar **historyProgress = nullptr; // the window's member for the export's bar, made on first use
    db::Connection *connection = nullptr;
    db::Query *dayQuery = nullptr;     // for the earliest and latest stored day
    std::function<void()> refill;      // the window's LoadDB
    std::function<void()> beginPumping;
    std::function<void()> endPumping;
    std::function<bool()> closePending; // the window is being closed: cancel the export
    std::function<bool()> acceptHttps;  // the import takes https:// addresses as well
};

class ListTransfer : public QObject {
public:
    explicit ListTransfer(ListTransferWindow window, QObject *parent = nullptr);

    void importSites();
    void exportHistory();
    // The cancel button takes the right end of the progress bar's place while it is shown.
    void placeCancel();
    // The export's own bar follows status panel 0 and its text.
    void placeProgress();
    // After a file dialog: should anything in the process have opened and closed the data
    // file or its -shm meanwhile, the connection lost its locks on them (db/FileLocks.h);
    // it is then closed and opened again, before anything more is written through it.
    void keepDataFileHold();

private:
    QPushButton *cancelButton();
    QProgressBar *historyProgress();

    ListTransferWindow m_w;
    bool m_exporting = false;
    bool m_cancelled = false;
};

} // namespace korvalis
