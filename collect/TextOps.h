#pragma once
// Text replacement and the toolbar checksum. Texts are UTF-16 (QString); positions and
// lengths count UTF-16 code units.
#include <QString>
#include <cstdint>

namespace korvalis::collect {

// Every occurrence of pattern, left to right, non-overlapping, case-sensitive; the
// replacement is never searched again. An empty pattern leaves the text unchanged.
QString ReplaceAll(const QString &text, const QString &pattern, const QString &replacement);

// Toolbar checksum of a URL (as listed, "http://" included).
std::uint32_t toolbarChecksum(const QString &url);
QString toolbarChecksumText(const QString &url); // eight upper-case hex digits

// The PageRank query URL for a URL as listed, using the toolbar query host given.
QString PageRankQueryUrl(const QString &urlAsListed, const QString &toolbarHost);

// Host form: a leading "https://" and every "http://" removed, then cut before the first "/".
QString hostForm(const QString &urlAsListed);

} // namespace korvalis::collect
