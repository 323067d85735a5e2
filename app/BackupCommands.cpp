#include "app/BackupCommands.h"

#include "db/Backup.h"
#include "db/DataFile.h"
#include "shell/BusyCursor.h"
#include "shell/ErrorHandling.h"
#include "shell/FileDialogs.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QWidget>

#include <memory>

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

// The copy's progress in a dialog that appears when the copy takes more than a moment; its
// cancel button, or the dialog closed, stops the copy.
class CopyProgressDialog {
public:
    CopyProgressDialog(QWidget *window, const QString &label, const QString &checking)
        : m_checking(checking)
        , m_dialog(std::make_unique<QProgressDialog>(label, QStringLiteral("Отмена"), 0, kSteps, window))
    {
        m_dialog->setObjectName(QStringLiteral("BackupProgress"));
        m_dialog->setWindowTitle(window->windowTitle());
        m_dialog->setWindowModality(Qt::WindowModal);
        m_dialog->setMinimumDuration(400);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->setValue(0);
    }
    db::CopyProgress callback()
    {
        return [this](qint64 done, qint64 total) {
            // Modal, the dialog processes events as it is set.
            m_dialog->setValue(total > 0 ? int(done * kSteps / total) : 0);
            if (m_dialog->wasCanceled())
                throw Cancelled{};
            // The pages are copied; the engine's check of the result takes a while yet.
            if (done == total && m_dialog->isVisible()) {
                m_dialog->setLabelText(m_checking);
                m_dialog->setCancelButton(nullptr);
                QCoreApplication::processEvents();
            }
        };
    }
    void finish() { m_dialog->hide(); }

private:
    static constexpr int kSteps = 1000;
    QString m_checking;
    std::unique_ptr<QProgressDialog> m_dialog;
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
        db::Connection source;
        source.open(m_w.dataFile, db::databaseKey());
        CopyProgressDialog progress(window, QStringLiteral("Резервная копия файла данных…"),
                                    QStringLiteral("Проверка записанной копии…"));
        try {
            facts = db::writeBackup(source, path, db::databaseKey(), progress.callback());
        } catch (const Cancelled &) {
            return;
        }
        progress.finish();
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
        BusyCursorScope busy;
        facts = db::checkBackup(path, db::databaseKey());
    }
    const QString before = db::beforeRestorePath(m_w.dataFile);
    if (!messages().question(window, window->windowTitle(),
                             QStringLiteral("Заменить данные программы копией %1 (%2)? Нынешний файл данных будет "
                                            "сохранён как %3.")
                                 .arg(QDir::toNativeSeparators(path), counted(facts), QDir::toNativeSeparators(before))))
        return;
    {
        Pumping pumping(m_w);
        db::Connection data;
        data.open(m_w.dataFile, db::databaseKey());
        CopyProgressDialog progress(window, QStringLiteral("Восстановление файла данных из копии…"),
                                    QStringLiteral("Проверка восстановленных данных…"));
        try {
            facts = db::restoreBackup(data, path, db::databaseKey(), progress.callback());
        } catch (const Cancelled &) {
            return;
        }
        progress.finish();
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
