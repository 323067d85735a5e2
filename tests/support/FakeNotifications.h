#pragma once
// A desktop's notification service (org.freedesktop.Notifications) for the tests that run
// under dbus-run-session: on a bus connection and a thread of its own, so that a blocking
// call of the program under test, in this process or another, gets its answer.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace korvalis::testing {

// org.freedesktop.Notifications as a desktop gives it, on a connection and a thread of its
// own (the window's blocking call waits for it), keeping what it was asked to show.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id;
        QString summary;
        QString body;
        QStringList actions;
        QString sender; // the caller's name on the bus
    };
    std::vector<Shown> shown() const
    {
        QMutexLocker lock(&m_mutex);
        return m_shown;
    }

public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        QMutexLocker lock(&m_mutex);
        m_shown.push_back({uint(m_shown.size() + 1), summary, body, actions, calledFromDBus() ? message().service() : QString()});
        return uint(m_shown.size());
    }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

private:
    mutable QMutex m_mutex;
    std::vector<Shown> m_shown;
};

class FakeNotificationService {
public:
    FakeNotificationService()
    {
        m_thread.start();
        m_service.moveToThread(&m_thread);
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")));
        registered = m_bus->isConnected()
            && m_bus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_service,
                                     QDBusConnection::ExportAllSlots)
            && m_bus->registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~FakeNotificationService()
    {
        m_bus->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
        m_thread.quit();
        m_thread.wait();
    }
    std::vector<FakeNotifications::Shown> shown() const { return m_service.shown(); }
    // The user picks the notice's action.
    void invoke(uint id, const QString &key) { emitSignal(QStringLiteral("ActionInvoked"), {id, key}); }
    // Whether a caller is still on the bus (a process that showed a notice and waits).
    bool onBus(const QString &name) const { return m_bus->interface()->isServiceRegistered(name).value(); }
    // The user closes the notice (reason 2: dismissed).
    void close(uint id) { emitSignal(QStringLiteral("NotificationClosed"), {id, uint(2)}); }

    bool registered = false;

private:
    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(arguments);
        m_bus->send(signal);
    }

    QThread m_thread;
    FakeNotifications m_service;
    std::unique_ptr<QDBusConnection> m_bus;
};

} // namespace korvalis::testing
