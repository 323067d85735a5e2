#include "app/ListTransfer.h"

#include "shell/BusyCursor.h"
#include "shell/ErrorHandling.h"
#include "shell/EventPump.h"
#include "shell/FileDialogs.h"
#include "db/DataFile.h"
#include "db/SiteImport.h"
#include "db/SiteStatements.h"
#include "dialogs/HistoryRangeDialog.h"
#include "export/HistoryExport.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <exception>
#include <functional>

namespace db = korvalis::db;
namespace exporting = korvalis::exporting;

namespace {

constexpr int kCancelWidth = 70; // as designed; wider when its text needs it
constexpr int kProgressSteps = 1000;
// The history export's bar in status panel 0: at least this wide, whatever the panel's
// text leaves it.
constexpr int kLeastHistoryBar = 120;
const QString kHistoryStatus = QStringLiteral("Экспорт истории");

int cancelWidth(const QPushButton *cancel)
{
    return std::max(kCancelWidth, cancel->sizeHint().width());
}

QString documentsFolder()
{
    return QDir::fromNativeSeparators(db::GetSpecialFolderPath(db::CSIDL_PERSONAL));
}

// The history export as the window shows it: the shared progress bar, the event pump, and
// the cancel button or the window being closed as the cancel request.
class WindowHistoryHost : public exporting::HistoryExportHost {
public:
    WindowHistoryHost(QProgressBar *bar, std::function<void()> place, std::function<bool()> cancelled)
        : m_bar(bar), m_place(std::move(place)), m_cancelled(std::move(cancelled))
    {
    }
    void progress(qint64 done, qint64 total) override
    {
        m_bar->setRange(0, kProgressSteps);
        m_bar->setValue(total > 0 ? int(done * kProgressSteps / total) : 0);
    }
    void progressUnknown() override { m_bar->setRange(0, 0); }
    void pump() override
    {
        korvalis::EventPump::pump();
        // The panel's text may have changed meanwhile (a hint): the bar follows it.
        m_place();
    }
    bool cancelRequested() override { return m_cancelled(); }

private:
    QProgressBar *m_bar;
    std::function<void()> m_place;
    std::function<bool()> m_cancelled;
};

} // namespace

