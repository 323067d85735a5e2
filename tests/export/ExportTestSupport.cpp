/*
 * Supplies test doubles for the export code and a reader for the workbooks it writes. FakeTable
 * serves rows from a vector and records out-of-range reads instead of failing. RecordingHost
 * mirrors each host callback into a shared Journal as one text line. FakeObject is created through
 * the factory that ScopedFakeServer registers under kSpreadsheetProgId; it logs every automation
 * call to that same Journal and to FakeServer::calls, returns a new named child for each read or
 * get, and can throw on a chosen call. readXlsx extracts three parts of a .xlsx with the external
 * unzip tool and parses them with QXmlStreamReader into XlsxContents. Because host and server
 * append to one Journal, a test can check how UI steps and server calls interleave.
 */
#include "ExportTestSupport.h"

#include <QStandardPaths>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace korvalis::exporting::test {

// QString::toStdString yields UTF-8, so Cyrillic text in journal lines and gtest failure messages
// stays readable.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// --- List and host -----------------------------------------------------------------------

QString FakeTable::caption(int row) const
{
    // An out-of-range row returns an empty string and sets the mutable readPastEnd flag, so a test
    // can assert afterwards that the exporter never read beyond the list's current end.
    if (row < 0 || row >= rowCount()) {
        readPastEnd = true;
        return {};
    }
    // The hook runs before the caption is returned, so a test can throw from it or change rows to
    // simulate a failing or shrinking list.
    if (onCaption)
        onCaption(row);
    return rows[static_cast<std::size_t>(row)].caption;
}

QString FakeTable::subItem(int row, int k) const
{
    // Sub-item indices 0..5 match the six-element subItems array; any other index is treated like
    // a read past the end.
    if (row < 0 || row >= rowCount() || k < 0 || k > 5) {
        readPastEnd = true;
        return {};
    }
    return rows[static_cast<std::size_t>(row)].subItems[static_cast<std::size_t>(k)];
}

// Each host method updates its public field and appends one journal line, so a test can check both
// the final state and its order relative to server calls.
void RecordingHost::setBusyCursor()
{
    busy = true;
    m_journal->events.push_back("host busy");
}

void RecordingHost::restoreCursor()
{
    busy = false;
    m_journal->events.push_back("host restore");
}

void RecordingHost::setProgressMaximum(int max)
{
    maximum = max;
    // The line carries the value, e.g. setProgressMaximum(12) records "host maximum 12".
    m_journal->events.push_back("host maximum " + std::to_string(max));
}

void RecordingHost::setProgressPosition(int pos)
{
    position = pos;
    m_journal->events.push_back("host position " + std::to_string(pos));
}

void RecordingHost::showProgress()
{
    visible = true;
    m_journal->events.push_back("host show");
}

void RecordingHost::hideProgress()
{
    visible = false;
    m_journal->events.push_back("host hide");
}

void RecordingHost::pump()
{
    // pumps is incremented before onPump runs, so the callback sees a 1-based count and the first
    // pump passes 1.
    ++pumps;
    m_journal->events.push_back("host pump");
    if (onPump)
        onPump(pumps);
}

// --- Recording server --------------------------------------------------------------------

std::string describeValue(const Variant &v)
{
    // Renders a Variant for journal lines: strings are quoted, and arrays show their bounds and
    // then each element, recursively; e.g. a 1-based array of 1 and "x" gives [1..2: 1 "x"].
    switch (v.type()) {
    case Variant::Type::Empty: return "empty";
    case Variant::Type::Bool: return v.toBool() ? "true" : "false";
    case Variant::Type::Int32: return std::to_string(v.toInt());
    case Variant::Type::String: return "\"" + utf8(v.toString()) + "\"";
    case Variant::Type::Object: return "object";
    case Variant::Type::Array: {
        std::string s = "[" + std::to_string(v.lowerBound()) + ".." + std::to_string(v.upperBound()) + ":";
        for (int i = v.lowerBound(); i <= v.upperBound(); ++i)
            s += " " + describeValue(v.element(i));
        return s + "]";
    }
    }
    return "?";
}

std::string describeCall(const std::string &object, QStringView member, CallKind kind,
                         std::span<const Variant> args)
{
    // The table is indexed by the integer value of CallKind, so its order has to follow the
    // enumerators' order.
    static const char *const kinds[] = {"read", "call", "get", "put"};
    // E.g. object "app", member Workbooks, kind Read and no arguments give "app.Workbooks read()".
    std::string s = object + "." + utf8(member.toString()) + " " + kinds[static_cast<int>(kind)] + "(";
    for (std::size_t i = 0; i < args.size(); ++i)
        s += (i ? ", " : "") + describeValue(args[i]);
    return s + ")";
}

