#include "app/Unit1.h"

#include "app/BackupCommands.h"
#include "app/BrowserActions.h"
#include "app/ChangeMarks.h"
#include "app/ChangeView.h"
#include "app/DayFill.h"
#include "app/DayPicker.h"
#include "app/FirstSteps.h"
#include "app/HeaderBand.h"
#include "shell/DesignFont.h"
#include "app/ListTransfer.h"
#include "app/MainExportHost.h"
#include "app/FileFollower.h"
#include "app/MainRunHost.h"
#include "app/RunSharing.h"
#include "app/ProxyMenu.h"
#include "collect/ProxyPool.h"
#include "app/SiteItem.h"
#include "app/SiteList.h"
#include "app/SourceColumns.h"
#include "app/StatusLink.h"
#include "app/StatusPanels.h"
#include "app/ToolPanel.h"
#include "app/UserGuide.h"
#include "app/WindowDatabase.h"
#include "app/WindowPlacement.h"
#include "base/Clock.h"
#include "base/ExtraOptions.h"
#include "base/SettingsStore.h"
#include "collect/CollectionRun.h"
#include "collect/Sources.h"
#include "collect/sources/OptionalRun.h"
#include "collect/sources/SourceKeys.h"
#include "db/DataFile.h"
#include "db/FigureFailures.h"
#include "db/ForeignJournal.h"
#include "db/SiteStatements.h"
#include "dialogs/ExtraOptionsDialog.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit4.h"
#include "export/SpreadsheetExport.h"
#include "history/HistoryWindow.h"
#include "korvalis/hosts_config.h"
#include "shell/ClickableLabel.h"
#include "shell/ErrorHandling.h"
#include "shell/Hints.h"
#include "shell/QuitSignals.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <thread>

using korvalis::guarded;
using korvalis::runHandler;
namespace db = korvalis::db;
namespace collect = korvalis::collect;

namespace {

const QString kSection = QStringLiteral("Korvalis");

using korvalis::builtInPicture;
using korvalis::pixelFont;

} // namespace

// Keeps the count of running handlers that process events, so that closing the window
// in the middle of one waits for it to finish.
class TForm1::PumpingScope {
public:
    explicit PumpingScope(TForm1 *w) : m_w(w) { m_w->beginPumping(); }
    ~PumpingScope() { m_w->endPumping(); }
    PumpingScope(const PumpingScope &) = delete;
    PumpingScope &operator=(const PumpingScope &) = delete;

private:
    TForm1 *m_w;
};