namespace korvalis {

ListTransfer::ListTransfer(ListTransferWindow window, QObject *parent)
    : QObject(parent)
    , m_w(std::move(window))
{
}

void ListTransfer::importSites()
{
    QWidget *window = m_w.window;
    const QString path = fileDialogs().openFileName(
        window, QStringLiteral("Импорт списка сайтов"), documentsFolder(),
        QStringLiteral("Списки сайтов (*.txt *.csv);;Текстовые файлы (*.txt);;Файлы CSV (*.csv);;Все файлы (*)"));
    keepDataFileHold();
    if (path.isEmpty())
        return;
    db::ImportSummary summary;
    {
        BusyCursorScope busy;
        summary = db::importSiteFile(*m_w.connection, path, m_w.acceptHttps && m_w.acceptHttps());
    }
    // The list behind the message already shows what was added; an error of the refill
    // is shown after the outcome of the import, not instead of it.
    std::exception_ptr refillError;
    try {
        m_w.refill();
    } catch (...) {
        refillError = std::current_exception();
    }
    messages().information(window, window->windowTitle(), db::importSummaryText(summary));
    if (refillError)
        std::rethrow_exception(refillError);
}

QProgressBar *ListTransfer::historyProgress()
{
    QProgressBar *&bar = *m_w.historyProgress;
    if (!bar) {
        bar = new QProgressBar(m_w.statusBar);
        bar->setObjectName(QStringLiteral("HistoryProgress"));
        bar->setTextVisible(false);
    }
    return bar;
}

QPushButton *ListTransfer::cancelButton()
{
    QPushButton *&button = *m_w.cancelButton;
    if (!button) {
        button = new QPushButton(QStringLiteral("Отмена"), m_w.panel);
        button->setObjectName(QStringLiteral("HistoryCancel"));
        button->setAutoDefault(true); // focused, it takes Enter itself
        button->setToolTip(QStringLiteral("Прервать экспорт истории"));
        connect(button, &QPushButton::clicked, this, [this] { m_cancelled = true; });
    }
    return button;
}

void ListTransfer::exportHistory()
{
    QWidget *window = m_w.window;
    if (m_exporting) {
        messages().information(window, window->windowTitle(), QStringLiteral("Экспорт истории уже идёт."));
        return;
    }
    const QDate first = db::earliestDay(*m_w.dayQuery);
    const QDate last = db::latestDay(*m_w.dayQuery);
    if (!first.isValid()) {
        messages().information(window, window->windowTitle(),
                               QStringLiteral("Сохранённых показателей ещё нет: экспортировать нечего."));
        return;
    }
    HistoryRangeDialog range(first, last, window);
    if (range.exec() != QDialog::Accepted)
        return;
    const QDate from = range.from();
    const QDate to = range.to();
    const QString suggested = documentsFolder() + QStringLiteral("/Korvalis история %1 — %2.xlsx")
                                                      .arg(db::dayToText(from), db::dayToText(to));
    const QString path = fileDialogs().saveFileName(window, QStringLiteral("Экспорт истории"), suggested,
                                                    QStringLiteral("Книга Excel (*.xlsx);;Текст CSV в UTF-8 (*.csv)"));
    keepDataFileHold();
    if (path.isEmpty())
        return;

    exporting::HistoryExportResult result;
    {
        // Handlers run while the export pumps; closing the window waits for it, and asks
        // it to stop.
        m_w.beginPumping();
        m_exporting = true;
        m_cancelled = false;
        QPushButton *cancel = cancelButton();
        cancel->show();
        placeCancel();
        // The tool panel's bar is the collection's and the table export's; this export
        // shows its progress in status panel 0, where there is room for it.
        QProgressBar *bar = historyProgress();
        m_w.statusPanel->setText(kHistoryStatus);
        bar->setRange(0, kProgressSteps);
        bar->setValue(0);
        bar->show();
        bar->raise();
        placeProgress();
        showBusyCursor();
        // The window is back to rest before any message, whichever way the export ends.
        struct Restore {
            ListTransfer *t;
            ~Restore()
            {
                (*t->m_w.cancelButton)->hide();
                t->placeCancel();
                (*t->m_w.historyProgress)->hide();
                if (t->m_w.statusPanel->text() == kHistoryStatus)
                    t->m_w.statusPanel->clear();
                showDefaultCursor();
                t->m_exporting = false;
                t->m_w.endPumping();
            }
        } restore{this};

        WindowHistoryHost host(
            bar, [this] { placeProgress(); }, [this] { return m_cancelled || m_w.closePending(); });
        result = exporting::exportHistory(*m_w.connection, from, to, path, host);
    }
    if (result.cancelled)
        return;
    messages().information(window, window->windowTitle(), exporting::historySavedText(from, to, path, result.rows));
}

void ListTransfer::keepDataFileHold()
{
    db::Connection &c = *m_w.connection;
    if (c.isOpen() && !c.holdsLocks())
        c.reopen(db::databaseKey());
}

// A collection run during the export shares the bar's place with the cancel button.
void ListTransfer::placeCancel()
{
    // The bar's right edge stays where the window's width puts it, however far the grown
    // controls before it pushed its left.
    QProgressBar *bar = m_w.progress;
    QPushButton *cancel = *m_w.cancelButton;
    const int full = std::max(m_w.window->width() - 17 - bar->x(), 0);
    if (!cancel || cancel->isHidden()) {
        bar->setFixedWidth(full);
        return;
    }
    // As wide as its text needs and within the panel; at the least window width that
    // takes the bar's gap before it as well.
    const int cancelW = cancelWidth(cancel);
    const int barWidth = std::max(full - cancelW - 4, 0);
    bar->setFixedWidth(barWidth);
    const int left = std::max(m_w.exportButton->geometry().right() + 3,
                              std::min(bar->x() + barWidth + 4, m_w.panel->width() - 4 - cancelW));
    cancel->setGeometry(left, 2, cancelW, 24);
}

// The history export's bar over the end of status panel 0: the width the panel's text
// leaves, at least kLeastHistoryBar, the text before it whole.
void ListTransfer::placeProgress()
{
    QProgressBar *bar = *m_w.historyProgress;
    if (!bar || bar->isHidden())
        return;
    const QLabel *panel = m_w.statusPanel;
    const QRect area = panel->geometry();
    const QMargins margins = panel->contentsMargins();
    const int text = panel->text().isEmpty()
        ? 0
        : margins.left() + std::max(0, panel->margin()) + panel->fontMetrics().horizontalAdvance(panel->text());
    constexpr int kGap = 6;
    const int width = std::max(area.width() - text - 2 * kGap, kLeastHistoryBar);
    const int height = std::min(area.height() - 2, bar->sizeHint().height());
    const QRect placed(area.x() + area.width() - kGap - width, area.y() + (area.height() - height) / 2, width, height);
    if (bar->geometry() != placed)
        bar->setGeometry(placed);
}

} // namespace korvalis
