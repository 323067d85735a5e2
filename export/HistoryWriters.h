#pragma once
// Inside the history export: the two writers and what they share. Not for other users.
#include "db/History.h"
#include "export/HistoryShared.h"

#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <memory>
#include <vector>

namespace korvalis::exporting::history {

using db::HistoryPlan;
using db::HistoryRowView;
using db::HistorySite;

inline constexpr int kFigures = 6;

// The rows arrive in two passes: all of them in the order they were stored (the data
// lines), and, if the writer asks for it, site by site (the figure sheets). A writer may
// take them interleaved: a read of one pass, then one of the other.
enum class Pass { Lines, Sites };

class Writer {
public:
    virtual ~Writer() = default;
    // optional: the line's texts of the optional columns, or nullptr when it has none.
    virtual void storedRow(int site, const HistoryRowView &row, const QByteArrayView *optional) = 0;
    virtual bool wantsSites() const { return false; }
    virtual void startSite(int) {} // position among the sites with rows
    virtual void siteRow(const HistoryRowView &) {}
    // Whether another read of the pass is welcome now (a writer may fall behind).
    virtual bool hasRoom(Pass) { return true; }
    // After each read, before the pump: no statement is open.
    virtual void readDone(Pass) {}
    // Completes the file; may take long, and pumps meanwhile. False when a cancel stopped it.
    virtual bool finish(HistoryExportHost &host) = 0;
};

// The columns of the optional sources' figures after the six: their captions. Each data
// line brings its texts along, in the same order.
struct OptionalColumns {
    std::vector<QByteArray> captions;
    int count() const { return int(captions.size()); }
};

// plan's sites: every line names its site by its position there.
std::unique_ptr<Writer> makeCsvWriter(const QString &partPath, const QString &target, const HistoryPlan &plan,
                                      const OptionalColumns &optional);
// dataRows: the lines there will be (at most); sites: the plan's sites with rows, in order.
std::unique_ptr<Writer> makeXlsxWriter(const QString &partPath, const QString &target, const HistoryPlan &plan,
                                       qint64 dataRows, const std::vector<int> &sites,
                                       const HistoryExportLimits &limits, const OptionalColumns &optional);

// The stored day without a time after it (the program never stores one).
inline QByteArrayView dayText(QByteArrayView stored)
{
    return stored.size() > 10 && (stored[10] == ' ' || stored[10] == 'T') ? stored.first(10) : stored;
}

} // namespace korvalis::exporting::history
