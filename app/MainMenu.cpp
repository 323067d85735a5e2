// The list's pop-up menu: its commands in their order, and what each of the window's
// controls does when pressed.
#include "app/Unit1.h"

#include "app/BackupCommands.h"
#include "app/BrowserActions.h"
#include "app/DayPicker.h"
#include "app/StatusPanels.h"
#include "app/WindowDatabase.h"
#include "collect/Sources.h"
#include "shell/ClickableLabel.h"
#include "shell/ErrorHandling.h"

#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

using korvalis::guarded;

// Creates the menu owned by the window and its actions in display order. It must run before
// connectHandlers, which connects these actions, and before any part that appends its own commands
// at the end.
void TForm1::buildPopupMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // Each command and separator named, so that tests and the menu's users find it.
    auto named = [](QAction *a, const char *name) { a->setObjectName(QString::fromLatin1(name)); return a; };
    // Each command is appended at the current end of the menu and named in one step.
    auto item = [&](const char *name, const QString &caption) { return named(PopupMenu1->addAction(caption), name); };
    auto separator = [&](const char *name) { return named(PopupMenu1->addSeparator(), name); };
    N1 = item("N1", QStringLiteral("Открыть сайт"));
    // The default action is the one the menu shows emphasised: opening the selected site.
    PopupMenu1->setDefaultAction(N1);
    DelURL = item("DelURL", QStringLiteral("Удалить из списка"));
    N2 = separator("N2");
    // The caption takes the domain from m_hosts, so m_hosts must already be set when the menu is
    // built.
    yandex1 = item("yandex1", QStringLiteral("Сайт в поиске ") + korvalis::BrowserActions::domainOf(m_hosts->yandexSearch));
    googleru1 = item("googleru1", QStringLiteral("Сайт в поиске ") + korvalis::BrowserActions::domainOf(m_hosts->googleSearch));
    N5 = separator("N5");
    N3 = item("N3", QStringLiteral("Открыть все сайты"));
    N6 = item("N6", QStringLiteral("Настройки программы..."));
    N7 = separator("N7");
    N4 = item("N4", QStringLiteral("Очистить список сайтов"));
    N8 = separator("N8");
    SiteHistory1 = item("SiteHistory1", QStringLiteral("История сайта…"));
    // With WidgetShortcut, Ctrl+H fires only while the widget holding the action has focus; adding
    // it to ListView1 makes it work in the list without opening the menu.
    SiteHistory1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    SiteHistory1->setShortcutContext(Qt::WidgetShortcut);
    ListView1->addAction(SiteHistory1);
    ShowChanges1 = item("ShowChanges1", QStringLiteral("Показывать изменения"));
    // Checkable, so the menu shows the current on or off state next to the command.
    ShowChanges1->setCheckable(true);
    ListTransferSeparator = separator("ListTransferSeparator");
    ImportSites = item("ImportSites", QStringLiteral("Импорт списка сайтов…"));
    ExportHistory = item("ExportHistory", QStringLiteral("Экспорт истории…"));
    // Added later than the commands above, so after them.
    FailuresSeparator = separator("FailuresSeparator");
    ShowFailures1 = item("ShowFailures1", QStringLiteral("Показывать сбои"));
    ShowFailures1->setCheckable(true);
    ExtraSeparator = separator("ExtraSeparator");
    Extra1 = item("Extra1", QStringLiteral("Дополнительно…"));
    SourcesSeparator = separator("SourcesSeparator");
    Sources1 = item("Sources1", QStringLiteral("Источники…"));
    BackupSeparator = separator("BackupSeparator");
    Backup1 = item("Backup1", QStringLiteral("Резервная копия…"));
    Restore1 = item("Restore1", QStringLiteral("Восстановить из копии…"));
}

// Added last of all, after the commands the window's parts put at the end of the menu.
void TForm1::addDatabaseCommand()
{
    // Appended wherever the menu ends at call time, so where the command appears depends on when
    // this is called.
    DatabaseSeparator = PopupMenu1->addSeparator();
    DatabaseSeparator->setObjectName(QStringLiteral("DatabaseSeparator"));
    Database1 = PopupMenu1->addAction(QStringLiteral("База данных…"));
    Database1->setObjectName(QStringLiteral("Database1"));
    connect(Database1, &QAction::triggered, this, guarded(this, [this] { m_database->choose(); }));
}

