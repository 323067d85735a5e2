#pragma once
// Shared pieces of the fuzz targets: turning the fuzzer's bytes into texts, and the
// checks whose failure stops the fuzzer with a crash report.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace korvalis::fuzz {

// Stops the fuzzer: the input is saved as a crash artifact.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// The first byte chooses how the rest becomes a text: even, as UTF-8 (markers in seeds
// stay readable); odd, as UTF-16 LE code units (any unit, lone surrogates included).
inline QString textFrom(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return QString();
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);
    if ((data[0] & 1) == 0)
        return QString::fromUtf8(rest, n);
    QString out(n / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < n / 2; ++i)
        out[i] = QChar(char16_t(std::uint8_t(rest[2 * i]) | (std::uint8_t(rest[2 * i + 1]) << 8)));
    return out;
}

// Splits the bytes into parts at 0xFF 0x00 pairs ("\xFF\x00" never occurs in seeds'
// UTF-8 text), at most `parts` of them; missing parts are empty.
inline std::vector<QByteArray> split(const std::uint8_t *data, std::size_t size, int parts)
{
    std::vector<QByteArray> out;
    QByteArray current;
    for (std::size_t i = 0; i < size; ++i) {
        if (int(out.size()) + 1 < parts && i + 1 < size && data[i] == 0xFF && data[i + 1] == 0x00) {
            out.push_back(current);
            current.clear();
            ++i;
            continue;
        }
        current.append(char(data[i]));
    }
    out.push_back(current);
    while (int(out.size()) < parts)
        out.emplace_back();
    return out;
}

inline bool validUtf16(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        else if (s[i].isSurrogate())
            return false;
    }
    return true;
}

} // namespace korvalis::fuzz
