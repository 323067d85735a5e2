#include "app/BackupCommands.h"

#include "db/Backup.h"
#include "db/DataFile.h"
#include "shell/ErrorHandling.h"
#include "shell/FileDialogs.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

namespace korvalis {

namespace {

const QString kFilters = QStringLiteral("Резервные копии Korvalis (*.dat);;Все файлы (*)");

QString documentsFolder()
{
    return QDir::fromNativeSeparators(db::GetSpecialFolderPath(db::CSIDL_PERSONAL));
}

QString counted(const db::BackupFacts &facts)
{
    return QStringLiteral("сайтов: %1, строк показателей: %2").arg(facts.sites).arg(facts.rows);
}

struct Cancelled {};

// Engine work on a thread of its own, while this thread runs the events: the window repaints
// and takes the signals that end the program. For the first moments user input waits, as it
// did when the work ran here; then a window-modal progress dialog shows, and its Отмена, the
// dialog closed, or the window asked to close asks the work to stop. The work reports through
// progress() from its thread; what it throws is thrown here.
class OffThread {
public:
    OffThread(const BackupWindow &w, const QString &label, const QString &checking)
        : m_w(w)
        , m_checking(checking)
        , m_dialog(std::make_unique<QProgressDialog>(label, QStringLiteral("Отмена"), 0, 0, w.window))
    {
        m_dialog->setObjectName(QStringLiteral("BackupProgress"));
        m_dialog->setWindowTitle(w.window->windowTitle());
        m_dialog->setWindowModality(Qt::WindowModal);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        // Shown by run() when the work takes a while, not by the dialog's own guess.
        m_dialog->setMinimumDuration(std::numeric_limits<int>::max());
        m_dialog->hide();
    }
    ~OffThread() { m_dialog->hide(); }

    // Pages copied so far of how many, from the work's thread; throws Cancelled (caught by
    // the work's own loop, never inside the engine) once a stop is asked for. All pages
    // copied: the check that follows cannot be stopped.
    db::CopyProgress progress()
    {
        return [this](qint64 done, qint64 total) {
            if (m_stop)
                throw Cancelled{};
            m_done = done;
            m_total = total;
        };
    }
    // For the engine's check, from the work's thread.
    std::function<bool()> stopRequested()
    {
        return [this] { return m_stop.load(); };
    }

    // Runs work; false when it was stopped before it was done.
    bool run(const std::function<void()> &work)
    {
        std::exception_ptr error;
        std::atomic<bool> finished{false};
        QEventLoop loop;
        std::thread worker([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            finished = true;
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        QElapsedTimer since;
        since.start();
        bool showing = false;
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (finished) {
                loop.quit();
                return;
            }
            if (m_dialog->wasCanceled() || (m_w.closePending && m_w.closePending()))
                m_stop = true;
            if (m_stop)
                return; // the work ends soon; the dialog stays as it is
            if (!showing) {
                if (since.elapsed() >= kShowAfterMs) {
                    showing = true;
                    loop.quit(); // on to the events with user input, the dialog holding the window
                }
                return;
            }
            show();
        });
        // Closed from outside (the program asked to end): a stop, as Отмена is.
        QObject::connect(m_dialog.get(), &QDialog::rejected, &loop, [&] { m_stop = true; });
        tick.start();
        if (!finished)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!finished && showing) {
            show();
            loop.exec();
        }
        worker.join();
        m_dialog->hide();
        if (!error)
            return true; // done, even if a stop came too late for it
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled &) {
            return false;
        } catch (const db::DbError &) {
            // The engine interrupted at the stop's request.
            if (m_stop)
                return false;
            throw;
        }
    }

private:
    static constexpr int kShowAfterMs = 400;
    static constexpr int kSteps = 1000;

    void show()
    {
        const qint64 total = m_total;
        const qint64 done = m_done;
        if (total > 0 && done < total) {
            m_dialog->setMaximum(kSteps);
            m_dialog->setValue(int(done * kSteps / total));
        } else {
            // Checking: a busy bar, and no stopping once the pages are written.
            if (total > 0 && m_dialog->labelText() != m_checking) {
                m_dialog->setLabelText(m_checking);
                m_dialog->setCancelButton(nullptr);
            }
            m_dialog->setMaximum(0);
            m_dialog->setValue(0);
        }
        if (!m_dialog->isVisible())
            m_dialog->show();
    }

