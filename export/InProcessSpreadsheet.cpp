/*
 * Emulates a small spreadsheet automation interface in process: an application object hands out
 * workbook, range and font objects that record values, fonts, the selection and column widths in
 * an in-memory sheet model. All of these objects hold one ApplicationCore through shared pointers.
 * When the last reference goes, its destructor writes each added workbook to a new .xlsx file with
 * libxlsxwriter and asks a SpreadsheetOpener to open it, but only if the application was made
 * visible. Callers must call WorkBooks.add before Range, cells or Selection, which fail otherwise.
 * Registration under kSpreadsheetProgId makes each creation build a fresh core around the given
 * opener.
 */
#include "export/InProcessSpreadsheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtDebug>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace korvalis::exporting {

namespace {

constexpr int kMaxRow = LXW_ROW_MAX;    // 1048576
constexpr int kMaxColumn = LXW_COL_MAX; // 16384
constexpr qsizetype kMaxCellText = 32767; // longest text a sheet cell holds
// Font size that textWidth assumes for cells whose fontSize is 0.
constexpr double kDefaultFontSize = 11.0;
// Upper limit that autoFit puts on any column width; wider texts are clipped to it.
constexpr double kMaxColumnWidth = 255.0;

QString quoted(QStringView text)
{
    return QLatin1Char('"') + text.toString() + QLatin1Char('"');
}

// Every automation error names the offending member, or the cell text, in quotes after the
// message. It is declared noreturn, so callers such as cellValue need no return after it.
[[noreturn]] void fail(const QString &text, QStringView member)
{
    throw AutomationError(text + QStringLiteral(": ") + quoted(member));
}

// --- The workbook model --------------------------------------------------------------------

struct Area {
    // Inclusive bounds counted from 1, with top and bottom as rows and left and right as columns;
    // the defaults cover A1 alone.
    int top = 1;
    int left = 1;
    int bottom = 1;
    int right = 1;
};

// The look is stored per cell; writeWorkbook turns each distinct (bold, font name, size)
// combination into one format.
struct Cell {
    Variant value;      // empty, text, integer or Boolean
    bool bold = false;
    QString fontName;   // empty: the sheet's default font
    int fontSize = 0;   // 0: the sheet's default size
};

struct Sheet {
    QString name;
    std::map<std::pair<int, int>, Cell> cells; // (row, column), both from 1; rows first
    Area selection;                            // a new sheet has A1 selected
    std::map<int, double> columnWidths;        // column from 1 -> width in characters

    // operator[] inserts a default Cell when absent, so every call leaves an entry in cells, even
    // one that only sets a font.
    Cell &cell(int row, int column) { return cells[{row, column}]; }

    template <typename F>
    void forEachCell(const Area &a, F &&f)
    {
        // Visits the area row by row, left to right, creating any missing cells, so setting a font
        // over A1:C2 adds six entries even for empty cells.
        for (int r = a.top; r <= a.bottom; ++r)
            for (int c = a.left; c <= a.right; ++c)
                f(cell(r, c));
    }
};

struct Workbook {
    std::shared_ptr<Sheet> sheet; // one sheet is all this program ever fills
};

// Shared by the application object and everything obtained from it, so the workbooks live
// until the last reference is gone; then they are handed over to the spreadsheet program.
class ApplicationCore {
public:
    explicit ApplicationCore(std::shared_ptr<SpreadsheetOpener> opener) : m_opener(std::move(opener)) {}
    // Destruction runs handOver, which is where workbooks reach disk; errors are reported through
    // the opener rather than thrown.
    ~ApplicationCore();
    ApplicationCore(const ApplicationCore &) = delete;
    ApplicationCore &operator=(const ApplicationCore &) = delete;

