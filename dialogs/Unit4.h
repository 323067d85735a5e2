#pragma once
// The settings dialog: the pause between sites.
#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QSlider;

namespace korvalis {
class SettingsStore;
}

class TNastr : public QDialog {
    Q_OBJECT
public:
    // store: the main window's settings store object.
    explicit TNastr(std::function<korvalis::SettingsStore &()> store, QWidget *parent = nullptr);

    QSlider *TrackBar1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QLabel *Label1 = nullptr;

    void FormShow();
    void TrackBar1Change();
    void Button1Click();
    void Button2Click();

    // The pause in force, in whole seconds.
    int pauseSeconds() const;

    static QString labelText(int position);

protected:
    void showEvent(QShowEvent *e) override;

private:
    std::function<korvalis::SettingsStore &()> m_store;
};
