#pragma once
// The roads of "YA страницы" and "G страницы" in "Источники…": the search page, or a
// service that answers with the count, with that service's address, login and key. Keys
// and passwords go to the keyring only; the block shows whether one is stored.
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QSettings;

namespace korvalis::collect {
class Keyring;
}

class PageRoadsBlock : public QWidget {
    Q_OBJECT
public:
    explicit PageRoadsBlock(QWidget *parent = nullptr);

    // Object names as the members, the combo boxes "yandexpagesRoad", "googlepagesRoad".
    QComboBox *YandexRoad = nullptr;
    QComboBox *GoogleRoad = nullptr;
    QLineEdit *XmlYandex = nullptr;
    QLineEdit *XmlGoogle = nullptr;
    QLineEdit *XmlUser = nullptr;
    QLineEdit *XmlKey = nullptr;
    QLabel *XmlKeyState = nullptr;
    QLineEdit *DataForSeoLogin = nullptr;
    QLineEdit *DataForSeoPassword = nullptr;
    QLabel *DataForSeoKeyState = nullptr;

    void load(QSettings &settings, korvalis::collect::Keyring &keyring);
    // The keys typed in, to the keyring; false with the reason (never the key).
    bool saveKeys(korvalis::collect::Keyring &keyring, QString *error);
    void saveSettings(QSettings &settings) const;
};
