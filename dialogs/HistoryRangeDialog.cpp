/*
 * Asks for the first and last day of a history export with two date edits, both limited to the
 * stored range. The edits start at the whole range, from first to last. OK stays disabled while
 * the start is after the end. The caller reads the days through from() and to() once the dialog is
 * accepted.
 */
#include "dialogs/HistoryRangeDialog.h"

#include "shell/DialogButtons.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Every date is shown in the dd.MM.yyyy form with a Russian calendar popup, whatever the system
// locale.
QDateEdit *dayEdit(const char *name, const QDate &first, const QDate &last, const QDate &day, QWidget *parent)
{
    auto *edit = new QDateEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edit->setCalendarPopup(true);
    // The range is set before the date so that `day` is held within first..last. A day outside it
    // is moved to the nearer end.
    edit->setDateRange(first, last);
    edit->setDate(day);
    return edit;
}

} // namespace

HistoryRangeDialog::HistoryRangeDialog(const QDate &first, const QDate &last, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("HistoryRange"));
    setWindowTitle(QStringLiteral("Экспорт истории"));
    setModal(true);

    Caption = new QLabel(QStringLiteral("Показатели каких дней сохранить в файл:"), this);
    Caption->setObjectName(QStringLiteral("Caption"));
    // "с" starts at the first stored day and "по" at the last, so accepting at once exports the
    // whole history.
    FromDate = dayEdit("FromDate", first, last, first, this);
    ToDate = dayEdit("ToDate", first, last, last, this);
    auto *fromLabel = new QLabel(QStringLiteral("с"), this);
    fromLabel->setBuddy(FromDate);
    auto *toLabel = new QLabel(QStringLiteral("по"), this);
    toLabel->setBuddy(ToDate);

    OkButton = new QPushButton(QStringLiteral("ОК"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    korvalis::setOkCancelKeys(OkButton, CancelButton);

    auto *days = new QHBoxLayout;
    days->addWidget(fromLabel);
    days->addWidget(FromDate);
    days->addSpacing(12);
    days->addWidget(toLabel);
    days->addWidget(ToDate);
    days->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Caption);
    layout->addLayout(days);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    // The dialog takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(FromDate, ToDate);
    setTabOrder(ToDate, OkButton);
    setTabOrder(OkButton, CancelButton);

    connect(FromDate, &QDateEdit::dateChanged, this, [this] { rangeChanged(); });
    connect(ToDate, &QDateEdit::dateChanged, this, [this] { rangeChanged(); });
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Called once here, because the edits' first dates emit no change the handler would see.
    rangeChanged();
}

QDate HistoryRangeDialog::from() const
{
    return FromDate->date();
}

QDate HistoryRangeDialog::to() const
{
    return ToDate->date();
}

// A range that ends before it starts holds no day: OK waits for a sensible one.
void HistoryRangeDialog::rangeChanged()
{
    // A single day, from == to, is allowed. For example, 10.03 to 09.03 turns OK off until one of
    // the dates is moved.
    OkButton->setEnabled(from() <= to());
}
