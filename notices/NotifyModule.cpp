// The freedesktop notification call (org.freedesktop.Notifications on the session bus),
// built as libkorvalis_notify.so and loaded on first use.
#include "notices/DesktopNotices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAction = QStringLiteral("default");
// A service that is there answers at once; one that hangs must not hold a run's end.
constexpr int kCallTimeoutMs = 3000;

// Whether a session bus is to be had without starting one: its address in the environment
// or the user's bus socket. Otherwise the D-Bus library would try to launch a bus of its own
// on a server.
bool sessionBusAnnounced()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

QString escaped(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    t.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    t.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return t;
}

class Notifier : public QObject, public korvalis::notices::DesktopNotifier {
    Q_OBJECT
public:
    bool show(const QString &summary, const QString &body, const QString &actionLabel,
              std::function<void()> onAction) override
    {
        if (!sessionBusAnnounced())
            return false;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        if (!m_listening) {
            bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(actionInvoked(uint, QString)));
            bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(notificationClosed(uint, uint)));
            m_listening = true;
        }
        // A service that reads markup in the body would take a site's "&" or "<" for it.
        QDBusMessage capabilities = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                                   QStringLiteral("GetCapabilities"));
        const QDBusReply<QStringList> caps = bus.call(capabilities, QDBus::Block, kCallTimeoutMs);
        if (!caps.isValid())
            return false;
        const bool markup = caps.value().contains(QStringLiteral("body-markup"));
        const bool actions = caps.value().contains(QStringLiteral("actions"));

        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("ru.dorstan.Korvalis"));
        QStringList actionList;
        if (!actionLabel.isEmpty() && actions)
            actionList << kAction << actionLabel;
        call << QStringLiteral("Korvalis") << uint(0) << QStringLiteral("ru.dorstan.Korvalis") << summary
             << (markup ? escaped(body) : body) << actionList << hints << int(-1);
        const QDBusReply<uint> id = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (!id.isValid())
            return false;
        m_id = id.value();
        m_onAction = actionList.isEmpty() ? std::function<void()>() : std::move(onAction);
        m_done = false;
        m_acted = false;
        return true;
    }

    bool waitForAction(int ms) override
    {
        if (!m_id)
            return false;
        QEventLoop loop;
        const QDeadlineTimer deadline(ms);
        while (!m_done && !deadline.hasExpired()) {
            QTimer::singleShot(std::min<qint64>(deadline.remainingTime(), 200), &loop, &QEventLoop::quit);
            loop.exec();
        }
        return m_acted;
    }

private Q_SLOTS:
    void actionInvoked(uint id, const QString &key)
    {
        if (id != m_id || m_done)
            return;
        if (key == kAction && m_onAction) {
            m_acted = true;
            m_onAction();
        }
        m_done = true;
    }
    void notificationClosed(uint id, uint)
    {
        if (id == m_id)
            m_done = true;
    }

private:
    bool m_listening = false;
    uint m_id = 0;
    bool m_done = false;
    bool m_acted = false;
    std::function<void()> m_onAction;
};

} // namespace

extern "C" __attribute__((visibility("default"))) korvalis::notices::DesktopNotifier *korvalis_notifier()
{
    return new Notifier;
}

#include "NotifyModule.moc"