TForm1::TForm1(QWidget *parent)
    : QMainWindow(parent)
    , m_hosts(std::make_unique<collect::ServiceHosts>(collect::ServiceHosts::builtIn()))
    , m_sleeper([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
    , m_history(std::make_unique<korvalis::HistoryWindows>(this, ADOConnection1))
{
    // Deriving the data file's key takes a while: started now, on a thread of its own, it is
    // ready by the time creation opens the file.
    db::prepareDataFileKey();
    m_database = std::make_unique<korvalis::WindowDatabase>(korvalis::DatabaseWindow{
        this, &ADOConnection1, [this]() -> korvalis::SettingsStore & { return store(); },
        [this] { return m_pumping > 0 || m_runActive; }, [this] { reopenedOnDatabase(); },
        [this] { m_history->closeAll(); }, [this] { return QList<QAction *>{Backup1, Restore1}; }});
    // The database is opened, and the rows the first fill reads are read once, on a thread
    // while the window is built: about half of what a big file adds to the start.
    m_database->openAhead(m_openingAhead);
    setObjectName(QStringLiteral("Form1"));
    buildWindow();
    korvalis::ListTransferWindow transfer;
    transfer.window = this;
    transfer.panel = Panel1;
    transfer.progress = ProgressBar1;
    transfer.exportButton = Button4;
    transfer.cancelButton = &HistoryCancel;
    transfer.statusBar = StatusBar1;
    transfer.statusPanel = StatusPanels[0];
    transfer.historyProgress = &HistoryProgress;
    transfer.connection = &ADOConnection1;
    transfer.dayQuery = &ADOQuery2;
    transfer.refill = [this] { LoadDB(); };
    transfer.beginPumping = [this] { beginPumping(); };
    transfer.endPumping = [this] { endPumping(); };
    transfer.closePending = [this] { return m_closePending; };
    transfer.acceptHttps = [this] { return extraOptions().acceptHttps; };
    m_transfer = std::make_unique<korvalis::ListTransfer>(std::move(transfer));
    m_browser = std::make_unique<korvalis::BrowserActions>(this, ListView1, m_hosts.get());
    m_sources = std::make_unique<korvalis::SourceColumns>(ListView1, this);
    m_proxies = std::make_unique<korvalis::ProxyMenu>(PopupMenu1, this, *m_sources, m_hosts.get());
    m_dayFill = std::make_unique<korvalis::DayFill>(korvalis::DayFillWindow{
        ListView1, DateTimePicker1, ShowChanges1, ShowFailures1, ImageList1[0], &ADOConnection1, &ADOQuery1,
        &ADOQuery2, m_sources.get(), [this] { FormResize(); }});
    m_firstSteps = new korvalis::FirstSteps(
        ListView1, this, [this]() -> korvalis::SettingsStore & { return store(); }, [this] { Sources1Click(); });
    new korvalis::UserGuide(this); // F1
    m_changes = std::make_unique<korvalis::ChangeView>(korvalis::ChangeViewControls{
        this, Shape1, PopupMenu1, DateTimePicker1, ShowChanges1, &ADOConnection1, [this] { LoadDB(); }});
    m_dayFill->setAgainst([this] { return m_changes->against(); });
    m_backup = std::make_unique<korvalis::BackupCommands>(korvalis::BackupWindow{
        this, db::dataFileLocation(), [this] { return m_runActive; }, [this] { LoadDB(); },
        [this] { keepDataFileHold(); }, [this] { beginPumping(); }, [this] { endPumping(); },
        [this] { return m_closePending; }});
    connectHandlers();
    m_follower = std::make_unique<korvalis::FileFollower>(korvalis::FileFollower::Window{
        ListView1, &ADOConnection1, [this] { return m_pumping > 0 || m_runActive; }, [this] { LoadDB(); },
        [this](const QString &text) { StatusPanels[0]->setText(text); }, [this] { reopenedOnDatabase(); }});
    addDatabaseCommand(); // after every other command of the menu
    // An error anywhere in creation is shown and skips the remaining steps; the window
    // opens with whatever was done until then.
    runHandler(this, [this] { FormCreate(); });
    m_openingAhead.abandon(); // creation stopped before it opened the file
    m_database->follow(*m_follower);
    runHandler(this, [this] { m_follower->look(); }); // the file as the first fill saw it
    // A journal that did not belong to the data file, moved aside on opening: said once shown.
    QTimer::singleShot(0, this, [this] {
        for (const QString &notice : db::takeJournalNotices())
            korvalis::messages().information(this, windowTitle(), notice);
    });
    if (!m_placed)
        placeAfterFailedCreation();
    FormResize();
}

TForm1::~TForm1() = default;

void TForm1::setDialogs(TForm2 *form2, TNastr *nastr)
{
    m_form2 = form2;
    m_nastr = nastr;
    if (m_form2)
        m_form2->setOptions([this] { return extraOptions(); });
}

void TForm1::setDialogMakers(std::function<TForm2 *()> form2, std::function<TNastr *()> nastr)
{
    m_makeForm2 = std::move(form2);
    m_makeNastr = std::move(nastr);
}

TForm2 *TForm1::form2()
{
    if (!m_form2 && m_makeForm2)
        setDialogs(m_makeForm2(), m_nastr);
    return m_form2;
}

TNastr *TForm1::nastr()
{
    if (!m_nastr && m_makeNastr)
        m_nastr = m_makeNastr();
    return m_nastr;
}

korvalis::SettingsStore &TForm1::store()
{
    if (!Reestr)
        Reestr = std::make_unique<korvalis::SettingsStore>();
    return *Reestr;
}

void TForm1::setServiceHosts(const collect::ServiceHosts &hosts)
{
    *m_hosts = hosts;
}

void TForm1::setSleeper(std::function<void(int)> sleeper)
{
    m_sleeper = std::move(sleeper);
}

// ---------------------------------------------------------------- layout

void TForm1::buildWindow()
{
    setWindowTitle(QStringLiteral("Korvalis"));
    setWindowIcon(QIcon(builtInPicture(QStringLiteral("korvalis.png"))));
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));
    setMinimumSize(korvalis::kMinWidth, korvalis::kMinHeight);
    for (int i = 0; i < 4; ++i)
        ImageList1[i] = QIcon(builtInPicture(QStringLiteral("icon%1.png").arg(i)));

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Shape1 = new QWidget(central);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFixedHeight(93); // or taller, see buildHeader
    Shape1->setAutoFillBackground(true);
    QPalette white = Shape1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Shape1->setPalette(white);
    buildHeader(Shape1);
    layout->addWidget(Shape1);

    Bevel1 = new QFrame(central);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setFixedHeight(2);
    layout->addWidget(Bevel1);

    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(29);
    buildToolPanel();
    layout->addWidget(Panel1);

    ListView1 = new QTreeWidget(central);
    buildListView();
    layout->addWidget(ListView1, 1);

    setCentralWidget(central);
    buildStatusBar();
    buildPopupMenu();

    m_hints = new korvalis::HintTracker(StatusPanels[0], this);
    qApp->installEventFilter(m_hints);
}

