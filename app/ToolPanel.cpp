/*
 * Creates the tool panel's controls as children of the given panel, which owns them as Qt parent,
 * and returns pointers to them in a ToolPanel. Each control gets its object name, hint and
 * designed rectangle. placeGrown may make a control larger than its design, and the controls to
 * its right move along with it. The panel's fixed height then follows the lowest control, and
 * Enter handling and tab order are set last, once every button exists.
 */
#include "app/ToolPanel.h"

#include "app/HeaderBand.h"
#include "base/Clock.h"
#include "collect/CollectionRun.h"
#include "shell/ClickableLabel.h"
#include "shell/DatePicker.h"
#include "shell/GrowToText.h"
#include "shell/Hints.h"

#include <QProgressBar>
#include <QPushButton>

namespace korvalis {

ToolPanel buildToolPanel(QWidget *panel, const std::array<QIcon, 4> &icons, const QString &otherHost)
{
    ToolPanel t;
    t.logo = new ClickableLabel(panel);
    t.logo->setObjectName(QStringLiteral("Image3"));
    t.logo->setPixmap(builtInPicture(QStringLiteral("logo.png")));
    t.logo->setCursor(Qt::PointingHandCursor);
    t.logo->move(7, 4);
    t.logo->adjustSize();
    setHint(t.logo, QStringLiteral("|http://") + otherHost);

    t.addSite = new QPushButton(icons[1], QStringLiteral("Добавить сайт"), panel);
    t.addSite->setObjectName(QStringLiteral("ToolButton1"));
    setHint(t.addSite, QStringLiteral("|Добавить сайт в список для сбора данных..."));

    t.picker = new DatePicker(panel);
    t.picker->setObjectName(QStringLiteral("DateTimePicker1"));
    t.picker->setCalendarPopup(true);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    t.picker->setLocale(russian);
    // The long date as Russian Windows writes it: "15 декабря 2026 г.".
    t.picker->setDisplayFormat(QStringLiteral("d MMMM yyyy 'г.'"));
    t.picker->setDate(Clock::today());
    setHint(t.picker, QStringLiteral("|Выбор даты получения данных"));

    t.getInfo = new QPushButton(icons[2], collect::kCaptionIdle, panel);
    t.getInfo->setObjectName(QStringLiteral("GetInfo"));
    setHint(t.getInfo, QStringLiteral("|Сбор информации о показателях сайтов..."));

    t.exportTable = new QPushButton(icons[3], QString(), panel);
    t.exportTable->setObjectName(QStringLiteral("Button4"));
    t.exportTable->setContextMenuPolicy(Qt::CustomContextMenu);
    setHint(t.exportTable, QStringLiteral("|Экспорт данных в Excel"));

    t.progress = new QProgressBar(panel);
    t.progress->setObjectName(QStringLiteral("ProgressBar1"));
    t.progress->setTextVisible(false);
    t.progress->hide();

    // The designed places, each control at least as wide and high as its text needs.
    // The run button is as wide as the wider of its two captions.
    t.getInfo->setText(collect::kCaptionRunning);
    // The width is taken with the running caption, then the idle caption is put back, so the
    // button starts idle but is wide enough for either.
    const int runningWidth = t.getInfo->sizeHint().width();
    t.getInfo->setText(collect::kCaptionIdle);
    // Each placeGrown call takes the shift returned by the one before, and the total is added to
    // the progress bar's designed left of 495.
    int shift = 0;
    shift = placeGrown(t.addSite, QRect(76, 2, 106, 24), shift);
    shift = placeGrown(t.picker, QRect(188, 3, 132, 21), shift);
    shift = placeGrown(t.getInfo, QRect(324, 2, std::max(134, runningWidth), 24), shift);
    shift = placeGrown(t.exportTable, QRect(464, 2, 25, 24), shift);
    t.progress->setGeometry(495 + shift, 5, 55, 19); // its width follows the window's
    // geometry().bottom() is the last pixel row, so adding 1 gives the row below it: an unchanged
    // button at y 2, 24 high gives 26, and 26 + 3 stays under the minimum of 29.
    int bottom = 0;
    for (const QWidget *c : {static_cast<QWidget *>(t.logo), static_cast<QWidget *>(t.addSite),
                             static_cast<QWidget *>(t.picker), static_cast<QWidget *>(t.getInfo),
                             static_cast<QWidget *>(t.exportTable)})
        bottom = std::max(bottom, c->geometry().bottom() + 1);
    panel->setFixedHeight(std::max(29, bottom + 3));

    // A focused button takes Enter itself (the window presses the run button for the rest).
    for (QPushButton *b : {t.addSite, t.getInfo, t.exportTable})
        b->setAutoDefault(true);

    // The logo and the progress bar stay out of the chain; the window puts the list before
    // addSite.
    QWidget::setTabOrder(t.addSite, t.picker);
    QWidget::setTabOrder(t.picker, t.getInfo);
    QWidget::setTabOrder(t.getInfo, t.exportTable);
    return t;
}

} // namespace korvalis
