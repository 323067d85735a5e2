#include "dialogs/ProxiesDialog.h"

#include "collect/ProxyCheck.h"
#include "collect/ProxyPool.h"
#include "collect/Sources.h"
#include "collect/sources/SourceKeys.h"
#include "shell/DialogButtons.h"
#include "shell/ErrorHandling.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <future>

using korvalis::guarded;
namespace collect = korvalis::collect;

namespace {
const std::array<const char *, 6> kServiceNames{"tic", "pagerank", "yandexpages", "googlepages", "alexa", "xtool"};
}

// What a check thread fills in; the dialog reads it once the thread is done.
struct ProxiesDialog::Check {
    std::vector<collect::ProxyEntry> entries;
    QString url;
    std::vector<collect::ProxyCheckResult> results;
};

ProxiesDialog::ProxiesDialog(std::function<QSettings &()> settings, std::function<collect::Keyring &()> keyring,
                             const collect::ServiceHosts &hosts, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_settings(std::move(settings))
    , m_keyring(std::move(keyring))
    , m_hosts(std::make_unique<collect::ServiceHosts>(hosts))
{
    QVBoxLayout *layout = korvalis::optionDialogColumn(this, QStringLiteral("Proxies"), QStringLiteral("Прокси"));
    ListState = new QLabel(this);
    ListState->setObjectName(QStringLiteral("ListState"));
    layout->addWidget(ListState);
    ProxyTable = new QTreeWidget(this);
    ProxyTable->setObjectName(QStringLiteral("ProxyTable"));
    ProxyTable->setHeaderLabels({QStringLiteral("Прокси"), QStringLiteral("Проверка"), QStringLiteral("Время"),
                                 QStringLiteral("Подробно")});
    ProxyTable->setRootIsDecorated(false);
    ProxyTable->setMinimumSize(560, 140);
    ProxyTable->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(ProxyTable);

    auto *newCaption = new QLabel(QStringLiteral("Новый список (заменит прежний; пусто — прежний остаётся), по прокси в строке:\n"
                                                 "схема://[пользователь:пароль@]сервер:порт или сервер:порт[:пользователь:пароль]"),
                                  this);
    layout->addWidget(newCaption);
    NewList = new QPlainTextEdit(this);
    NewList->setObjectName(QStringLiteral("NewList"));
    NewList->setPlaceholderText(QStringLiteral("socks5://user:pass@10.0.0.1:1080\n10.0.0.2:3128:user:pass"));
    NewList->setMaximumHeight(90);
    newCaption->setBuddy(NewList);
    layout->addWidget(NewList);

    layout->addWidget(new QLabel(QStringLiteral("Через прокси:"), this));
    auto *boxes = new QHBoxLayout;
    for (size_t i = 0; i < kServiceNames.size(); ++i) {
        auto *box = new QCheckBox(collect::figureCaptions()[i], this);
        box->setObjectName(QStringLiteral("proxy_") + QLatin1String(kServiceNames[i]));
        boxes->addWidget(box);
        Services.push_back(box);
    }
    boxes->addStretch(1);
    layout->addLayout(boxes);

    auto *checkRow = new QHBoxLayout;
    auto *urlCaption = new QLabel(QStringLiteral("Адрес проверки:"), this);
    CheckUrl = new QLineEdit(this);
    CheckUrl->setObjectName(QStringLiteral("CheckUrl"));
    urlCaption->setBuddy(CheckUrl);
    CheckButton = new QPushButton(QStringLiteral("Проверить"), this);
    CheckButton->setObjectName(QStringLiteral("CheckButton"));
    checkRow->addWidget(urlCaption);
    checkRow->addWidget(CheckUrl, 1);
    checkRow->addWidget(CheckButton);
    layout->addLayout(checkRow);

    layout->addSpacing(8);
    layout->addLayout(korvalis::okCancelRow(this, Button1, Button2));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(CheckButton, &QPushButton::clicked, this, guarded(this, [this] { CheckClick(); }));
    connect(Button1, &QPushButton::clicked, this, guarded(this, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, guarded(this, [this] { reject(); }));
}

ProxiesDialog::~ProxiesDialog()
{
    // A check under way ends within its time-out; its results have nowhere to go.
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool ProxiesDialog::checking() const
{
    return m_thread != nullptr;
}

void ProxiesDialog::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous())
        korvalis::runHandler(this, [this] { FormShow(); });
}

void ProxiesDialog::FormShow()
{
    QSettings &settings = m_settings();
    settings.sync();
    const collect::ProxyList list = collect::storedProxies(settings, m_keyring());
    m_entries = list.entries;
    ListState->setText(m_entries.empty() ? QStringLiteral("Прокси не заданы.")
                                         : QStringLiteral("Прокси в списке: %1 (пароли не показываются).").arg(m_entries.size()));
    fillTable();
    NewList->clear();
    const QStringList on = collect::proxiedServices(settings);
    for (size_t i = 0; i < Services.size(); ++i)
        Services[i]->setChecked(on.contains(QLatin1String(kServiceNames[i])));
    CheckUrl->setText(collect::proxyCheckUrl(settings, *m_hosts));
}

void ProxiesDialog::fillTable()
{
    ProxyTable->clear();
    for (const collect::ProxyEntry &e : m_entries)
        new QTreeWidgetItem(ProxyTable, {e.shown(), QString(), QString(), QString()});
}

void ProxiesDialog::CheckClick()
{
    if (m_thread)
        return;
    // A list typed in is checked as it stands, before it is stored.
    const collect::ProxyList typed = collect::parseProxyList(NewList->toPlainText());
    if (!typed.entries.empty()) {
        m_entries = typed.entries;
        ListState->setText(QStringLiteral("Новый список, ещё не сохранён: прокси %1 (пароли не показываются).")
                               .arg(m_entries.size()));
    }
    fillTable();
    if (m_entries.empty())
        return;
    m_check = std::make_shared<Check>();
    m_check->entries = m_entries;
    m_check->url = CheckUrl->text().trimmed();
    for (int i = 0; i < ProxyTable->topLevelItemCount(); ++i)
        ProxyTable->topLevelItem(i)->setText(1, QStringLiteral("проверяется…"));
    CheckButton->setEnabled(false);
    std::shared_ptr<Check> check = m_check;
    m_thread = QThread::create([check] {
        std::vector<std::future<collect::ProxyCheckResult>> running;
        for (const collect::ProxyEntry &e : check->entries)
            running.push_back(std::async(std::launch::async, [&e, &check] { return collect::checkProxy(e, check->url); }));
        for (auto &r : running)
            check->results.push_back(r.get());
    });
    connect(m_thread, &QThread::finished, this, guarded(this, [this] { showResults(); }));
    m_thread->start();
}

void ProxiesDialog::showResults()
{
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    CheckButton->setEnabled(true);
    for (size_t i = 0; i < m_check->results.size() && int(i) < ProxyTable->topLevelItemCount(); ++i) {
        const collect::ProxyCheckResult &r = m_check->results[i];
        QTreeWidgetItem *item = ProxyTable->topLevelItem(int(i));
        item->setText(1, collect::proxyVerdictText(r.verdict));
        item->setText(2, QStringLiteral("%1 мс").arg(r.took.count()));
        item->setText(3, r.detail);
    }
    Q_EMIT checkFinished();
}

void ProxiesDialog::Button1Click()
{
    QSettings &settings = m_settings();
    const QString text = NewList->toPlainText();
    if (!text.trimmed().isEmpty()) {
        const collect::ProxyList list = collect::parseProxyList(text);
        if (!list.problems.isEmpty()) {
            korvalis::messages().error(this, windowTitle(),
                                       QStringLiteral("В списке есть строки, которые не прокси:\n") + list.problems.join(QLatin1Char('\n')));
            NewList->setFocus();
            return;
        }
        QString error;
        if (!collect::saveProxyList(text, m_keyring(), settings, &error)) {
            korvalis::messages().error(this, windowTitle(), QStringLiteral("Список прокси не сохранён: %1").arg(error));
            return;
        }
    }
    QStringList on;
    for (size_t i = 0; i < Services.size(); ++i)
        if (Services[i]->isChecked())
            on << QLatin1String(kServiceNames[i]);
    if (on != collect::proxiedServices(settings))
        collect::setProxiedServices(settings, on);
    const QString url = CheckUrl->text().trimmed();
    if (url != collect::proxyCheckUrl(settings, *m_hosts))
        settings.setValue(QStringLiteral("Proxies/checkUrl"), url);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error(
            QStringLiteral("Не удалось записать настройки в %1").arg(settings.fileName()).toStdString());
    accept();
}
