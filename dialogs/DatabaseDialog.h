#pragma once
// "База данных…": which database the window has open (the data file's path or the server's
// URI), and the choice between the data file and a PostgreSQL server. "Проверить" tries the
// connection on a thread of its own and says the result in words; the dialog itself opens
// nothing for good. A URI with a password in it is not taken (passwords belong in ~/.pgpass
// or a service file, where libpq finds them).
#include "db/ServerEngine.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QThread;

class DatabaseDialog : public QDialog {
    Q_OBJECT
public:
    // openNow: what the window has open, as shown; dataFile: the data file's path; uri: the
    // server chosen now (empty: the data file).
    DatabaseDialog(const QString &openNow, const QString &dataFile, const QString &uri, QWidget *parent = nullptr);
    ~DatabaseDialog() override; // waits for a check still going on

    // The choice once accepted: a server's URI, or empty for the data file.
    QString chosenUri() const;

    QRadioButton *fileChoice() const { return m_file; }
    QRadioButton *serverChoice() const { return m_server; }
    QLineEdit *uriEdit() const { return m_uri; }
    QPushButton *checkButton() const { return m_check; }
    QLabel *checkResult() const { return m_result; }
    // Whether a check is going on.
    bool checking() const { return m_thread != nullptr; }

    void accept() override;

Q_SIGNALS:
    void checked(bool ok); // a check has ended, its words in checkResult()

private:
    void startCheck();
    void choiceChanged();
    void showResult(bool ok, const QString &text);

    QRadioButton *m_file = nullptr;
    QRadioButton *m_server = nullptr;
    QLineEdit *m_uri = nullptr;
    QPushButton *m_check = nullptr;
    QLabel *m_result = nullptr;
    QThread *m_thread = nullptr;
};
