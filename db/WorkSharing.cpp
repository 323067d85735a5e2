/*
 * Shares one day's collection among several collectors on a database server. Each site has a claim
 * row under a key made of the day and an optional round. WorkClaims adds the missing rows, leases
 * open ones to this collector in batches or by id, keeps the leases alive, and marks claims done
 * or gives them back; state() counts where the day stands. takePaceSlot spaces the uses of a
 * source through one server row shared by every collector, and SharedPace lets threads share that
 * through one lazily opened connection, pacing locally while the server cannot be reached.
 */
#include "db/WorkSharing.h"


#include <QCoreApplication>
#include <QStringList>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace korvalis::db {

// A trimmed whole number above zero is taken as seconds; anything else, such as "0", "-5" or
// "abc", gives kDefaultLeaseSeconds, while " 90 " gives 90 s.
std::chrono::seconds leaseFromSetting(const QString &text)
{
    bool ok = false;
    const int seconds = text.trimmed().toInt(&ok);
    return std::chrono::seconds(ok && seconds > 0 ? seconds : kDefaultLeaseSeconds);
}

// Every statement is CREATE … IF NOT EXISTS, so running the text on a database that already has
// the tables changes nothing; the dates column holds the claim key, which is the day text with any
// round appended.
const char *workSharingSchemaSql()
{
    // A claim per site and day: who holds it and until when, and when it was done. Done
    // claims stay for the day, so that nobody takes the site again; the open ones have an
    // index of their own, which a claim goes through however far the day has come.
    // A source's pace: the next moment its key may be used, by any collector.
    return "CREATE TABLE IF NOT EXISTS work_claims ("
           " web BIGINT NOT NULL REFERENCES web(id) ON DELETE CASCADE,"
           " dates TEXT NOT NULL,"
           " collector TEXT NOT NULL DEFAULT '',"
           " lease_until TIMESTAMPTZ,"
           " done_at TIMESTAMPTZ,"
           " PRIMARY KEY (dates, web)"
           ");"
           "CREATE INDEX IF NOT EXISTS work_claims_open ON work_claims (dates, web) WHERE done_at IS NULL;"
           "CREATE INDEX IF NOT EXISTS work_claims_web ON work_claims (web);"
           "CREATE TABLE IF NOT EXISTS source_pace ("
           " source TEXT PRIMARY KEY,"
           " next_at TIMESTAMPTZ NOT NULL"
           ");";
}

// Empty input becomes host name, colon and process id; control and format characters are dropped
// and the result is cut to 100 characters.
QString collectorName(const QString &given)
{
    QString name = given.trimmed();
    if (name.isEmpty())
        name = QSysInfo::machineHostName() + QLatin1Char(':') + QString::number(QCoreApplication::applicationPid());
    QString clean;
    for (const QChar c : std::as_const(name))
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean += c;
    return clean.left(100);
}

namespace {

// Guards WorkClaims and takePaceSlot, whose statements use server-only SQL (now(), FOR UPDATE SKIP
// LOCKED, make_interval).
void needServer(const Connection &c)
{
    if (!c.isServer())
        throw DbError(QStringLiteral("Общая работа сборщиков идёт только на сервере базы данных"));
}

// Whole seconds as text, bound to make_interval(secs => ?3).
QString leaseSeconds(std::chrono::seconds lease)
{
    return QString::number(qint64(lease.count()));
}

} // namespace

// A round makes a key of its own ("day round"), so each round of a day has separate claims; a
// lease below one second is raised to one, and the renewal clock starts here.
WorkClaims::WorkClaims(Connection &connection, QString collector, const QDate &day, std::chrono::seconds lease,
                       const QString &round)
    : m_connection(connection)
    , m_collector(std::move(collector))
    , m_day(day)
    , m_key(round.isEmpty() ? dayToText(day) : dayToText(day) + u' ' + round)
    , m_lease(std::max(lease, std::chrono::seconds(1)))
{
    needServer(connection);
    m_sinceRenewal.start();
}