    void addWorkbook()
    {
        // Each add creates a workbook with a single sheet and makes it active. Earlier workbooks
        // stay in m_workbooks and are all handed over in creation order.
        auto book = std::make_shared<Workbook>();
        book->sheet = std::make_shared<Sheet>();
        book->sheet->name = QStringLiteral("Лист1");
        m_workbooks.push_back(book);
        m_active = book;
    }

    // Ranges bind to the sheet returned here when they are made, so a later add does not move
    // existing ranges to the new workbook.
    std::shared_ptr<Sheet> activeSheet(QStringView member) const
    {
        if (!m_active)
            fail(QStringLiteral("Нет открытой книги"), member);
        return m_active->sheet;
    }

    void setVisible(bool visible) { m_visible = visible; }

private:
    void handOver() const;

    std::shared_ptr<SpreadsheetOpener> m_opener;
    // Set by the visible property; handOver writes nothing unless this is true at destruction.
    bool m_visible = false;
    std::vector<std::shared_ptr<Workbook>> m_workbooks;
    std::shared_ptr<Workbook> m_active;
};

using CorePtr = std::shared_ptr<ApplicationCore>;

// --- Cell addresses ------------------------------------------------------------------------

// "A1", "e10001": column letters then a row number, both within the sheet's bounds.
std::optional<std::pair<int, int>> parseCellText(QStringView text)
{
    // Up to three letters, case-insensitive, build the column in base 26 with A=1: "AB" gives
    // 1*26+2 = 28, and "XFD" gives (24*26+6)*26+4 = 16384, the last allowed column. A fourth
    // letter or a non-Latin letter is rejected.
    qsizetype i = 0;
    int column = 0;
    while (i < text.size() && text[i].isLetter()) {
        const char16_t ch = text[i].toUpper().unicode();
        if (ch < u'A' || ch > u'Z' || i >= 3)
            return std::nullopt;
        column = column * 26 + (ch - u'A' + 1);
        ++i;
    }
    // Rejects a missing column, a missing row, and a row with a leading zero such as "A01".
    if (i == 0 || i == text.size() || text[i] == u'0')
        return std::nullopt;
    int row = 0;
    for (; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        // Testing row before the next multiply stops it from overflowing on long digit strings:
        // once it passes kMaxRow, the text is refused.
        if (ch < u'0' || ch > u'9' || row > kMaxRow)
            return std::nullopt;
        row = row * 10 + (ch - u'0');
    }
    if (row < 1 || row > kMaxRow || column > kMaxColumn)
        return std::nullopt;
    return std::pair{row, column};
}

std::pair<int, int> cellArgument(QStringView member, const Variant &arg)
{
    // Only text addresses are accepted; a malformed one is reported with the text itself quoted
    // instead of the member.
    if (arg.type() != Variant::Type::String)
        fail(QStringLiteral("Несоответствие типов"), member);
    const QString text = arg.toString();
    const auto cell = parseCellText(text);
    if (!cell)
        fail(QStringLiteral("Недопустимая ссылка на ячейку"), text);
    return *cell;
}

Area areaOf(std::pair<int, int> a, std::pair<int, int> b)
{
    // Corners may come in any order: ("C5", "A2") gives rows 2 to 5 and columns 1 to 3.
    return Area{std::min(a.first, b.first), std::min(a.second, b.second),
                std::max(a.first, b.first), std::max(a.second, b.second)};
}

// Width of a text in column-width units (the width of a digit of the default font),
// roughly what fitting a column measures.
double textWidth(const Cell &cell)
{
    // Counts UTF-16 units except low surrogates, so a character outside the basic plane counts
    // once.
    const QString text = cell.value.type() == Variant::Type::Empty ? QString() : cell.value.toString();
    qsizetype characters = 0;
    for (const QChar ch : text)
        if (!ch.isLowSurrogate())
            ++characters;
    if (characters == 0)
        return 0.0;
    const double size = cell.fontSize > 0 ? cell.fontSize : kDefaultFontSize;
    // Scales by size/10, and by 1.1 for bold, plus one unit of padding: five characters at the
    // default size 11 give 5 * 1.1 + 1 = 6.5, or 5 * 1.1 * 1.1 + 1 = 7.05 when bold.
    return static_cast<double>(characters) * (size / 10.0) * (cell.bold ? 1.1 : 1.0) + 1.0;
}

Variant cellValue(QStringView member, const Variant &v)
{
    switch (v.type()) {
    case Variant::Type::String:
        if (v.toString().isEmpty())
            return Variant(); // an empty text leaves the cell empty, as typing nothing would
        // Longer texts are cut to kMaxCellText UTF-16 units rather than refused.
        return v.toString().size() > kMaxCellText ? Variant(v.toString().left(kMaxCellText)) : v;
    case Variant::Type::Empty:
    case Variant::Type::Bool:
    case Variant::Type::Int32:
        return v;
    // Any other type, arrays included, is a type mismatch; putValue unpacks an array before
    // passing its elements here.
    default:
        fail(QStringLiteral("Несоответствие типов"), member);
    }
}

// --- The objects ---------------------------------------------------------------------------

class FontObject final : public AutomationObject {
public:
    FontObject(CorePtr core, std::shared_ptr<Sheet> sheet, Area area)
        : m_core(std::move(core)), m_sheet(std::move(sheet)), m_area(area) {}

