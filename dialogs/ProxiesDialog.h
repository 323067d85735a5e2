#pragma once
// "Прокси…": the proxies for the search pages. The stored list is shown without passwords;
// a list typed in replaces it (kept in the keyring only). Which of the six go through the
// proxies, what the check asks, and "Проверить", which checks every proxy on a thread of
// its own while the window goes on.
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QThread;
class QTreeWidget;

namespace korvalis::collect {
class Keyring;
struct ServiceHosts;
struct ProxyEntry;
struct ProxyCheckResult;
} // namespace korvalis::collect

class ProxiesDialog : public QDialog {
    Q_OBJECT
public:
    ProxiesDialog(std::function<QSettings &()> settings, std::function<korvalis::collect::Keyring &()> keyring,
                  const korvalis::collect::ServiceHosts &hosts, QWidget *parent = nullptr);
    ~ProxiesDialog() override;

    QTreeWidget *ProxyTable = nullptr;  // the stored proxies and their check
    QPlainTextEdit *NewList = nullptr;  // a list typed in replaces the stored one
    QLabel *ListState = nullptr;
    QLineEdit *CheckUrl = nullptr;
    std::vector<QCheckBox *> Services; // one per service of the six, named "proxy_" + name
    QPushButton *CheckButton = nullptr; // "Проверить"
    QPushButton *Button1 = nullptr;     // OK
    QPushButton *Button2 = nullptr;     // Отмена

    void FormShow();
    void CheckClick();
    void Button1Click();
    // True while a check runs.
    bool checking() const;

Q_SIGNALS:
    void checkFinished();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void fillTable();
    void showResults();

    std::function<QSettings &()> m_settings;
    std::function<korvalis::collect::Keyring &()> m_keyring;
    std::unique_ptr<korvalis::collect::ServiceHosts> m_hosts;
    std::vector<korvalis::collect::ProxyEntry> m_entries;
    struct Check;
    std::shared_ptr<Check> m_check;
    QThread *m_thread = nullptr;
};
