#pragma once
// Stand-ins for the main window (list, host) and for the spreadsheet server, plus a reader
// for written .xlsx files.
#include "export/Automation.h"
#include "export/InProcessSpreadsheet.h"
#include "export/SpreadsheetExport.h"

#include <QMap>
#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvalis::exporting::test {

std::string utf8(const QString &text);

// A workbook cell reference ("B7") as {row, column}, both counted from 1.
std::pair<int, int> parseRef(QStringView ref);

// One list item: caption and the six sub-items.
struct Site {
    QString caption;
    std::array<QString, 6> subItems;
};

// The list view. Records any read past the current end instead of crashing like a real list.
class FakeTable : public ExportTable {
public:
    std::vector<Site> rows;
    mutable bool readPastEnd = false;
    mutable std::function<void(int row)> onCaption; // lets a test fail a read

    int rowCount() const override { return static_cast<int>(rows.size()); }
    QString caption(int row) const override;
    QString subItem(int row, int k) const override;
};

// Everything the host and the fake server see, in order, as text lines.
struct Journal {
    std::vector<std::string> events;
    int liveObjects = 0; // fake server objects not yet released
};

class RecordingHost : public ExportHost {
public:
    explicit RecordingHost(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}

    std::function<void(int pumpNumber)> onPump; // runs "other handlers" during the pump
    int position = -1;
    int maximum = -1;
    bool busy = false;
    bool visible = false;
    int pumps = 0;

    void setBusyCursor() override;
    void restoreCursor() override;
    void setProgressMaximum(int max) override;
    void setProgressPosition(int pos) override;
    int progressMaximum() const override { return maximum; }
    void showProgress() override;
    void hideProgress() override;
    void pump() override;

private:
    std::shared_ptr<Journal> m_journal;
};

// A recorded call on the fake server.
struct RecordedCall {
    std::string object; // how the object was obtained, e.g. Range("A1","E1") or Selection.Font
    std::string member;
    CallKind kind;
    std::vector<Variant> args;
};

// The recording server: every member exists; reads and gets return a new object named after
// the call. A call whose text starts with failOn (its failOnOccurrence-th time) throws.
struct FakeServer {
    std::shared_ptr<Journal> journal;
    std::vector<RecordedCall> calls;
    std::string failOn;
    int failOnOccurrence = 1;
    int seen = 0;
};

// The journal line of one call: `object.member kind(args)`.
std::string describeCall(const std::string &object, QStringView member, CallKind kind,
                         std::span<const Variant> args);
std::string describeValue(const Variant &v);

// Registers the recording server under "Excel.Application" for the lifetime of the object.
class ScopedFakeServer {
public:
    explicit ScopedFakeServer(std::shared_ptr<Journal> journal);
    ~ScopedFakeServer();
    std::shared_ptr<FakeServer> server;
};

// Records what would have been opened.
class RecordingOpener : public SpreadsheetOpener {
public:
    explicit RecordingOpener(bool available = true) : m_available(available) {}
    bool available() override { return m_available; }
    void open(const QString &path) override { opened.append(path); }
    void failed(const QString &message) override { failures.append(message); }
    QDate day() override { return fixedDay.isValid() ? fixedDay : SpreadsheetOpener::day(); }
    QStringList opened;
    QStringList failures;
    QDate fixedDay; // the day shown; invalid: the opener's own choice

private:
    bool m_available;
};

// What a written workbook holds, read from its XML parts.
struct XlsxFont {
    bool bold = false;
    QString name;
    double size = 0;
};
struct XlsxCell {
    QString type; // the cell's t attribute: "s", "inlineStr", "str", "" (number or blank)
    QString text; // the text, shared strings resolved
    int style = 0;
};
struct XlsxContents {
    std::map<std::pair<int, int>, XlsxCell> cells; // (row, column), from 1
    std::map<int, double> columnWidths;            // column from 1
    QString selection;                             // sqref, empty when the sheet leaves it to A1
    QString activeCell;
    QStringList sharedStrings;
    std::vector<XlsxFont> fonts;
    std::vector<int> cellFonts; // style index -> font index

    const XlsxCell *cell(int row, int column) const;
    XlsxFont fontOf(const XlsxCell &c) const;
};
// Reads the first sheet; fails the current test (and returns nullopt) when it cannot.
std::optional<XlsxContents> readXlsx(const QString &path);

// Removes the temporary folder an export wrote into.
// Where workbooks are written: Korvalis in the (private) Documents folder.
QString exportFolder();

} // namespace korvalis::exporting::test
