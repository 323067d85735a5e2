#pragma once
// The main window.
#include "base/ExtraOptions.h"
#include "db/Database.h"
#include "db/OpeningAhead.h"

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QDateEdit;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class TForm2;
class TNastr;
class ExtraOptionsDialog;
class SourcesDialog;

namespace korvalis {
class ClickableLabel;
class HintTracker;
class HistoryWindows;
class ListTransfer;
class BrowserActions;
class ChangeView;
class SettingsStore;
class SourceColumns;
class BackupCommands;
class ProxyMenu;
struct SitesRead;
class StatusLink;
class DayFill;
class FirstSteps;
class FileFollower;
class WindowDatabase;
namespace collect {
class Keyring;
struct ServiceHosts;
}
} // namespace korvalis

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Status text when deleting or clearing is tried during a collection run.
    static inline const QString kHeldBackDuringRun =
        QStringLiteral("Во время сбора данных сайты не удаляются");
    explicit TForm1(QWidget *parent = nullptr); // runs FormCreate
    ~TForm1() override;

    // The two dialogs, where they exist already.
    void setDialogs(TForm2 *form2, TNastr *nastr);
    // Start-up's way: each dialog is made when first needed, so the window's first frame
    // waits for neither (together about 1.5 ms of the start).
    void setDialogMakers(std::function<TForm2 *()> form2, std::function<TNastr *()> nastr);

    void LoadDB();

    // The settings store object; null when start-up failed before creating it.
    std::unique_ptr<korvalis::SettingsStore> Reestr;
    korvalis::SettingsStore &store(); // Reestr, created on first need

    // Header band
    QWidget *Shape1 = nullptr;
    QFrame *Bevel1 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    korvalis::ClickableLabel *Label4 = nullptr;
    // Tool panel
    QWidget *Panel1 = nullptr;
    korvalis::ClickableLabel *Image3 = nullptr;
    QPushButton *ToolButton1 = nullptr;
    QDateEdit *DateTimePicker1 = nullptr;
    QPushButton *GetInfo = nullptr;
    QPushButton *Button4 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    // List and status bar
    QTreeWidget *ListView1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    std::array<QLabel *, 3> StatusPanels{};
    std::array<QIcon, 4> ImageList1;
    // Pop-up menu
    QMenu *PopupMenu1 = nullptr;
    QAction *N1 = nullptr;
    QAction *DelURL = nullptr;
    QAction *N2 = nullptr;
    QAction *yandex1 = nullptr;
    QAction *googleru1 = nullptr;
    QAction *N5 = nullptr;
    QAction *N3 = nullptr;
    QAction *N6 = nullptr;
    QAction *N7 = nullptr;
    QAction *N4 = nullptr;
    QAction *N8 = nullptr;
    QAction *SiteHistory1 = nullptr;
    QAction *ShowChanges1 = nullptr;
    QAction *ListTransferSeparator = nullptr;
    QAction *ImportSites = nullptr;
    QAction *ExportHistory = nullptr;
    QAction *FailuresSeparator = nullptr;
    QAction *ShowFailures1 = nullptr;
    QAction *ExtraSeparator = nullptr;
    QAction *Extra1 = nullptr; // "Дополнительно…"
    QAction *SourcesSeparator = nullptr;
    QAction *Sources1 = nullptr; // "Источники…"
    QAction *BackupSeparator = nullptr;
    QAction *Backup1 = nullptr;  // "Резервная копия…"
    QAction *Restore1 = nullptr; // "Восстановить из копии…"
    QAction *RetrySeparator = nullptr;
    QAction *RetryFailed1 = nullptr; // "Повторить несобранные"
    QAction *DatabaseSeparator = nullptr;
    QAction *Database1 = nullptr; // "База данных…", the last command
    // While a history export runs: its cancel button at the progress bar's place in the
    // tool panel, and its own progress bar in status panel 0, after the panel's text.
    QPushButton *HistoryCancel = nullptr;
    QProgressBar *HistoryProgress = nullptr;
    // Database
    korvalis::db::Connection ADOConnection1;
    korvalis::db::OpeningAhead m_openingAhead; // the start's opening and first reads
    korvalis::db::Query ADOQuery1{ADOConnection1};
    korvalis::db::Query ADOQuery2{ADOConnection1};
    korvalis::db::Command ADOCommand1{ADOConnection1};

    // Handlers
    void FormCreate();
    void FormResize();
    void FormClose();
    void GetInfoClick();
    // Today's failed figures that may pass asked again, of the selected sites or of all.
    void RetryFailed1Click();
    void Button4Click();
    void ToolButton1Click();
    void DelURLClick();
    void ListView1KeyDown(int key);
    void N4Click();
    void ListView1DblClick();
    void N1Click();
    void N3Click();
    void yandex1Click();
    void googleru1Click();
    void Label4Click();
    void Image3Click();
    void N6Click();
    void DateTimePicker1CloseUp();
    void DateTimePicker1KeyUp();
    void SiteHistory1Click();
    void ShowChanges1Click();
    void ShowFailures1Click();
    void Extra1Click();
    // The options of "Дополнительно…" as stored now.
    korvalis::ExtraOptions extraOptions();
    ExtraOptionsDialog *extraDialog() const { return m_extra; }
    void Sources1Click();
    SourcesDialog *sourcesDialog() const;
    // Where "Источники…" keeps the keys; the desktop's keyring unless replaced.
    void setKeyring(std::unique_ptr<korvalis::collect::Keyring> keyring);
    // Bringing a site list in, taking the history out.
    void ImportSitesClick();
    void ExportHistoryClick();
    // After a file dialog: the connection holds its locks on the data file again.
    void keepDataFileHold();

    // Collection settings that tests replace.
    void setServiceHosts(const korvalis::collect::ServiceHosts &hosts);
    void setSleeper(std::function<void(int ms)> sleeper);

    // SIGTERM and the like: the dialogs open are closed, then the window, as closing it does.
    void closeOnSignal();
    bool collectionRunning() const { return m_runActive; }
    // Refills the list when another program wrote to the data file (see FileFollower).
    korvalis::FileFollower *fileFollower() const { return m_follower.get(); }
    QString dataFilePath() const { return m_dataFilePath; }
    // The data file or the server the window works on, and "База данных…".
    korvalis::WindowDatabase &database() { return *m_database; }

    // Texts of a list item: caption, then the six sub-items.
    QString itemText(int row, int column) const;

    // Thresholds, notices and the comparison with a chosen day (their menu commands last).
    korvalis::ChangeView &changeView() { return *m_changes; }

    // The sites' history windows.
    korvalis::HistoryWindows &historyWindows() { return *m_history; }

