#pragma once
// The design's fonts (Tahoma, MS Sans Serif) are seldom installed on Linux; a stand-in takes
// their place.
#include <QFont>
#include <QString>
#include <QStringList>

namespace korvalis {

// The families to ask for: the design's own where it is installed, then the stand-in. A
// family the system lacks would send every first use of a size and script through the font
// configuration's search for substitutes (about a millisecond of the start each), only to
// end on the stand-in named after it anyway.
QStringList designFamilies(const QString &family, const QString &standIn);

// A font of the design at a size in pixels; DejaVu Sans where the family is not installed.
QFont pixelFont(const QString &family, int pixels);

} // namespace korvalis
