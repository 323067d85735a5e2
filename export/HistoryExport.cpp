#include "export/HistoryExport.h"

#include "db/History.h"
#include "db/OptionalFigures.h"
#include "export/HistoryWriters.h"
#include "export/PartFile.h"

#include <QDir>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvalis::exporting {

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

// The texts of the optional columns for each stored row, read a day at a time as the rows
// come (they come day by day, as the runs stored them): a few days are kept, so that memory
// stays flat however long the range.
class OptionalTexts {
public:
    OptionalTexts(db::Connection &c, QStringList keys) : m_reader(c), m_keys(std::move(keys)) {}

    // The row's texts, or nullptr when its site's day has none.
    const QByteArrayView *find(qint64 siteId, QByteArrayView dayText)
    {
        if (m_keys.isEmpty())
            return nullptr;
        Day *day = nullptr;
        for (Day &d : m_days)
            if (d.text == dayText)
                day = &d;
        if (!day) {
            if (m_days.size() >= kDaysKept)
                m_days.erase(m_days.begin());
            m_days.push_back(load(dayText));
            day = &m_days.back();
        }
        const auto it = day->bySite.constFind(siteId);
        if (it == day->bySite.cend())
            return nullptr;
        m_views.clear();
        for (const QByteArray &t : *it)
            m_views.push_back(t);
        return m_views.data();
    }

private:
    static constexpr size_t kDaysKept = 4;
    struct Day {
        QByteArray text;
        QHash<qint64, std::vector<QByteArray>> bySite;
    };

    Day load(QByteArrayView dayText)
    {
        Day day;
        day.text = dayText.toByteArray();
        const QDate date = QDate::fromString(QString::fromLatin1(dayText), Qt::ISODate);
        if (!date.isValid())
            return day;
        const QHash<qint64, db::OptionalDay> all = m_reader.read(date);
        for (auto site = all.cbegin(); site != all.cend(); ++site) {
            std::vector<QByteArray> texts;
            for (const QString &k : m_keys)
                texts.push_back(site->value(k).text.toUtf8());
            day.bySite.insert(site.key(), std::move(texts));
        }
        return day;
    }

    db::OptionalDayReader m_reader;
    QStringList m_keys;
    std::vector<Day> m_days;
    std::vector<QByteArrayView> m_views;
};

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
    QStringList optionalKeys;
    {
        db::ReadTransaction snapshot(c);
        plan = db::planHistory(c, from, to);
        // A column for each optional figure the range holds a value of, in the order asked.
        QStringList asked;
        for (const HistoryOptionalFigure &f : optional)
            asked << f.key;
        optionalKeys = db::optionalKeysWithValues(c, from, to, asked);
        for (const HistoryOptionalFigure &f : optional)
            if (optionalKeys.contains(f.key))
                optionalColumns.captions.push_back(f.caption.toUtf8());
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
    OptionalTexts optionalTexts(c, optionalKeys);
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
                writer->storedRow(site, row, optionalTexts.find(row.site, dayText(row.day)));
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
