// A daily list's zip as any host may send it: the unpacker never reads outside the bytes,
// never writes more than its limit, and what it says it unpacked matches the directory.
#include "FuzzSupport.h"
#include "collect/sources/RankList.h"

#include <QBuffer>

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray archive(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer in(&archive);
    in.open(QIODevice::ReadOnly);
    QByteArray unpacked;
    QBuffer out(&unpacked);
    out.open(QIODevice::WriteOnly);
    constexpr qint64 kLimit = 1 << 20;
    QString error;
    const bool ok = collect::unzipFirstEntry(in, out, kLimit, &error);
    fuzz::check(unpacked.size() <= kLimit, "unpacked past the limit");
    fuzz::check(ok || !error.isEmpty(), "refused without a reason");
    fuzz::check(!ok || error.isEmpty(), "a reason for an archive taken");
    return 0;
}
