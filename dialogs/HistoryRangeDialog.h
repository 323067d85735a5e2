#pragma once
// The range of days a history export writes: "с" and "по", at first the first and the
// last stored day.
#include <QDate>
#include <QDialog>

class QDateEdit;
class QLabel;
class QPushButton;

class HistoryRangeDialog : public QDialog {
    Q_OBJECT
public:
    HistoryRangeDialog(const QDate &first, const QDate &last, QWidget *parent = nullptr);

    QDate from() const;
    QDate to() const;

    QLabel *Caption = nullptr;
    QDateEdit *FromDate = nullptr;
    QDateEdit *ToDate = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;

private:
    void rangeChanged();
};
