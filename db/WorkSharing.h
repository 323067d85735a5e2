#pragma once
// Collectors that share a day's work on a database server: each site of the day is claimed
// by one collector at a time for a lease that the collector renews while it works, and is
// marked done in the transaction that stores its day, so no site is collected twice in a
// day and a collector that dies (killed, its network gone) loses its sites to the others
// once its lease runs out. A source whose quota belongs to its key keeps one pace for every
// collector: a row per source with the next moment it may be asked, taken under the row's
// lock. Both are plain SQL on the server; the data file, with its one collector, has neither.
#include "collect/sources/KeyPace.h"
#include "db/Database.h"
#include "db/SiteStatements.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

namespace korvalis::db {

// A claim's lease unless the setting Database/leaseSeconds says otherwise.
inline constexpr int kDefaultLeaseSeconds = 600;
// The lease the setting's text names (whole seconds), the default when it names none.
std::chrono::seconds leaseFromSetting(const QString &text);
// The longest batch a collector claims at a time.
inline constexpr int kClaimBatch = 50;

// The server schema's step of these tables (work_claims, source_pace), in the file's SQL.
const char *workSharingSchemaSql();

// A collector's name as other collectors see it: host name and process id, or the name
// given, made fit to store (control characters out, at most 100 characters).
QString collectorName(const QString &given = QString());

// What the day's claims look like at the moment.
struct DayWork {
    int done = 0;       // stored today by a collector that shared the day
    int mine = 0;       // held by this collector, not done
    int heldByOthers = 0; // under another collector's lease that has not run out
    int free = 0;       // nobody's: never claimed, given back, or its lease ran out
    int collectors = 0; // collectors holding a lease that has not run out, this one included
    qint64 nextExpiryMs = -1; // until the first of the others' leases runs out; -1 for none
};

// One collector's share of one day on a server connection. Every call is a statement of
// its own, outside any transaction of the caller's, except finish(), which joins the
// caller's. Throws DbError.
class WorkClaims {
public:
    // A round other than the day's collection ("again": asking today's failed figures
    // again) has claims of its own, beside the day's.
    WorkClaims(Connection &connection, QString collector, const QDate &day, std::chrono::seconds lease,
               const QString &round = QString());

    const QString &collector() const { return m_collector; }
    const QDate &day() const { return m_day; }
    std::chrono::seconds lease() const { return m_lease; }

    // Up to `count` sites of the day that nobody holds or finished, now held by this
    // collector; in the order of the list (by id). Sites added since the last call join
    // the day's work first. Other collectors' claims in flight are passed over, not waited
    // for (FOR UPDATE SKIP LOCKED).
    std::vector<Site> claimBatch(int count);
    // Of these sites, in the caller's order, the ones this collector now holds (it held
    // them already, or nobody did and nobody finished them): for a run that goes through a
    // list of its own, like the window's.
    std::vector<qint64> claimSites(const std::vector<qint64> &siteIds);
    // The size of the next batch: kClaimBatch, less near the day's end, so that the last
    // sites are spread over the collectors rather than left to one.
    int nextBatchSize();
    // The leases of this collector's claims not done yet, renewed.
    void renew();
    // renew() when a third of the lease has passed since the last renewal or claim.
    void renewWhenDue();
    // The site's day is stored: its claim done, for nobody to take again today. Inside the
    // transaction that stores the day, so that both are written or neither.
    void finish(qint64 siteId);
    // This collector's claims not done given back, for another collector to take now.
    void releaseAll();
    // One claim given back, not done: asking again has no end in a day, the next round
    // claims the site again.
    void release(qint64 siteId);
    DayWork state();

private:
    void addNewSites();
    void claimed();

    Connection &m_connection;
    QString m_collector;
    QDate m_day;
    QString m_key; // the day, and the round when there is one
    std::chrono::seconds m_lease;
    QElapsedTimer m_sinceRenewal;
    qint64 m_sitesSeen = -1; // the list's size at the last addNewSites()
};

// The shared pace of a source: takes the source's next free moment under its row's lock,
// sets the one after it `interval` later, and returns how long the caller is to wait for
// its moment (0 when it is due now). `slot`, when given, receives the moment on the server's
// clock in milliseconds since the epoch.
std::chrono::milliseconds takePaceSlot(Connection &connection, const QString &source, std::chrono::milliseconds interval,
                                       qint64 *slot = nullptr);

// The shared pace as the sources use it: a connection of its own to the server (opened at
// the first request: the sources ask from their threads while the run's connection stores a
// site), safe to call from several threads. Should the server not answer, the pace is kept
// in the process, as one collector keeps it, rather than the key spent without one.
// The run's sources take it as their key's pace.
class SharedPace : public collect::KeyPace {
public:
    explicit SharedPace(QString uri);
    ~SharedPace() override;
    SharedPace(const SharedPace &) = delete;
    SharedPace &operator=(const SharedPace &) = delete;
    // Blocks until the source may send its next request, at most perSecond a second over
    // every collector of the server.
    void wait(const QString &source, int perSecond);
    void enter(const QString &source, int perSecond) override { wait(source, perSecond); }

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace korvalis::db
