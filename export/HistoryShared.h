#pragma once
// What the history export and its two writers share: the host the export drives, its
// limits, the header texts and the reading of a plain number. Apart from the export's
// entry points, so that the writers need nothing of the export itself.
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

namespace korvalis::exporting {

// What the export drives: its progress, the event pump and the cancel request.
class HistoryExportHost {
public:
    virtual ~HistoryExportHost() = default;
    // done of total rows.
    virtual void progress(qint64 done, qint64 total) = 0;
    // Working on without a measure (the workbook being packed).
    virtual void progressUnknown() = 0;
    virtual void pump() = 0;
    virtual bool cancelRequested() = 0;
};

// A sheet's size, and the rows read between two looks at the pump and the cancel request.
// Tests lower them to see the continuation sheets and what happens between two reads.
struct HistoryExportLimits {
    int sheetRows = 1048576;
    int sheetColumns = 16384;
    int rowsPerRead = 20000;
};

// The value of a figure that is a plain number ("120", "0", "4.5"): digits, at most one
// decimal point between digits, no leading zero, at most 15 digits (exact in a double).
// Anything else ("?", "", "1 234", "007", "1e5", "-3") stays text.
std::optional<double> plainNumber(QByteArrayView figure);

namespace history {
// Header texts of the data lines: URL, date, the six figures.
extern const char *const kHeaders[8];
} // namespace history

} // namespace korvalis::exporting
