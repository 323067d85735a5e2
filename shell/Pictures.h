#pragma once
// The program's own pictures, PNG files among its resources.
#include <QPixmap>
#include <QString>

namespace korvalis {

// Read as PNG straight away: left to guess, Qt's image reader first loads every image
// format plugin on the machine to ask it, which costs start-up more than the pictures do.
QPixmap picture(const QString &resourcePath);

} // namespace korvalis
