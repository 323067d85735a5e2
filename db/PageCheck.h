#pragma once
// The engine's own proof that a page of the data file is whole and written under the key:
// the HMAC-SHA1 it keeps at the end of every page, checked here without decrypting, the way
// the engine checks each page it reads (the file format the program pins: 1 KB pages, the
// key derived from the password and the file's salt, the HMAC key derived from that).
#include <QByteArray>

#include <cstdint>
#include <optional>

namespace korvalis::db {

inline constexpr int kPageSize = 1024;

class PageCheck {
public:
    // derivedKey: the 32 bytes the engine is given (DerivedKeys); salt: the file's first 16.
    PageCheck(const QByteArray &derivedKey, const QByteArray &salt);
    // The first page of count pages at pages (numbered from firstPage, 1 for the file's
    // first) whose HMAC does not match; 0 when every one does. An all-zero page passes, as
    // the engine reads it: a page the file has not written yet.
    std::uint32_t firstBad(const char *pages, std::int64_t count, std::uint32_t firstPage) const;

private:
    bool authentic(const unsigned char *page, std::uint32_t number) const;
    struct State;
    unsigned char m_inner[128];
    unsigned char m_outer[128];
};

// Reads size bytes at offset of fd into `into`, or fewer at the end of the file; -1 on an
// error (errno says which).
std::int64_t readAt(int fd, char *into, std::int64_t size, std::int64_t offset);

// The entries of the index whose tree begins at page root, counted from the file's pages as
// they are on fd (deciphered here, each page read once): what count(*) over the index gives,
// without the engine's cost per page. For a file that holds one state of the data, as it
// does once its journal is folded in and while a read transaction keeps it so. Nothing when
// the pages do not form an index's tree (another key, a page out of place).
std::optional<std::int64_t> indexEntries(int fd, const QByteArray &derivedKey, std::uint32_t root, std::uint32_t pages);

} // namespace korvalis::db
