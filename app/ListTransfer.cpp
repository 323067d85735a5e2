// The main window's commands that bring a site list in from a file and take the stored
// history out into one. The work itself lives in db/ and export/; here files are picked,
// progress is shown and the outcome reported.
#include "app/Unit1.h"

#include "app/BusyCursor.h"
#include "app/ErrorHandling.h"
#include "app/EventPump.h"
#include "app/FileDialogs.h"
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

#include <exception>
#include <algorithm>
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

void TForm1::ImportSitesClick()
{
    const QString path = korvalis::fileDialogs().openFileName(
        this, QStringLiteral("Импорт списка сайтов"), documentsFolder(),
        QStringLiteral("Списки сайтов (*.txt *.csv);;Текстовые файлы (*.txt);;Файлы CSV (*.csv);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    db::ImportSummary summary;
    {
        korvalis::BusyCursorScope busy;
        summary = db::importSiteFile(ADOConnection1, path);
    }
    // The list behind the message already shows what was added; an error of the refill
    // is shown after the outcome of the import, not instead of it.
    std::exception_ptr refillError;
    try {
        LoadDB();
    } catch (...) {
        refillError = std::current_exception();
    }
    korvalis::messages().information(this, windowTitle(), db::importSummaryText(summary));
    if (refillError)
        std::rethrow_exception(refillError);
}

void TForm1::ExportHistoryClick()
{
    if (m_historyExporting) {
        korvalis::messages().information(this, windowTitle(), QStringLiteral("Экспорт истории уже идёт."));
        return;
    }
    const QDate first = db::earliestDay(ADOQuery2);
    const QDate last = db::latestDay(ADOQuery2);
    if (!first.isValid()) {
        korvalis::messages().information(this, windowTitle(),
                                         QStringLiteral("Сохранённых показателей ещё нет: экспортировать нечего."));
        return;
    }
    HistoryRangeDialog range(first, last, this);
    if (range.exec() != QDialog::Accepted)
        return;
    const QDate from = range.from();
    const QDate to = range.to();
    const QString suggested = documentsFolder() + QStringLiteral("/Korvalis история %1 — %2.xlsx")
                                                      .arg(db::dayToText(from), db::dayToText(to));
    const QString path = korvalis::fileDialogs().saveFileName(
        this, QStringLiteral("Экспорт истории"), suggested,
        QStringLiteral("Книга Excel (*.xlsx);;Текст CSV в UTF-8 (*.csv)"));
    if (path.isEmpty())
        return;

    exporting::HistoryExportResult result;
    {
        // Handlers run while the export pumps; closing the window waits for it, and asks
        // it to stop.
        beginPumping();
        m_historyExporting = true;
        m_historyCancelled = false;
        if (!HistoryCancel) {
            HistoryCancel = new QPushButton(QStringLiteral("Отмена"), Panel1);
            HistoryCancel->setObjectName(QStringLiteral("HistoryCancel"));
            HistoryCancel->setAutoDefault(true); // focused, it takes Enter itself
            HistoryCancel->setToolTip(QStringLiteral("Прервать экспорт истории"));
            connect(HistoryCancel, &QPushButton::clicked, this, [this] { m_historyCancelled = true; });
        }
        if (!HistoryProgress) {
            HistoryProgress = new QProgressBar(StatusBar1);
            HistoryProgress->setObjectName(QStringLiteral("HistoryProgress"));
            HistoryProgress->setTextVisible(false);
        }
        HistoryCancel->show();
        placeHistoryCancel();
        // The tool panel's bar is the collection's and the table export's; this export
        // shows its progress in status panel 0, where there is room for it.
        StatusPanels[0]->setText(kHistoryStatus);
        HistoryProgress->setRange(0, kProgressSteps);
        HistoryProgress->setValue(0);
        HistoryProgress->show();
        HistoryProgress->raise();
        placeHistoryProgress();
        korvalis::showBusyCursor();
        // The window is back to rest before any message, whichever way the export ends.
        struct Restore {
            TForm1 *w;
            ~Restore()
            {
                w->HistoryCancel->hide();
                w->placeHistoryCancel();
                w->HistoryProgress->hide();
                if (w->StatusPanels[0]->text() == kHistoryStatus)
                    w->StatusPanels[0]->clear();
                korvalis::showDefaultCursor();
                w->m_historyExporting = false;
                w->endPumping();
            }
        } restore{this};

        WindowHistoryHost host(
            HistoryProgress, [this] { placeHistoryProgress(); }, [this] { return m_historyCancelled || m_closePending; });
        result = exporting::exportHistory(ADOConnection1, from, to, path, host);
    }
    if (result.cancelled)
        return;
    korvalis::messages().information(this, windowTitle(), exporting::historySavedText(from, to, path, result.rows));
}

// The cancel button takes the right end of the progress bar's place while it is shown (a
// collection run during the export shares the place).
void TForm1::placeHistoryCancel()
{
    // The bar's right edge stays where the window's width puts it, however far the grown
    // controls before it pushed its left.
    const int full = std::max(width() - 17 - ProgressBar1->x(), 0);
    if (!HistoryCancel || HistoryCancel->isHidden()) {
        ProgressBar1->setFixedWidth(full);
        return;
    }
    // As wide as its text needs and within the panel; at the least window width that
    // takes the bar's gap before it as well.
    const int cancel = cancelWidth(HistoryCancel);
    const int bar = std::max(full - cancel - 4, 0);
    ProgressBar1->setFixedWidth(bar);
    const int left = std::max(Button4->geometry().right() + 3,
                              std::min(ProgressBar1->x() + bar + 4, Panel1->width() - 4 - cancel));
    HistoryCancel->setGeometry(left, 2, cancel, 24);
}

// The history export's bar over the end of status panel 0: the width the panel's text
// leaves, at least kLeastHistoryBar, the text before it whole.
void TForm1::placeHistoryProgress()
{
    if (!HistoryProgress || HistoryProgress->isHidden())
        return;
    const QLabel *panel = StatusPanels[0];
    const QRect area = panel->geometry();
    const QMargins margins = panel->contentsMargins();
    const int text = panel->text().isEmpty()
        ? 0
        : margins.left() + std::max(0, panel->margin()) + panel->fontMetrics().horizontalAdvance(panel->text());
    constexpr int kGap = 6;
    const int width = std::max(area.width() - text - 2 * kGap, kLeastHistoryBar);
    const int height = std::min(area.height() - 2, HistoryProgress->sizeHint().height());
    const QRect placed(area.x() + area.width() - kGap - width, area.y() + (area.height() - height) / 2, width, height);
    if (HistoryProgress->geometry() != placed)
        HistoryProgress->setGeometry(placed);
}