void TForm1::buildHeader(QWidget *band)
{
    const korvalis::HeaderBand h = korvalis::buildHeaderBand(band, QString::fromUtf8(korvalis::config::kMakerAddress));
    Image1 = h.image;
    Label1 = h.name;
    Label2 = h.description;
    Label3 = h.version;
    Label4 = h.link;
}

void TForm1::buildToolPanel()
{
    const korvalis::ToolPanel t =
        korvalis::buildToolPanel(Panel1, ImageList1, QString::fromUtf8(korvalis::config::kMakerOtherHost));
    Image3 = t.logo;
    ToolButton1 = t.addSite;
    DateTimePicker1 = t.picker;
    GetInfo = t.getInfo;
    Button4 = t.exportTable;
    ProgressBar1 = t.progress;
}

void TForm1::buildListView()
{
    const korvalis::SiteListColumns columns = korvalis::setUpSiteList(ListView1);
    m_columnsGrowth = columns.figuresGrowth;
    m_siteColumnMinimum = columns.siteColumnMinimum;
    ListView1->installEventFilter(this);
    // The list takes the focus first, then the tool panel's controls in their order.
    setTabOrder(ListView1, ToolButton1);
    ListView1->setFocus();
}

void TForm1::buildStatusBar()
{
    StatusBar1 = korvalis::buildStatusBar(this, StatusPanels);
    // A history export's progress lies over the end of panel 0.
    StatusPanels[0]->installEventFilter(this);
    setStatusBar(StatusBar1);
}

// ---------------------------------------------------------------- creation, size, closing

void TForm1::FormCreate()
{
    // 1. The link label lives in the status bar.
    m_link = new korvalis::StatusLink(Label4, StatusBar1, StatusPanels[2], this);

    // 2. The data file, placed from the template when missing (none on a server).
    m_dataFilePath = m_database->onServer() ? QString() : db::ensureDataFile();

    // 3, 4. Settings store, window state and size.
    restorePlacement();

    // 5. Open the data file; the picker shows the latest stored day.
    if (m_openingAhead.finish())
        m_dayFill->setFiguresAhead(m_openingAhead.takeLatestDay());
    else
        m_database->open(m_dataFilePath);
    const QDate latest = db::latestDay(ADOQuery2);
    DateTimePicker1->setDate(latest.isValid() ? latest : korvalis::Clock::today());

    // The change marks, off unless the user turned them on; a value that cannot be read
    // is reported and leaves them off.
    runHandler(this, [this] {
        ShowChanges1->setChecked(Reestr->readInteger(kSection, QStringLiteral("ShowChanges"), 0) != 0);
        ShowFailures1->setChecked(Reestr->readInteger(kSection, QStringLiteral("ShowFailures"), 0) != 0);
    });

    // 6.
    LoadDB();
}

// Opened on another database (or at last on the chosen one): its latest day, as at the start.
void TForm1::reopenedOnDatabase()
{
    const QDate latest = db::latestDay(ADOQuery2);
    DateTimePicker1->setDate(latest.isValid() ? latest : korvalis::Clock::today());
    LoadDB();
}

void TForm1::restorePlacement()
{
    Reestr = std::make_unique<korvalis::SettingsStore>();
    korvalis::restorePlacement(this, *Reestr, m_sized);
    m_placed = true;
}

