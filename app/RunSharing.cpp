#include "app/RunSharing.h"

#include "base/Clock.h"
#include "base/SettingsStore.h"
#include "collect/sources/KeyPace.h"
#include "db/Database.h"
#include "db/FigureFailures.h"
#include "db/WorkSharing.h"

namespace korvalis {

const QString RunSharing::kAllLeftOut =
    QStringLiteral("Все сайты на сегодня уже собраны или собираются другими сборщиками базы данных.");

namespace {

// The lease of a claim: the setting Database/leaseSeconds, as korvalis-cli reads it.
std::chrono::seconds leaseSetting()
{
    return db::leaseFromSetting(SettingsStore().readText(QStringLiteral("Database"), QStringLiteral("leaseSeconds")));
}

} // namespace

QHash<qint64, QString> RunSharing::retryStates(db::Connection &connection, const QDate &day)
{
    return connection.isServer() ? db::retryStatesOn(connection, day) : QHash<qint64, QString>();
}

std::unique_ptr<RunSharing> RunSharing::forRun(db::Connection &connection, const QString &uri, Round round,
                                               QHash<qint64, QString> listedRetries)
{
    if (!connection.isServer())
        return nullptr;
    return std::unique_ptr<RunSharing>(new RunSharing(connection, uri, round, std::move(listedRetries)));
}

RunSharing::RunSharing(db::Connection &connection, const QString &uri, Round round, QHash<qint64, QString> listedRetries)
    : m_connection(connection)
    , m_round(round)
    , m_claims(std::make_unique<db::WorkClaims>(connection, db::collectorName(), Clock::today(), leaseSetting(),
                                                round == Round::Again ? QStringLiteral("again") : QString()))
    , m_pace(std::make_unique<db::SharedPace>(uri))
    , m_listedRetries(std::move(listedRetries))
{
}

RunSharing::~RunSharing()
{
    // Stopped, closed or ended by an error: what is still held goes to the others at once;
    // on a server that is gone, the lease runs out by itself.
    try {
        m_claims->releaseAll();
    } catch (...) {
    }
}

collect::KeyPace *RunSharing::pace() const
{
    return m_pace.get();
}

bool RunSharing::takes(qint64 siteId)
{
    bool taken = !m_claims->claimSites({siteId}).empty();
    // Asked again by another collector since the list was read: its retries changed.
    if (taken && m_round == Round::Again && db::retryStateOf(m_connection, siteId, m_claims->day()) != m_listedRetries.value(siteId)) {
        m_claims->release(siteId);
        taken = false;
    }
    if (!taken)
        ++m_leftOut;
    return taken;
}

void RunSharing::pump()
{
    if (m_renewalFailure)
        return;
    try {
        m_claims->renewWhenDue();
    } catch (const db::DbError &e) {
        m_renewalFailure = std::make_unique<db::DbError>(e);
    }
}

void RunSharing::store(qint64 siteId, const std::function<void()> &write)
{
    if (m_renewalFailure)
        throw *m_renewalFailure;
    if (m_round == Round::Again) {
        write();
        m_claims->release(siteId);
        return;
    }
    // Together: another collector never finds the site stored yet open, nor done without its day.
    db::inTransaction(m_connection, [&] {
        write();
        m_claims->finish(siteId);
    });
}

QString RunSharing::leftOutLine() const
{
    if (m_leftOut == 0)
        return QString();
    if (m_round == Round::Again)
        return QStringLiteral("Сайтов, которые запрашивают снова другие сборщики базы данных: %1 (это не сбои)").arg(m_leftOut);
    return QStringLiteral("Сайтов, уже собранных сегодня или собираемых другими сборщиками базы данных: %1 (это не сбои)")
        .arg(m_leftOut);
}

} // namespace korvalis
