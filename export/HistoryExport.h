#pragma once
// The stored history of a range of days written to a file the user names: a .csv (UTF-8
// with a byte-order mark, RFC 4180) or an .xlsx workbook (written directly, in constant
// memory). Shared by the window and the command-line program.
#include "export/HistoryShared.h"

#include <QDate>
#include <QString>
#include <optional>
#include <vector>

namespace korvalis::db {
class Connection;
}

namespace korvalis::exporting {

enum class HistoryFormat { Csv, Xlsx };

// By the file name's extension, letter case aside; nothing for any other.
std::optional<HistoryFormat> historyFormatFor(const QString &path);

struct HistoryExportResult {
    bool cancelled = false;
    qint64 rows = 0; // rows of the data file written
};

// Writes the rows of the days from..to (both included) into path, in the format its
// extension names. Nothing is ever left under path but the whole file: a cancel returns
// with cancelled set, a failure throws (std::runtime_error with a message for the user),
// and in both cases an earlier file of that name stays as it was.
HistoryExportResult exportHistory(db::Connection &c, const QDate &from, const QDate &to, const QString &path,
                                  HistoryExportHost &host, const HistoryExportLimits &limits = {});

// An optional source's figure the export may carry: its key in the data file and its
// column's caption.
struct HistoryOptionalFigure {
    QString key;
    QString caption;
};
// The same, with a column after the six for each of `optional` (in its order) that the range
// holds a value of; without one, the file is as the export above writes it.
HistoryExportResult exportHistory(db::Connection &c, const QDate &from, const QDate &to, const QString &path,
                                  HistoryExportHost &host, const std::vector<HistoryOptionalFigure> &optional,
                                  const HistoryExportLimits &limits = {});

// What the user is told once the file is written.
QString historySavedText(const QDate &from, const QDate &to, const QString &path, qint64 rows);

// Header texts of the data lines (URL, date, the six figures) and the figure sheets' names.
QString historyHeader(int column); // 0 to 7
QString figureSheetName(int figure); // 0 to 5

} // namespace korvalis::exporting
