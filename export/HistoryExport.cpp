#include "export/HistoryExport.h"

#include "db/History.h"
#include "export/BackgroundWriter.h"
#include "export/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <xlsxwriter.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <cstring>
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

// The library's failures as the user reads them; its own texts are English.
QString reasonFor(lxw_error e)
{
    switch (e) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return QStringLiteral("не хватило памяти");
    case LXW_ERROR_CREATING_XLSX_FILE:
        return QStringLiteral("файл не удалось создать");
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return QStringLiteral("ошибка записи на диск (возможно, на нём нет места)");
    default:
        return QString::fromUtf8(lxw_strerror(e));
    }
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

// The rows arrive twice at most: all of them in the order they were stored (the data
// lines), then, if the writer asks for it, site by site (the figure sheets).
class Writer {
public:
    virtual ~Writer() = default;
    virtual void storedRow(int site, const HistoryRowView &row) = 0;
    virtual bool wantsSites() const { return false; }
    virtual void startSites(const std::vector<int> &) {} // the sites with rows, in order
    virtual void startSite(int) {}                       // position in that list
    virtual void siteRow(const HistoryRowView &) {}
    // After each read of the data file, before the pump: no statement is open.
    virtual void readDone(HistoryExportHost &) {}
    // Completes the file; may take long, and pumps meanwhile. False when a cancel stopped it.
    virtual bool finish(HistoryExportHost &host) = 0;
};

// --- .csv --------------------------------------------------------------------------------

class CsvWriter final : public Writer {
public:
    CsvWriter(const QString &partPath, const QString &target, const HistoryPlan &plan)
        : m_out(partPath, target), m_buffer(kBufferBytes)
    {
        m_urls.reserve(plan.sites.size());
        for (const HistorySite &site : plan.sites) {
            const QByteArray url = site.url.toUtf8();
            QByteArray field;
            if (needsQuotes(url)) {
                field = url;
                field.replace("\"", "\"\"");
                field = '"' + field + '"';
            } else {
                field = url;
            }
            m_urls.push_back(std::move(field));
        }
        put("\xEF\xBB\xBF");
        for (int i = 0; i < 8; ++i) {
            if (i > 0)
                put(",");
            putField(kHeaders[i]);
        }
        put("\r\n");
    }

    void storedRow(int site, const HistoryRowView &row) override
    {
        // A row is far below the buffer's reserve: flushing once per row is enough.
        if (m_used > kBufferBytes - kReserveBytes)
            flush();
        put(m_urls[size_t(site)]);
        put(",");
        putField(dayText(row.day));
        for (const QByteArrayView figure : row.figures) {
            put(",");
            putField(figure);
        }
        put("\r\n");
    }

    bool finish(HistoryExportHost &) override
    {
        flush();
        m_out.finish();
        return true;
    }

private:
    static constexpr qsizetype kBufferBytes = 1 << 21;
    // A row's fields are at most 255 + 10 + 2 * 255 + 4 * 50 characters of up to 4 bytes,
    // doubled by quoting: well below this.
    static constexpr qsizetype kReserveBytes = 1 << 15;

    static bool needsQuotes(QByteArrayView field)
    {
        for (const char c : field)
            if (c == ',' || c == '"' || c == '\r' || c == '\n')
                return true;
        return false;
    }

    void put(QByteArrayView bytes)
    {
        if (m_used + bytes.size() > qsizetype(m_buffer.size()))
            flush();
        if (bytes.size() > qsizetype(m_buffer.size())) // never for a row, but for safety
            m_buffer.resize(size_t(bytes.size()));
        std::memcpy(m_buffer.data() + m_used, bytes.data(), size_t(bytes.size()));
        m_used += bytes.size();
    }

