#pragma once
// The add-site dialog.
#include "base/ExtraOptions.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvalis::db {
class Command;
}

class TForm2 : public QDialog {
    Q_OBJECT
public:
    // command: the main window's command object, through which the site is inserted.
    explicit TForm2(korvalis::db::Command *command, QWidget *parent = nullptr);

    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QLabel *ReasonLabel = nullptr; // why OK is greyed, under the field

    void FormShow();
    void Edit1Change();
    void Button1Click();
    void Button2Click();

    // The OK rule: at least 12 characters and "http://" somewhere (case matters); with
    // acceptHttps "https://" does as well.
    static bool urlAcceptable(const QString &text, bool acceptHttps = false);

    // Where the dialog reads the options of "Дополнительно…"; all off without it.
    void setOptions(std::function<korvalis::ExtraOptions()> options);

protected:
    void showEvent(QShowEvent *e) override;

    // The label above the field: it names https:// where that is taken too.
    static QString labelText(bool acceptHttps);
    // Why the text cannot be added as it stands; empty when OK may be pressed.
    QString refusalReason(const QString &text) const;

private:
    korvalis::ExtraOptions options() const;
    void layOut();

    korvalis::db::Command *m_command;
    std::function<korvalis::ExtraOptions()> m_options;
};
