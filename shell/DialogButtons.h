#pragma once
// The keys of every OK/Cancel dialog: Enter presses OK wherever the focus is, except on a
// focused button, which takes Enter itself; Esc cancels (QDialog's own reject).
#include <QPushButton>

namespace korvalis {

inline void setOkCancelKeys(QPushButton *ok, QPushButton *cancel)
{
    ok->setDefault(true);
    cancel->setAutoDefault(true);
}

} // namespace korvalis
