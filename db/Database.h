#pragma once
// Thin ADO-like layer over SQLCipher: one connection, query objects with a static
// result (every row read on open), and a command object. Every failure throws DbError
// with the engine's message as the user reads it (engineErrorText).
#include "db/BusyTimeout.h"
#include "db/EngineTypes.h"
#include "db/FileLocks.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVariant>
#include <memory>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace korvalis::db {

class ServerSession;

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens the file (it must exist; nothing is created) with the key, turns on foreign
    // keys, registers the case-folding function korv_fold(text) and checks that the key
    // is right. Throws DbError; on failure the connection stays closed.
    // An empty (0-byte) file is refused as well: it is no data file of ours. The file is
    // shared: other connections, in this process or another, may have it open at once
    // (WAL journal, normal locking). A file still in the rollback journal mode is switched
    // to WAL here. A lock held past kBusyTimeoutMs gives a DbError with busy() set.
    // A journal left beside the file while no program has it open is read in only when it
    // belongs to the file (db/ForeignJournal.h).
    void open(const QString &path, const QByteArray &key);
    // Opens a file only to read it, as it is: no journal mode switched, no schema step run
    // (schemaVersion() is the file's own). For a copy made elsewhere, before it is trusted.
    void openReadOnly(const QString &path, const QByteArray &key);
    // Creates a new, empty database file keyed like open() expects (rollback journal).
    // Throws DbError when anything already exists at path. Used to make the template.
    void createNew(const QString &path, const QByteArray &key);
    // Connects to a database server instead (a libpq URI, see db/ServerEngine.h) and brings
    // its schema to this program's version. Queries and commands then run there; handle()
    // is null, and the readers that step through the file's statements themselves ask
    // isServer() first.
    void openServer(const QString &uri);
    bool isServer() const { return m_server != nullptr; }
    // Every server connection opened from now on listens on the channel (LISTEN) before it
    // reads anything, so that dataVersion() counts the other programs' writes announced
    // there (see kChangesChannel in db/ServerEngine.h). For a window that follows them.
    void followChanges(const QString &channel) { m_follow = channel; }
    ServerSession *server() const { return m_server.get(); }
    // Ends every statement still prepared on the connection (those owned outside it too,
    // see generation()) and closes the file.
    void close();
    bool isOpen() const { return m_db != nullptr || m_server != nullptr; }
    sqlite3 *handle() const { return m_db; }
    // PRAGMA user_version as open() left it (0 for a file made by createNew()).
    int schemaVersion() const { return m_schemaVersion; }
    // Whether a transaction is open on the connection.
    bool transactionOpen() const;
    // The file open() was given; empty when closed.
    QString path() const { return m_path; }
    // Changes whenever the connection is closed: a statement prepared on handle() and kept
    // outside the connection is gone once this differs from the value it was prepared at.
    quint64 generation() const { return m_generation; }

    // True while the process still holds the locks the engine keeps on the file and its
    // -shm between statements (WAL journal); see db/FileLocks.h for what takes them away.
    // Always true for a file in the rollback journal mode, which holds none between
    // statements; false when closed.
    bool holdsLocks() const;
    // Closes the connection and opens the same file again with the key, which takes the
    // locks afresh and the journal as it is now. Closing leaves the journal files where
    // they are: without its locks, the connection cannot know they are still its own.
    // Called before anything is written without the locks, it loses nothing: what the
    // connection wrote before is in its journal still, or in the data file, where another
    // program that took the journal for its own put it first. Throws DbError inside a
    // transaction, or when the file cannot be opened again (the connection stays closed).
    void reopen(const QByteArray &key);

    // Prepared statement cache, keyed by SQL text: the same text is prepared once.
    // The statement comes back reset with its bindings cleared. The pointer stays valid
    // until the next prepare() or close() (a full cache is emptied).
    sqlite3_stmt *prepare(const QString &sql);
    // The same, also giving the names of the result columns (kept with the statement).
    sqlite3_stmt *prepareWithColumns(const QString &sql, const std::vector<QString> **columns);

    void exec(const QString &sql); // runs a parameterless statement (or several)

    // Changes whenever another connection, in this process or another, has committed since
    // the last time it was asked; inside a read transaction that has read, it stands for the
    // state of the file the transaction sees.
    qint64 dataVersion();
    // Inside a read transaction: takes its snapshot now, by reading.
    void takeSnapshot();
    // The rows this connection has inserted, changed or deleted since it was opened.
    qint64 changesMade() const;

