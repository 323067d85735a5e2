#pragma once
// The file dialogs of the program: choosing a file to read and a name to write. Tests
// replace the service with one that answers at once. The real ones are Qt's own dialogs,
// which tell a file's type by its name and open none of the files they list: the data
// file among them stays the database engine's alone. A window that has the data file open
// still checks its hold on it after each (TForm1::keepDataFileHold).
#include <QString>

class QWidget;

namespace korvalis {

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The file chosen, or the empty text when the user cancelled.
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &folder,
                                 const QString &filters);
    // The name chosen (an existing file's replacement confirmed), or the empty text. A name
    // typed without an extension gets the one of the chosen filter.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                 const QString &filters);
};

FileDialogs &fileDialogs();
void setFileDialogs(FileDialogs *dialogs); // not owned; nullptr puts the real one back

} // namespace korvalis
