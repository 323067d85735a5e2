#pragma once
// The keys of every OK/Cancel dialog: Enter presses OK wherever the focus is, except on a
// focused button, which takes Enter itself; Esc cancels (QDialog's own reject).
#include <QHBoxLayout>
#include <QPushButton>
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

} // namespace korvalis
