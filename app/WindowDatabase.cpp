#include "app/WindowDatabase.h"

#include "app/FileFollower.h"
#include "base/SettingsStore.h"
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/OpeningAhead.h"
#include "db/ServerEngine.h"
#include "dialogs/DatabaseDialog.h"
#include "shell/ErrorHandling.h"

#include <QAction>
#include <QDir>
#include <QWidget>

namespace korvalis {

const QString WindowDatabase::kFileOnly = QStringLiteral("Только для файла данных: открыта база данных на сервере");

WindowDatabase::WindowDatabase(DatabaseWindow w)
    : m_w(std::move(w))
{
    // On a server the other programs' writes are announced: heard from each opening on.
    m_w.connection->followChanges(QString::fromLatin1(db::kChangesChannel));
    try {
        m_uri = storedDatabaseUri(m_w.store());
    } catch (const SettingsError &) {
        m_uri.clear(); // said where the store is read for the window's placement
    }
}

QString WindowDatabase::shownName() const
{
    if (onServer())
        return QStringLiteral("сервер ") + db::shownServerUri(m_uri);
    return QStringLiteral("файл данных ") + QDir::toNativeSeparators(db::dataFileLocation());
}

void WindowDatabase::openAhead(db::OpeningAhead &ahead)
{
    if (onServer()) {
        // A URI that will be refused is refused by the opening in turn, with its message.
        try {
            db::checkServerUri(m_uri);
        } catch (const db::DbError &) {
            return;
        }
        ahead.startServer(*m_w.connection, m_uri);
    } else {
        ahead.start(*m_w.connection, db::dataFileLocation(), db::databaseKey());
    }
}

void WindowDatabase::open(const QString &dataFile)
{
    if (onServer())
        m_w.connection->openServer(m_uri);
    else
        m_w.connection->open(dataFile, db::databaseKey());
}

void WindowDatabase::follow(FileFollower &follower)
{
    m_follower = &follower;
    follower.followServer(m_uri);
    greyFileOnly();
}

void WindowDatabase::greyFileOnly()
{
    for (QAction *a : m_w.fileOnly ? m_w.fileOnly() : QList<QAction *>()) {
        a->setEnabled(!onServer());
        a->setToolTip(onServer() ? kFileOnly : QString());
        a->setStatusTip(onServer() ? kFileOnly : QString());
    }
}

void WindowDatabase::choose()
{
    if (m_w.busy && m_w.busy()) {
        messages().information(m_w.window, m_w.window->windowTitle(),
                               QStringLiteral("База данных меняется, когда сбор данных, экспорт и импорт закончены"));
        return;
    }
    DatabaseDialog dialog(shownName(), db::dataFileLocation(), m_uri, m_w.window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString chosen = dialog.chosenUri();
    if (chosen == m_uri && m_w.connection->isOpen())
        return;
    switchTo(chosen);
}

void WindowDatabase::switchTo(const QString &uri)
{
    const QString before = m_uri;
    if (m_w.closeViews)
        m_w.closeViews();
    m_w.connection->close();
    try {
        m_uri = uri;
        open(onServer() ? QString() : db::ensureDataFile());
    } catch (...) {
        // The window stays on what it had; the error says why the choice was not taken.
        m_uri = before;
        try {
            open(onServer() ? QString() : db::ensureDataFile());
        } catch (...) {
        }
        if (m_follower)
            follow(*m_follower);
        if (m_w.reopened && m_w.connection->isOpen())
            m_w.reopened();
        throw;
    }
    // Stored once it opened: both programs follow the setting from now on.
    storeDatabaseUri(m_w.store(), m_uri);
    if (m_follower)
        follow(*m_follower);
    if (m_w.reopened)
        m_w.reopened();
}

} // namespace korvalis