    Variant invoke(QStringView member, CallKind kind, std::span<const Variant> args) override
    {
        static constexpr std::array<MemberInfo, 3> members{{
            {u"Bold", MemberPropertyPut},
            {u"Name", MemberPropertyPut},
            {u"Size", MemberPropertyPut},
        }};
        // resolveMember maps the name and call kind to an index in members, so the case numbers
        // follow the array order. Every member here is a put taking exactly one argument.
        const std::size_t id = resolveMember(member, kind, members);
        requireArgumentCount(member, args, 1);
        switch (id) {
        case 0: {
            // Bold accepts any type and converts it with toBool, unlike Name and Size, which check
            // their argument type.
            const bool bold = args[0].toBool();
            m_sheet->forEachCell(m_area, [bold](Cell &c) { c.bold = bold; });
            break;
        }
        case 1: {
            if (args[0].type() != Variant::Type::String || args[0].toString().isEmpty())
                fail(QStringLiteral("Недопустимое имя шрифта"), member);
            const QString name = args[0].toString();
            m_sheet->forEachCell(m_area, [&name](Cell &c) { c.fontName = name; });
            break;
        }
        case 2: {
            if (args[0].type() != Variant::Type::Int32)
                fail(QStringLiteral("Несоответствие типов"), member);
            const int size = args[0].toInt();
            // Sizes must lie in 1..409, because 0 is read as the default size by textWidth and
            // writeWorkbook.
            if (size < 1 || size > 409)
                fail(QStringLiteral("Недопустимый размер шрифта"), member);
            m_sheet->forEachCell(m_area, [size](Cell &c) { c.fontSize = size; });
            break;
        }
        }
        return {};
    }

private:
    CorePtr m_core; // keeps the application alive while the font is referenced
    std::shared_ptr<Sheet> m_sheet;
    Area m_area;
};

class RangeObject final : public AutomationObject {
public:
    RangeObject(CorePtr core, std::shared_ptr<Sheet> sheet, Area area)
        : m_core(std::move(core)), m_sheet(std::move(sheet)), m_area(area) {}

