#pragma once
// windows-1251, the 8-bit code page of Russian systems (what their ANSI code page is), by
// hand: Qt decodes it only when built with ICU. Used for answers that come in it and for
// site lists saved in it; header-only, so the data file's import needs no network code.
#include <QByteArrayView>
#include <QString>

namespace korvalis::collect {

// Bytes 0x80 to 0xBF; 0xC0 to 0xFF are А to я in order.
inline constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

inline QString fromWindows1251(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *p = out.data();
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80)
            *p++ = QChar(u);
        else if (u < 0xC0)
            *p++ = QChar(kCp1251High[u - 0x80]);
        else
            *p++ = QChar(static_cast<char16_t>(0x0410 + (u - 0xC0)));
    }
    return out;
}

} // namespace korvalis::collect
