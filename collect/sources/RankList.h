#pragma once
// A daily list in the cache: its CSV read as a stream into a sorted lookup file (one line a
// domain, "domain\tfigure\tfigure\n", sorted bytewise), which the next start maps instead
// of parsing the list again.
#include "collect/sources/OptionalSources.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>

class QIODevice;

namespace korvalis::collect {

// The first entry of a zip archive, inflated (or copied when stored) into `out` as it is
// read; at most maxOut bytes. False with the reason on a broken archive. writeFailed: set
// when it was `out` that failed (a full disk), the reason then a local write error's.
bool unzipFirstEntry(QIODevice &zip, QIODevice &out, qint64 maxOut, QString *error, bool *writeFailed = nullptr);

// Reads the CSV rows of a list into the lookup file at lookupPath (written under a temporary
// name, renamed when whole). Rows without the domain or its figures are left out; a domain
// listed twice keeps its first row. False with the reason, the old lookup file untouched;
// a list without one usable row is a failure too. At most about runBytes of rows are held
// at once; a longer list is sorted in runs kept in a file beside the lookup and merged.
// writeFailed: set when writing failed here (a full disk) rather than the list.
inline constexpr qint64 kLookupRunBytes = 4 * 1024 * 1024;
bool buildLookup(QIODevice &csv, const OptionalSource::List &format, const QString &lookupPath,
                 QString *error, qint64 *rows = nullptr, qint64 runBytes = kLookupRunBytes,
                 bool *writeFailed = nullptr);

class RankLookup {
public:
    RankLookup();
    ~RankLookup();
    RankLookup(const RankLookup &) = delete;
    RankLookup &operator=(const RankLookup &) = delete;

    // Maps the lookup file; false when there is none.
    bool open(const QString &lookupPath);
    bool isOpen() const;
    // The figures of a domain (lower-case ASCII), or an empty list when it is not listed.
    QList<QByteArray> find(QByteArrayView domain) const;

private:
    std::unique_ptr<QFile> m_file;
    const char *m_data = nullptr;
    qint64 m_size = 0;
};

} // namespace korvalis::collect