protected:
    void resizeEvent(QResizeEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void buildHeader(QWidget *band);
    void buildToolPanel();
    void buildListView();
    void buildStatusBar();
    void buildPopupMenu();
    void addDatabaseCommand();
    void reopenedOnDatabase();
    void connectHandlers();
    void restorePlacement();
    void placeAfterFailedCreation();
    void beginPumping();
    void endPumping();
    QTreeWidgetItem *selectedItem() const;
    bool listEditable();
    void afterRowStored(int item, qint64 siteId, const QStringList &figures);
    // A run over the list; with `again` only its items, each asked the figures given (bit
    // k: figure k), as failed on `againDay`.
    // listedRetries: on a server, the retry states read before the figures to ask again.
    void collectRun(const std::vector<std::pair<int, int>> &again = {}, const QDate &againDay = QDate(),
                    QHash<qint64, QString> listedRetries = {});

    class PumpingScope;

    TForm2 *m_form2 = nullptr;
    TNastr *m_nastr = nullptr;
    std::function<TForm2 *()> m_makeForm2;
    std::function<TNastr *()> m_makeNastr;
    TForm2 *form2();
    TNastr *nastr();
    ExtraOptionsDialog *m_extra = nullptr;
    korvalis::HintTracker *m_hints = nullptr;
    QString m_dataFilePath;
    std::unique_ptr<korvalis::collect::ServiceHosts> m_hosts;
    std::function<void(int)> m_sleeper;

    int m_pumping = 0;         // handlers that process events are running
    bool m_closePending = false;
    bool m_closeNow = false;
    bool m_runActive = false;
    bool m_stopForClose = false; // the window was closed during a run that stops for it
    int m_columnsGrowth = 0;      // how much wider than designed the figure columns are
    int m_siteColumnMinimum = 150;
    bool m_placed = false; // creation got the window its state and size
    bool m_sized = false;  // the stored width was applied
    bool m_refillAfterRun = false;
    std::unique_ptr<korvalis::HistoryWindows> m_history;
    std::unique_ptr<korvalis::ListTransfer> m_transfer;
    std::unique_ptr<korvalis::BrowserActions> m_browser;
    std::unique_ptr<korvalis::SourceColumns> m_sources; // the columns after the six
    std::unique_ptr<korvalis::ProxyMenu> m_proxies;     // "Прокси…" and a run's proxies
    QPointer<korvalis::StatusLink> m_link; // made with the window's creation
    std::unique_ptr<korvalis::DayFill> m_dayFill; // the list filled for the picker's day
    korvalis::FirstSteps *m_firstSteps = nullptr; // the empty list's guidance, the sources' suggestion
    std::unique_ptr<korvalis::FileFollower> m_follower;
    std::unique_ptr<korvalis::ChangeView> m_changes;
    std::unique_ptr<korvalis::BackupCommands> m_backup;
    std::unique_ptr<korvalis::WindowDatabase> m_database;
};
