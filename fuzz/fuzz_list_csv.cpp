// A daily list's CSV as any host may send it, in the shape of either list (the first byte
// chooses): the lookup file is sorted by domain, holds each domain once, no more lines than
// the list had, and every domain in it is found again.
#include "FuzzSupport.h"
#include "collect/sources/OptionalSources.h"
#include "collect/sources/RankList.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir;
    if (size == 0)
        return 0;
    const collect::OptionalSource::List format =
        (data[0] & 1) ? collect::majesticSource().list : collect::trancoSource().list;
    QByteArray csv(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QBuffer in(&csv);
    in.open(QIODevice::ReadOnly);
    const QString path = dir.filePath(QStringLiteral("list.lookup"));
    QFile::remove(path);
    QString error;
    qint64 rows = 0;
    // Small runs, so that the merge of several is reached with short inputs too.
    const bool ok = collect::buildLookup(in, format, path, &error, &rows, (data[0] & 2) ? 64 : 4096);
    if (!ok) {
        fuzz::check(!error.isEmpty(), "refused without a reason");
        fuzz::check(!QFile::exists(path), "a refused list left a lookup");
        return 0;
    }
    QFile file(path);
    fuzz::check(file.open(QIODevice::ReadOnly), "no lookup written");
    const QList<QByteArray> lines = file.readAll().split('\n');
    fuzz::check(rows == lines.size() - 1 && lines.last().isEmpty(), "rows told are not the lines written");
    collect::RankLookup lookup;
    fuzz::check(lookup.open(path), "lookup not opened");
    QByteArray previous;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray domain = lines[i].left(lines[i].indexOf('\t'));
        fuzz::check(i == 0 || previous < domain, "lookup not sorted or a domain twice");
        fuzz::check(!lookup.find(domain).isEmpty(), "a domain of the lookup not found");
        previous = domain;
    }
    return 0;
}
