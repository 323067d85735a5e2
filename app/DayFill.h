#pragma once
// The main list filled for the picker's day: a fill asked for while one runs makes that one
// start over, the optional figures are read on a second connection of their own, and the
// sites and the start's figures are kept for the next fill.
#include "db/Database.h"

#include <QIcon>
#include <functional>
#include <memory>

class QAction;
class QDateEdit;
class QTreeWidget;

namespace korvalis {

class SourceColumns;
struct SitesRead;
namespace db {
class DayFigures;
}

struct DayFillWindow {
    QTreeWidget *list = nullptr;
    QDateEdit *picker = nullptr;
    QAction *showChanges = nullptr;
    QAction *showFailures = nullptr;
    QIcon icon;
    db::Connection *connection = nullptr;
    db::Query *sitesQuery = nullptr;
    db::Query *dayQuery = nullptr;
    SourceColumns *sources = nullptr;
    std::function<void()> columnsChanged; // the optional columns came or went
};

class DayFill {
public:
    explicit DayFill(DayFillWindow window);
    ~DayFill();

    // True when a fill is running: it starts over once it gets back control, so the
    // finished list holds every site once.
    bool restartIfFilling();
    // Fills the list, again as often as it was asked to meanwhile.
    void fill();
    // The start's figures of the latest day, read with the file's opening.
    void setFiguresAhead(std::unique_ptr<db::DayFigures> figures);

private:
    void fillOnce();
    db::Connection *optionalReader();

    DayFillWindow m_w;
    bool m_filling = false;
    bool m_restartRequested = false;
    std::unique_ptr<db::DayFigures> m_figuresAhead;
    std::unique_ptr<SitesRead> m_sitesRead; // the sites as the last fill read them
    // The second connection the optional figures are read on.
    db::Connection m_optionalReader;
    quint64 m_optionalReaderOf = 0; // the window's connection's generation it was opened at
};

} // namespace korvalis