    // RFC 4180: a field holding a comma, a quote or a line break is quoted, its quotes doubled.
    void putField(QByteArrayView field)
    {
        if (!needsQuotes(field)) {
            put(field);
            return;
        }
        put("\"");
        qsizetype start = 0;
        for (qsizetype i = 0; i < field.size(); ++i)
            if (field[i] == '"') {
                put(field.sliced(start, i + 1 - start));
                put("\"");
                start = i + 1;
            }
        put(field.sliced(start));
        put("\"");
    }

    void flush()
    {
        m_buffer.resize(size_t(m_used));
        m_buffer = m_out.write(std::move(m_buffer));
        m_buffer.resize(kBufferBytes);
        m_used = 0;
    }

    BackgroundWriter m_out;
    std::vector<char> m_buffer;
    qsizetype m_used = 0;
    std::vector<QByteArray> m_urls; // each site's field, quoted when needed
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

// The workbook itself: sheets, formats, cells. Used by one thread at a time.
class Workbook {
public:
    Workbook(const QString &partPath, const QString &target, const HistoryPlan &plan, const HistoryExportLimits &limits)
        : m_target(target), m_plan(plan), m_rowsPerSheet(std::max(limits.sheetRows - 1, 1)),
          m_columnsPerSheet(std::max(limits.sheetColumns - 1, 1))
    {
        // The library's own temporary files go beside the target, not into a /tmp that may
        // live in memory.
        const QByteArray folder = QFile::encodeName(QFileInfo(partPath).absolutePath());
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char *>(folder.constData());
        const double rows = double(std::max<qint64>(plan.lastRowId - plan.firstRowId + 1, 0));
        const double estimate = rows * (400.0 + kFigures * 40.0);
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

        m_urls.reserve(plan.sites.size());
        for (const HistorySite &site : plan.sites)
            m_urls.push_back(site.url.toUtf8());
        m_firstColumnWidth = widthFor(characterCount(QString::fromUtf8(kHeaders[0])), true);
        addDataSheet();
    }

    ~Workbook()
    {
        if (m_book)
            lxw_workbook_free(m_book); // cancelled or failed: nothing is written
    }

    void storedRow(int site, const HistoryRowView &row)
    {
        if (m_dataRow == m_rowsPerSheet) {
            addDataSheet();
            m_dataRow = 0;
        }
        lxw_worksheet *ws = m_dataSheets.back();
        const auto r = lxw_row_t(++m_dataRow);
        widen(site);
        check(worksheet_write_string(ws, r, 0, m_urls[size_t(site)].constData(), nullptr));
        const QByteArrayView dayBytes = dayText(row.day);
        const QDate day = parseDay(dayBytes);
        if (day.isValid())
            check(worksheet_write_number(ws, r, 1, serialOf(day), m_date));
        else
            writeText(ws, r, 1, dayBytes);
        for (int f = 0; f < kFigures; ++f)
            writeFigure(ws, r, lxw_col_t(2 + f), row.figures[size_t(f)]);
    }

