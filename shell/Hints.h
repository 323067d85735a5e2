#pragma once
// Hints of the form "short|long": the short part is the tooltip, the long part goes to
// the first status panel while the mouse is over the control. One tracker serves every
// control; a control without a hint takes its nearest parent's.
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QWidget;

namespace korvalis {

void setHint(QWidget *w, const QString &hint);
// A text for a tooltip that is shown as the text it is: one that looks like HTML (a
// service's answer quoted in a failure's detail) would otherwise be rendered as such.
QString plainToolTip(const QString &text);
QString longHintOf(const QWidget *w); // from w or its nearest parent with a hint

class HintTracker : public QObject {
public:
    explicit HintTracker(QLabel *statusPanel, QObject *parent = nullptr);
    // Takes the long hint of the widget under the mouse; writes it into the panel when it
    // differs from the one taken last.
    void update(QWidget *underMouse);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QLabel> m_panel;
    QString m_last;
};

} // namespace korvalis
