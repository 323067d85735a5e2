#include "collect/sources/RankList.h"

#include <QIODevice>
#include <QSaveFile>
#include <algorithm>
#include <cstring>
#include <limits>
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

bool unzipFirstEntry(QIODevice &zip, QIODevice &out, qint64 maxOut, QString *error)
{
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
                return fail(error, QStringLiteral("не удалось записать список"));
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
                ok = fail(error, QStringLiteral("не удалось записать список"));
                break;
            }
        }
    }
    inflateEnd(&z);
    return ok;
}

bool buildLookup(QIODevice &csv, const OptionalSource::List &format, const QString &lookupPath,
                 QString *error, qint64 *rows)
{
    // Every row as one line of the lookup file ("domain\tfigure...\n"), all of them in one
    // block of text with a small entry each, sorted afterwards by domain: a million rows then
    // take about what their text takes, not an allocation per row and per cell.
    struct Row {
        quint32 offset;       // of the line in `text`
        quint32 length;       // the line's, its line feed included
        quint32 domainLength;
    };
    QByteArray text;
    std::vector<Row> table;
    std::vector<QByteArrayView> cells;
    bool first = true;
    int wanted = format.domainColumn;
    for (int c : format.figureColumns)
        wanted = std::max(wanted, c);
    // Room for the whole list at once, from the file's size: the lines never take more than
    // the list, and pages of the room never written to take no memory, while growing step by
    // step would copy all that was read at every step.
    if (!csv.isSequential() && csv.size() > 0 && csv.size() < std::numeric_limits<qint32>::max()) {
        text.reserve(qsizetype(csv.size()));
        table.reserve(size_t(csv.size() / 16));
    }
    QByteArray line;
    while (!csv.atEnd()) {
        line = csv.readLine(4096);
        if (line.isEmpty())
            break;
        if (first && format.header) {
            first = false;
            continue;
        }
        first = false;
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        cells.clear();
        const QByteArrayView rest(line);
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
        const QByteArray domain = cells[size_t(format.domainColumn)].trimmed().toByteArray().toLower();
        if (domain.isEmpty() || domain.contains('\t'))
            continue;
        bool complete = true;
        for (int c : format.figureColumns)
            complete = complete && !cells[size_t(c)].trimmed().isEmpty();
        if (!complete)
            continue;
        if (text.size() > std::numeric_limits<qint32>::max() - 2 * line.size() - 16)
            return fail(error, QStringLiteral("список больше предела"));
        const auto offset = quint32(text.size());
        text += domain;
        for (int c : format.figureColumns) {
            text += '\t';
            text += cells[size_t(c)].trimmed();
        }
        text += '\n';
        table.push_back(Row{offset, quint32(text.size()) - offset, quint32(domain.size())});
    }
    auto domainOf = [&text](const Row &r) { return QByteArrayView(text.constData() + r.offset, r.domainLength); };
    // Stable: of a domain listed twice, the first row stays first.
    std::stable_sort(table.begin(), table.end(), [&](const Row &a, const Row &b) { return domainOf(a) < domainOf(b); });
    QSaveFile file(lookupPath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("не удалось записать %1").arg(lookupPath));
    QByteArrayView previous;
    qint64 kept = 0;
    for (const Row &r : table) {
        const QByteArrayView d = domainOf(r);
        if (kept > 0 && d == previous)
            continue;
        previous = d;
        file.write(text.constData() + r.offset, r.length);
        ++kept;
    }
    if (kept == 0) {
        // An empty list is a broken download, not a world without sites.
        file.cancelWriting();
        return fail(error, QStringLiteral("в списке нет ни одной строки"));
    }
    if (!file.commit())
        return fail(error, QStringLiteral("не удалось записать %1").arg(lookupPath));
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