    Variant invoke(QStringView member, CallKind kind, std::span<const Variant> args) override
    {
        // Columns returns a range over the same area, so Columns.AutoFit fits exactly the columns
        // of this range.
        static constexpr std::array<MemberInfo, 5> members{{
            {u"Value", MemberPropertyPut},
            {u"select", MemberMethod},
            {u"Font", MemberPropertyGet},
            {u"Columns", MemberPropertyGet},
            {u"AutoFit", MemberMethod},
        }};
        const std::size_t id = resolveMember(member, kind, members);
        switch (id) {
        case 0:
            requireArgumentCount(member, args, 1);
            putValue(member, args[0]);
            return {};
        case 1:
            requireArgumentCount(member, args, 0);
            // Only the area is stored; the sheet keeps one selection, which each select replaces.
            m_sheet->selection = m_area;
            return {};
        case 2:
            requireArgumentCount(member, args, 0);
            // New objects share the core and the sheet, so the core stays alive as long as any of
            // them is held.
            return Variant(ObjectRef(std::make_shared<FontObject>(m_core, m_sheet, m_area)));
        case 3:
            requireArgumentCount(member, args, 0);
            return Variant(ObjectRef(std::make_shared<RangeObject>(m_core, m_sheet, m_area)));
        case 4:
            requireArgumentCount(member, args, 0);
            autoFit();
            return {};
        }
        return {};
    }

private:
    // A one-dimensional array fills each row of the range from its lower bound on; a single
    // value fills every cell.
    void putValue(QStringView member, const Variant &value)
    {
        if (value.type() != Variant::Type::Array) {
            const Variant v = cellValue(member, value);
            m_sheet->forEachCell(m_area, [&v](Cell &c) { c.value = v; });
            return;
        }
        const int lower = value.lowerBound();
        const int upper = value.upperBound();
        for (int r = m_area.top; r <= m_area.bottom; ++r) {
            for (int c = m_area.left; c <= m_area.right; ++c) {
                // Each row takes elements from lower onward by column offset. With range B2:D3 and
                // an array {"x", "y"} bounded 0..1, columns B and C of both rows get "x" and "y",
                // while D is emptied.
                const int index = lower + (c - m_area.left);
                m_sheet->cell(r, c).value = index <= upper ? cellValue(member, value.element(index)) : Variant();
            }
        }
    }

    // Each column of the range gets the width of its widest text within the range.
    void autoFit()
    {
        std::map<int, double> widest;
        // cells is ordered by row first, so the keys from (top, 0) up to (bottom + 1, 0) are
        // exactly the rows of the range; columns outside it are skipped one by one.
        auto it = m_sheet->cells.lower_bound({m_area.top, 0});
        const auto end = m_sheet->cells.lower_bound({m_area.bottom + 1, 0});
        for (; it != end; ++it) {
            const int column = it->first.second;
            if (column < m_area.left || column > m_area.right)
                continue;
            const double w = textWidth(it->second);
            // Cells without text leave widest untouched, so a column with no text in the range
            // keeps its earlier width.
            if (w > 0.0)
                widest[column] = std::max(widest[column], w);
        }
        for (const auto &[column, width] : widest)
            m_sheet->columnWidths[column] = std::min(width, kMaxColumnWidth);
    }

    CorePtr m_core;
    std::shared_ptr<Sheet> m_sheet;
    Area m_area;
};

class WorkbooksObject final : public AutomationObject {
public:
    explicit WorkbooksObject(CorePtr core) : m_core(std::move(core)) {}

    Variant invoke(QStringView member, CallKind kind, std::span<const Variant> args) override
    {
        static constexpr std::array<MemberInfo, 1> members{{{u"add", MemberMethod}}};
        // The index is not needed, since add is the only member; it takes no arguments and returns
        // nothing, leaving the new workbook active.
        resolveMember(member, kind, members);
        requireArgumentCount(member, args, 0);
        m_core->addWorkbook();
        return {};
    }

private:
    CorePtr m_core;
};

class ApplicationObject final : public AutomationObject {
public:
    explicit ApplicationObject(CorePtr core) : m_core(std::move(core)) {}