// Creation stopped before the window had its state and size (the data file could not be
// placed, or a stored value could not be read): it still opens as the store says, or at
// the default size, centred. An error met here again was reported already, or will be at
// the next start: it is not shown a second time.
void TForm1::placeAfterFailedCreation()
{
    try {
        restorePlacement();
    } catch (...) {
        if (!m_sized)
            resize(korvalis::kDefaultWidth, korvalis::kDefaultHeight);
        korvalis::centre(this);
    }
}

void TForm1::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    runHandler(this, [this] { FormResize(); });
}

void TForm1::FormResize()
{
    const int w = width();
    // The optional sources' columns, when any are on, take their width from the site column too.
    const int optional = m_sources ? m_sources->width() : 0;
    ListView1->setColumnWidth(0, std::max(w - 450 - m_columnsGrowth - optional, m_siteColumnMinimum));
    // The progress bar (and the history export's cancel button beside it) end where the
    // design has it: W - 512 wide at its designed left of 495.
    if (m_transfer)
        m_transfer->placeCancel();
    if (m_link)
        m_link->place();
    // Status panel 0 follows the width through the bar's layout (buildStatusBar).
}

void TForm1::FormClose()
{
    korvalis::storePlacement(this, store());
}

void TForm1::closeEvent(QCloseEvent *e)
{
    if (m_closeNow) {
        e->accept();
        return;
    }
    runHandler(this, [this] { FormClose(); });
    if (m_runActive && !m_stopForClose) {
        bool stop = false;
        runHandler(this, [&] { stop = extraOptions().stopOnClose; });
        if (stop) {
            // The run ends after the site in progress, and the program with it.
            m_stopForClose = true;
            GetInfo->setEnabled(false);
        }
    }
    if (m_pumping > 0) {
        // A handler that processes events is still running: the window stays until it
        // has returned, and the program ends then.
        m_closePending = true;
        e->ignore();
        return;
    }
    e->accept();
}

void TForm1::closeOnSignal()
{
    // Ended from outside: a run stops after its site whatever the option says.
    if (m_runActive && !m_stopForClose) {
        m_stopForClose = true;
        GetInfo->setEnabled(false);
    }
    korvalis::closeModalWindows(this, [this] { close(); });
}

void TForm1::beginPumping()
{
    ++m_pumping;
}

