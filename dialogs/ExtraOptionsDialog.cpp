/*
 * Shows one check box per entry of extraOptionInfos(), each with a grey note indented under it,
 * and OK/Отмена below. Each time the dialog is shown by the program, FormShow() loads the options
 * from the store. OK writes the ticked boxes back through writeExtraOptions(); Отмена writes
 * nothing.
 */
#include "dialogs/ExtraOptionsDialog.h"

#include "base/SettingsStore.h"
#include "shell/DialogButtons.h"
#include "shell/ErrorHandling.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

using korvalis::guarded;

ExtraOptionsDialog::ExtraOptionsDialog(std::function<korvalis::SettingsStore &()> store, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_store(std::move(store))
{
    QVBoxLayout *layout =
        korvalis::optionDialogColumn(this, QStringLiteral("ExtraOptions"), QStringLiteral("Дополнительно"));
    QWidget *previous = nullptr;
    const auto &infos = korvalis::extraOptionInfos();
    for (size_t i = 0; i < infos.size(); ++i) {
        auto *box = new QCheckBox(infos[i].caption, this);
        // The box is named after its setting, so box() finds it by that name and shownOptions()
        // knows which field it sets.
        box->setObjectName(QString::fromLatin1(infos[i].settingName));
        QLabel *note = korvalis::greyLabel(infos[i].explanation, this);
        note->setObjectName(QString::fromLatin1(infos[i].settingName) + QStringLiteral("Note"));
        note->setContentsMargins(20, 0, 0, 0);
        layout->addWidget(box);
        layout->addWidget(note);
        if (i + 1 < infos.size())
            layout->addSpacing(6);
        boxes[i] = box;
        // Tab order runs through the boxes in list order, then OK, then Отмена.
        if (previous)
            setTabOrder(previous, box);
        previous = box;
    }

    layout->addSpacing(12);
    layout->addLayout(korvalis::okCancelRow(this, Button1, Button2));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(previous, Button1);
    setTabOrder(Button1, Button2);

    connect(Button1, &QPushButton::clicked, this, guarded(this, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, guarded(this, [this] { Button2Click(); }));
}

QCheckBox *ExtraOptionsDialog::box(const QString &settingName) const
{
    for (QCheckBox *b : boxes)
        if (b->objectName() == settingName)
            return b;
    return nullptr;
}

korvalis::ExtraOptions ExtraOptionsDialog::shownOptions() const
{
    korvalis::ExtraOptions options;
    const auto &infos = korvalis::extraOptionInfos();
    for (size_t i = 0; i < infos.size(); ++i)
        options.*infos[i].member = boxes[i]->isChecked();
    return options;
}

void ExtraOptionsDialog::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Spontaneous show events come from the window system, for example when the window is
    // restored. Only the program's own show reloads the settings, so boxes ticked but not yet
    // saved survive a restore.
    if (!e->spontaneous())
        korvalis::runHandler(this, [this] { FormShow(); });
}

void ExtraOptionsDialog::FormShow()
{
    // m_store() is called at each show, so the options are read from the store as it is at that
    // moment.
    const korvalis::ExtraOptions options = korvalis::readExtraOptions(m_store());
    const auto &infos = korvalis::extraOptionInfos();
    for (size_t i = 0; i < infos.size(); ++i)
        boxes[i]->setChecked(options.*infos[i].member);
    // Focus goes to the first box, which assumes the list holds at least one option.
    boxes[0]->setFocus();
}

void ExtraOptionsDialog::Button1Click()
{
    korvalis::writeExtraOptions(m_store(), shownOptions());
    accept();
}

void ExtraOptionsDialog::Button2Click()
{
    reject();
}
