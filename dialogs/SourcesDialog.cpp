#include "dialogs/SourcesDialog.h"

#include "dialogs/PageRoadsBlock.h"

#include "collect/sources/OptionalSources.h"
#include "collect/sources/SourceKeys.h"
#include "collect/sources/SourceSettings.h"
#include "shell/DialogButtons.h"
#include "shell/ErrorHandling.h"
#include "shell/UrlOpener.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

using korvalis::guarded;
namespace collect = korvalis::collect;

SourcesDialog::SourcesDialog(std::function<QSettings &()> settings, std::function<collect::Keyring &()> keyring,
                             QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_settings(std::move(settings))
    , m_keyring(std::move(keyring))
{
    QVBoxLayout *layout = korvalis::optionDialogColumn(this, QStringLiteral("Sources"), QStringLiteral("Источники"));

    QWidget *previous = nullptr;
    std::vector<QLabel *> captions; // "Ключ:", "Каталог:": one width, so the fields line up
    auto chain = [&](QWidget *w) {
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    };

    // The six first, as their columns come first: on unless turned off.
    auto *sixCaption = new QLabel(QStringLiteral("Шесть сервисов — столбцы с тИЦ по XT траст:"), this);
    sixCaption->setObjectName(QStringLiteral("SixCaption"));
    layout->addWidget(sixCaption);
    auto *sixGrid = new QGridLayout;
    sixGrid->setContentsMargins(20, 0, 0, 0);
    sixGrid->setHorizontalSpacing(16);
    sixGrid->setVerticalSpacing(2);
    const std::vector<const collect::OptionalSource *> six = collect::sixSources();
    for (size_t i = 0; i < six.size(); ++i) {
        const collect::OptionalSource &s = *six[i];
        Row row;
        row.source = &s;
        row.enabled = new QCheckBox(s.title, this);
        row.enabled->setObjectName(QString::fromLatin1(s.name) + QStringLiteral("Enabled"));
        row.enabled->setToolTip(s.gives);
        sixGrid->addWidget(row.enabled, int(i / 3), int(i % 3));
        chain(row.enabled);
        m_rows.emplace(QString::fromLatin1(s.name), row);
    }
    sixGrid->setColumnStretch(3, 1);
    layout->addLayout(sixGrid);
    auto *sixNote = korvalis::greyLabel(QStringLiteral("Выключенный сервис не запрашивается; его столбец и собранное "
                                                       "раньше остаются."),
                                        this);
    sixNote->setObjectName(QStringLiteral("SixNote"));
    sixNote->setContentsMargins(20, 0, 0, 0);
    layout->addWidget(sixNote);
    layout->addSpacing(12);

    auto *intro = new QLabel(QStringLiteral("Источники, которые отвечают сегодня. Каждый добавляет свои столбцы после шести."),
                             this);
    intro->setObjectName(QStringLiteral("Intro"));
    layout->addWidget(intro);
    layout->addSpacing(8);

    const std::vector<const collect::OptionalSource *> sources = collect::optionalSources();
    for (size_t i = 0; i < sources.size(); ++i) {
        const collect::OptionalSource &s = *sources[i];
        const QString name = QString::fromLatin1(s.name);
        Row row;
        row.source = &s;
        row.enabled = new QCheckBox(s.title, this);
        row.enabled->setObjectName(name + QStringLiteral("Enabled"));
        layout->addWidget(row.enabled);
        chain(row.enabled);

        // What it gives, its key and its list, indented under the box.
        auto *details = new QGridLayout;
        details->setContentsMargins(20, 0, 0, 0);
        details->setHorizontalSpacing(6);
        details->setVerticalSpacing(2);
        int line = 0;
        row.gives = korvalis::greyLabel(s.gives, this);
        row.gives->setObjectName(name + QStringLiteral("Gives"));
        details->addWidget(row.gives, line++, 0, 1, 4);
        if (s.needsKey) {
            auto *caption = new QLabel(QStringLiteral("Ключ:"), this);
            captions.push_back(caption);
            row.key = new QLineEdit(this);
            row.key->setObjectName(name + QStringLiteral("Key"));
            row.key->setEchoMode(QLineEdit::Password);
            row.key->setMinimumWidth(200);
            caption->setBuddy(row.key);
            row.keyState = korvalis::greyLabel(QString(), this);
            row.keyState->setObjectName(name + QStringLiteral("KeyState"));
            row.link = new QLabel(this);
            row.link->setObjectName(name + QStringLiteral("Link"));
            row.link->setTextFormat(Qt::RichText);
            row.link->setText(QStringLiteral("<a href=\"%1\">где получить ключ</a>").arg(s.keyLink.toHtmlEscaped()));
            row.link->setToolTip(s.keyLink);
            row.link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            connect(row.link, &QLabel::linkActivated, this, guarded(this, [this, url = s.keyLink] { openLink(url); }));
            details->addWidget(caption, line, 0);
            details->addWidget(row.key, line, 1);
            details->addWidget(row.keyState, line, 2);
            details->addWidget(row.link, line, 3);
            ++line;
            chain(row.key);
        }
        if (name == QLatin1String("searchapi")) {
            auto *caption = new QLabel(QStringLiteral("Каталог:"), this);
            captions.push_back(caption);
            row.folder = new QLineEdit(this);
            row.folder->setObjectName(QStringLiteral("searchapiFolder"));
            row.folder->setPlaceholderText(QStringLiteral("идентификатор каталога"));
            caption->setBuddy(row.folder);
            details->addWidget(caption, line, 0);
            details->addWidget(row.folder, line, 1);
            ++line;
            chain(row.folder);
        }
        if (s.kind == collect::SourceKind::DailyList) {
            row.list = korvalis::greyLabel(QString(), this);
            row.list->setObjectName(name + QStringLiteral("List"));
            details->addWidget(row.list, line++, 0, 1, 4);
        }
        details->setColumnStretch(4, 1);
        layout->addLayout(details);
        if (i + 1 < sources.size())
            layout->addSpacing(8);
        m_rows.emplace(name, row);
    }

    int captionWidth = 0;
    for (QLabel *c : captions)
        captionWidth = std::max(captionWidth, c->sizeHint().width());
    for (QLabel *c : captions)
        c->setMinimumWidth(captionWidth);

    layout->addSpacing(12);
    Roads = new PageRoadsBlock(this);
    layout->addWidget(Roads);
    chain(Roads->YandexRoad);
    for (QWidget *w : std::initializer_list<QWidget *>{Roads->GoogleRoad, Roads->XmlYandex, Roads->XmlGoogle, Roads->XmlUser,
                                                       Roads->XmlKey, Roads->DataForSeoLogin, Roads->DataForSeoPassword})
        chain(w);

    layout->addSpacing(12);
    layout->addLayout(korvalis::okCancelRow(this, Button1, Button2));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    chain(Button1);
    chain(Button2);

    connect(Button1, &QPushButton::clicked, this, guarded(this, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, guarded(this, [this] { Button2Click(); }));
}

const SourcesDialog::Row &SourcesDialog::row(const QString &name) const
{
    static const Row none;
    const auto found = m_rows.find(name);
    return found == m_rows.end() ? none : found->second;
}

void SourcesDialog::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous())
        korvalis::runHandler(this, [this] { FormShow(); });
}

