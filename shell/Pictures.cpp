/*
 * Reads a resource as PNG without format detection and wraps the image as a pixmap.
 */
#include "shell/Pictures.h"

#include <QImageReader>

namespace korvalis {

QPixmap picture(const QString &resourcePath)
{
    QImageReader reader(resourcePath, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

} // namespace korvalis
