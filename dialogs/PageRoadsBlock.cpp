#include "dialogs/PageRoadsBlock.h"

#include "collect/sources/PageRoads.h"
#include "collect/sources/SourceKeys.h"
#include "shell/DialogButtons.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

namespace collect = korvalis::collect;

namespace {

QComboBox *roadBox(int subItem, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(collect::pageSourceName(subItem) + QStringLiteral("Road"));
    for (collect::Road r : collect::roadsFor(subItem))
        box->addItem(collect::roadTitle(r), collect::roadName(r));
    return box;
}

QLineEdit *field(const QString &name, const QString &placeholder, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setPlaceholderText(placeholder);
    e->setMinimumWidth(320);
    return e;
}

void setText(QSettings &settings, const char *key, const QString &value)
{
    const QString k = QLatin1String(key);
    if (value.trimmed().isEmpty())
        settings.remove(k);
    else if (settings.value(k).toString() != value.trimmed())
        settings.setValue(k, value.trimmed());
}

void showKeyState(QLabel *state, QLineEdit *key, const QString &name, collect::Keyring &keyring)
{
    const collect::SourceKey stored = collect::findSourceKey(name, keyring);
    state->setText(collect::keyOriginText(stored.origin, name));
    key->clear();
    key->setPlaceholderText(stored.origin == collect::KeyOrigin::Nowhere ? QString() : QStringLiteral("пусто — прежний"));
}

} // namespace

PageRoadsBlock::PageRoadsBlock(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PageRoads"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    int line = 0;
    auto *title = new QLabel(QStringLiteral("<b>Страницы в поисковых системах</b> — как их спрашивать"), this);
    grid->addWidget(title, line++, 0, 1, 3);
    auto row = [&](const QString &caption, QWidget *w, QWidget *beside = nullptr) {
        auto *label = new QLabel(caption, this);
        label->setBuddy(w);
        grid->addWidget(label, line, 0);
        grid->addWidget(w, line, 1);
        if (beside)
            grid->addWidget(beside, line, 2);
        ++line;
    };
    YandexRoad = roadBox(2, this);
    GoogleRoad = roadBox(3, this);
    row(QStringLiteral("YA страницы:"), YandexRoad);
    row(QStringLiteral("G страницы:"), GoogleRoad);
    grid->addWidget(korvalis::greyLabel(QStringLiteral("Yandex Search API — ключ и каталог выше; сервис в формате "
                                                       "Yandex.XML и DataForSEO — ниже."),
                                        this),
                    line++, 0, 1, 3);
    XmlYandex = field(QStringLiteral("xmlYandex"), QStringLiteral("адрес с {query}, {user}, {key}"), this);
    XmlGoogle = field(QStringLiteral("xmlGoogle"), QStringLiteral("адрес с {query}, {user}, {key}"), this);
    XmlUser = field(QStringLiteral("xmlUser"), QString(), this);
    XmlKey = field(QStringLiteral("xmlKey"), QString(), this);
    XmlKey->setEchoMode(QLineEdit::Password);
    XmlKeyState = korvalis::greyLabel(QString(), this);
    XmlKeyState->setObjectName(QStringLiteral("xmlKeyState"));
    row(QStringLiteral("XML, Яндекс:"), XmlYandex);
    row(QStringLiteral("XML, Google:"), XmlGoogle);
    row(QStringLiteral("XML, пользователь:"), XmlUser);
    row(QStringLiteral("XML, ключ:"), XmlKey, XmlKeyState);
    DataForSeoLogin = field(QStringLiteral("dataforseoLogin"), QString(), this);
    DataForSeoPassword = field(QStringLiteral("dataforseoPassword"), QString(), this);
    DataForSeoPassword->setEchoMode(QLineEdit::Password);
    DataForSeoKeyState = korvalis::greyLabel(QString(), this);
    DataForSeoKeyState->setObjectName(QStringLiteral("dataforseoKeyState"));
    row(QStringLiteral("DataForSEO, логин:"), DataForSeoLogin);
    row(QStringLiteral("DataForSEO, пароль:"), DataForSeoPassword, DataForSeoKeyState);
    grid->setColumnStretch(3, 1);
}

void PageRoadsBlock::load(QSettings &settings, collect::Keyring &keyring)
{
    YandexRoad->setCurrentIndex(std::max(0, YandexRoad->findData(collect::roadName(collect::pageRoad(settings, 2)))));
    GoogleRoad->setCurrentIndex(std::max(0, GoogleRoad->findData(collect::roadName(collect::pageRoad(settings, 3)))));
    XmlYandex->setText(settings.value(QStringLiteral("Sources/xml/yandex")).toString());
    XmlGoogle->setText(settings.value(QStringLiteral("Sources/xml/google")).toString());
    XmlUser->setText(settings.value(QStringLiteral("Sources/xml/user")).toString());
    DataForSeoLogin->setText(settings.value(QStringLiteral("Sources/dataforseo/login")).toString());
    showKeyState(XmlKeyState, XmlKey, QStringLiteral("xml"), keyring);
    showKeyState(DataForSeoKeyState, DataForSeoPassword, QStringLiteral("dataforseo"), keyring);
    layout()->activate(); // the states' texts have their room before the dialog is sized
}

bool PageRoadsBlock::saveKeys(collect::Keyring &keyring, QString *error)
{
    for (auto [name, edit] : {std::pair{QStringLiteral("xml"), XmlKey}, std::pair{QStringLiteral("dataforseo"), DataForSeoPassword}}) {
        const QString key = collect::keyFromText(edit->text().toUtf8());
        if (key.isEmpty())
            continue;
        collect::keepKeysOutOfCoreDumps(); // a key typed is a key held
        if (!keyring.write(name, key, error)) {
            edit->setFocus();
            return false;
        }
        edit->clear();
    }
    return true;
}

void PageRoadsBlock::saveSettings(QSettings &settings) const
{
    for (auto [subItem, box] : {std::pair{2, YandexRoad}, std::pair{3, GoogleRoad}}) {
        const collect::Road chosen = collect::roadFromName(box->currentData().toString()).value_or(collect::Road::Page);
        if (chosen != collect::pageRoad(settings, subItem))
            collect::setPageRoad(settings, subItem, chosen);
    }
    setText(settings, "Sources/xml/yandex", XmlYandex->text());
    setText(settings, "Sources/xml/google", XmlGoogle->text());
    setText(settings, "Sources/xml/user", XmlUser->text());
    setText(settings, "Sources/dataforseo/login", DataForSeoLogin->text());
}