    const BackupWindow &m_w;
    QString m_checking;
    std::unique_ptr<QProgressDialog> m_dialog;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{0};
};

class Pumping {
public:
    explicit Pumping(const BackupWindow &w) : m_w(w) { m_w.beginPumping(); }
    ~Pumping() { m_w.endPumping(); }
    Pumping(const Pumping &) = delete;
    Pumping &operator=(const Pumping &) = delete;

private:
    const BackupWindow &m_w;
};

} // namespace

void BackupCommands::backup()
{
    QWidget *window = m_w.window;
    const QString suggested = documentsFolder()
                              + QStringLiteral("/Korvalis копия %1.dat").arg(QDate::currentDate().toString(Qt::ISODate));
    const QString path = fileDialogs().saveFileName(window, QStringLiteral("Резервная копия"), suggested, kFilters);
    m_w.keepDataFileHold();
    if (path.isEmpty())
        return;
    db::BackupFacts facts;
    {
        Pumping pumping(m_w);
        OffThread progress(m_w, QStringLiteral("Резервная копия файла данных…"), QStringLiteral("Проверка записанной копии…"));
        const QString dataFile = m_w.dataFile;
        if (!progress.run([&, report = progress.progress()] {
                db::Connection source;
                source.open(dataFile, db::databaseKey());
                facts = db::writeBackup(source, path, db::databaseKey(), report);
            }))
            return;
    }
    messages().information(window, window->windowTitle(),
                           QStringLiteral("Резервная копия записана: %1 (%2).").arg(QDir::toNativeSeparators(path), counted(facts)));
}

void BackupCommands::restore()
{
    QWidget *window = m_w.window;
    if (m_w.runActive()) {
        messages().information(window, window->windowTitle(),
                               QStringLiteral("Во время сбора данных восстановить файл данных нельзя: дождитесь конца сбора."));
        return;
    }
    const QString path = fileDialogs().openFileName(window, QStringLiteral("Восстановить из копии"), documentsFolder(), kFilters);
    m_w.keepDataFileHold();
    if (path.isEmpty())
        return;
    db::BackupFacts facts;
    {
        // A big copy takes its while to check: the window stays drawn, and the check can be
        // stopped.
        Pumping pumping(m_w);
        OffThread progress(m_w, QStringLiteral("Проверка копии…"), QString());
        if (!progress.run([&, stop = progress.stopRequested()] { facts = db::checkBackup(path, db::databaseKey(), stop); }))
            return;
        // Asked while the check ran (the close waits for the end of this scope): nothing more.
        if (m_w.closePending && m_w.closePending())
            return;
    }
    const QString before = db::beforeRestorePath(m_w.dataFile);
    if (!messages().question(window, window->windowTitle(),
                             QStringLiteral("Заменить данные программы копией %1 (%2)? Нынешний файл данных будет "
                                            "сохранён как %3.")
                                 .arg(QDir::toNativeSeparators(path), counted(facts), QDir::toNativeSeparators(before))))
        return;
    {
        Pumping pumping(m_w);
        OffThread progress(m_w, QStringLiteral("Восстановление файла данных из копии…"),
                           QStringLiteral("Проверка восстановленных данных…"));
        const QString dataFile = m_w.dataFile;
        if (!progress.run([&, report = progress.progress(), stop = progress.stopRequested()] {
                db::Connection data;
                data.open(dataFile, db::databaseKey());
                facts = db::restoreBackup(data, path, db::databaseKey(), report, stop);
            }))
            return;
    }
    std::exception_ptr refillError;
    try {
        m_w.refill();
    } catch (...) {
        refillError = std::current_exception();
    }
    messages().information(window, window->windowTitle(),
                           QStringLiteral("Данные восстановлены из копии %1 (%2). Прежний файл данных сохранён как %3.")
                               .arg(QDir::toNativeSeparators(path), counted(facts), QDir::toNativeSeparators(before)));
    if (refillError)
        std::rethrow_exception(refillError);
}

} // namespace korvalis
