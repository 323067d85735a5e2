#pragma once
// The user's guide in Russian (docs/guide.ru.md, installed under share/doc/korvalis/),
// shown in a window of its own by F1 in the main window.
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace korvalis {

// Where the guide is for a program in programFolder: installed beside it
// (../share/doc/korvalis/guide.ru.md), else in the source tree it was built from; empty
// when neither is there.
QString userGuidePath(const QString &programFolder);

class UserGuide : public QObject {
public:
    // F1 in `window` opens the guide.
    explicit UserGuide(QWidget *window);
    // Opens the guide's window, or brings it to the front; null (and a warning said) when
    // the guide is not found.
    QWidget *show();

private:
    QWidget *m_window;
    QPointer<QWidget> m_guide;
};

} // namespace korvalis