    // The figure sheets come after every data sheet, which are all there by now.
    void startSites(const std::vector<int> &sites)
    {
        m_sites = sites;
        const int count = int(sites.size());
        const int days = int(m_plan.days.size());
        const int rowChunks = std::max(1, (count + m_rowsPerSheet - 1) / m_rowsPerSheet);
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
                    const int n = std::min(m_columnsPerSheet, days - first);
                    for (int d = 0; d < n; ++d)
                        check(worksheet_write_number(ws, 0, lxw_col_t(d + 1), serialOf(m_plan.days[size_t(first + d)]),
                                                     m_boldDate));
                    if (n > 0)
                        check(worksheet_set_column(ws, 1, lxw_col_t(n), kDateWidth, nullptr));
                    grid.sheets.push_back(ws);
                }
            }
        }
    }

    void startSite(int index)
    {
        const int site = m_sites[size_t(index)];
        widen(site);
        m_siteRow = index;
        m_lastDay = -1;
        const int rowChunk = index / m_rowsPerSheet;
        const auto r = lxw_row_t(index % m_rowsPerSheet + 1);
        for (const SheetGrid &grid : m_figureSheets)
            for (int cc = 0; cc < grid.columnChunks; ++cc)
                check(worksheet_write_string(grid.at(rowChunk, cc), r, 0, m_urls[size_t(site)].constData(), nullptr));
    }

    // The first row of a site's day, as the window shows it.
    void siteRow(const HistoryRowView &row)
    {
        const QDate day = parseDay(dayText(row.day));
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

    // Writes the file; the workbook is gone afterwards, whatever the result.
    void close()
    {
        for (lxw_worksheet *ws : m_allSheets)
            check(worksheet_set_column(ws, 0, 0, m_firstColumnWidth, nullptr));
        lxw_workbook *book = m_book;
        m_book = nullptr;
        const lxw_error result = workbook_close(book);
        if (result != LXW_NO_ERROR)
            failWriting(m_target, reasonFor(result));
    }

private:
    void addDataSheet()
    {
        lxw_worksheet *ws = addSheet(sheetName(kDataSheet, int(m_dataSheets.size())));
        for (int c = 0; c < 8; ++c)
            check(worksheet_write_string(ws, 0, lxw_col_t(c), kHeaders[c], m_bold));
        check(worksheet_set_column(ws, 1, 1, kDateWidth, nullptr));
        m_dataSheets.push_back(ws);
    }

    lxw_worksheet *addSheet(const QByteArray &name)
    {
        lxw_worksheet *ws = workbook_add_worksheet(m_book, name.constData());
        if (!ws)
            failWriting(m_target, QStringLiteral("не удалось добавить лист «%1»").arg(QString::fromUtf8(name)));
        worksheet_freeze_panes(ws, 1, 1);
        m_allSheets.push_back(ws);
        return ws;
    }

    void widen(int site)
    {
        if (m_widened.empty())
            m_widened.resize(m_plan.sites.size(), false);
        if (m_widened[size_t(site)])
            return;
        m_widened[size_t(site)] = true;
        m_firstColumnWidth = std::max(m_firstColumnWidth, widthFor(characterCount(m_plan.sites[size_t(site)].url), false));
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
            failWriting(m_target, reasonFor(e));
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
    std::vector<QByteArray> m_urls;
    std::vector<bool> m_widened;
    std::vector<int> m_sites;
    double m_firstColumnWidth = 0;
    int m_dataRow = 0; // rows written on the last data sheet
    int m_siteRow = 0;
    int m_lastDay = -1;
};

// Rows handed from the thread that reads the data file to the one that fills the workbook:
// the texts copied into one buffer, each followed by a NUL as the library wants them.
struct Batch {
    enum class Kind : quint8 { StoredRow, StartSite, SiteRow };
    struct Entry {
        Kind kind;
        int site;       // the plan's site, or the position among the sites with rows
        int firstField; // index into ends: the day, then the six figures
    };
    std::vector<Entry> entries;
    std::vector<qsizetype> ends; // where each field ends in text (before its NUL)
    std::string text;
    std::optional<std::vector<int>> startSites; // set: a batch that starts the figure sheets
    bool last = false;

    void add(Kind kind, int site, const HistoryRowView *row)
    {
        entries.push_back({kind, site, int(ends.size())});
        if (!row)
            return;
        addField(row->day);
        for (const QByteArrayView f : row->figures)
            addField(f);
    }
    HistoryRowView row(const Entry &e) const
    {
        HistoryRowView view;
        view.day = field(e.firstField);
        for (int i = 0; i < 6; ++i)
            view.figures[size_t(i)] = field(e.firstField + 1 + i);
        return view;
    }

private:
    void addField(QByteArrayView f)
    {
        text.append(f.data(), size_t(f.size()));
        ends.push_back(qsizetype(text.size()));
        text.push_back('\0');
    }
    QByteArrayView field(int i) const
    {
        const qsizetype begin = i == 0 ? 0 : ends[size_t(i - 1)] + 1;
        return QByteArrayView(text.data() + begin, ends[size_t(i)] - begin);
    }
};

// The workbook is filled and packed on a thread of its own while the caller's thread reads
// the data file and keeps the window alive: the two take about as long as each other.
class XlsxWriter final : public Writer {
public:
    XlsxWriter(const QString &partPath, const QString &target, const HistoryPlan &plan, const HistoryExportLimits &limits)
        : m_book(std::make_unique<Workbook>(partPath, target, plan, limits)), m_batch(std::make_unique<Batch>())
    {
        m_worker = std::thread([this] { work(); });
    }

    ~XlsxWriter() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }

    void storedRow(int site, const HistoryRowView &row) override { m_batch->add(Batch::Kind::StoredRow, site, &row); }
    bool wantsSites() const override { return true; }
    void startSites(const std::vector<int> &sites) override
    {
        send();
        m_batch->startSites = sites;
        send();
    }
    void startSite(int index) override { m_batch->add(Batch::Kind::StartSite, index, nullptr); }
    void siteRow(const HistoryRowView &row) override { m_batch->add(Batch::Kind::SiteRow, 0, &row); }

    void readDone(HistoryExportHost &host) override
    {
        if (m_batch->entries.size() < kBatchRows)
            return;
        send();
        // Never more than a few batches ahead of the workbook: memory stays flat.
        std::unique_lock lock(m_mutex);
        while (m_queue.size() > kQueuedBatches && !m_exited && !host.cancelRequested()) {
            lock.unlock();
            host.pump();
            lock.lock();
            m_changed.wait_for(lock, std::chrono::milliseconds(10));
        }
        rethrowFailure(lock);
    }

    bool finish(HistoryExportHost &host) override
    {
        m_batch->last = true;
        send();
        // Packing the workbook is one long call of the library, on the workbook's thread;
        // this one keeps pumping. A cancel stops the filling and keeps the packing from
        // starting; one that has started runs to its end.
        host.progressUnknown();
        std::unique_lock lock(m_mutex);
        while (!m_exited) {
            if (!m_stop && host.cancelRequested()) {
                m_stop = true;
                m_changed.notify_all();
            }
            lock.unlock();
            host.pump();
            lock.lock();
            m_changed.wait_for(lock, std::chrono::milliseconds(10));
        }
        rethrowFailure(lock);
        return m_packed;
    }

private:
    static constexpr size_t kBatchRows = 20000;
    static constexpr size_t kQueuedBatches = 3;

    void send()
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(m_batch));
        }
        m_changed.notify_all();
        m_batch = std::make_unique<Batch>();
    }

    void rethrowFailure(std::unique_lock<std::mutex> &lock)
    {
        if (m_failure) {
            const std::exception_ptr failure = m_failure;
            lock.unlock();
            std::rethrow_exception(failure);
        }
    }

    void work()
    {
        try {
            for (;;) {
                std::unique_ptr<Batch> batch;
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                    if (m_stop)
                        break; // cancelled or failed: the workbook is dropped unwritten
                    batch = std::move(m_queue.front());
                    m_queue.pop_front();
                }
                m_changed.notify_all();
                fill(*batch);
                if (batch->last) {
                    {
                        std::lock_guard lock(m_mutex);
                        if (m_stop)
                            break;
                    }
                    m_book->close();
                    std::lock_guard lock(m_mutex);
                    m_packed = true;
                    break;
                }
            }
        } catch (...) {
            std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            m_exited = true;
        }
        m_changed.notify_all();
    }

    void fill(const Batch &batch)
    {
        if (batch.startSites)
            m_book->startSites(*batch.startSites);
        for (const Batch::Entry &e : batch.entries) {
            switch (e.kind) {
            case Batch::Kind::StoredRow:
                m_book->storedRow(e.site, batch.row(e));
                break;
            case Batch::Kind::StartSite:
                m_book->startSite(e.site);
                break;
            case Batch::Kind::SiteRow:
                m_book->siteRow(batch.row(e));
                break;
            }
        }
    }

    std::unique_ptr<Workbook> m_book; // the worker's alone once it runs
    std::unique_ptr<Batch> m_batch;   // being filled by the reading thread
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Batch>> m_queue;
    std::exception_ptr m_failure;
    bool m_stop = false;   // the reading side gave up: stop filling, do not pack
    bool m_exited = false; // the worker has returned (packed, stopped or failed)
    bool m_packed = false; // the file is complete
};