namespace {

// Every member of every object exists. Each call is journaled and recorded; a call or put returns
// an empty Variant, and a read or get returns a fresh FakeObject whose name spells out the path
// that produced it.
class FakeObject : public AutomationObject {
public:
    FakeObject(std::shared_ptr<FakeServer> server, std::string name)
        : m_server(std::move(server)), m_name(std::move(name))
    {
        // The constructor and destructor keep journal->liveObjects equal to the number of objects
        // alive, so a test can check that every reference was released.
        ++m_server->journal->liveObjects;
    }
    ~FakeObject() override { --m_server->journal->liveObjects; }

    Variant invoke(QStringView member, CallKind kind, std::span<const Variant> args) override
    {
        const std::string text = describeCall(m_name, member, kind, args);
        m_server->journal->events.push_back(text);
        // The call is recorded before the failure check, so a call that throws still appears in
        // both the journal and calls.
        m_server->calls.push_back({m_name, utf8(member.toString()), kind, {args.begin(), args.end()}});
        // Only calls whose journal text starts with failOn advance seen. The throw happens on
        // exactly the failOnOccurrence-th match; seen keeps rising after that, so later matches
        // pass.
        if (!m_server->failOn.empty() && text.starts_with(m_server->failOn)
            && ++m_server->seen == m_server->failOnOccurrence)
            throw AutomationError(QStringLiteral("Сервер отклонил вызов"));
        if (kind == CallKind::Call || kind == CallKind::Put)
            return {};
        // Children of app drop the "app." prefix. Reading Workbooks on app gives "Workbooks", and
        // a get of Item with argument 1 on that object gives "Workbooks.Item(1)".
        std::string child = m_name == "app" ? std::string() : m_name + ".";
        child += utf8(member.toString());
        if (kind == CallKind::Get) {
            child += "(";
            for (std::size_t i = 0; i < args.size(); ++i)
                child += (i ? "," : "") + describeValue(args[i]);
            child += ")";
        }
        // Each read or get builds a new object, so two reads of the same member give distinct
        // objects and both count in liveObjects.
        return Variant(ObjectRef(std::make_shared<FakeObject>(m_server, child)));
    }

private:
    std::shared_ptr<FakeServer> m_server;
    std::string m_name;
};

} // namespace

ScopedFakeServer::ScopedFakeServer(std::shared_ptr<Journal> journal)
    : server(std::make_shared<FakeServer>())
{
    server->journal = std::move(journal);
    // The factory captures server by shared_ptr, so objects it creates keep the FakeServer and
    // Journal alive even if they outlive this scope.
    registerClass(kSpreadsheetProgId, [s = server] { return std::make_shared<FakeObject>(s, "app"); });
}

ScopedFakeServer::~ScopedFakeServer()
{
    unregisterClass(kSpreadsheetProgId);
}

// --- Reading .xlsx -----------------------------------------------------------------------

std::pair<int, int> parseRef(QStringView ref)
{
    // Letters form a base-26 column with A as 1, and the remaining digits give the row. E.g.
    // "AB12": A gives 1, B gives 1*26+2=28, and the result is {12, 28}.
    int column = 0;
    qsizetype i = 0;
    while (i < ref.size() && ref[i].isLetter())
        column = column * 26 + (ref[i++].unicode() - u'A' + 1);
    return {ref.mid(i).toInt(), column};
}

namespace {

std::optional<QByteArray> zipPart(const QString &path, const QString &part)
{
    QProcess unzip;
    // unzip -p writes a single archive member to stdout.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, part});
    // A timeout of 10 seconds, a crash or a nonzero exit records a non-fatal gtest failure with
    // unzip's stderr, and the caller gets nullopt.
    if (!unzip.waitForFinished(10000) || unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0) {
        ADD_FAILURE() << "unzip -p " << utf8(path) << " " << utf8(part) << " failed: "
                      << unzip.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return unzip.readAllStandardOutput();
}

// The text of the element the reader stands on: every <t> inside it, joined.
QString collectText(QXmlStreamReader &xml)
{
    // The loop stops at the end tag that bears the starting element's name. For <si> or <is> this
    // joins the <t> pieces of every rich-text run in order; runs "ab" and "c" become "abc".
    const QString end = xml.name().toString();
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"t")
            text += xml.readElementText();
        else if (xml.isEndElement() && xml.name() == end)
            break;
    }
    return text;
}

} // namespace

const XlsxCell *XlsxContents::cell(int row, int column) const
{
    // Cells are keyed by (row, column) as parseRef returns them. A cell the sheet omits gives
    // nullptr.
    const auto it = cells.find({row, column});
    return it == cells.end() ? nullptr : &it->second;
}

XlsxFont XlsxContents::fontOf(const XlsxCell &c) const
{
    const auto style = static_cast<std::size_t>(c.style);
    // Both lookups are bounds-checked. A style beyond cellXfs, or a font index beyond fonts,
    // yields a default XlsxFont: not bold, no name, size 0.
    if (style >= cellFonts.size() || static_cast<std::size_t>(cellFonts[style]) >= fonts.size())
        return {};
    return fonts[static_cast<std::size_t>(cellFonts[style])];
}

