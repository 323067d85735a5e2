// The history as an .xlsx workbook, written through libxlsxwriter in constant memory: the
// data sheets with the same lines as the .csv, then one sheet per figure with sites down
// and days across.
#include "export/HistoryWriters.h"
#include "export/PartFile.h"

#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace korvalis::exporting::history {

namespace {

constexpr const char *kDataSheet = "Данные";
constexpr double kDateWidth = 11.0; // "15.12.2026" with a little room
constexpr double kMaxColumnWidth = 255.0;
// A workbook whose parts may pass 4 GB needs the zip format's 64-bit extension; it is only
// asked for then, as some older readers do not know it.
constexpr double kZip64Bytes = 3.0e9;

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

// The workbook itself: sheets, formats, cells. Every sheet and format is made by the
// constructor; afterwards the data sheets and the figure sheets may be filled from two
// threads at once, as the library keeps each sheet's rows, cells and file to itself and
// only reads a format once its index is settled (the constructor settles them).
class Workbook {
public:
    // dataRows: the rows the data sheets will hold; sites: the plan's sites with rows.
    Workbook(const QString &partPath, const QString &target, const HistoryPlan &plan, qint64 dataRows,
             const std::vector<int> &sites, const HistoryExportLimits &limits, const OptionalColumns &optional)
        : m_target(target), m_plan(plan), m_optionalCount(optional.count()), m_sites(sites), m_rowsPerSheet(std::max(limits.sheetRows - 1, 1)),
          m_columnsPerSheet(std::max(limits.sheetColumns - 1, 1))
    {
        // The library's own temporary files go beside the target, not into a /tmp that may
        // live in memory.
        const QByteArray folder = QFile::encodeName(QFileInfo(partPath).absolutePath());
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char *>(folder.constData());
        const double estimate = double(dataRows) * (400.0 + kFigures * 40.0);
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
        for (lxw_format *f : {m_bold, m_date, m_boldDate})
            lxw_format_get_xf_index(f);

        m_urls.reserve(plan.sites.size());
        for (const HistorySite &site : plan.sites)
            m_urls.push_back(site.url.toUtf8());
        double width = widthFor(characterCount(QString::fromUtf8(kHeaders[0])), true);
        for (const int site : sites)
            width = std::max(width, widthFor(characterCount(plan.sites[size_t(site)].url), false));

        // Sheets keep the order they were made in: the data sheets first.
        const qint64 dataSheets = std::max<qint64>(1, (dataRows + m_rowsPerSheet - 1) / m_rowsPerSheet);
        for (qint64 k = 0; k < dataSheets; ++k) {
            lxw_worksheet *ws = addSheet(sheetName(kDataSheet, int(k)), width);
            for (int c = 0; c < 8; ++c)
                check(worksheet_write_string(ws, 0, lxw_col_t(c), kHeaders[c], m_bold));
            for (int k = 0; k < optional.count(); ++k)
                check(worksheet_write_string(ws, 0, lxw_col_t(8 + k), optional.captions[size_t(k)].constData(), m_bold));
            check(worksheet_set_column(ws, 1, 1, kDateWidth, nullptr));
            m_dataSheets.push_back(ws);
        }
        const int days = int(plan.days.size());
        const int rowChunks = std::max(1, (int(sites.size()) + m_rowsPerSheet - 1) / m_rowsPerSheet);
        const int columnChunks = std::max(1, (days + m_columnsPerSheet - 1) / m_columnsPerSheet);
        for (int f = 0; f < kFigures; ++f) {
            SheetGrid &grid = m_figureSheets[size_t(f)];
            grid.columnChunks = columnChunks;
            int number = 0;
            for (int rc = 0; rc < rowChunks; ++rc) {
                for (int cc = 0; cc < columnChunks; ++cc) {
                    lxw_worksheet *ws = addSheet(sheetName(kHeaders[2 + f], number++), width);
                    check(worksheet_write_string(ws, 0, 0, kHeaders[0], m_bold));
                    const int first = cc * m_columnsPerSheet;
                    const int n = std::min(m_columnsPerSheet, days - first);
                    for (int d = 0; d < n; ++d)
                        check(worksheet_write_number(ws, 0, lxw_col_t(d + 1), serialOf(plan.days[size_t(first + d)]),
                                                     m_boldDate));
                    if (n > 0)
                        check(worksheet_set_column(ws, 1, lxw_col_t(n), kDateWidth, nullptr));
                    grid.sheets.push_back(ws);
                }
            }
        }
    }

    ~Workbook()
    {
        if (m_book)
            lxw_workbook_free(m_book); // cancelled or failed: nothing is written
    }

    // --- the data sheets' thread

