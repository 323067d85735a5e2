/*
 * A modal dialog that picks the pause before each request in whole seconds, from 0 to
 * korvalis::kMaxPauseSeconds, with a slider and a caption that names the chosen value. Every
 * non-spontaneous showing reloads the slider from the settings store and rewrites the caption, so
 * a change left by Cancel does not carry over. Moving the slider only rewrites the caption. OK
 * writes the value to the store under "Korvalis"/"Pause" and accepts; Cancel rejects without
 * writing. The layout is fixed once, in the constructor, wide enough for every caption.
 */
#include "dialogs/Unit4.h"

#include "shell/DialogButtons.h"
#include "shell/ErrorHandling.h"
#include "shell/GrowToText.h"
#include "base/SettingsStore.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>

using korvalis::guarded;

TNastr::TNastr(std::function<korvalis::SettingsStore &()> store, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_store(std::move(store))
{
    setObjectName(QStringLiteral("Nastr"));
    setWindowTitle(QStringLiteral("Настройки..."));
    setModal(true);
    QFont f = font();
    f.setFamilies(korvalis::designFamilies(QStringLiteral("Tahoma"), f.family()));
    f.setPixelSize(11);
    setFont(f);

    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(0, korvalis::kMaxPauseSeconds);
    // A starting value only; FormShow replaces it with the stored pause on each showing.
    TrackBar1->setValue(1);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(1);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(2);

    Button1 = new QPushButton(QStringLiteral("ОК"), this);
    Button1->setObjectName(QStringLiteral("Button1"));

    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    korvalis::setOkCancelKeys(Button1, Button2);

    Label1 = new QLabel(QStringLiteral("Время задержки перез запросом:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(16, 16);
    Label1->adjustSize();

    // The designed places and sizes, grown to the texts: the widest caption the label can
    // take decides the width of the slider and of the dialog, so that neither changes as
    // the slider moves; what lies below moves down as much as what lies above it grew.
    int labelWidth = Label1->width();
    int labelHeight = Label1->height();
    // Each probe is a temporary child label, destroyed at the end of its pass, used only to
    // measure the caption of that position, from "без пауз" at 0 to the maximum in seconds.
    for (int p = TrackBar1->minimum(); p <= TrackBar1->maximum(); ++p) {
        QLabel probe(labelText(p), this);
        labelWidth = std::max(labelWidth, probe.sizeHint().width());
        labelHeight = std::max(labelHeight, probe.sizeHint().height());
    }
    const int width = std::max(217, labelWidth);
    // 13 is the designed height of the label; a shorter caption never pulls the slider up, only a
    // taller one pushes it down.
    int down = std::max(0, labelHeight - 13);
    korvalis::placeGrown(TrackBar1, QRect(16, 40 + down, width, 25));
    down += TrackBar1->height() - 25;
    const int shift = korvalis::placeGrown(Button1, QRect(16, 80 + down, 75, 25));
    korvalis::placeGrown(Button2, QRect(97, 80 + down, 75, 25), shift);
    down += std::max(Button1->height(), Button2->height()) - 25;
    // A 16-pixel left margin, the slider width and a 22-pixel right margin, at least 255: a widest
    // caption of 250 pixels gives 16 + 250 + 22 = 288.
    setFixedSize(std::max(255, 16 + width + 22), 115 + down);

    setTabOrder(TrackBar1, Button1);
    setTabOrder(Button1, Button2);

    connect(TrackBar1, &QSlider::valueChanged, this, guarded(this, [this] { TrackBar1Change(); }));
    connect(Button1, &QPushButton::clicked, this, guarded(this, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, guarded(this, [this] { Button2Click(); }));
}

QString TNastr::labelText(int position)
{
    const QString prefix = QStringLiteral("Время задержки перед запросом: ");
    if (position == 0)
        return prefix + QStringLiteral("без пауз");
    return prefix + QString::number(position) + QStringLiteral(" сек.");
}

int TNastr::pauseSeconds() const
{
    return TrackBar1->value();
}

void TNastr::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Showings that come from the window system, such as restoring a minimised window, are
    // skipped, so they do not discard what the user has set.
    if (!e->spontaneous())
        korvalis::runHandler(this, [this] { FormShow(); });
}

void TNastr::FormShow()
{
    // Kept within the slider's 0..5; the store keeps whatever it holds.
    TrackBar1->setValue(korvalis::storedPauseSeconds(m_store()));
    // setValue does not signal when the stored value equals the slider's current one, so the
    // caption is rewritten here directly.
    TrackBar1Change();
}

void TNastr::TrackBar1Change()
{
    Label1->setText(labelText(TrackBar1->value()));
    // The label is resized to each caption; the slider and dialog were already sized for the
    // widest.
    Label1->adjustSize();
}

void TNastr::Button1Click()
{
    // Written before accept, so the store holds the new pause by the time the caller sees the
    // dialog accepted.
    m_store().writeInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), TrackBar1->value());
    accept();
}

void TNastr::Button2Click()
{
    reject();
}