// Only ids above the largest one already under the key are inserted, done claims included in that
// maximum.
void WorkClaims::addNewSites()
{
    // The day's work is the list: every site joins once, those added later (with higher
    // ids) at the next claim. Two collectors doing it at once make each row once.
    Command cmd(m_connection);
    cmd.setText(QStringLiteral(
        "INSERT INTO work_claims (web, dates) SELECT id, ?1 FROM web"
        " WHERE id > (SELECT coalesce(max(web), 0) FROM work_claims WHERE dates = ?1)"
        " ON CONFLICT DO NOTHING;"));
    cmd.bind(1, m_key);
    cmd.execute();
}

// Restarts the clock renewWhenDue measures from.
void WorkClaims::claimed()
{
    m_sinceRenewal.restart();
}

// Takes at most count (at least one) open claims with no lease or an expired one, lowest ids
// first, gives them this collector and a fresh lease, and joins web for each url.
std::vector<Site> WorkClaims::claimBatch(int count)
{
    addNewSites();
    Query q(m_connection);
    // The open claims are locked as they are picked: what another collector is picking at
    // this moment is passed over, and a claim it took meanwhile is checked again under the
    // lock (its lease then holds), so no two collectors ever hold one site.
    q.setSql(QStringLiteral(
        "WITH picked AS (SELECT web FROM work_claims WHERE dates = ?2 AND done_at IS NULL"
        " AND (lease_until IS NULL OR lease_until < now()) ORDER BY web LIMIT ?4 FOR UPDATE SKIP LOCKED)"
        " UPDATE work_claims c SET collector = ?1, lease_until = now() + make_interval(secs => ?3)"
        " FROM picked p, web w WHERE c.dates = ?2 AND c.web = p.web AND w.id = c.web"
        " RETURNING c.web, w.url;"));
    q.bind(1, m_collector);
    q.bind(2, m_key);
    q.bind(3, leaseSeconds(m_lease));
    q.bind(4, qint64(std::max(count, 1)));
    q.open();
    std::vector<Site> sites;
    sites.reserve(size_t(q.recordCount()));
    for (int r = 0; r < q.recordCount(); ++r)
        sites.push_back(Site{q.valueAt(r, 0).toLongLong(), q.valueAt(r, 1).toString()});
    // RETURNING gives no order of its own, so the result is sorted by id here.
    std::sort(sites.begin(), sites.end(), [](const Site &a, const Site &b) { return a.id < b.id; });
    claimed();
    return sites;
}

