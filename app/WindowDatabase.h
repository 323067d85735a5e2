#pragma once
// Which database the main window works on: the data file (the default), or the PostgreSQL
// server the setting Database/url names (the same setting korvalis-cli follows). The
// window's start opens it, "База данных…" shows it and changes it, and the window is then
// opened again on the choice: the day's table, the picker's days and every command read
// from the new one. What only the data file has (backup and restore of the file) is greyed
// while a server is open.
#include <QList>
#include <QString>
#include <functional>

class QAction;
class QWidget;

namespace korvalis {

class SettingsStore;
class FileFollower;

namespace db {
class Connection;
class OpeningAhead;
} // namespace db

struct DatabaseWindow {
    QWidget *window = nullptr;
    db::Connection *connection = nullptr;
    std::function<SettingsStore &()> store;
    std::function<bool()> busy;        // a run, an export, a fill: the database stays
    std::function<void()> reopened;    // the picker at the latest day, the table filled
    std::function<void()> closeViews;  // windows that read the database before (history)
    std::function<QList<QAction *>()> fileOnly; // commands of the data file only
};

class WindowDatabase {
public:
    explicit WindowDatabase(DatabaseWindow w);

    // The server the setting names, read once at the start and after each choice; empty:
    // the data file. A setting that cannot be read counts as empty.
    const QString &uri() const { return m_uri; }
    bool onServer() const { return !m_uri.isEmpty(); }
    // What the window has open, as the user reads it: the file's path or the server's URI.
    QString shownName() const;

    // The start's opening begun on a thread (db::OpeningAhead) for the chosen database.
    void openAhead(db::OpeningAhead &ahead);
    // The start's opening in turn, when nothing was opened ahead. dataFile: the file placed.
    void open(const QString &dataFile);
    // The follower of the other programs' writes learns the server (reconnecting to it when
    // it went away), and the commands of the data file are greyed or not.
    void follow(FileFollower &follower);

    // "База данных…".
    void choose();
    // Opens the window on another database (empty: the data file) and stores the choice;
    // on failure the one open before is opened again and the error thrown.
    void switchTo(const QString &uri);

    // The text shown for a file-only command while a server is open.
    static const QString kFileOnly;

private:
    void greyFileOnly();

    DatabaseWindow m_w;
    QString m_uri;
    FileFollower *m_follower = nullptr;
};

} // namespace korvalis
