#pragma once
// "Источники…": the six, each turned on or off (on unless turned off), then one row per
// optional source, turned on or off, with its key where it needs one. A key goes to the
// keyring only, never to the settings; the dialog shows whether one is stored, never the key.
#include <QDialog>
#include <functional>
#include <map>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class PageRoadsBlock;

namespace korvalis::collect {
class Keyring;
struct OptionalSource;
} // namespace korvalis::collect

class SourcesDialog : public QDialog {
    Q_OBJECT
public:
    // settings: the user's settings file; keyring: where the keys are kept.
    SourcesDialog(std::function<QSettings &()> settings, std::function<korvalis::collect::Keyring &()> keyring,
                  QWidget *parent = nullptr);

    // One source's controls, each named NAME + "Enabled", "Gives", "Key", "KeyState",
    // "Link", "List" ("searchapiFolder" for the Search API's folder id); null where the
    // source has none. One of the six has its box only ("ticEnabled" ... "xtoolEnabled").
    struct Row {
        const korvalis::collect::OptionalSource *source = nullptr;
        QCheckBox *enabled = nullptr;
        QLabel *gives = nullptr;
        QLineEdit *key = nullptr;
        QLabel *keyState = nullptr;
        QLabel *link = nullptr;
        QLabel *list = nullptr;
        QLineEdit *folder = nullptr;
    };
    const Row &row(const QString &name) const;

    PageRoadsBlock *Roads = nullptr; // the page counts' roads, after the sources
    QPushButton *Button1 = nullptr; // OK
    QPushButton *Button2 = nullptr; // Отмена

    void FormShow();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void openLink(const QString &url);

    std::function<QSettings &()> m_settings;
    std::function<korvalis::collect::Keyring &()> m_keyring;
    std::map<QString, Row> m_rows;
};