// An empty list returns at once without touching the database; otherwise new sites are added first
// so the asked ids have rows.
std::vector<qint64> WorkClaims::claimSites(const std::vector<qint64> &siteIds)
{
    if (siteIds.empty())
        return {};
    addNewSites();
    QStringList ids;
    for (const qint64 id : siteIds)
        ids << QString::number(id);
    Query q(m_connection);
    q.setSql(QStringLiteral(
        "WITH picked AS (SELECT web FROM work_claims WHERE dates = ?2 AND web = ANY(?4::bigint[]) AND done_at IS NULL"
        " AND (lease_until IS NULL OR lease_until < now() OR collector = ?1) FOR UPDATE SKIP LOCKED)"
        " UPDATE work_claims c SET collector = ?1, lease_until = now() + make_interval(secs => ?3)"
        " FROM picked p WHERE c.dates = ?2 AND c.web = p.web RETURNING c.web;"));
    q.bind(1, m_collector);
    q.bind(2, m_key);
    q.bind(3, leaseSeconds(m_lease));
    // The ids go as one array literal, for example "{3,7,9}", cast to bigint[] in the statement.
    q.bind(4, QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.open();
    QSet<qint64> held;
    for (int r = 0; r < q.recordCount(); ++r)
        held.insert(q.valueAt(r, 0).toLongLong());
    std::vector<qint64> out;
    // The answer keeps the caller's order, keeping only the ids granted; an id given twice and
    // granted comes back twice.
    for (const qint64 id : siteIds)
        if (held.contains(id))
            out.push_back(id);
    claimed();
    return out;
}

// Half of an even share of the free claims, rounded up: 25 free with two other collectors holding
// claims and none held here gives three collectors and (25 + 5) / 6 = 5; with nothing free the
// share of 0 is raised to 1.
int WorkClaims::nextBatchSize()
{
    const DayWork w = state();
    // The collectors at work, this one counted once whether it holds claims or not.
    const int collectors = std::max(1, w.collectors + (w.mine == 0 ? 1 : 0));
    const int share = (w.free + 2 * collectors - 1) / (2 * collectors);
    return std::clamp(share, 1, kClaimBatch);
}

// Touches only this collector's open claims that still have a lease, so released ones stay free.
void WorkClaims::renew()
{
    Command cmd(m_connection);
    cmd.setText(QStringLiteral("UPDATE work_claims SET lease_until = now() + make_interval(secs => ?3)"
                               " WHERE dates = ?2 AND collector = ?1 AND done_at IS NULL AND lease_until IS NOT NULL;"));
    cmd.bind(1, m_collector);
    cmd.bind(2, m_key);
    cmd.bind(3, leaseSeconds(m_lease));
    cmd.execute();
    m_sinceRenewal.restart();
}

// Renews once a third of the lease has passed: with a 60 s lease, at 20000 ms elapsed.
void WorkClaims::renewWhenDue()
{
    if (m_sinceRenewal.elapsed() * 3 >= qint64(m_lease.count()) * 1000)
        renew();
}

// An upsert, so the claim ends done and unleased even when it had no row yet or another collector
// held it; done claims are never picked again.
void WorkClaims::finish(qint64 siteId)
{
    Command cmd(m_connection);
    cmd.setText(QStringLiteral("INSERT INTO work_claims (web, dates, collector, done_at) VALUES (?3, ?2, ?1, now())"
                               " ON CONFLICT (dates, web) DO UPDATE SET collector = EXCLUDED.collector,"
                               " done_at = EXCLUDED.done_at, lease_until = NULL;"));
    cmd.bind(1, m_collector);
    cmd.bind(2, m_key);
    cmd.bind(3, siteId);
    cmd.execute();
}

// Only a claim this collector holds and has not finished is cleared, which makes it count as free.
void WorkClaims::release(qint64 siteId)
{
    Command cmd(m_connection);
    cmd.setText(QStringLiteral("UPDATE work_claims SET collector = '', lease_until = NULL"
                               " WHERE dates = ?2 AND collector = ?1 AND web = ?3 AND done_at IS NULL;"));
    cmd.bind(1, m_collector);
    cmd.bind(2, m_key);
    cmd.bind(3, siteId);
    cmd.execute();
}

void WorkClaims::releaseAll()
{
    Command cmd(m_connection);
    cmd.setText(QStringLiteral("UPDATE work_claims SET collector = '', lease_until = NULL"
                               " WHERE dates = ?2 AND collector = ?1 AND done_at IS NULL;"));
    cmd.bind(1, m_collector);
    cmd.bind(2, m_key);
    cmd.execute();
}

// Runs addNewSites first so new sites count as free. A lease counts as live while lease_until is
// not yet past, so an expired one is free; the collectors column includes this one only when it
// holds a live lease.
DayWork WorkClaims::state()
{
    addNewSites();
    Query q(m_connection);
    q.setSql(QStringLiteral(
        "SELECT count(*) FILTER (WHERE done_at IS NOT NULL),"
        " count(*) FILTER (WHERE done_at IS NULL AND collector = ?1 AND lease_until >= now()),"
        " count(*) FILTER (WHERE done_at IS NULL AND collector <> ?1 AND lease_until >= now()),"
        " count(*) FILTER (WHERE done_at IS NULL AND (lease_until IS NULL OR lease_until < now())),"
        " count(DISTINCT collector) FILTER (WHERE done_at IS NULL AND lease_until >= now()),"
        " (extract(epoch FROM min(lease_until) FILTER (WHERE done_at IS NULL AND collector <> ?1"
        " AND lease_until >= now()) - now()) * 1000)::bigint"
        " FROM work_claims WHERE dates = ?2;"));
    q.bind(1, m_collector);
    q.bind(2, m_key);
    q.open();
    DayWork w;
    w.done = int(q.valueAt(0, 0).toLongLong());
    w.mine = int(q.valueAt(0, 1).toLongLong());
    w.heldByOthers = int(q.valueAt(0, 2).toLongLong());
    w.free = int(q.valueAt(0, 3).toLongLong());
    w.collectors = int(q.valueAt(0, 4).toLongLong());
    const Value next = q.valueAt(0, 5);
    // When no value came back, the result is -1; otherwise it is the milliseconds until another
    // collector's earliest lease runs out, at least 0.
    w.nextExpiryMs = next.isValid() ? std::max<qint64>(0, next.toLongLong()) : -1;
    return w;
}

// The upsert sets next_at to the later of the stored moment and now, plus the interval; the
// caller's slot is that new value minus the interval. Example: interval 200 ms and a stored moment
// 300 ms ahead gives a slot 300 ms ahead and a wait of 300 ms.
std::chrono::milliseconds takePaceSlot(Connection &connection, const QString &source, std::chrono::milliseconds interval,
                                       qint64 *slot)
{
    needServer(connection);
    Query q(connection);
    // The row's lock orders the collectors: each takes the moment after the one before,
    // whichever machine it runs on.
    q.setSql(QStringLiteral(
        "INSERT INTO source_pace AS p (source, next_at) VALUES (?1, clock_timestamp() + make_interval(secs => ?2))"
        " ON CONFLICT (source) DO UPDATE SET next_at = greatest(p.next_at, clock_timestamp()) + make_interval(secs => ?2)"
        " RETURNING (extract(epoch FROM p.next_at) * 1000)::bigint, (extract(epoch FROM clock_timestamp()) * 1000)::bigint;"));
    q.bind(1, source);
    // The interval goes in seconds as a fraction: 250 ms is 0.25.
    q.bind(2, double(interval.count()) / 1000.0);
    q.open();
    const qint64 next = q.valueAt(0, 0).toLongLong();
    const qint64 now = q.valueAt(0, 1).toLongLong();
    const qint64 moment = next - qint64(interval.count());
    if (slot)
        *slot = moment;
    return std::chrono::milliseconds(std::max<qint64>(0, moment - now));
}

// The mutex serialises every use of the single connection; local keeps each source's next moment
// while the server fails.
struct SharedPace::State {
    QString uri;
    std::mutex mutex;
    Connection connection;
    std::map<QString, std::chrono::steady_clock::time_point> local; // while the server is away
};

SharedPace::SharedPace(QString uri) : d(std::make_unique<State>())
{
    d->uri = std::move(uri);
}

SharedPace::~SharedPace() = default;

// One use every 1000 / perSecond ms, with perSecond below 1 taken as 1: 3 per second gives 333 ms.
void SharedPace::wait(const QString &source, int perSecond)
{
    const auto interval = std::chrono::milliseconds(1000 / std::max(1, perSecond));
    std::chrono::milliseconds wait{0};
    {
        std::lock_guard lock(d->mutex);
        try {
            if (!d->connection.isOpen())
                d->connection.openServer(d->uri);
            wait = takePaceSlot(d->connection, source, interval);
        } catch (const DbError &) {
            // Closing makes the next call try the server again; meanwhile the same arithmetic runs
            // on the local clock.
            d->connection.close();
            const auto now = std::chrono::steady_clock::now();
            auto &next = d->local[source];
            const auto moment = std::max(next, now);
            next = moment + interval;
            wait = std::chrono::duration_cast<std::chrono::milliseconds>(moment - now);
        }
    }
    // Sleeping happens after the lock is released, so other threads can take their slots
    // meanwhile.
    if (wait.count() > 0)
        std::this_thread::sleep_for(wait);
}

} // namespace korvalis::db
