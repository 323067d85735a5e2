#include "collect/sources/RankList.h"

#include "collect/FigureOutcome.h"

#include <QIODevice>
#include <QSaveFile>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

namespace korvalis::collect {

namespace {

constexpr qint64 kChunk = 64 * 1024;

quint32 le32(const uchar *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const uchar *p)
{
    return quint16(p[0] | p[1] << 8);
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool unzipFirstEntry(QIODevice &zip, QIODevice &out, qint64 maxOut, QString *error, bool *writeFailed)
{
    auto cannotWrite = [&] {
        const int why = errno;
        if (writeFailed)
            *writeFailed = true;
        return fail(error, QStringLiteral("не удалось записать список: ") + localWriteText(why));
    };
    uchar head[30];
    if (zip.read(reinterpret_cast<char *>(head), sizeof head) != qint64(sizeof head) || le32(head) != 0x04034b50)
        return fail(error, QStringLiteral("архив не в формате zip"));
    const quint16 flags = le16(head + 6);
    const quint16 method = le16(head + 8);
    const quint32 packed = le32(head + 18);
    const qint64 skip = qint64(le16(head + 26)) + le16(head + 28);
    if (zip.read(skip).size() != skip)
        return fail(error, QStringLiteral("архив оборван"));
    if (flags & 1)
        return fail(error, QStringLiteral("архив зашифрован"));
    qint64 written = 0;
    if (method == 0) {
        if (flags & 8)
            return fail(error, QStringLiteral("архив не в поддерживаемом виде"));
        qint64 left = packed;
        while (left > 0) {
            const QByteArray part = zip.read(std::min(left, kChunk));
            if (part.isEmpty())
                return fail(error, QStringLiteral("архив оборван"));
            left -= part.size();
            written += part.size();
            if (written > maxOut)
                return fail(error, QStringLiteral("список больше предела"));
            if (out.write(part) != part.size())
                return cannotWrite();
        }
        return true;
    }
    if (method != 8)
        return fail(error, QStringLiteral("архив сжат неизвестным способом"));
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return fail(error, QStringLiteral("zlib не готов"));
    std::vector<char> buffer(kChunk);
    int rc = Z_OK;
    bool ok = true;
    while (rc != Z_STREAM_END && ok) {
        QByteArray in = zip.read(kChunk);
        if (in.isEmpty()) {
            ok = fail(error, QStringLiteral("архив оборван"));
            break;
        }
        z.next_in = reinterpret_cast<Bytef *>(in.data());
        z.avail_in = uInt(in.size());
        while (z.avail_in > 0 && rc != Z_STREAM_END) {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                ok = fail(error, QStringLiteral("архив повреждён"));
                break;
            }
            const qint64 n = qint64(buffer.size()) - z.avail_out;
            written += n;
            if (written > maxOut) {
                ok = fail(error, QStringLiteral("список больше предела"));
                break;
            }
            if (out.write(buffer.data(), n) != n) {
                ok = cannotWrite();
                break;
            }
        }
    }
    inflateEnd(&z);
    return ok;
}

namespace {

// Rows as lines of the lookup file ("domain\tfigure...\n") in one block of text with a small
// entry each: a million rows take about what their text takes, not an allocation per row
// and per cell.
class RowBlock {
public:
    void reserve(qint64 bytes) { m_text.reserve(size_t(bytes)); }
    qint64 bytes() const { return qint64(m_text.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    void clear()
    {
        m_text.clear();
        m_rows.clear();
    }
    // The domain goes in lower-case (ASCII), as it is looked up.
    void add(QByteArrayView domain, const std::vector<QByteArrayView> &figures)
    {
        const auto offset = quint32(m_text.size());
        for (char ch : domain)
            m_text.push_back(ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch);
        for (QByteArrayView f : figures) {
            m_text.push_back('\t');
            m_text.insert(m_text.end(), f.begin(), f.end());
        }
        m_text.push_back('\n');
        m_rows.push_back(Row{offset, quint32(m_text.size()) - offset, quint32(domain.size())});
    }
    // Stable: of a domain listed twice, the first row stays first.
    void sort()
    {
        std::stable_sort(m_rows.begin(), m_rows.end(), [this](const Row &a, const Row &b) { return domainOf(a) < domainOf(b); });
    }
    // The sorted lines, each domain's first only; how many, or -1 when the write failed.
    qint64 writeTo(QIODevice &out) const
    {
        QByteArrayView previous;
        qint64 kept = 0;
        for (const Row &r : m_rows) {
            const QByteArrayView d = domainOf(r);
            if (kept > 0 && d == previous)
                continue;
            previous = d;
            if (out.write(m_text.data() + r.offset, r.length) != r.length)
                return -1;
            ++kept;
        }
        return kept;
    }

private:
    struct Row {
        quint32 offset;       // of the line in m_text
        quint32 length;       // the line's, its line feed included
        quint32 domainLength;
    };
    QByteArrayView domainOf(const Row &r) const { return QByteArrayView(m_text.data() + r.offset, r.domainLength); }

    std::vector<char> m_text;
    std::vector<Row> m_rows;
};

// One sorted run of the runs file, read a line at a time.
class RunReader {
public:
    RunReader(const QString &path, qint64 begin, qint64 end) : m_file(path), m_left(end - begin), m_line(kMaxLine)
    {
        m_ok = m_file.open(QIODevice::ReadOnly) && m_file.seek(begin);
    }
    bool opened() const { return m_ok; }
    // The next line; false at the run's end (or on a read failure, told by failed()).
    bool next()
    {
        m_length = 0;
        if (m_left <= 0)
            return false;
        m_length = m_file.readLine(m_line.data(), qint64(m_line.size()));
        if (m_length <= 0 || m_line[size_t(m_length - 1)] != '\n') {
            m_ok = false;
            m_length = 0;
            return false;
        }
        m_left -= m_length;
        const void *tab = std::memchr(m_line.data(), '\t', size_t(m_length));
        m_domain = QByteArrayView(m_line.data(), tab ? static_cast<const char *>(tab) - m_line.data() : m_length - 1);
        return true;
    }
    bool failed() const { return !m_ok; }
    bool hasLine() const { return m_length > 0; }
    QByteArrayView domain() const { return m_domain; }
    QByteArrayView line() const { return QByteArrayView(m_line.data(), m_length); }

private:
    // A line is never longer than the list's line it came from (at most 4095 bytes) and its
    // line feed.
    static constexpr size_t kMaxLine = 8192;
    QFile m_file;
    qint64 m_left;
    std::vector<char> m_line;
    qint64 m_length = 0;
    QByteArrayView m_domain;
    bool m_ok = false;
};

// The runs merged into `out`, each domain's first line only: on equal domains the earlier
// run wins, as its rows came first in the list. How many lines, or -1 on a failure.
qint64 mergeRuns(const QString &runsPath, const std::vector<qint64> &runEnds, QIODevice &out)
{
    std::vector<std::unique_ptr<RunReader>> readers;
    qint64 begin = 0;
    for (qint64 end : runEnds) {
        readers.push_back(std::make_unique<RunReader>(runsPath, begin, end));
        if (!readers.back()->opened())
            return -1;
        readers.back()->next();
        begin = end;
    }
    std::string previous;
    qint64 kept = 0;
    for (;;) {
        RunReader *least = nullptr;
        for (const std::unique_ptr<RunReader> &r : readers)
            if (r->hasLine() && (!least || r->domain() < least->domain()))
                least = r.get();
        if (!least)
            break;
        const QByteArrayView d = least->domain();
        if (kept == 0 || d != QByteArrayView(previous.data(), qsizetype(previous.size()))) {
            previous.assign(d.data(), size_t(d.size()));
            const QByteArrayView line = least->line();
            if (out.write(line.data(), line.size()) != line.size())
                return -1;
            ++kept;
        }
        least->next();
    }
    for (const std::unique_ptr<RunReader> &r : readers)
        if (r->failed())
            return -1;
    return kept;
}

} // namespace

bool buildLookup(QIODevice &csv, const OptionalSource::List &format, const QString &lookupPath,
                 QString *error, qint64 *rows, qint64 runBytes, bool *writeFailed)
{
    // The rows are gathered into a block of about runBytes of text; a list that fits one
    // block is sorted and written at once. A longer one goes out block by block, each sorted,
    // as runs into a file beside the lookup, which are merged at the end: the memory taken
    // stays that of one block, whatever the list's length.
    auto cannotWrite = [&] {
        const int why = errno;
        if (writeFailed)
            *writeFailed = true;
        return QStringLiteral("не удалось записать %1: %2").arg(lookupPath, localWriteText(why));
    };
    RowBlock block;
    block.reserve(runBytes + 8192);
    QTemporaryFile runs(lookupPath + QStringLiteral(".runs.XXXXXX"));
    std::vector<qint64> runEnds;
    auto spill = [&] {
        block.sort();
        if (!runs.isOpen() && !runs.open())
            return false;
        if (block.writeTo(runs) < 0)
            return false;
        runEnds.push_back(runs.pos());
        block.clear();
        return true;
    };

    std::vector<QByteArrayView> cells;
    std::vector<QByteArrayView> figures;
    bool first = true;
    int wanted = format.domainColumn;
    for (int c : format.figureColumns)
        wanted = std::max(wanted, c);
    // Lines of at most 4095 bytes (a longer one goes on as the next line), read into one
    // buffer rather than an allocation each.
    std::vector<char> buffer(4096);
    while (!csv.atEnd()) {
        const qint64 read = csv.readLine(buffer.data(), qint64(buffer.size()));
        if (read <= 0)
            break;
        if (first && format.header) {
            first = false;
            continue;
        }
        first = false;
        QByteArrayView rest(buffer.data(), read);
        while (rest.endsWith('\n') || rest.endsWith('\r'))
            rest.chop(1);
        cells.clear();
        qsizetype start = 0;
        while (int(cells.size()) <= wanted) {
            const qsizetype comma = rest.indexOf(',', start);
            cells.push_back(rest.sliced(start, (comma < 0 ? rest.size() : comma) - start));
            if (comma < 0)
                break;
            start = comma + 1;
        }
        if (int(cells.size()) <= wanted)
            continue;
        const QByteArrayView domain = cells[size_t(format.domainColumn)].trimmed();
        if (domain.isEmpty() || domain.contains('\t'))
            continue;
        figures.clear();
        for (int c : format.figureColumns)
            figures.push_back(cells[size_t(c)].trimmed());
        if (std::any_of(figures.begin(), figures.end(), [](QByteArrayView f) { return f.isEmpty(); }))
            continue;
        block.add(domain, figures);
        if (block.bytes() >= runBytes && !spill())
            return fail(error, cannotWrite());
    }

    QSaveFile file(lookupPath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, cannotWrite());
    qint64 kept = 0;
    if (runEnds.empty()) {
        block.sort();
        kept = block.writeTo(file);
    } else {
        if (!block.isEmpty() && !spill())
            return fail(error, cannotWrite());
        block = RowBlock();
        kept = runs.flush() ? mergeRuns(runs.fileName(), runEnds, file) : -1;
    }
    if (kept < 0) {
        const QString why = cannotWrite(); // before the cancel's own calls
        file.cancelWriting();
        return fail(error, why);
    }
    if (kept == 0) {
        // An empty list is a broken download, not a world without sites.
        file.cancelWriting();
        return fail(error, QStringLiteral("в списке нет ни одной строки"));
    }
    if (!file.commit())
        return fail(error, cannotWrite());
    if (rows)
        *rows = kept;
    return true;
}

RankLookup::RankLookup() = default;
RankLookup::~RankLookup() = default;

bool RankLookup::open(const QString &lookupPath)
{
    m_file = std::make_unique<QFile>(lookupPath);
    m_data = nullptr;
    m_size = 0;
    if (!m_file->open(QIODevice::ReadOnly))
        return false;
    m_size = m_file->size();
    if (m_size == 0)
        return true;
    m_data = reinterpret_cast<const char *>(m_file->map(0, m_size));
    return m_data != nullptr;
}

bool RankLookup::isOpen() const
{
    return m_file && m_file->isOpen();
}

QList<QByteArray> RankLookup::find(QByteArrayView domain) const
{
    if (!m_data || domain.isEmpty())
        return {};
    // Binary search over lines: lo is always a line's start.
    qint64 lo = 0;
    qint64 hi = m_size;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        qint64 start = mid;
        while (start > lo && m_data[start - 1] != '\n')
            --start;
        const char *nl = static_cast<const char *>(std::memchr(m_data + start, '\n', size_t(m_size - start)));
        const qint64 end = nl ? nl - m_data : m_size;
        const QByteArrayView line(m_data + start, end - start);
        const qsizetype tab = line.indexOf('\t');
        const QByteArrayView key = tab < 0 ? line : line.first(tab);
        const int c = key.compare(domain);
        if (c == 0) {
            QList<QByteArray> figures;
            for (const QByteArray &f : line.toByteArray().split('\t').mid(1))
                figures.push_back(f);
            return figures;
        }
        if (c < 0)
            lo = end + 1;
        else
            hi = start;
    }
    return {};
}

} // namespace korvalis::collect