std::optional<XlsxContents> readXlsx(const QString &path)
{
    XlsxContents out;

    const auto strings = zipPart(path, QStringLiteral("xl/sharedStrings.xml"));
    const auto sheet = zipPart(path, QStringLiteral("xl/worksheets/sheet1.xml"));
    const auto styles = zipPart(path, QStringLiteral("xl/styles.xml"));
    // All three parts are required. If any of them cannot be extracted, zipPart has already
    // recorded a test failure.
    if (!strings || !sheet || !styles)
        return std::nullopt;

    {
        // Shared strings are read first because sheet cells of type "s" index into this list.
        QXmlStreamReader xml(*strings);
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"si")
                out.sharedStrings.append(collectText(xml));
        }
    }
    {
        QXmlStreamReader xml(*styles);
        // <xf> also occurs under cellStyleXfs. The flags confine font and xf handling to <fonts>
        // and <cellXfs>, so the position of an xf in cellFonts equals the cell style index.
        bool inFonts = false, inCellXfs = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement()) {
                if (xml.name() == u"fonts")
                    inFonts = false;
                if (xml.name() == u"cellXfs")
                    inCellXfs = false;
                continue;
            }
            if (!xml.isStartElement())
                continue;
            const auto name = xml.name();
            const auto attrs = xml.attributes();
            // Font children apply to the last <font> started. A <b> is bold unless its val is "0",
            // so <b/> with no val counts as bold.
            if (name == u"fonts")
                inFonts = true;
            else if (name == u"cellXfs")
                inCellXfs = true;
            else if (inFonts && name == u"font")
                out.fonts.emplace_back();
            else if (inFonts && name == u"b" && !out.fonts.empty())
                out.fonts.back().bold = attrs.value(QLatin1String("val")) != u"0";
            else if (inFonts && name == u"sz" && !out.fonts.empty())
                out.fonts.back().size = attrs.value(QLatin1String("val")).toDouble();
            else if (inFonts && name == u"name" && !out.fonts.empty())
                out.fonts.back().name = attrs.value(QLatin1String("val")).toString();
            else if (inCellXfs && name == u"xf")
                out.cellFonts.push_back(attrs.value(QLatin1String("fontId")).toInt());
        }
    }
    {
        QXmlStreamReader xml(*sheet);
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const auto attrs = xml.attributes();
            if (xml.name() == u"col") {
                // A <col> covers min..max inclusive; e.g. min=2, max=4, width=15 sets columns 2, 3
                // and 4 to 15.
                for (int c = attrs.value(QLatin1String("min")).toInt(); c <= attrs.value(QLatin1String("max")).toInt(); ++c)
                    out.columnWidths[c] = attrs.value(QLatin1String("width")).toDouble();
            } else if (xml.name() == u"selection") {
                // If the sheet has several <selection> elements, only the last one read is kept.
                out.selection = attrs.value(QLatin1String("sqref")).toString();
                out.activeCell = attrs.value(QLatin1String("activeCell")).toString();
            } else if (xml.name() == u"c") {
                XlsxCell c;
                c.type = attrs.value(QLatin1String("t")).toString();
                // A missing s attribute converts to 0, the default style.
                c.style = attrs.value(QLatin1String("s")).toInt();
                const auto at = parseRef(attrs.value(QLatin1String("r")));
                QString value;
                QString inlineText;
                // Reads up to this cell's end tag, keeping the <v> text and any inline <is> text,
                // whichever the cell holds.
                while (!xml.atEnd()) {
                    xml.readNext();
                    if (xml.isStartElement() && xml.name() == u"v")
                        value = xml.readElementText();
                    else if (xml.isStartElement() && xml.name() == u"is")
                        inlineText = collectText(xml);
                    else if (xml.isEndElement() && xml.name() == u"c")
                        break;
                }
                if (c.type == u"s") {
                    // For "s" cells, <v> holds an index into sharedStrings. An index out of range
                    // fails the test rather than yielding a blank.
                    const int index = value.toInt();
                    if (index < 0 || index >= out.sharedStrings.size()) {
                        ADD_FAILURE() << "shared string index out of range: " << index;
                        return std::nullopt;
                    }
                    c.text = out.sharedStrings[index];
                } else if (c.type == u"inlineStr") {
                    c.text = inlineText;
                } else {
                    // Numbers, booleans and formula strings keep the raw <v> text, e.g. "4.5"; a
                    // cell with no <v> keeps an empty text.
                    c.text = value;
                }
                // A reference that repeats overwrites the earlier cell.
                out.cells[at] = c;
            }
        }
        // Only the sheet part is checked for XML errors; the strings and styles readers stop
        // silently at an error.
        if (xml.hasError()) {
            ADD_FAILURE() << "sheet XML: " << utf8(xml.errorString());
            return std::nullopt;
        }
    }
    return out;
}

QString exportFolder()
{
    // Builds the path only; nothing here creates the folder.
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Korvalis");
}

} // namespace korvalis::exporting::test