private:
    void openFile(const QString &path, const QByteArray &key, bool create, bool readOnly = false);
    void openKeyed(const QString &path, const QByteArray &key, bool create, bool readOnly = false);

    struct Cache;
    sqlite3 *m_db = nullptr;
    int m_schemaVersion = 0;
    std::unique_ptr<Cache> m_cache;
    QString m_path;
    FileId m_file;
    bool m_wal = false;
    bool m_checkJournal = true; // open() looks at a journal left beside the file (ForeignJournal.h)
    quint64 m_generation = 0;
    std::unique_ptr<ServerSession> m_server;
    qint64 m_serverVersion = 0; // notifications seen: the server's data_version
    QString m_follow;           // the channel a server connection listens on
};

// Query with a static cursor: open() runs the statement and keeps every row.
class Query {
public:
    explicit Query(Connection &connection);
    void close();
    void setSql(const QString &sql);      // also clears the parameters
    void bind(int index, const Value &v); // 1-based placeholder index (?1, ?2 ...)
    void open();
    bool isOpen() const { return m_open; }
    int recordCount() const;              // exact number of rows; 0 when closed
    void setRecNo(int n);                 // 1-based; throws DbError when out of range
    int recNo() const { return m_row + 1; }
    // Column of the current row by name (case-insensitive). Throws DbError when there is
    // no current row or no such column.
    Value field(const QString &name) const;
    // Value by 0-based row and column, for results whose columns have no useful name.
    Value valueAt(int row, int column) const;
    const std::vector<QString> &columnNames() const { return m_columns; }
    Connection &connection() const { return m_connection; }

private:
    int columnIndex(const QString &name) const;

    Connection &m_connection;
    QString m_sql;
    std::vector<Value> m_params;
    std::vector<QString> m_columns;
    std::vector<std::vector<Value>> m_rows;
    int m_row = 0;
    bool m_open = false;
};

class Command {
public:
    explicit Command(Connection &connection);
    void setText(const QString &sql); // also clears the parameters
    void bind(int index, const Value &v);
    void execute();
    qint64 lastInsertId() const;
    int changes() const;
    Connection &connection() const { return m_connection; }

private:
    Connection &m_connection;
    QString m_sql;
    std::vector<Value> m_params;
    qint64 m_lastInsertId = 0;
    int m_changes = 0;
};

// Steps through a statement's rows, reading each column as the engine holds it (no value
// made first): on the file straight from the connection's cached statement, on a server
// from the result it sent whole. Values are bound by number as with Query. The texts
// given stay valid until the next call of next(). Throws DbError as Query does.
class RowCursor {
public:
    RowCursor(Connection &connection, const QString &sql);
    ~RowCursor();
    RowCursor(const RowCursor &) = delete;
    RowCursor &operator=(const RowCursor &) = delete;
    void bindInt(int index, qint64 v);
    void bindText(int index, const QByteArray &utf8);
    bool next(); // the first call runs the statement
    bool isNull(int column) const;
    qint64 int64(int column) const;
    QByteArrayView text(int column) const; // UTF-8; an empty view for Null
    QString string(int column) const { return QString::fromUtf8(text(column)); }

private:
    Connection &m_connection;
    QString m_sql;
    sqlite3_stmt *m_st = nullptr; // on the file
    std::vector<Value> m_params;  // on a server
    std::vector<std::vector<Value>> m_rows;
    std::vector<QByteArray> m_texts; // the current row's texts on a server
    int m_row = -1;
    bool m_ran = false;
};

// A read transaction over many statements: one snapshot of the file, taken once, instead
// of the engine checking the file again for every statement. It must not stay open while
// events are processed (a handler could write inside it, uncommitted until it ends):
// end() before, begin() after. Does nothing when the connection is already inside a
// transaction of someone else's.
class ReadTransaction {
public:
    explicit ReadTransaction(Connection &connection);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;
    void begin();
    void end();

    // How many read transactions this class has begun in this process, on any connection
    // and thread: a reader that kept rows of an earlier one (read on another thread, maybe)
    // knows the file may show other rows now.
    static quint64 begun();

private:
    Connection &m_connection;
    bool m_active = false;
};

// Runs fn inside BEGIN IMMEDIATE / COMMIT; rolls back and rethrows on failure.
template <class Fn> void inTransaction(Connection &c, Fn &&fn)
{
    // Inside a transaction already: the work joins it, and stands or falls with it.
    if (c.transactionOpen()) {
        fn();
        return;
    }
    c.exec(QStringLiteral("BEGIN IMMEDIATE;"));
    try {
        fn();
        c.exec(QStringLiteral("COMMIT;"));
    } catch (...) {
        try { c.exec(QStringLiteral("ROLLBACK;")); } catch (...) {}
        throw;
    }
}

// The key of the URL equality rule (letter case ignored, Cyrillic included): two texts are
// equal under the rule exactly when their keys are. The connection's korv_fold() gives the
// same key for a text stored in the file.
QByteArray urlKey(const QString &text);

} // namespace korvalis::db
