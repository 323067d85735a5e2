#pragma once
// The add-site dialog.
#include <QDialog>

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

    void FormShow();
    void Edit1Change();
    void Button1Click();
    void Button2Click();

    // The OK rule: at least 12 characters and "http://" somewhere (case matters).
    static bool urlAcceptable(const QString &text);

protected:
    void showEvent(QShowEvent *e) override;

private:
    korvalis::db::Command *m_command;
};