// A site's position in the plan by its id: ids are dense enough for a table in practice,
// a hash otherwise.
class SiteIndex {
public:
    explicit SiteIndex(const std::vector<HistorySite> &sites)
    {
        qint64 highest = 0;
        for (const HistorySite &s : sites)
            highest = std::max(highest, s.id);
        if (highest <= 4 * qint64(sites.size()) + 65536) {
            m_table.assign(size_t(highest + 1), -1);
            for (size_t i = 0; i < sites.size(); ++i)
                if (sites[i].id >= 0)
                    m_table[size_t(sites[i].id)] = int(i);
        } else {
            for (size_t i = 0; i < sites.size(); ++i)
                m_hash.insert(sites[i].id, int(i));
        }
    }
    int find(qint64 id) const
    {
        if (!m_table.empty())
            return id >= 0 && id < qint64(m_table.size()) ? m_table[size_t(id)] : -1;
        return m_hash.value(id, -1);
    }

private:
    std::vector<int> m_table;
    QHash<qint64, int> m_hash;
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
                                  HistoryExportHost &host, const HistoryExportLimits &limits)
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
        writer = std::make_unique<CsvWriter>(part.path(), path, plan);
    else
        writer = std::make_unique<XlsxWriter>(part.path(), path, plan, limits);

    const SiteIndex siteIndex(plan.sites);

    // Progress in row ids for the data lines, then (a second half as long) in sites.
    const qint64 span = std::max<qint64>(plan.lastRowId - plan.firstRowId + 1, 0);
    const qint64 total = writer->wantsSites() ? 2 * span : span;
    HistoryExportResult result;
    host.progress(0, total);

    // Between two reads no statement is open: the pump may run handlers that write.
    qint64 after = plan.firstRowId - 1;
    qint64 lastSeen = after;
    do {
        if (host.cancelRequested()) {
            result.cancelled = true;
            return result;
        }
        after = db::readStoredRows(c, plan, after, std::max(limits.rowsPerRead, 1), [&](const HistoryRowView &row) {
            lastSeen = row.rowId;
            const int site = siteIndex.find(row.site);
            if (site < 0) // a row of no listed site
                return;
            writer->storedRow(site, row);
            ++result.rows;
        });
        writer->readDone(host);
        host.progress(after == 0 ? span : lastSeen - plan.firstRowId + 1, total);
        host.pump();
    } while (after != 0);

    if (writer->wantsSites()) {
        std::vector<int> sites;
        for (size_t i = 0; i < plan.sites.size(); ++i)
            if (db::siteHasRows(c, plan, plan.sites[i].id))
                sites.push_back(int(i));
        writer->startSites(sites);
        for (size_t k = 0; k < sites.size(); ++k) {
            if (host.cancelRequested()) {
                result.cancelled = true;
                return result;
            }
            writer->startSite(int(k));
            db::readSiteHistory(c, plan, plan.sites[size_t(sites[k])].id,
                                [&](const HistoryRowView &row) { writer->siteRow(row); });
            writer->readDone(host);
            host.progress(span + span * qint64(k + 1) / qint64(sites.size()), total);
            host.pump();
        }
    }

    if (!writer->finish(host) || host.cancelRequested()) {
        result.cancelled = true;
        return result;
    }
    part.commit();
    host.progress(total, total);
    return result;
}

} // namespace korvalis::exporting