    Variant invoke(QStringView member, CallKind kind, std::span<const Variant> args) override
    {
        static constexpr std::array<MemberInfo, 5> members{{
            {u"WorkBooks", MemberPropertyGet},
            {u"visible", MemberPropertyPut},
            {u"Range", MemberPropertyGet},
            {u"cells", MemberPropertyGet},
            {u"Selection", MemberPropertyGet},
        }};
        const std::size_t id = resolveMember(member, kind, members);
        switch (id) {
        case 0:
            requireArgumentCount(member, args, 0);
            // A fresh collection object is made on each access; it holds no state beyond the core.
            return Variant(ObjectRef(std::make_shared<WorkbooksObject>(m_core)));
        case 1:
            requireArgumentCount(member, args, 1);
            // Any argument is converted through toBool; the value only matters when the core is
            // destroyed.
            m_core->setVisible(args[0].toBool());
            return {};
        case 2: {
            requireArgumentCount(member, args, 2);
            const Area area = areaOf(cellArgument(member, args[0]), cellArgument(member, args[1]));
            return range(member, area);
        }
        case 3: {
            requireArgumentCount(member, args, 2);
            // Row and column must be 32-bit integers within the sheet limits, giving a one-cell
            // range: cells(2, 3) covers C2.
            if (args[0].type() != Variant::Type::Int32 || args[1].type() != Variant::Type::Int32)
                fail(QStringLiteral("Несоответствие типов"), member);
            const int row = args[0].toInt();
            const int column = args[1].toInt();
            if (row < 1 || row > kMaxRow || column < 1 || column > kMaxColumn)
                fail(QStringLiteral("Недопустимый номер строки или столбца"), member);
            return range(member, Area{row, column, row, column});
        }
        case 4: {
            requireArgumentCount(member, args, 0);
            const auto sheet = m_core->activeSheet(member);
            // The range copies the selection as it is now; a later select does not change it.
            return Variant(ObjectRef(std::make_shared<RangeObject>(m_core, sheet, sheet->selection)));
        }
        }
        return {};
    }

private:
    Variant range(QStringView member, Area area) const
    {
        return Variant(ObjectRef(std::make_shared<RangeObject>(m_core, m_core->activeSheet(member), area)));
    }

    CorePtr m_core;
};

// --- Writing the workbook ------------------------------------------------------------------

QByteArray utf8(const QString &text)
{
    // Callers pass constData() of the returned temporary straight into a libxlsxwriter call; the
    // buffer lives until the end of that full expression.
    return text.toUtf8();
}

// Writes one workbook as .xlsx; returns an error text, empty on success.
QString writeWorkbook(const Workbook &book, const QString &path)
{
    // The writer's own scratch files go beside the workbook, not into a temporary folder.
    QByteArray scratch = QFile::encodeName(QFileInfo(path).absolutePath());
    lxw_workbook_options options{};
    // options.tmpdir points into scratch, which stays in scope until workbook_close at the end of
    // this function.
    options.tmpdir = scratch.data();
    // Returns null when the file can't be created; nothing else has been allocated yet, so
    // returning is enough.
    lxw_workbook *wb = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!wb)
        return QStringLiteral("не удалось создать файл ") + path;
    const Sheet &sheet = *book.sheet;
    // One worksheet named after the sheet model. Rows and columns below are converted from the
    // model's 1-based numbers to the writer's 0-based indices.
    lxw_worksheet *ws = workbook_add_worksheet(wb, utf8(sheet.name).constData());

    // One format per distinct look; cells with the sheet's defaults need none.
    std::map<std::tuple<bool, QString, int>, lxw_format *> formats;
    auto formatFor = [&](const Cell &c) -> lxw_format * {
        // Cells with all defaults get a null format, which the writer treats as its default look.
        if (!c.bold && c.fontName.isEmpty() && c.fontSize == 0)
            return nullptr;
        auto key = std::make_tuple(c.bold, c.fontName, c.fontSize);
        auto found = formats.find(key);
        if (found != formats.end())
            return found->second;
        // Formats belong to the workbook and are released by workbook_close. The map only caches
        // pointers by look, so (true, "", 0) is made once however many cells are bold.
        lxw_format *f = workbook_add_format(wb);
        if (c.bold)
            format_set_bold(f);
        if (!c.fontName.isEmpty())
            format_set_font_name(f, utf8(c.fontName).constData());
        if (c.fontSize > 0)
            format_set_font_size(f, c.fontSize);
        formats.emplace(std::move(key), f);
        return f;
    };