    // optional: the texts of the optional columns, or nullptr.
    void storedRow(int site, const HistoryRowView &row, const QByteArrayView *optional)
    {
        const qint64 sheet = m_dataRow / m_rowsPerSheet;
        if (sheet >= qint64(m_dataSheets.size()))
            failWriting(m_target, QStringLiteral("строк больше, чем было при начале экспорта"));
        lxw_worksheet *ws = m_dataSheets[size_t(sheet)];
        const auto r = lxw_row_t(m_dataRow % m_rowsPerSheet + 1);
        ++m_dataRow;
        check(worksheet_write_string(ws, r, 0, m_urls[size_t(site)].constData(), nullptr));
        const QByteArrayView dayBytes = dayText(row.day);
        const QDate day = parseDay(dayBytes);
        if (day.isValid())
            check(worksheet_write_number(ws, r, 1, serialOf(day), m_date));
        else
            writeText(ws, r, 1, dayBytes);
        for (int f = 0; f < kFigures; ++f)
            writeFigure(ws, r, lxw_col_t(2 + f), row.figures[size_t(f)]);
        for (int k = 0; optional && k < m_optionalCount; ++k)
            writeFigure(ws, r, lxw_col_t(8 + k), optional[k]);
    }

    // --- the figure sheets' thread

    // index: the position among the sites with rows.
    void startSite(int index)
    {
        const int site = m_sites[size_t(index)];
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

    // --- once both are done

    // Writes the file; the workbook is gone afterwards, whatever the result.
    void close()
    {
        lxw_workbook *book = m_book;
        m_book = nullptr;
        const lxw_error result = workbook_close(book);
        if (result != LXW_NO_ERROR)
            failWriting(m_target, reasonFor(result));
    }

private:
    lxw_worksheet *addSheet(const QByteArray &name, double firstColumnWidth)
    {
        lxw_worksheet *ws = workbook_add_worksheet(m_book, name.constData());
        if (!ws)
            failWriting(m_target, QStringLiteral("не удалось добавить лист «%1»").arg(QString::fromUtf8(name)));
        worksheet_freeze_panes(ws, 1, 1);
        check(worksheet_set_column(ws, 0, 0, firstColumnWidth, nullptr));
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
            failWriting(m_target, reasonFor(e));
    }

    QString m_target;
    const HistoryPlan &m_plan;
    const int m_optionalCount;
    const std::vector<int> m_sites;
    const int m_rowsPerSheet;
    const int m_columnsPerSheet;
    lxw_workbook *m_book = nullptr;
    lxw_format *m_bold = nullptr;
    lxw_format *m_date = nullptr;
    lxw_format *m_boldDate = nullptr;
    std::vector<lxw_worksheet *> m_dataSheets;
    std::array<SheetGrid, kFigures> m_figureSheets;
    std::vector<QByteArray> m_urls;
    // The data sheets' thread alone:
    qint64 m_dataRow = 0;
    // The figure sheets' thread alone:
    int m_siteRow = 0;
    int m_lastDay = -1;
};

// Rows handed from the thread that reads the data file to one that fills sheets: the texts
// copied into one buffer, each followed by a NUL as the library wants them.
struct Batch {
    enum class Kind : quint8 { StoredRow, StartSite, SiteRow };
    struct Entry {
        Kind kind;
        int site;       // the plan's site, or the position among the sites with rows
        int firstField; // index into ends: the day, then the six figures
        int optional;   // how many optional columns' texts follow them
    };
    std::vector<Entry> entries;
    std::vector<qsizetype> ends; // where each field ends in text (before its NUL)
    std::string text;

    void add(Kind kind, int site, const HistoryRowView *row, const QByteArrayView *optional = nullptr,
             int optionalCount = 0)
    {
        entries.push_back({kind, site, int(ends.size()), optional ? optionalCount : 0});
        if (!row)
            return;
        addField(row->day);
        for (const QByteArrayView f : row->figures)
            addField(f);
        for (int k = 0; optional && k < optionalCount; ++k)
            addField(optional[k]);
    }
    // The entry's optional texts (empty when it has none).
    std::vector<QByteArrayView> optional(const Entry &e) const
    {
        std::vector<QByteArrayView> texts;
        for (int k = 0; k < e.optional; ++k)
            texts.push_back(field(e.firstField + 7 + k));
        return texts;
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

// A thread that fills sheets from the batches it is sent, in order.
class Filler {
public:
    explicit Filler(std::function<void(const Batch &)> fill) : m_fill(std::move(fill))
    {
        m_thread = std::thread([this] { work(); });
    }
    ~Filler()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Filler(const Filler &) = delete;
    Filler &operator=(const Filler &) = delete;

    // Never more than a few batches ahead of the sheets: memory stays flat.
    bool hasRoom()
    {
        std::lock_guard lock(m_mutex);
        rethrowFailure();
        return m_queue.size() < kQueuedBatches;
    }
    void send(std::unique_ptr<Batch> batch)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(batch));
        }
        m_changed.notify_all();
    }
    // True once every batch sent is in the sheets; throws what filling them threw.
    bool idle()
    {
        std::lock_guard lock(m_mutex);
        rethrowFailure();
        return m_queue.empty() && !m_busy;
    }

private:
    static constexpr size_t kQueuedBatches = 3;

