#include "export/HistoryExport.h"

#include "db/History.h"
#include "export/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvalis::exporting {

namespace {

constexpr const char *kHeaders[8] = {"URL, адрес web сайта", "Дата", "тИЦ", "PR", "YA страницы",
                                     "G страницы", "Alexa", "XT траст"};
constexpr const char *kDataSheet = "Данные";
constexpr int kFigures = 6;
constexpr double kDateWidth = 11.0;     // "15.12.2026" with a little room
constexpr double kMaxColumnWidth = 255.0;
// A workbook whose parts may pass 4 GB needs the zip format's 64-bit extension; it is only
// asked for then, as some older readers do not know it.
constexpr double kZip64Bytes = 3.0e9;

using db::HistoryPlan;
using db::HistoryRowView;
using db::HistorySite;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The stored day without a time after it (the program never stores one).
QByteArrayView dayText(QByteArrayView stored)
{
    return stored.size() > 10 && (stored[10] == ' ' || stored[10] == 'T') ? stored.first(10) : stored;
}

// "yyyy-MM-dd"; an invalid day for anything else.
QDate parseDay(QByteArrayView text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return QDate();
    int parts[3] = {0, 0, 0};
    const int starts[3] = {0, 5, 8};
    const int lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < lengths[p]; ++k) {
            const char c = text[starts[p] + k];
            if (c < '0' || c > '9')
                return QDate();
            parts[p] = parts[p] * 10 + (c - '0');
        }
    return QDate(parts[0], parts[1], parts[2]);
}

// Days since 1899-12-30: a spreadsheet's number for a day.
double serialOf(const QDate &day)
{
    static const qint64 base = QDate(1899, 12, 30).toJulianDay();
    return double(day.toJulianDay() - base);
}

qsizetype characterCount(const QString &text)
{
    qsizetype n = 0;
    for (const QChar c : text)
        if (!c.isLowSurrogate())
            ++n;
    return n;
}

// A column wide enough for that many characters of the default font (bold a little wider).
double widthFor(qsizetype characters, bool bold)
{
    return std::min(double(characters) * 1.1 * (bold ? 1.1 : 1.0) + 1.0, kMaxColumnWidth);
}

class Writer {
public:
    virtual ~Writer() = default;
    virtual void startSite(const HistorySite &site, int index) = 0;
    virtual void row(const HistoryRowView &row) = 0;
    // Completes the file; may take long, and pumps meanwhile.
    virtual void finish(HistoryExportHost &host) = 0;
};

// --- .csv --------------------------------------------------------------------------------

class CsvWriter final : public Writer {
public:
    CsvWriter(const QString &partPath, const QString &target) : m_file(partPath), m_target(target)
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            failWriting(m_target, m_file.errorString());
        m_buffer.reserve(kFlushBytes + 4096);
        m_buffer.append("\xEF\xBB\xBF");
        for (int i = 0; i < 8; ++i) {
            if (i > 0)
                m_buffer.append(',');
            appendField(m_buffer, kHeaders[i]);
        }
        m_buffer.append("\r\n");
    }

    void startSite(const HistorySite &site, int) override
    {
        m_url.clear();
        appendField(m_url, site.url.toUtf8());
    }

    void row(const HistoryRowView &row) override
    {
        m_buffer.append(m_url);
        m_buffer.append(',');
        appendField(m_buffer, dayText(row.day));
        for (const QByteArrayView figure : row.figures) {
            m_buffer.append(',');
            appendField(m_buffer, figure);
        }
        m_buffer.append("\r\n");
        if (m_buffer.size() >= kFlushBytes)
            flush();
    }

    void finish(HistoryExportHost &) override
    {
        flush();
        if (!m_file.flush())
            failWriting(m_target, m_file.errorString());
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            failWriting(m_target, m_file.errorString());
    }

private:
    static constexpr qsizetype kFlushBytes = 1 << 20;

    // RFC 4180: a field holding a comma, a quote or a line break is quoted, its quotes doubled.
    static void appendField(QByteArray &out, QByteArrayView field)
    {
        bool quote = false;
        for (const char c : field)
            if (c == ',' || c == '"' || c == '\r' || c == '\n') {
                quote = true;
                break;
            }
        if (!quote) {
            out.append(field);
            return;
        }
        out.append('"');
        for (const char c : field) {
            if (c == '"')
                out.append('"');
            out.append(c);
        }
        out.append('"');
    }

    void flush()
    {
        if (m_file.write(m_buffer) != m_buffer.size())
            failWriting(m_target, m_file.errorString());
        m_buffer.clear();
    }

    QFile m_file;
    QString m_target;
    QByteArray m_buffer;
    QByteArray m_url; // the site's field, quoted when needed
};

