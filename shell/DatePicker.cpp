/*
 * Widens QDateEdit's size hint to fit the widest of twelve sample dates.
 */
#include "shell/DatePicker.h"

#include <QStyle>
#include <QStyleOptionSpinBox>

namespace korvalis {

QSize DatePicker::sizeHint() const
{
    QSize hint = QDateEdit::sizeHint();
    const QFontMetrics fm(font());
    int text = 0;
    for (int month = 1; month <= 12; ++month)
        text = std::max(text, fm.horizontalAdvance(locale().toString(QDate(2000, month, 28), displayFormat())
                                                   + QLatin1Char(' ')));
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QSize wanted = style()->sizeFromContents(QStyle::CT_SpinBox, &option, QSize(text + 2, hint.height()), this);
    hint.setWidth(std::max(hint.width(), wanted.width()));
    return hint;
}

} // namespace korvalis