void TForm1::connectHandlers()
{
    // Added later than the commands the window's parts put in the menu (proxies, notices,
    // the comparison), so after them all.
    RetrySeparator = PopupMenu1->addSeparator();
    // Named like the commands from buildPopupMenu, so it can be found by object name.
    RetrySeparator->setObjectName(QStringLiteral("RetrySeparator"));
    RetryFailed1 = PopupMenu1->addAction(QStringLiteral("Повторить несобранные"));
    RetryFailed1->setObjectName(QStringLiteral("RetryFailed1"));

    // Each handler goes through guarded with the window as context, the same way as every other
    // command below.
    connect(GetInfo, &QPushButton::clicked, this, guarded(this, [this] { GetInfoClick(); }));
    connect(Button4, &QPushButton::clicked, this, guarded(this, [this] { Button4Click(); }));
    connect(ToolButton1, &QPushButton::clicked, this, guarded(this, [this] { ToolButton1Click(); }));
    connect(DelURL, &QAction::triggered, this, guarded(this, [this] { DelURLClick(); }));
    connect(N4, &QAction::triggered, this, guarded(this, [this] { N4Click(); }));
    connect(N1, &QAction::triggered, this, guarded(this, [this] { N1Click(); }));
    connect(N3, &QAction::triggered, this, guarded(this, [this] { N3Click(); }));
    connect(N6, &QAction::triggered, this, guarded(this, [this] { N6Click(); }));
    connect(ImportSites, &QAction::triggered, this, guarded(this, [this] { ImportSitesClick(); }));
    connect(ExportHistory, &QAction::triggered, this, guarded(this, [this] { ExportHistoryClick(); }));
    connect(SiteHistory1, &QAction::triggered, this, guarded(this, [this] { SiteHistory1Click(); }));
    connect(ShowChanges1, &QAction::triggered, this, guarded(this, [this] { ShowChanges1Click(); }));
    connect(ShowFailures1, &QAction::triggered, this, guarded(this, [this] { ShowFailures1Click(); }));
    connect(Extra1, &QAction::triggered, this, guarded(this, [this] { Extra1Click(); }));
    connect(Sources1, &QAction::triggered, this, guarded(this, [this] { Sources1Click(); }));
    connect(Backup1, &QAction::triggered, this, guarded(this, [this] { m_backup->backup(); }));
    connect(Restore1, &QAction::triggered, this, guarded(this, [this] { m_backup->restore(); }));
    connect(RetryFailed1, &QAction::triggered, this, guarded(this, [this] { RetryFailed1Click(); }));
    connect(yandex1, &QAction::triggered, this, guarded(this, [this] { yandex1Click(); }));
    connect(googleru1, &QAction::triggered, this, guarded(this, [this] { googleru1Click(); }));
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, guarded(this, [this] { ListView1DblClick(); }));
    connect(Label4, &korvalis::ClickableLabel::clicked, this, guarded(this, [this] { Label4Click(); }));
    connect(Image3, &korvalis::ClickableLabel::clicked, this, guarded(this, [this] { Image3Click(); }));
    // Builds a handler that turns a point local to w into screen coordinates for the menu.
    auto popup = [this](QWidget *w) {
        return [this, w](const QPoint &pos) { PopupMenu1->popup(w->mapToGlobal(pos)); };
    };
    // The list reports its context-menu position in viewport coordinates, so the mapping goes
    // through the viewport rather than the tree itself.
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this, popup](const QPoint &pos) { popup(ListView1->viewport())(pos); });
    // Button4 opens the same menu at the point where it was right-clicked.
    connect(Button4, &QWidget::customContextMenuRequested, this, popup(Button4));
    // The menu opened during a run shows its delete commands greyed: the panel says why.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] {
        // Only sets the text; nothing here clears it when the menu closes.
        if (m_runActive)
            StatusPanels[0]->setText(kHeldBackDuringRun);
        // A run going on asks already; its end says what is still missing.
        RetryFailed1->setEnabled(!m_runActive);
    });
    // Hooks the date picker to ADOConnection1, with the window's close-up and key-up handlers
    // passed as callbacks.
    new korvalis::DayPicker(DateTimePicker1, ADOConnection1, this, [this] { DateTimePicker1CloseUp(); },
                            [this] { DateTimePicker1KeyUp(); });
}