// --- .xlsx -------------------------------------------------------------------------------

// Sheets of one kind continued on "name (2)", "name (3)" ... when one sheet's rows or
// columns are not enough: row chunks in order, each split into column chunks.
struct SheetGrid {
    std::vector<lxw_worksheet *> sheets;
    int columnChunks = 1;

    lxw_worksheet *at(int rowChunk, int columnChunk) const
    {
        return sheets[size_t(rowChunk * columnChunks + columnChunk)];
    }
};

QByteArray sheetName(const char *base, int number)
{
    return number == 0 ? QByteArray(base) : QByteArray(base) + " (" + QByteArray::number(number + 1) + ")";
}

class XlsxWriter final : public Writer {
public:
    XlsxWriter(const QString &partPath, const QString &target, const HistoryPlan &plan, const SheetLimits &limits)
        : m_target(target), m_plan(plan), m_rowsPerSheet(std::max(limits.rows - 1, 1)),
          m_columnsPerSheet(std::max(limits.columns - 1, 1))
    {
        // The library's own temporary files go beside the target, not into a /tmp that may
        // live in memory.
        const QByteArray folder = QFile::encodeName(QFileInfo(partPath).absolutePath());
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char *>(folder.constData());
        const double dayCells = double(plan.sites.size()) * double(plan.days.size());
        const double estimate = double(plan.rows) * 400.0 + dayCells * kFigures * 40.0;
        options.use_zip64 = estimate > kZip64Bytes ? LXW_TRUE : LXW_FALSE;
        m_book = workbook_new_opt(QFile::encodeName(partPath).constData(), &options);
        if (!m_book)
            failWriting(m_target, QStringLiteral("не удалось начать книгу"));

        m_bold = workbook_add_format(m_book);
        format_set_bold(m_bold);
        m_date = workbook_add_format(m_book);
        format_set_num_format(m_date, "dd.mm.yyyy");
        m_boldDate = workbook_add_format(m_book);
        format_set_bold(m_boldDate);
        format_set_num_format(m_boldDate, "dd.mm.yyyy");

        // Every sheet exists before the first row: a workbook's sheets keep the order they
        // were added in, and the data sheets come first.
        const qint64 dataSheets = std::max<qint64>(1, (plan.rows + m_rowsPerSheet - 1) / m_rowsPerSheet);
        for (int k = 0; k < dataSheets; ++k) {
            lxw_worksheet *ws = addSheet(sheetName(kDataSheet, k));
            for (int c = 0; c < 8; ++c)
                check(worksheet_write_string(ws, 0, lxw_col_t(c), kHeaders[c], m_bold));
            check(worksheet_set_column(ws, 1, 1, kDateWidth, nullptr));
            m_dataSheets.push_back(ws);
        }
        const int sites = int(plan.sites.size());
        const int days = int(plan.days.size());
        const int rowChunks = std::max(1, (sites + m_rowsPerSheet - 1) / m_rowsPerSheet);
        const int columnChunks = std::max(1, (days + m_columnsPerSheet - 1) / m_columnsPerSheet);
        for (int f = 0; f < kFigures; ++f) {
            SheetGrid &grid = m_figureSheets[size_t(f)];
            grid.columnChunks = columnChunks;
            int number = 0;
            for (int rc = 0; rc < rowChunks; ++rc) {
                for (int cc = 0; cc < columnChunks; ++cc) {
                    lxw_worksheet *ws = addSheet(sheetName(kHeaders[2 + f], number++));
                    check(worksheet_write_string(ws, 0, 0, kHeaders[0], m_bold));
                    const int first = cc * m_columnsPerSheet;
                    const int count = std::min(m_columnsPerSheet, days - first);
                    for (int d = 0; d < count; ++d)
                        check(worksheet_write_number(ws, 0, lxw_col_t(d + 1), serialOf(plan.days[size_t(first + d)]),
                                                     m_boldDate));
                    if (count > 0)
                        check(worksheet_set_column(ws, 1, lxw_col_t(count), kDateWidth, nullptr));
                    grid.sheets.push_back(ws);
                }
            }
        }
        m_firstColumnWidth = widthFor(characterCount(QString::fromUtf8(kHeaders[0])), true);
    }

