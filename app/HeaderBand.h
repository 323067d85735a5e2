#pragma once
// The white band at the top of the main window: the program's picture, name, version,
// what it does, and the link to its maker.
#include <QFont>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace korvalis {

class ClickableLabel;

struct HeaderBand {
    QLabel *image = nullptr;       // Image1
    QLabel *name = nullptr;        // Label1
    QLabel *description = nullptr; // Label2
    QLabel *version = nullptr;     // Label3
    ClickableLabel *link = nullptr; // Label4
};

// Makes the band's controls in `band`, which grows when the description needs more lines.
HeaderBand buildHeaderBand(QWidget *band, const QString &makerAddress);

// A built-in picture by its file name; one that is missing is a build fault, said aloud so
// that an installed copy showing empty images is caught.
QPixmap builtInPicture(const QString &name);

} // namespace korvalis
