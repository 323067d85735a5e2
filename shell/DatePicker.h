#pragma once
// A date field whose width fits the longest day its format writes: Qt's own size hint
// measures only the first and the last day of its range.
#include <QDateEdit>

namespace korvalis {

class DatePicker : public QDateEdit {
public:
    using QDateEdit::QDateEdit;
    QSize sizeHint() const override;
};

} // namespace korvalis
