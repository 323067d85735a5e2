#pragma once
// "Дополнительно…": one check box per option beyond the window's original behaviour.
#include "base/ExtraOptions.h"

#include <QDialog>
#include <array>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace korvalis {
class SettingsStore;
}

class ExtraOptionsDialog : public QDialog {
    Q_OBJECT
public:
    // store: the main window's settings store object.
    explicit ExtraOptionsDialog(std::function<korvalis::SettingsStore &()> store, QWidget *parent = nullptr);

    // In the order of korvalis::extraOptionInfos(); each named by its setting.
    std::array<QCheckBox *, korvalis::kExtraOptionCount> boxes{};
    QPushButton *Button1 = nullptr; // OK
    QPushButton *Button2 = nullptr; // Отмена

    QCheckBox *box(const QString &settingName) const;
    korvalis::ExtraOptions shownOptions() const;

    void FormShow();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent *e) override;

private:
    std::function<korvalis::SettingsStore &()> m_store;
};
