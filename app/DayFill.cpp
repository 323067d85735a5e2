#include "app/DayFill.h"

#include "app/SiteList.h"
#include "app/SourceColumns.h"
#include "base/Clock.h"
#include "db/DataFile.h"
#include "db/SiteStatements.h"

#include <QAction>
#include <QDateEdit>

namespace korvalis {

DayFill::DayFill(DayFillWindow window)
    : m_w(std::move(window))
{
}

DayFill::~DayFill() = default;

bool DayFill::restartIfFilling()
{
    if (m_filling)
        m_restartRequested = true;
    return m_filling;
}

void DayFill::setFiguresAhead(std::unique_ptr<db::DayFigures> figures)
{
    m_figuresAhead = std::move(figures);
}

void DayFill::fill()
{
    m_filling = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_filling};
    do {
        m_restartRequested = false;
        fillOnce();
    } while (m_restartRequested);
}

// Opened with the first fill that shows optional figures, and again once the window's own
// connection was closed (another file, or its locks taken afresh); none where it cannot be
// opened, and the fill reads them in turn.
db::Connection *DayFill::optionalReader()
{
    db::Connection &main = *m_w.connection;
    if (!main.isOpen())
        return nullptr;
    if (m_optionalReader.isOpen() && m_optionalReaderOf != main.generation())
        m_optionalReader.close();
    if (!m_optionalReader.isOpen()) {
        try {
            m_optionalReader.open(main.path(), db::databaseKey());
            m_optionalReaderOf = main.generation();
        } catch (const db::DbError &) {
            return nullptr;
        }
    }
    return &m_optionalReader;
}

void DayFill::fillOnce()
{
    // The columns follow the sources turned on, here or by korvalis-cli.
    if (m_w.sources->apply() && m_w.columnsChanged)
        m_w.columnsChanged();
    ListFill fill;
    fill.list = m_w.list;
    fill.connection = m_w.connection;
    fill.sitesQuery = m_w.sitesQuery;
    fill.dayQuery = m_w.dayQuery;
    fill.day = m_w.picker->date();
    fill.withMarks = m_w.showChanges->isChecked();
    fill.withFailures = m_w.showFailures->isChecked();
    fill.icon = m_w.icon;
    fill.optional = m_w.sources->columns();
    fill.optionalConnection = fill.optional.empty() ? nullptr : optionalReader();
    // The start's figures serve the first fill only.
    std::unique_ptr<db::DayFigures> ahead = std::move(m_figuresAhead);
    fill.figuresAhead = &ahead;
    if (!m_sitesRead)
        m_sitesRead = std::make_unique<SitesRead>();
    fill.sitesRead = m_sitesRead.get();
    fill.restartRequested = [this] { return m_restartRequested; };
    if (!fillSiteList(fill))
        return;
    const QDate today = Clock::today();
    m_w.picker->setDateRange(earliestPickableDay(*m_w.dayQuery, today), today);
}

} // namespace korvalis