    QString error;
    // Keeps only the first error so later failures don't hide the original cause; writing goes on
    // regardless.
    auto check = [&error](lxw_error e) {
        if (e != LXW_NO_ERROR && error.isEmpty())
            error = QString::fromUtf8(lxw_strerror(e));
    };

    for (const auto &[at, c] : sheet.cells) {
        const auto row = static_cast<lxw_row_t>(at.first - 1);
        const auto column = static_cast<lxw_col_t>(at.second - 1);
        lxw_format *f = formatFor(c);
        switch (c.value.type()) {
        case Variant::Type::String:
            // Always a text cell, even when it looks like a number: figures stay texts.
            check(worksheet_write_string(ws, row, column, utf8(c.value.toString()).constData(), f));
            break;
        case Variant::Type::Int32:
            check(worksheet_write_number(ws, row, column, c.value.toInt(), f));
            break;
        case Variant::Type::Bool:
            check(worksheet_write_boolean(ws, row, column, c.value.toBool() ? 1 : 0, f));
            break;
        // Empty cells are written only when they carry a format, so a bold but empty cell keeps
        // its font.
        default:
            if (f)
                check(worksheet_write_blank(ws, row, column, f));
            break;
        }
    }
    for (const auto &[column, width] : sheet.columnWidths) {
        const auto col = static_cast<lxw_col_t>(column - 1);
        // Widths are in the character units that autoFit computes and need no conversion.
        check(worksheet_set_column(ws, col, col, width, nullptr));
    }
    const Area &s = sheet.selection;
    // A sheet never selected keeps A1, giving 0, 0, 0, 0 here.
    worksheet_set_selection(ws, static_cast<lxw_row_t>(s.top - 1), static_cast<lxw_col_t>(s.left - 1),
                            static_cast<lxw_row_t>(s.bottom - 1), static_cast<lxw_col_t>(s.right - 1));

    const lxw_error closed = workbook_close(wb); // frees the workbook in every case
    check(closed);
    // The message starts with the path so that the caller's report says which file failed.
    if (!error.isEmpty())
        return path + QStringLiteral(": ") + error;
    return {};
}