void SourcesDialog::FormShow()
{
    QSettings &settings = m_settings();
    settings.sync(); // korvalis-cli may have changed them since
    for (auto &[name, row] : m_rows) {
        row.enabled->setChecked(collect::sourceEnabled(settings, *row.source));
        if (row.key) {
            row.key->clear();
            const collect::SourceKey stored = collect::findSourceKey(name, m_keyring());
            row.keyState->setText(collect::keyOriginText(stored.origin, name));
            row.key->setPlaceholderText(stored.origin == collect::KeyOrigin::Nowhere
                                            ? QString()
                                            : QStringLiteral("пусто — прежний ключ"));
        }
        if (row.folder)
            row.folder->setText(collect::searchApiFolder(settings));
        if (row.list)
            row.list->setText(QStringLiteral("Список: ") + collect::listStateText(collect::listState(*row.source)));
    }
    Roads->load(settings, m_keyring());
    layout()->activate(); // sized to the texts just set, before it is drawn
    if (!m_rows.empty())
        m_rows.at(QString::fromLatin1(collect::sixSources().front()->name)).enabled->setFocus();
}

void SourcesDialog::Button1Click()
{
    // The keys first: one the keyring refuses keeps the dialog open with nothing changed
    // after it, so that the user can try again or cancel.
    for (auto &[name, row] : m_rows) {
        if (!row.key)
            continue;
        const QString key = collect::keyFromText(row.key->text().toUtf8());
        if (key.isEmpty())
            continue; // an empty field leaves the stored key alone
        collect::keepKeysOutOfCoreDumps(); // a key typed is a key held
        QString error;
        if (!m_keyring().write(name, key, &error)) {
            korvalis::messages().error(this, windowTitle(),
                                       QStringLiteral("Ключ источника «%1» не сохранён: %2").arg(row.source->title, error));
            row.key->setFocus();
            return;
        }
        row.key->clear();
    }
    if (QString error; !Roads->saveKeys(m_keyring(), &error)) {
        korvalis::messages().error(this, windowTitle(), QStringLiteral("Ключ не сохранён: %1").arg(error));
        return;
    }
    QSettings &settings = m_settings();
    Roads->saveSettings(settings);
    for (auto &[name, row] : m_rows) {
        // Written only when changed: a source never touched leaves the file as it was.
        if (row.enabled->isChecked() != collect::sourceEnabled(settings, *row.source))
            collect::setSourceEnabled(settings, *row.source, row.enabled->isChecked());
        if (row.folder && row.folder->text().trimmed() != collect::searchApiFolder(settings))
            collect::setSearchApiFolder(settings, row.folder->text());
    }
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error(
            QStringLiteral("Не удалось записать настройки в %1").arg(settings.fileName()).toStdString());
    accept();
}

void SourcesDialog::Button2Click()
{
    reject();
}

void SourcesDialog::openLink(const QString &url)
{
    QPointer<QWidget> window(this);
    korvalis::urlOpener().open(url, this, [window, url](const QString &reason) {
        if (!window)
            return;
        korvalis::runHandler(window, [&] {
            korvalis::messages().warning(window, window->windowTitle(),
                                         QStringLiteral("Не удалось открыть ") + url + QStringLiteral(": ") + reason);
        });
    });
}