    ~XlsxWriter() override
    {
        if (m_book)
            lxw_workbook_free(m_book); // cancelled or failed: nothing is written
    }

    void startSite(const HistorySite &site, int index) override
    {
        m_url = site.url.toUtf8();
        m_firstColumnWidth = std::max(m_firstColumnWidth, widthFor(characterCount(site.url), false));
        m_siteRow = index;
        m_lastDay = -1;
        const int rowChunk = index / m_rowsPerSheet;
        const auto r = lxw_row_t(index % m_rowsPerSheet + 1);
        for (const SheetGrid &grid : m_figureSheets)
            for (int cc = 0; cc < grid.columnChunks; ++cc)
                check(worksheet_write_string(grid.at(rowChunk, cc), r, 0, m_url.constData(), nullptr));
    }

    void row(const HistoryRowView &row) override
    {
        lxw_worksheet *ws = m_dataSheets[size_t(std::min<qint64>(m_dataRow / m_rowsPerSheet,
                                                                  qint64(m_dataSheets.size()) - 1))];
        const auto r = lxw_row_t(m_dataRow % m_rowsPerSheet + 1);
        ++m_dataRow;
        check(worksheet_write_string(ws, r, 0, m_url.constData(), nullptr));
        const QByteArrayView dayBytes = dayText(row.day);
        const QDate day = parseDay(dayBytes);
        if (day.isValid())
            check(worksheet_write_number(ws, r, 1, serialOf(day), m_date));
        else
            writeText(ws, r, 1, dayBytes);
        for (int f = 0; f < kFigures; ++f)
            writeFigure(ws, r, lxw_col_t(2 + f), row.figures[size_t(f)]);

        // The figure sheets: the first row of a site's day (as the window shows it).
        const auto found = std::lower_bound(m_plan.days.begin(), m_plan.days.end(), day);
        if (!day.isValid() || found == m_plan.days.end() || *found != day)
            return;
        const int dayIndex = int(found - m_plan.days.begin());
        if (dayIndex == m_lastDay)
            return;
        m_lastDay = dayIndex;
        const int rowChunk = m_siteRow / m_rowsPerSheet;
        const auto sheetRow = lxw_row_t(m_siteRow % m_rowsPerSheet + 1);
        const int columnChunk = dayIndex / m_columnsPerSheet;
        const auto column = lxw_col_t(dayIndex % m_columnsPerSheet + 1);
        for (int f = 0; f < kFigures; ++f)
            writeFigure(m_figureSheets[size_t(f)].at(rowChunk, columnChunk), sheetRow, column, row.figures[size_t(f)]);
    }

    void finish(HistoryExportHost &host) override
    {
        for (lxw_worksheet *ws : m_allSheets)
            check(worksheet_set_column(ws, 0, 0, m_firstColumnWidth, nullptr));

        // Packing the workbook is one long call of the library: it runs beside the GUI
        // thread, which keeps pumping; nothing else touches the workbook meanwhile.
        host.progressUnknown();
        lxw_workbook *book = m_book;
        m_book = nullptr; // closed (and freed) by the call below, whatever it returns
        std::atomic<bool> done{false};
        lxw_error result = LXW_NO_ERROR;
        std::thread packer([&] {
            result = workbook_close(book);
            done = true;
        });
        while (!done) {
            host.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        packer.join();
        if (result != LXW_NO_ERROR)
            failWriting(m_target, QString::fromUtf8(lxw_strerror(result)));
    }

private:
    lxw_worksheet *addSheet(const QByteArray &name)
    {
        lxw_worksheet *ws = workbook_add_worksheet(m_book, name.constData());
        if (!ws)
            failWriting(m_target, QStringLiteral("не удалось добавить лист «%1»").arg(QString::fromUtf8(name)));
        worksheet_freeze_panes(ws, 1, 1);
        m_allSheets.push_back(ws);
        return ws;
    }

    void writeFigure(lxw_worksheet *ws, lxw_row_t r, lxw_col_t c, QByteArrayView figure)
    {
        if (figure.isEmpty())
            return;
        if (const std::optional<double> number = plainNumber(figure))
            check(worksheet_write_number(ws, r, c, *number, nullptr));
        else
            writeText(ws, r, c, figure);
    }

    // The library wants a terminated text; the engine's texts are terminated already.
    void writeText(lxw_worksheet *ws, lxw_row_t r, lxw_col_t c, QByteArrayView text)
    {
        if (text.data()[text.size()] == '\0') {
            check(worksheet_write_string(ws, r, c, text.data(), nullptr));
            return;
        }
        const QByteArray copy = text.toByteArray();
        check(worksheet_write_string(ws, r, c, copy.constData(), nullptr));
    }

    void check(lxw_error e) const
    {
        if (e != LXW_NO_ERROR)
            failWriting(m_target, QString::fromUtf8(lxw_strerror(e)));
    }

    QString m_target;
    const HistoryPlan &m_plan;
    const int m_rowsPerSheet;
    const int m_columnsPerSheet;
    lxw_workbook *m_book = nullptr;
    lxw_format *m_bold = nullptr;
    lxw_format *m_date = nullptr;
    lxw_format *m_boldDate = nullptr;
    std::vector<lxw_worksheet *> m_allSheets;
    std::vector<lxw_worksheet *> m_dataSheets;
    std::array<SheetGrid, kFigures> m_figureSheets;
    QByteArray m_url;
    double m_firstColumnWidth = 0;
    qint64 m_dataRow = 0;
    int m_siteRow = 0;
    int m_lastDay = -1;
};

} // namespace