ApplicationCore::~ApplicationCore()
{
    // The destructor must not throw, so any exception from handOver is turned into a failed
    // message; the opener may be null.
    try {
        handOver();
    } catch (const std::exception &e) {
        if (m_opener)
            m_opener->failed(QStringLiteral("Не удалось сохранить книгу: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        if (m_opener)
            m_opener->failed(QStringLiteral("Не удалось сохранить книгу"));
    }
}

// A visible application leaves its workbooks to the user: they are written and opened in the
// spreadsheet program. One never made visible quits with them unseen.
void ApplicationCore::handOver() const
{
    // An application never made visible, one without workbooks, or one without an opener writes
    // nothing.
    if (!m_visible || m_workbooks.empty() || !m_opener)
        return;
    const QString folder = m_opener->folder();
    // mkpath succeeds when the folder already exists, so only a missing location or a failure to
    // create it stops the export.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        m_opener->failed(QStringLiteral("Не удалось создать папку для книги %1").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    // The day is read once so that all workbooks of one export share the same name stem.
    const QDate day = m_opener->day();
    for (const auto &workbook : m_workbooks) {
        QString error;
        // reserveWorkbookPath creates an empty file under the chosen name, which the writer then
        // overwrites.
        const QString path = reserveWorkbookPath(folder, day, &error);
        if (path.isEmpty()) {
            m_opener->failed(QStringLiteral("Не удалось сохранить книгу: %1").arg(error));
            // A failure for one workbook is reported, and the remaining workbooks are still
            // written.
            continue;
        }
        error = writeWorkbook(*workbook, path);
        if (!error.isEmpty()) {
            QFile::remove(path); // the reserved name, empty or half-written
            m_opener->failed(QStringLiteral("Не удалось сохранить книгу %1").arg(error));
            continue;
        }
        m_opener->open(path);
    }
}

} // namespace

// --- Opener and registration ---------------------------------------------------------------

bool DesktopSpreadsheetOpener::available()
{
    // Asks xdg-mime for the default application for .xlsx files. It counts as available only if
    // the query exits normally with code 0 and prints a non-empty name.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"),
                 QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")});
    if (!query.waitForStarted(2000))
        return false;
    // A query still running after 3 seconds is killed and reaped for up to one more second, then
    // treated as unavailable.
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0
           && !query.readAllStandardOutput().trimmed().isEmpty();
}

void DesktopSpreadsheetOpener::open(const QString &path)
{
    // startDetached leaves xdg-open running on its own; only a failure to start it is reported.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
        failed(QStringLiteral("Не удалось открыть книгу %1 в программе для электронных таблиц").arg(path));
}

void SpreadsheetOpener::failed(const QString &message)
{
    // The default report is a warning on the Qt log.
    qWarning("Korvalis: %s", qUtf8Printable(message));
}

QString SpreadsheetOpener::folder()
{
    // An empty Documents location yields no folder, which handOver reports instead of writing
    // anywhere.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return QString();
    return documents + QStringLiteral("/Korvalis");
}

QDate SpreadsheetOpener::day()
{
    return QDate::currentDate();
}

QString reserveWorkbookPath(const QString &folder, const QDate &day, QString *error)
{
    // Names run stem.xlsx, then stem (2).xlsx, up to stem (10000).xlsx, with the day written as
    // yyyy-MM-dd.
    const QString stem = QStringLiteral("Korvalis ") + day.toString(QStringLiteral("yyyy-MM-dd"));
    QString why;
    // A name taken by anything (a file, a folder, a link) is passed over; creating the file
    // exclusively keeps two exports at once from choosing the same one.
    for (int n = 1; n <= 10000; ++n) {
        const QString name = n == 1 ? stem : stem + QStringLiteral(" (%1)").arg(n);
        const QString path = QDir(folder).filePath(name + QStringLiteral(".xlsx"));
        // isSymLink also catches a link whose target is missing, which exists reports as absent.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            continue;
        QFile file(path);
        // NewOnly fails if the file already exists, so the name is claimed in a single step.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        if (QFileInfo::exists(path))
            continue; // taken in the meantime
        // Any other open failure, such as a permission error, stops the search with that file's
        // error.
        why = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
        break;
    }
    if (why.isEmpty())
        why = QStringLiteral("в папке %1 заняты все имена книг этого дня").arg(QDir::toNativeSeparators(folder));
    if (error)
        *error = why;
    // An empty path signals failure; the reason goes to error when one is given.
    return QString();
}

ObjectRef createSpreadsheetApplication(std::shared_ptr<SpreadsheetOpener> opener)
{
    // Creation fails at once, before any object is made, when there is no opener or no spreadsheet
    // program.
    if (!opener || !opener->available())
        throw AutomationError(QStringLiteral("Не найдена программа для работы с электронными таблицами"));
    return std::make_shared<ApplicationObject>(std::make_shared<ApplicationCore>(std::move(opener)));
}

void installSpreadsheetApplication(std::shared_ptr<SpreadsheetOpener> opener)
{
    // Each creation through the registry builds a new core, sharing only the captured opener.
    registerClass(kSpreadsheetProgId, [opener = std::move(opener)] { return createSpreadsheetApplication(opener); });
}

void uninstallSpreadsheetApplication()
{
    unregisterClass(kSpreadsheetProgId);
}

} // namespace korvalis::exporting
