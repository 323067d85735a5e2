/*
 * Splits a control's hint at its first bar into a tooltip and a long text kept in a widget
 * property, and shows the long text of whatever lies under the mouse in a status label. The
 * tracker, installed as an event filter, looks the hint up through the widget and its parents on
 * each enter or leave, and writes to the panel only when the text changes.
 */
#include "shell/Hints.h"

#include <QTextDocument>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QVariant>
#include <QWidget>

namespace korvalis {

QString plainToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

namespace {
constexpr const char *kHintProperty = "korvalisHint";
}

void setHint(QWidget *w, const QString &hint)
{
    w->setProperty(kHintProperty, hint);
    // For "Save|Writes the list" the tooltip is "Save"; a hint without a bar is both the tooltip
    // and the long text.
    const int bar = hint.indexOf(QLatin1Char('|'));
    w->setToolTip(bar < 0 ? hint : hint.left(bar));
}

QString longHintOf(const QWidget *w)
{
    for (; w; w = w->parentWidget()) {
        const QVariant v = w->property(kHintProperty);
        if (v.isValid()) {
            const QString hint = v.toString();
            const int bar = hint.indexOf(QLatin1Char('|'));
            return bar < 0 ? hint : hint.mid(bar + 1);
        }
    }
    return QString();
}

HintTracker::HintTracker(QLabel *statusPanel, QObject *parent)
    : QObject(parent)
    , m_panel(statusPanel)
{
}

void HintTracker::update(QWidget *underMouse)
{
    const QString hint = longHintOf(underMouse);
    if (hint == m_last || !m_panel)
        return;
    m_last = hint;
    m_panel->setText(hint);
}

bool HintTracker::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
        update(QApplication::widgetAt(QCursor::pos()));
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace korvalis
