#include "app/StatusPanels.h"

#include <QLabel>
#include <QStatusBar>

namespace korvalis {

QStatusBar *buildStatusBar(QWidget *window, std::array<QLabel *, 3> &panels)
{
    auto *bar = new QStatusBar(window);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(true);
    for (int i = 0; i < 3; ++i) {
        auto *panel = new QLabel(bar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setAlignment((i == 1 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        if (i == 0) {
            // Panel 0 takes whatever panels 1 and 2, the bar's own margins and the size grip
            // leave, so the three always fit; a long text is cut at its end, never the bar.
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            panel->setMinimumWidth(0);
            bar->addWidget(panel, 1);
        } else {
            panel->setFixedWidth(150);
            bar->addWidget(panel);
        }
        panels[size_t(i)] = panel;
    }
    return bar;
}

} // namespace korvalis
