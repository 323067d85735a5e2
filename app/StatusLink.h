#pragma once
// The maker's link in the status bar: it lies over the last panel wherever the bar's layout
// puts it, at the window's right less 30 while that stays over the panel, and is underlined
// except while the mouse is over it.
#include <QObject>
#include <QPointer>

class QLabel;
class QStatusBar;
class QWidget;

namespace korvalis {

class ClickableLabel;

class StatusLink : public QObject {
public:
    // Moves link into bar, over panel; window: whose width it follows.
    StatusLink(ClickableLabel *link, QStatusBar *bar, QLabel *panel, QWidget *window);
    void place();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void underline(bool on);

    QPointer<ClickableLabel> m_link; // the status bar's, which may go first
    QLabel *m_panel;
    QWidget *m_window;
};

} // namespace korvalis
