// The history as a .csv file: UTF-8 with a byte-order mark, one line per stored row,
// quoted by RFC 4180.
#include "export/BackgroundWriter.h"
#include "export/HistoryWriters.h"

#include <cstring>

namespace korvalis::exporting::history {

namespace {

// Lines are built in one 2 MiB buffer that goes whole to a BackgroundWriter when the next piece
// would not fit, so disk writes overlap the reading.
class CsvWriter final : public Writer {
public:
    CsvWriter(const QString &partPath, const QString &target, const HistoryPlan &plan, const OptionalColumns &optional)
        : m_out(partPath, target), m_buffer(kBufferBytes), m_optionalCount(optional.count())
    {
        // Each site's URL is quoted once here, as every line repeats it.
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
            // The first header holds a comma, so putField quotes it.
            putField(kHeaders[i]);
        }
        for (const QByteArray &caption : optional.captions) {
            put(",");
            putField(caption);
        }
        put("\r\n");
    }

    void storedRow(int site, const HistoryRowView &row, const QByteArrayView *optional) override
    {
        put(m_urls[size_t(site)]);
        put(",");
        putField(dayText(row.day));
        for (const QByteArrayView figure : row.figures) {
            put(",");
            putField(figure);
        }
        // With no texts for the line, the optional fields stay empty but their commas are still
        // written, so every line has as many columns as the header: two optional columns give ",,"
        // at the end.
        for (int k = 0; k < m_optionalCount; ++k) {
            put(",");
            if (optional)
                putField(optional[k]);
        }
        put("\r\n");
    }

    // Nothing here waits on the host, so a cancel never stops it; m_out.finish() throws on a
    // failed write or close.
    bool finish(HistoryExportHost &) override
    {
        flush();
        m_out.finish();
        return true;
    }

private:
    static constexpr qsizetype kBufferBytes = 1 << 21;

    static bool needsQuotes(QByteArrayView field)
    {
        for (const char c : field)
            if (c == ',' || c == '"' || c == '\r' || c == '\n')
                return true;
        return false;
    }

    void put(QByteArrayView bytes)
    {
        if (bytes.isEmpty()) // an empty field's view may point nowhere
            return;
        // Flushing when the piece would overflow keeps m_used within the buffer for the copy
        // below.
        if (m_used + bytes.size() > qsizetype(m_buffer.size()))
            flush();
        if (bytes.size() > qsizetype(m_buffer.size())) // never a field of ours, but for safety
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
        // A field a"b becomes "a""b": the opening quote, the slice a" up to and including the
        // quote, a second quote, the rest b, then the closing quote.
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
        // Shrunk to the used bytes so the writer gets exactly the text; the returned buffer is
        // empty and is grown back to full size so put() may copy into it.
        m_buffer.resize(size_t(m_used));
        m_buffer = m_out.write(std::move(m_buffer));
        m_buffer.resize(kBufferBytes);
        m_used = 0;
    }

    BackgroundWriter m_out;
    std::vector<char> m_buffer;
    qsizetype m_used = 0;
    std::vector<QByteArray> m_urls; // each site's field, quoted when needed
    const int m_optionalCount;
};

} // namespace

std::unique_ptr<Writer> makeCsvWriter(const QString &partPath, const QString &target, const HistoryPlan &plan,
                                      const OptionalColumns &optional)
{
    return std::make_unique<CsvWriter>(partPath, target, plan, optional);
}

} // namespace korvalis::exporting::history
