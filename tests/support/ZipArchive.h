#pragma once
// A zip archive of one file, deflated or stored, as a daily list's host sends it: the local
// header, the data, the central directory and its end record.
#include <string>
#include <zlib.h>

namespace korvalis::testing {

struct ZipFaults {
    bool badCrc = false;       // the directory's CRC-32 one off
    bool wrongSize = false;    // the directory's unpacked size one more
    bool dataDescriptor = false; // sizes and CRC left out of the local header (flag 8)
};

inline std::string zipped(const std::string &name, const std::string &data, bool deflated = true, ZipFaults faults = {})
{
    std::string packed = data;
    if (deflated) {
        packed.assign(deflateBound(nullptr, uLong(data.size())) + 64, '\0');
        z_stream z{};
        deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef *>(packed.data());
        z.avail_out = uInt(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
    }
    const unsigned long crc = crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()));
    std::string out;
    auto u16 = [&](unsigned v) { out += char(v & 0xff); out += char((v >> 8) & 0xff); };
    auto u32 = [&](unsigned long v) { u16(unsigned(v & 0xffff)); u16(unsigned(v >> 16)); };
    const unsigned method = deflated ? 8 : 0;
    const unsigned flags = faults.dataDescriptor ? 8 : 0;
    u32(0x04034b50);
    u16(20); u16(flags); u16(method); u16(0); u16(0);
    u32(faults.dataDescriptor ? 0 : crc);
    u32(faults.dataDescriptor ? 0 : packed.size());
    u32(faults.dataDescriptor ? 0 : data.size());
    u16(unsigned(name.size()));
    u16(0);
    out += name + packed;
    if (faults.dataDescriptor) {
        u32(0x08074b50);
        u32(crc);
        u32(packed.size());
        u32(data.size());
    }
    const std::size_t directoryAt = out.size();
    u32(0x02014b50);
    u16(20); u16(20); u16(flags); u16(method); u16(0); u16(0);
    u32(faults.badCrc ? crc ^ 1 : crc);
    u32(packed.size());
    u32(data.size() + (faults.wrongSize ? 1 : 0));
    u16(unsigned(name.size())); u16(0); u16(0); u16(0); u16(0);
    u32(0);
    u32(0); // the local header's offset
    out += name;
    const std::size_t directorySize = out.size() - directoryAt;
    u32(0x06054b50);
    u16(0); u16(0); u16(1); u16(1);
    u32(directorySize);
    u32(directoryAt);
    u16(0);
    return out;
}

} // namespace korvalis::testing
