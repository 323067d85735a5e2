#pragma once
// The main list follows the data file while the window is idle: korvalis-cli (or another
// window) may add sites or collect beside it. Every couple of seconds the file is asked
// whether another connection committed; if so, the shown day is filled again with the
// selection, the current item and the scroll position kept. Nothing is looked at while a
// run, an export, an import, a fill or a modal dialog is going on: a change then is seen at
// the first look after it ended.
// On a database server the other programs' writes are announced (LISTEN/NOTIFY) and heard at
// the same looks. A server that went away is said once; the follower then tries it again, on
// a thread, at every look, opens the window's connection to it again once it answers, and
// refills.
#include "db/FileChanges.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <future>

class QTreeWidget;

namespace korvalis {

namespace db {
class Connection;
}

class FileFollower : public QObject {
public:
    struct Window {
        QTreeWidget *list = nullptr;
        db::Connection *connection = nullptr;
        std::function<bool()> busy; // the window's own work that processes events
        std::function<void()> refill;
        std::function<void(const QString &)> say;  // a line in the status bar
        std::function<void()> reopened; // the database opened at last, after a failed start
    };
    explicit FileFollower(Window window, QObject *parent = nullptr);

    static constexpr int kIntervalMs = 2000;

    // One look, as the timer takes it; true when it refilled.
    bool look();

    // The server the window has chosen (empty: the data file), to connect to again when lost.
    void followServer(const QString &uri);

    static inline const QString kServerLost = QStringLiteral(
        "Соединение с сервером базы данных потеряно. Список показан таким, каким был; ничего не записано "
        "наполовину. Когда сервер снова ответит, программа подключится к нему сама.");
    static inline const QString kServerBack = QStringLiteral("Соединение с сервером базы данных восстановлено");

private:
    bool serverStanding() const;
    bool reconnect();

    Window m_w;
    QString m_server;
    bool m_stood = false;   // the connection to the server stood at some look
    bool m_lostSaid = false;
    std::future<bool> m_probe;
    db::FileChangeWatch m_watch;
    QTimer m_timer;
};

} // namespace korvalis
