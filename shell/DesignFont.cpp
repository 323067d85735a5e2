/*
 * Chooses font families by whether QFontDatabase lists them as installed, comparing names
 * case-insensitively. pixelFont pairs a design family with DejaVu Sans.
 */
#include "shell/DesignFont.h"

#include <QFontDatabase>

namespace korvalis {

QStringList designFamilies(const QString &family, const QString &standIn)
{
    const QStringList installed = QFontDatabase::families();
    QStringList families;
    for (const QString &name : {family, standIn})
        if (!families.contains(name, Qt::CaseInsensitive) && installed.contains(name, Qt::CaseInsensitive))
            families << name;
    // Neither installed: both asked for, and the font configuration picks.
    return families.isEmpty() ? QStringList{family, standIn} : families;
}

QFont pixelFont(const QString &family, int pixels)
{
    QFont f;
    f.setFamilies(designFamilies(family, QStringLiteral("DejaVu Sans")));
    f.setPixelSize(pixels);
    return f;
}

} // namespace korvalis
