#include "export/HistoryExport.h"

#include "db/History.h"
#include "db/OptionalFigures.h"
#include "export/HistoryWriters.h"
#include "export/PartFile.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvalis::exporting {

namespace history {
const char *const kHeaders[8] = {"URL, адрес web сайта", "Дата", "тИЦ", "PR", "YA страницы",
                                 "G страницы", "Alexa", "XT траст"};
} // namespace history

namespace {

using namespace history;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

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

QString historySavedText(const QDate &from, const QDate &to, const QString &path, qint64 rows)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    return QStringLiteral("История за %1 — %2 сохранена в файл «%3» (строк: %4).")
        .arg(from.toString(QStringLiteral("dd.MM.yyyy")), to.toString(QStringLiteral("dd.MM.yyyy")), shown(path),
             russian.toString(rows));
}

QString historyHeader(int column)
{
    return QString::fromUtf8(kHeaders[column]);
}

QString figureSheetName(int figure)
{
    return QString::fromUtf8(kHeaders[2 + figure]);
}

namespace {

// The optional figures the plan's days hold, in the order asked; none when the file keeps
// none or the range holds none.
OptionalColumns readOptionalColumns(db::Connection &c, const HistoryPlan &plan,
                                    const std::vector<HistoryOptionalFigure> &optional)
{
    OptionalColumns columns;
    if (optional.empty() || !db::keepsOptionalFigures(c))
        return columns;
    std::vector<QHash<qint64, db::OptionalDay>> days;
    days.reserve(plan.days.size());
    QSet<QString> present;
    for (const QDate &day : plan.days) {
        days.push_back(db::optionalFiguresOfDay(c, day));
        for (const db::OptionalDay &site : std::as_const(days.back()))
            for (auto it = site.cbegin(); it != site.cend(); ++it)
                if (!it->text.isEmpty())
                    present.insert(it.key());
    }
    std::vector<QString> keys;
    for (const HistoryOptionalFigure &f : optional)
        if (present.contains(f.key)) {
            keys.push_back(f.key);
            columns.captions.push_back(f.caption.toUtf8());
        }
    if (keys.empty())
        return columns;
    for (size_t d = 0; d < plan.days.size(); ++d)
        for (auto site = days[d].cbegin(); site != days[d].cend(); ++site) {
            std::vector<QByteArray> texts;
            for (const QString &k : keys)
                texts.push_back(site->value(k).text.toUtf8());
            columns.values.insert(OptionalColumns::key(site.key(), plan.days[d]), std::move(texts));
        }
    return columns;
}

} // namespace

HistoryExportResult exportHistory(db::Connection &c, const QDate &from, const QDate &to, const QString &path,
                                  HistoryExportHost &host, const HistoryExportLimits &limits)
{
    return exportHistory(c, from, to, path, host, {}, limits);
}

HistoryExportResult exportHistory(db::Connection &c, const QDate &from, const QDate &to, const QString &path,
                                  HistoryExportHost &host, const std::vector<HistoryOptionalFigure> &optional,
                                  const HistoryExportLimits &limits)
{
    const std::optional<HistoryFormat> format = historyFormatFor(path);
    if (!format)
        throw std::runtime_error(QStringLiteral("Файл «%1»: формат задаётся расширением имени, .xlsx или .csv")
                                     .arg(shown(path))
                                     .toUtf8()
                                     .toStdString());
    // What is read, taken from one snapshot of the file.
    HistoryPlan plan;
    std::vector<int> sites; // the plan's sites with rows, for the figure sheets
    qint64 dataRows = 0;
    OptionalColumns optionalColumns;
    {
        db::ReadTransaction snapshot(c);
        plan = db::planHistory(c, from, to);
        optionalColumns = readOptionalColumns(c, plan, optional);
        if (*format == HistoryFormat::Xlsx) {
            // A workbook's sheets are all made before the first row.
            for (size_t i = 0; i < plan.sites.size(); ++i)
                if (db::siteHasRows(c, plan, plan.sites[i].id))
                    sites.push_back(int(i));
            dataRows = db::countRows(c, plan);
        }
    }
    PartFile part(path);
    std::unique_ptr<Writer> writer = *format == HistoryFormat::Csv
                                         ? makeCsvWriter(part.path(), path, plan, optionalColumns)
                                         : makeXlsxWriter(part.path(), path, plan, dataRows, sites, limits,
                                                          optionalColumns);
    const SiteIndex siteIndex(plan.sites);
    const int rowsPerRead = std::max(limits.rowsPerRead, 1);

    // Progress: row ids of the data lines, and as much again for the sites of the figure sheets.
    const qint64 span = std::max<qint64>(plan.lastRowId - plan.firstRowId + 1, 0);
    const bool bySite = writer->wantsSites();
    const qint64 total = bySite ? 2 * span : span;
    HistoryExportResult result;
    host.progress(0, total);

    // Between two rounds of reads no statement and no transaction is open: the pump may run
    // handlers that write.
    qint64 after = plan.firstRowId - 1;
    qint64 lastSeen = after;
    bool linesDone = false;
    size_t nextSite = 0;
    bool sitesDone = !bySite || sites.empty();
    while (!linesDone || !sitesDone) {
        if (host.cancelRequested()) {
            result.cancelled = true;
            return result;
        }
        bool read = false;
        db::ReadTransaction reads(c);
        if (!linesDone && writer->hasRoom(Pass::Lines)) {
            after = db::readStoredRows(c, plan, after, rowsPerRead, [&](const HistoryRowView &row) {
                lastSeen = row.rowId;
                const int site = siteIndex.find(row.site);
                if (site < 0) // a row of no listed site
                    return;
                writer->storedRow(site, row);
                ++result.rows;
            });
            linesDone = after == 0;
            writer->readDone(Pass::Lines);
            read = true;
        }
        if (!sitesDone && writer->hasRoom(Pass::Sites)) {
            // Whole sites, about as many rows as a read of the data lines.
            int rows = 0;
            while (nextSite < sites.size() && rows < rowsPerRead) {
                writer->startSite(int(nextSite));
                db::readSiteHistory(c, plan, plan.sites[size_t(sites[nextSite])].id, [&](const HistoryRowView &row) {
                    writer->siteRow(row);
                    ++rows;
                });
                ++nextSite;
            }
            sitesDone = nextSite == sites.size();
            writer->readDone(Pass::Sites);
            read = true;
        }
        reads.end();
        const qint64 lines = linesDone ? span : lastSeen - plan.firstRowId + 1;
        const qint64 bySites = sites.empty() ? span : span * qint64(nextSite) / qint64(sites.size());
        host.progress(bySite ? lines + bySites : lines, total);
        host.pump();
        if (!read) // the writer is behind: give it a moment
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
