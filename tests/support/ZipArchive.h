#pragma once
// A zip archive of one file, deflated, as a daily list's host sends it (the local header and
// the data; the list reader stops at the central directory's signature).
#include <string>
#include <zlib.h>

namespace korvalis::testing {

inline std::string zipped(const std::string &name, const std::string &data)
{
    std::string packed(deflateBound(nullptr, uLong(data.size())) + 64, '\0');
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(packed.data());
    z.avail_out = uInt(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    std::string out;
    auto u16 = [&](unsigned v) { out += char(v & 0xff); out += char((v >> 8) & 0xff); };
    auto u32 = [&](unsigned long v) { u16(unsigned(v & 0xffff)); u16(unsigned(v >> 16)); };
    u32(0x04034b50);
    u16(20); u16(0); u16(8); u16(0); u16(0);
    u32(crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
    u32(packed.size());
    u32(data.size());
    u16(unsigned(name.size()));
    u16(0);
    out += name + packed;
    u32(0x02014b50);
    return out;
}

} // namespace korvalis::testing
