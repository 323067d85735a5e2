#pragma once
// A run of the window's on a database server takes part in the day's sharing as a
// korvalis-cli collector does: each site is claimed when its turn comes, and one that
// another collector holds or that was finished today is left out (its row arrives through
// the follower of the server's writes); a site's day is stored with its claim marked done;
// the claims are renewed while the run pumps and given back when it ends, however it
// ends; the keyed sources keep the pace every collector of the server keeps. "Повторить
// несобранные" shares its round the same way. On the data file there is none of this.
#include <QDate>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace korvalis {

namespace collect {
class KeyPace;
}
namespace db {
class Connection;
class DbError;
class SharedPace;
class WorkClaims;
} // namespace db

class RunSharing {
public:
    enum class Round { Day, Again };

    // Each site's retry state of the day, read before asking again lists its figures: a
    // site whose state changed since was asked again by another collector meanwhile.
    // Empty on the data file.
    static QHash<qint64, QString> retryStates(db::Connection &connection, const QDate &day);
    // The sharing of a run on this connection; null on the data file. uri: the server, for
    // the keyed sources' pace (a connection of its own).
    static std::unique_ptr<RunSharing> forRun(db::Connection &connection, const QString &uri, Round round,
                                              QHash<qint64, QString> listedRetries = {});
    ~RunSharing(); // the open claims given back
    RunSharing(const RunSharing &) = delete;
    RunSharing &operator=(const RunSharing &) = delete;

    collect::KeyPace *pace() const;
    // Whether the run collects this site: claimed now, or left to the others.
    bool takes(qint64 siteId);
    // The claims' leases renewed when due; a failure is kept for the next store (asked
    // from inside the requests' wait, where nothing may be thrown).
    void pump();
    // Stores the site's day through `write`: on the day's round with its claim done in one
    // transaction; asking again gives the claim back once stored (the next round asks again).
    void store(qint64 siteId, const std::function<void()> &write);
    // The sites this run left to the other collectors.
    int leftOut() const { return m_leftOut; }
    // The end message's words for them (they are not failures); empty when none was.
    QString leftOutLine() const;
    // The end message of a run that left every site to the others.
    static const QString kAllLeftOut;

private:
    RunSharing(db::Connection &connection, const QString &uri, Round round, QHash<qint64, QString> listedRetries);

    db::Connection &m_connection;
    Round m_round;
    std::unique_ptr<db::WorkClaims> m_claims;
    std::unique_ptr<db::SharedPace> m_pace;
    QHash<qint64, QString> m_listedRetries;
    std::unique_ptr<db::DbError> m_renewalFailure;
    int m_leftOut = 0;
};

} // namespace korvalis