    void rethrowFailure()
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    void work()
    {
        for (;;) {
            std::unique_ptr<Batch> batch;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_stop)
                    return;
                batch = std::move(m_queue.front());
                m_queue.pop_front();
                m_busy = true;
            }
            std::exception_ptr failure;
            try {
                m_fill(*batch);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(m_mutex);
            m_busy = false;
            if (failure) {
                m_failure = failure;
                m_queue.clear();
                return;
            }
        }
    }

    std::function<void(const Batch &)> m_fill;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Batch>> m_queue;
    std::exception_ptr m_failure;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

// The workbook's data sheets and figure sheets are filled on two threads of their own, and
// the workbook packed on a third, while the caller's thread reads the data file and keeps
// the window alive.
class XlsxWriter final : public Writer {
public:
    XlsxWriter(const QString &partPath, const QString &target, const HistoryPlan &plan, qint64 dataRows,
               const std::vector<int> &sites, const HistoryExportLimits &limits, const OptionalColumns &optional)
        : m_book(std::make_unique<Workbook>(partPath, target, plan, dataRows, sites, limits, optional)),
          m_optionalCount(optional.count()),
          m_lines(std::make_unique<Batch>()), m_sites(std::make_unique<Batch>()),
          m_lineFiller([this](const Batch &b) {
              for (const Batch::Entry &e : b.entries) {
                  const std::vector<QByteArrayView> optional = b.optional(e);
                  m_book->storedRow(e.site, b.row(e), optional.empty() ? nullptr : optional.data());
              }
          }),
          m_siteFiller([this](const Batch &b) {
              for (const Batch::Entry &e : b.entries) {
                  if (e.kind == Batch::Kind::StartSite)
                      m_book->startSite(e.site);
                  else
                      m_book->siteRow(b.row(e));
              }
          })
    {
    }

    ~XlsxWriter() override
    {
        if (m_packer.joinable())
            m_packer.join(); // a packing that has begun is not interrupted
    }

    void storedRow(int site, const HistoryRowView &row, const QByteArrayView *optional) override
    {
        m_lines->add(Batch::Kind::StoredRow, site, &row, optional, m_optionalCount);
    }
    bool wantsSites() const override { return true; }
    void startSite(int index) override { m_sites->add(Batch::Kind::StartSite, index, nullptr); }
    void siteRow(const HistoryRowView &row) override { m_sites->add(Batch::Kind::SiteRow, 0, &row); }

    bool hasRoom(Pass pass) override { return pass == Pass::Lines ? m_lineFiller.hasRoom() : m_siteFiller.hasRoom(); }
    void readDone(Pass pass) override
    {
        std::unique_ptr<Batch> &batch = pass == Pass::Lines ? m_lines : m_sites;
        if (batch->entries.size() < kBatchRows)
            return;
        (pass == Pass::Lines ? m_lineFiller : m_siteFiller).send(std::exchange(batch, std::make_unique<Batch>()));
    }

    bool finish(HistoryExportHost &host) override
    {
        m_lineFiller.send(std::exchange(m_lines, std::make_unique<Batch>()));
        m_siteFiller.send(std::exchange(m_sites, std::make_unique<Batch>()));
        host.progressUnknown();
        while (!m_lineFiller.idle() || !m_siteFiller.idle()) {
            if (host.cancelRequested())
                return false; // dropped unpacked
            host.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Packing is one long call of the library; the caller keeps pumping meanwhile, and
        // a cancel then waits for its end.
        m_packer = std::thread([this] {
            try {
                m_book->close();
            } catch (...) {
                m_packFailure = std::current_exception();
            }
            m_packed = true;
        });
        while (!m_packed) {
            host.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_packer.join();
        if (m_packFailure)
            std::rethrow_exception(m_packFailure);
        return true;
    }

private:
    static constexpr size_t kBatchRows = 20000;

    std::unique_ptr<Workbook> m_book;
    const int m_optionalCount;
    std::unique_ptr<Batch> m_lines; // being filled by the reading thread
    std::unique_ptr<Batch> m_sites;
    // Declared after what they use, so that they stop first.
    Filler m_lineFiller;
    Filler m_siteFiller;
    std::thread m_packer;
    std::atomic<bool> m_packed{false};
    std::exception_ptr m_packFailure; // read once m_packed is set
};

} // namespace

std::unique_ptr<Writer> makeXlsxWriter(const QString &partPath, const QString &target, const HistoryPlan &plan,
                                       qint64 dataRows, const std::vector<int> &sites,
                                       const HistoryExportLimits &limits, const OptionalColumns &optional)
{
    return std::make_unique<XlsxWriter>(partPath, target, plan, dataRows, sites, limits, optional);
}

} // namespace korvalis::exporting::history
