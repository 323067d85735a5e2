#pragma once
// What the option dialogs share: their look, their OK/Отмена row, and the keys of every
// OK/Cancel dialog: Enter presses OK wherever the focus is, except on a
// focused button, which takes Enter itself; Esc cancels (QDialog's own reject).
#include "shell/DesignFont.h"
#include "shell/ExplanationText.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace korvalis {

inline void setOkCancelKeys(QPushButton *ok, QPushButton *cancel)
{
    ok->setDefault(true);
    cancel->setAutoDefault(true);
}

// "ОК" and "Отмена" as the option dialogs have them (object names Button1 and Button2, with
// the keys above), in a row of their own, left-aligned.
inline QHBoxLayout *okCancelRow(QWidget *dialog, QPushButton *&ok, QPushButton *&cancel)
{
    ok = new QPushButton(QStringLiteral("ОК"), dialog);
    ok->setObjectName(QStringLiteral("Button1"));
    cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
    cancel->setObjectName(QStringLiteral("Button2"));
    setOkCancelKeys(ok, cancel);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    for (QPushButton *b : {ok, cancel}) {
        b->setMinimumSize(75, 25);
        row->addWidget(b);
    }
    row->addStretch(1);
    return row;
}

// The look the option dialogs share: a modal dialog in the program's small Tahoma, its
// rows in one column with a margin around them; the column is returned to be filled.
inline QVBoxLayout *optionDialogColumn(QDialog *dialog, const QString &objectName, const QString &title)
{
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    QFont f = dialog->font();
    f.setFamilies(designFamilies(QStringLiteral("Tahoma"), f.family()));
    f.setPixelSize(11);
    dialog->setFont(f);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(2);
    return column;
}

// A line of explanation under an option, in the explanations' grey (ExplanationText.h).
inline QLabel *greyLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setPalette(explanationPalette(label->palette()));
    return label;
}

} // namespace korvalis