std::optional<HistoryFormat> historyFormatFor(const QString &path)
{
    if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return HistoryFormat::Csv;
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        return HistoryFormat::Xlsx;
    return std::nullopt;
}

std::optional<double> plainNumber(QByteArrayView figure)
{
    const qsizetype n = figure.size();
    qsizetype i = 0;
    int digits = 0;
    while (i < n && figure[i] >= '0' && figure[i] <= '9') {
        ++i;
        ++digits;
    }
    if (digits == 0 || (figure[0] == '0' && digits > 1))
        return std::nullopt;
    if (i < n) {
        if (figure[i] != '.')
            return std::nullopt;
        ++i;
        int fraction = 0;
        while (i < n && figure[i] >= '0' && figure[i] <= '9') {
            ++i;
            ++fraction;
        }
        if (fraction == 0 || i < n)
            return std::nullopt;
        digits += fraction;
    }
    if (digits > 15)
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(figure.data(), figure.data() + n, value);
    if (ec != std::errc() || end != figure.data() + n)
        return std::nullopt;
    return value;
}

QString historyHeader(int column)
{
    return QString::fromUtf8(kHeaders[column]);
}

QString figureSheetName(int figure)
{
    return QString::fromUtf8(kHeaders[2 + figure]);
}

HistoryExportResult exportHistory(db::Connection &c, const QDate &from, const QDate &to, const QString &path,
                                  HistoryExportHost &host, const SheetLimits &limits)
{
    const std::optional<HistoryFormat> format = historyFormatFor(path);
    if (!format)
        throw std::runtime_error(QStringLiteral("Файл «%1»: формат задаётся расширением имени, .xlsx или .csv")
                                     .arg(shown(path))
                                     .toUtf8()
                                     .toStdString());
    const HistoryPlan plan = db::planHistory(c, from, to);
    PartFile part(path);
    std::unique_ptr<Writer> writer;
    if (*format == HistoryFormat::Csv)
        writer = std::make_unique<CsvWriter>(part.path(), path);
    else
        writer = std::make_unique<XlsxWriter>(part.path(), path, plan, limits);

    HistoryExportResult result;
    host.progress(0, plan.rows);
    // Between two sites no statement is open: the pump may run handlers that write.
    for (size_t i = 0; i < plan.sites.size(); ++i) {
        if (host.cancelRequested()) {
            result.cancelled = true;
            return result;
        }
        const HistorySite &site = plan.sites[i];
        writer->startSite(site, int(i));
        db::readSiteHistory(c, plan, site.id, [&](const HistoryRowView &row) {
            writer->row(row);
            ++result.rows;
        });
        host.progress(result.rows, plan.rows);
        host.pump();
    }
    writer->finish(host);
    if (host.cancelRequested()) {
        result.cancelled = true;
        return result;
    }
    part.commit();
    host.progress(plan.rows, plan.rows);
    return result;
}

} // namespace korvalis::exporting
