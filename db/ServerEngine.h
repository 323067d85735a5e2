#pragma once
// The database server side of the engine layer: one libpq connection, statements sent
// with their values bound (never spliced into the text), results read whole, as the
// query layer keeps them. What differs between the data file's SQL and the server's is
// turned into the server's form in one place, serverSql(); the statements themselves are
// written once, in the file's form.
#include "db/EngineTypes.h"

#include <QString>
#include <vector>

struct pg_conn;

namespace korvalis::db {

class ServerSession {
public:
    // Connects to the server the URI names; throws DbError with the server's reason in
    // Russian words around it. A URI carrying a password is refused (see checkServerUri).
    explicit ServerSession(const QString &uri);
    ~ServerSession();
    ServerSession(const ServerSession &) = delete;
    ServerSession &operator=(const ServerSession &) = delete;

    struct Result {
        std::vector<QString> columns;
        std::vector<std::vector<Value>> rows;
        int affected = 0;
        qint64 returnedId = 0; // the id an INSERT gave back, 0 for none
    };
    // One statement in the file's form, its values bound as ?1, ?2, ...
    Result run(const QString &sql, const std::vector<Value> &params);
    // One or more statements without values.
    void exec(const QString &sql);
    bool inTransaction() const;
    // The connection broke (the server stopped, the network went): nothing more goes through.
    bool lost() const;
    // The rows changed by this session's statements since it connected.
    qint64 changesMade() const { return m_changes; }
    // Notifications received so far from the channel the session listens to (see listen()),
    // those of this session's own writes left out.
    void listen(const QString &channel);
    int takeNotifications();
    // Whether the connection still stands: false once the server went away or dropped it
    // (seen at the next statement, or when takeNotifications() read the socket).
    bool connected() const;
    // The socket, for a notifier of the event loop; -1 when gone.
    int socket() const;
    // The server schema's version as the session found or left it.
    int schemaVersion() const { return m_schemaVersion; }
    void setSchemaVersion(int version) { m_schemaVersion = version; }
    pg_conn *handle() const { return m_conn; }
    const QString &uri() const { return m_uri; }

private:
    [[noreturn]] void fail(const QString &what) const;

    // A write to the tables the window shows: announced on kChangesChannel, at once outside a
    // transaction, with the COMMIT inside one (a rolled-back write is never announced).
    void noteWrite(const QByteArray &sql, int affected);

    pg_conn *m_conn = nullptr;
    QString m_uri;
    bool m_notifyPending = false;
    qint64 m_changes = 0;
    int m_schemaVersion = 0;
    bool m_lost = false;
};

// Where every program's writes to the sites, their days, failures and optional figures are
// announced (NOTIFY), for the windows that show them.
inline constexpr const char *kChangesChannel = "korvalis_changes";

// True for a text that names a database server rather than a data file.
bool isServerUri(const QString &text);

// Refuses a URI that is no libpq connection URI, or that carries a password: throws
// DbError saying where passwords belong.
void checkServerUri(const QString &uri);

// The URI as shown to the user: as given (it carries no password, checkServerUri saw to it).
QString shownServerUri(const QString &uri);

// A statement of the file's form in the server's: ?N placeholders as $N, BEGIN IMMEDIATE
// as BEGIN, an INSERT into a table with an id giving the id back (RETURNING), the file's
// table options and defaults in the server's words.
QString serverSql(const QString &sql);

// The server's schema: the file's template tables in the server's words and the version
// table, then every later step. Only on a database without our tables; throws otherwise.
// Returns the version reached.
int initServerSchema(ServerSession &s);

// The version a server schema is brought to: the data file's steps, then the server's own
// (the tables collectors share their work through, db/WorkSharing.h), which the file has no
// use for.
inline constexpr int kServerSchemaVersion = 5;
// The statements of one step of the server's schema, in the file's SQL; null for none.
const char *serverStepSql(int version);
// Brings an older server schema to this program's version in one transaction; returns the
// version. Throws DbError when the database has no schema of ours (db init not run) or a
// newer one than this program knows.
int migrateServerSchema(ServerSession &s);

// The server's schema version as it stands (0: no tables of ours), read without changing it.
int serverSchemaVersion(ServerSession &s);

// The connection to a server tried without opening anything for good, as a settings dialog
// checks it: ok with what was found (the server's version, the schema's state), or the
// reason in the user's words. Never throws.
struct ServerCheck {
    bool ok = false;
    QString text;
};
ServerCheck checkServerConnection(const QString &uri);

} // namespace korvalis::db