void TForm1::endPumping()
{
    if (--m_pumping == 0 && m_closePending) {
        m_closePending = false;
        m_closeNow = true;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

void TForm1::keyPressEvent(QKeyEvent *e)
{
    // A main window has no default button: Enter that no focused button took presses the
    // run button. Ctrl+Enter and Alt+Enter are left alone.
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && plain && GetInfo->isEnabled()) {
        GetInfo->click();
        return;
    }
    QMainWindow::keyPressEvent(e);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == StatusPanels[0] && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        m_transfer->placeProgress();
    if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        runHandler(this, [this, ke] { ListView1KeyDown(ke->key()); });
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- the table for a day

QString TForm1::itemText(int row, int column) const
{
    const QTreeWidgetItem *item = ListView1->topLevelItem(row);
    return item ? item->text(column) : QString();
}

void TForm1::DateTimePicker1CloseUp()
{
    LoadDB();
}

void TForm1::DateTimePicker1KeyUp()
{
    LoadDB();
}

void TForm1::LoadDB()
{
    // A run writes into the list by position: refills wait until it has ended.
    if (m_runActive) {
        m_refillAfterRun = true;
        return;
    }
    if (m_dayFill->restartIfFilling())
        return;
    PumpingScope scope(this);
    m_dayFill->fill();
}

QTreeWidgetItem *TForm1::selectedItem() const
{
    const QList<QTreeWidgetItem *> selected = ListView1->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// ---------------------------------------------------------------- collection run

void TForm1::GetInfoClick()
{
    if (ListView1->topLevelItemCount() == 0) {
        korvalis::messages().information(this, windowTitle(), collect::kMsgEmptyList);
        return;
    }
    if (m_runActive && GetInfo->text() == collect::kCaptionIdle)
        return; // a run being set up (the keyring asked for a key): no second one
    if (GetInfo->text() != collect::kCaptionIdle) {
        GetInfo->setEnabled(false); // the stop request, seen after the site in progress
        return;
    }
    collectRun();
}

void TForm1::collectRun(const std::vector<std::pair<int, int>> &again, const QDate &againDay,
                        QHash<qint64, QString> listedRetries)
{
    PumpingScope scope(this);
    // Active from here: the keyring below may wait for the user in an event loop of its own.
    m_runActive = true;
    m_refillAfterRun = false;
    m_stopForClose = false;
    struct AfterRun {
        TForm1 *w;
        ~AfterRun()
        {
            w->m_runActive = false;
            if (w->m_refillAfterRun) {
                w->m_refillAfterRun = false;
                // Deferred refill; its own errors are shown, not thrown out of here.
                QTimer::singleShot(0, w, guarded(w, [w = w] { w->LoadDB(); }));
            }
        }
    } after{this};
    // The columns as the sources now stand: the run writes the figures of those turned on.
    if (m_sources->apply())
        FormResize();
    // On a server the run shares the day (or its round of asking again) with the collectors.
    using Round = korvalis::RunSharing::Round;
    const std::unique_ptr<korvalis::RunSharing> sharing = korvalis::RunSharing::forRun(
        ADOConnection1, m_database->uri(), again.empty() ? Round::Day : Round::Again, std::move(listedRetries));
    collect::KeyPace *const pace = sharing ? sharing->pace() : nullptr;
    // Asked again are the six's failed figures alone; the optional ones stay as stored.
    const std::unique_ptr<collect::OptionalRun> optional = again.empty()
        ? m_sources->runForToday([this](const QString &text) { StatusPanels[0]->setText(text); }, pace)
        : nullptr;
    korvalis::MainRunControls controls;
    controls.sharing = sharing.get();
    controls.optional = optional.get();
    const std::unique_ptr<collect::PageRoads> roads = m_sources->pageRoads(pace);
    controls.roads = roads.get();
    const std::unique_ptr<collect::ProxyPool> proxies = m_proxies->poolForRun();
    controls.proxies = proxies.get();
    controls.window = this;
    controls.list = ListView1;
    controls.getInfo = GetInfo;
    controls.addButton = ToolButton1;
    controls.deleteSite = DelURL;
    controls.clearList = N4;
    controls.panels = StatusPanels;
    controls.progress = ProgressBar1;
    controls.picker = DateTimePicker1;
    controls.idQuery = &ADOQuery1;
    controls.command = &ADOCommand1;
    controls.hosts = *m_hosts;
    controls.pauseSeconds = [this] { return nastr() ? nastr()->pauseSeconds() : 1; };
    controls.sleep = m_sleeper;
    controls.showFailures = ShowFailures1->isChecked();
    const korvalis::ExtraOptions options = extraOptions();
    controls.responsivePause = options.responsivePause;
    controls.skipBlocked = options.skipBlockedServices;
    controls.atOnce = options.concurrentRequests;
    controls.keepRead = options.keepReadFigures;
    controls.sixOn = m_sources->sixOn();
    controls.closing = [this] { return m_stopForClose; };
    controls.again = again;
    controls.againDay = againDay;
    controls.rowStored = [this](int item, qint64 siteId, const QStringList &figures) {
        afterRowStored(item, siteId, figures);
    };
    const std::optional<QHash<qint64, int>> askedAgain = korvalis::askedSites(ListView1, again);
    korvalis::MainRunHost host(std::move(controls));
    collect::RunTally tally;
    const collect::RunOutcome outcome = collect::runCollection(host, &tally);
    if (outcome == collect::RunOutcome::NothingAsked)
        return; // every source off: nothing was asked or written
    const bool completed = outcome == collect::RunOutcome::Completed;
    m_firstSteps->runEnded(tally, completed);
    // Against a chosen day the marks of the run's rows come with a refill.
    m_refillAfterRun = m_refillAfterRun || m_changes->against().isValid();
    m_changes->afterRun(tally, askedAgain);
}

// ---------------------------------------------------------------- export

void TForm1::Button4Click()
{
    PumpingScope scope(this);
    korvalis::MainExportTable table(ListView1);
    korvalis::MainExportHost host(ProgressBar1);
    korvalis::exporting::exportToSpreadsheet(table, host);
}

// ---------------------------------------------------------------- editing the list

void TForm1::ToolButton1Click()
{
    if (TForm2 *d = form2())
        d->exec();
    LoadDB();
}

// Whether the list may be changed now; during a run the status panel says why not.
bool TForm1::listEditable()
{
    if (!m_runActive)
        return true;
    StatusPanels[0]->setText(kHeldBackDuringRun);
    return false;
}

void TForm1::DelURLClick()
{
    if (!listEditable())
        return;
    QTreeWidgetItem *item = selectedItem();
    if (!item)
        return;
    const QString url = item->text(0);
    if (extraOptions().confirmDelete
        && !korvalis::messages().question(this, windowTitle(),
                                          QStringLiteral("Удалить сайт %1 и все его данные?").arg(url)))
        return;
    db::deleteSitesByUrl(ADOCommand1, url);
    m_history->sitesDeleted();
    LoadDB();
}

void TForm1::ListView1KeyDown(int key)
{
    if (key == Qt::Key_Delete)
        DelURLClick();
}

void TForm1::N4Click()
{
    if (!listEditable())
        return;
    const QString question = QStringLiteral("Удалить все сайты из списка?\rПри этом будет полностью удалена история "
                                            "изменений показателей сайтов!");
    if (!korvalis::messages().question(this, windowTitle(), question))
        return;
    db::deleteAllSites(ADOCommand1);
    m_history->sitesDeleted();
    LoadDB();
}

void TForm1::ImportSitesClick()
{
    m_transfer->importSites();
}

void TForm1::ExportHistoryClick()
{
    m_transfer->exportHistory();
}

void TForm1::keepDataFileHold()
{
    m_transfer->keepDataFileHold();
}

void TForm1::N6Click()
{
    if (TNastr *d = nastr())
        d->exec();
}

void TForm1::Extra1Click()
{
    if (!m_extra)
        m_extra = new ExtraOptionsDialog([this]() -> korvalis::SettingsStore & { return store(); }, this);
    m_extra->exec();
}

void TForm1::Sources1Click()
{
    if (m_sources->openDialog())
        LoadDB(); // new columns get their figures, or go
}

SourcesDialog *TForm1::sourcesDialog() const
{
    return m_sources->dialog();
}

void TForm1::setKeyring(std::unique_ptr<collect::Keyring> keyring)
{
    m_sources->setKeyring(std::move(keyring));
}

korvalis::ExtraOptions TForm1::extraOptions()
{
    return korvalis::readExtraOptions(store());
}

// ---------------------------------------------------------------- history and change marks

void TForm1::SiteHistory1Click()
{
    if (auto *site = dynamic_cast<korvalis::SiteItem *>(selectedItem()))
        m_history->show(site->siteId(), site->text(0));
}

void TForm1::ShowChanges1Click()
{
    LoadDB(); // the marks come and go with the refill
    store().writeInteger(kSection, QStringLiteral("ShowChanges"), ShowChanges1->isChecked() ? 1 : 0);
}

void TForm1::ShowFailures1Click()
{
    LoadDB(); // the greyed figures come and go with the refill
    store().writeInteger(kSection, QStringLiteral("ShowFailures"), ShowFailures1->isChecked() ? 1 : 0);
}

// A run stored a site's row of today: the item's marks now compare with the day before
// it, and the site's history window takes the row in.
void TForm1::afterRowStored(int item, qint64 siteId, const QStringList &figures)
{
    auto *site = dynamic_cast<korvalis::SiteItem *>(ListView1->topLevelItem(item));
    if (site && ShowChanges1->isChecked() && !m_changes->against().isValid()) {
        runHandler(this, [&] {
            site->setMarks(korvalis::marksOfToday(ADOConnection1, ADOQuery2, siteId, korvalis::Clock::today(), figures));
            m_sources->markToday(site, ADOQuery2, siteId);
        });
    }
    m_history->rowStored(siteId);
}

// ---------------------------------------------------------------- browser actions

void TForm1::ListView1DblClick()
{
    m_browser->openSelected();
}

void TForm1::N1Click()
{
    ListView1DblClick();
}

void TForm1::N3Click()
{
    PumpingScope scope(this);
    m_browser->openAll();
}

void TForm1::yandex1Click()
{
    m_browser->searchYandex();
}

void TForm1::googleru1Click()
{
    m_browser->searchGoogle();
}

void TForm1::Label4Click()
{
    m_browser->openMakerSite(Label4->text());
}

void TForm1::Image3Click()
{
    m_browser->openOtherSite();
}
