// The engine layer over SQLCipher. Every failure becomes a DbError carrying the
// engine's message as the user reads it (db/EngineErrors.h); the key never goes into a
// message.
#include "db/Database.h"

#include <atomic>

#include "db/EngineErrors.h"
#include "db/ForeignJournal.h"
#include "db/KeyDerivation.h"
#include "db/Migrations.h"
#include "db/ServerEngine.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <iterator>

namespace korvalis::db {

namespace {

// The cache holds statements of fixed texts (values are bound); literal-built texts
// could grow it without end, so it is emptied when it gets this big.
constexpr int kMaxCachedStatements = 128;

QString engineMessage(sqlite3 *db)
{
    if (!db)
        return engineErrorText(SQLITE_NOMEM, QStringLiteral("out of memory"));
    return engineErrorText(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

// The message of a failed sqlite3_exec, which hands its text over separately (freed here).
QString execMessage(sqlite3 *db, int rc, char *err)
{
    const QString text = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
    sqlite3_free(err);
    return engineErrorText(rc, text);
}

// "Не удалось открыть файл данных <path>: " and the reason, which continues the sentence.
QString openFailed(const QString &shown, const QString &reason)
{
    QString text = reason;
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return QStringLiteral("Не удалось открыть файл данных %1: ").arg(shown) + text;
}

bool isBusy(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// The error of a failed step or exec, marked busy when the file stayed locked past the
// time-out; message is already the user's text of it.
[[noreturn]] void throwEngineError(int rc, const QString &message)
{
    throw DbError(message, isBusy(rc));
}

// Case folding for URL equality: full Unicode, so Cyrillic letters compare without
// regard to case as well. Null stays Null.
void korvFold(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int bytes = sqlite3_value_bytes(argv[0]);
    const QByteArray folded = urlKey(QString::fromUtf8(text, bytes));
    sqlite3_result_text(ctx, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
}

// The file format is pinned to what the template was made with (SQLCipher 3 defaults),
// so a newer library with other defaults still reads the file. The cipher_hmac/kdf
// pragmas are unknown to 3.x, which ignores them.
void applyKey(sqlite3 *db, const QByteArray &key)
{
    if (sqlite3_key(db, key.constData(), int(key.size())) != SQLITE_OK)
        throw DbError(engineMessage(db));
    const char *format = "PRAGMA cipher_page_size=1024;"
                         "PRAGMA kdf_iter=64000;"
                         "PRAGMA cipher_hmac_algorithm=HMAC_SHA1;"
                         "PRAGMA cipher_kdf_algorithm=PBKDF2_HMAC_SHA1;";
    char *err = nullptr;
    if (const int rc = sqlite3_exec(db, format, nullptr, nullptr, &err); rc != SQLITE_OK)
        throw DbError(execMessage(db, rc, err));
}

void bindValue(sqlite3 *db, sqlite3_stmt *st, int index, const Value &v)
{
    int rc = SQLITE_OK;
    if (!v.isValid()) {
        rc = sqlite3_bind_null(st, index);
    } else {
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(st, index, v.toLongLong());
            break;
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(st, index, sqlite3_int64(v.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(st, index, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob(st, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QDate:
            rc = sqlite3_bind_text(st, index, dayToText(v.toDate()).toUtf8().constData(), -1,
                                   SQLITE_TRANSIENT);
            break;
        case QMetaType::QString: {
            const auto *t = static_cast<const QString *>(v.constData());
            if (t->isValidUtf16()) {
                rc = sqlite3_bind_text16(st, index, t->utf16(), int(t->size() * 2), SQLITE_TRANSIENT);
            } else {
                // The engine would pair a lone surrogate with whatever follows it and store
                // something else than was shown: U+FFFD takes its place instead.
                QString clean = *t;
                for (qsizetype i = 0; i < clean.size(); ++i) {
                    const QChar c = clean.at(i);
                    if (c.isHighSurrogate() && i + 1 < clean.size() && clean.at(i + 1).isLowSurrogate())
                        ++i;
                    else if (c.isSurrogate())
                        clean[i] = QChar::ReplacementCharacter;
                }
                rc = sqlite3_bind_text16(st, index, clean.utf16(), int(clean.size() * 2), SQLITE_TRANSIENT);
            }
            break;
        }
        default: {
            const QByteArray t = v.toString().toUtf8();
            rc = sqlite3_bind_text(st, index, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        throw DbError(QStringLiteral("Параметр %1: %2").arg(index).arg(engineMessage(db)));
}

Value columnValue(sqlite3_stmt *st, int col)
{
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
        return Value(qint64(sqlite3_column_int64(st, col)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(st, col));
    case SQLITE_TEXT: {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
        return Value(QString::fromUtf8(t, sqlite3_column_bytes(st, col)));
    }
    case SQLITE_BLOB: {
        const auto *b = static_cast<const char *>(sqlite3_column_blob(st, col));
        return Value(QByteArray(b, sqlite3_column_bytes(st, col)));
    }
    default:
        return Value();
    }
}

// Binds params into a statement fresh from the cache.
void bindAll(sqlite3 *db, sqlite3_stmt *st, const std::vector<Value> &params)
{
    const int count = sqlite3_bind_parameter_count(st);
    for (size_t i = 0; i < params.size(); ++i) {
        if (int(i) + 1 > count)
            throw DbError(QStringLiteral("Параметр %1: в запросе нет такого параметра").arg(i + 1));
        bindValue(db, st, int(i) + 1, params[i]);
    }
}

void storeParam(std::vector<Value> &params, int index, const Value &v)
{
    if (index < 1)
        throw DbError(QStringLiteral("Параметр %1: номера параметров начинаются с 1").arg(index));
    if (params.size() < size_t(index))
        params.resize(size_t(index));
    params[size_t(index) - 1] = v;
}

} // namespace

namespace {
// The file is no database under this key: damaged, or keyed with another password.
class WrongKey : public DbError {
public:
    using DbError::DbError;
};
} // namespace

struct Connection::Cache {
    struct Entry {
        sqlite3_stmt *statement = nullptr;
        std::vector<QString> columns; // names of the result columns, read once
    };
    QHash<QString, Entry> statements;

    void clear()
    {
        for (const Entry &e : std::as_const(statements))
            sqlite3_finalize(e.statement);
        statements.clear();
    }
};

Connection::Connection() : m_cache(std::make_unique<Cache>()) {}

Connection::~Connection()
{
    close();
}

void Connection::openFile(const QString &path, const QByteArray &key, bool create, bool readOnly)
{
    close();
    // An existing file is opened with its key derived here (see KeyDerivation.h); should the
    // engine refuse that key, its own derivation from the password decides, as it always did.
    QByteArray salt;
    if (!create) {
        salt = fileSalt(path);
        if (!salt.isEmpty()) {
            try {
                openKeyed(path, derivedKeyText(DerivedKeys::get(key, salt)), false, readOnly);
            } catch (const WrongKey &) {
                forgetKey(key, salt);
            }
        }
    }
    if (!m_db)
        openKeyed(path, key, create, readOnly);
    m_path = path;
    m_file = fileIdOf(path);
    engineOpenedFile(m_file, salt);
}

void Connection::openKeyed(const QString &path, const QByteArray &key, bool create, bool readOnly)
{
    const QString shown = QDir::toNativeSeparators(path);
    // One thread uses a connection: the engine's own locking of the connection around
    // every call is not needed.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX
                      | (create ? SQLITE_OPEN_CREATE : 0);
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db ? engineErrorText(rc, QString::fromUtf8(sqlite3_errmsg(db))) : engineMessage(db);
        sqlite3_close(db);
        throw DbError(openFailed(shown, msg), isBusy(rc));
    }
    try {
        applyKey(db, key);
        // The window and korvalis-cli may both have the file open: every statement waits
        // for the other's lock a while before it gives up.
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // synchronous=FULL: a kill or a power cut at any moment leaves either the old or
        // the new state, with the WAL journal as with the rollback one. A 32 MB page cache:
        // a refill of 10,000 sites with the change marks reads the day's and the day
        // before's pages, which no longer fit in 16 MB, and then every refill read them all
        // from the file again.
        const char *setup = "PRAGMA foreign_keys=ON;"
                            "PRAGMA synchronous=FULL;"
                            "PRAGMA cache_size=-32768;";
        // The key check: reading the schema fails when the key is wrong or the file is
        // not a database at all. Nothing is written before it passes.
        char *err = nullptr;
        int rc = sqlite3_exec(db, setup, nullptr, nullptr, &err);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, &err);
        // WAL: readers never wait for the writer nor the writer for readers, so a run of
        // one program goes on while the other fills its table. The mode is kept in the
        // file; a file made with the rollback journal (the template) is switched over on
        // its first open. The template itself keeps its journal mode.
        QByteArray mode;
        if (rc == SQLITE_OK && !create && !readOnly) {
            const auto takeMode = [](void *out, int, char **values, char **) {
                *static_cast<QByteArray *>(out) = values[0] ? values[0] : "";
                return 0;
            };
            rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", takeMode, &mode, &err);
        }
        // A file switched over just now has its journal and the journal's index opened by
        // the next read: from then on the connection holds its locks (holdsLocks).
        if (rc == SQLITE_OK && mode == "wal")
            rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            const QString text = openFailed(shown, execMessage(db, rc, err));
            if (isBusy(rc))
                throw DbError(text, true);
            // Not busy: the file is no database under this key (or damaged); with a
            // derived key, the engine's own derivation from the password decides then.
            throw WrongKey(text);
        }
        if (sqlite3_create_function_v2(db, "korv_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       nullptr, korvFold, nullptr, nullptr, nullptr)
            != SQLITE_OK)
            throw DbError(engineMessage(db));
        m_wal = mode == "wal";
        // The tables added since the template, made on the first open of a file.
        m_schemaVersion = 0;
        if (readOnly) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                m_schemaVersion = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        } else if (!create) {
            const int version = migrateSchema(db);
            if (version < 0)
                throw DbError(openFailed(shown, engineErrorText(-version, QString::fromUtf8(sqlite3_errmsg(db)))),
                              isBusy(-version));
            m_schemaVersion = version;
        }
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    m_db = db;
}

bool Connection::transactionOpen() const
{
    if (m_server)
        return m_server->inTransaction();
    return m_db && !sqlite3_get_autocommit(m_db);
}

void Connection::openServer(const QString &uri)
{
    close();
    auto session = std::make_unique<ServerSession>(uri);
    m_schemaVersion = migrateServerSchema(*session);
    if (!m_follow.isEmpty())
        session->listen(m_follow);
    m_server = std::move(session);
    m_serverVersion = 0;
}

namespace {
// Whether the file and the journal beside it read together make a whole database, tried by
// a connection that only reads, so nothing of the journal is written into the file.
bool readsWhole(const QString &path, const QByteArray &key)
{
    try {
        Connection trial;
        trial.openReadOnly(path, key);
        Query q(trial);
        q.setSql(QStringLiteral("PRAGMA quick_check(1);"));
        q.open();
        return q.recordCount() == 1 && q.valueAt(0, 0).toString() == QLatin1String("ok");
    } catch (const DbError &) {
        return false;
    }
}
} // namespace

void Connection::open(const QString &path, const QByteArray &key)
{
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (!info.exists())
        throw DbError(QStringLiteral("Не удалось открыть файл данных %1: файл не найден").arg(shown));
    // The engine would take an empty file for an empty database; it is no data file of ours.
    if (info.isFile() && info.size() == 0)
        throw DbError(openFailed(shown, engineErrorText(SQLITE_NOTADB, QString())) + QStringLiteral(" (файл пуст)"));
    // A journal left beside the file that does not belong to it is not read in.
    if (m_checkJournal)
        setAsideForeignJournal(path, [&] { return readsWhole(path, key); });
    openFile(path, key, false);
}

void Connection::openReadOnly(const QString &path, const QByteArray &key)
{
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (!info.exists())
        throw DbError(QStringLiteral("Не удалось открыть файл данных %1: файл не найден").arg(shown));
    if (info.isFile() && info.size() == 0)
        throw DbError(openFailed(shown, engineErrorText(SQLITE_NOTADB, QString())) + QStringLiteral(" (файл пуст)"));
    openFile(path, key, false, true);
}

void Connection::createNew(const QString &path, const QByteArray &key)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        throw DbError(QStringLiteral("Файл %1 уже существует").arg(QDir::toNativeSeparators(path)));
    openFile(path, key, true);
    // The journal mode is kept in the file: the rollback journal, one file on disk.
    exec(QStringLiteral("PRAGMA journal_mode=DELETE;"));
}

void Connection::close()
{
    if (m_cache)
        m_cache->clear();
    if (m_server) {
        m_server.reset();
        ++m_generation;
        m_schemaVersion = 0;
    }
    if (m_db) {
        // Statements kept outside the connection end here too (their owners see it in
        // generation()): with one left, the engine would keep the file open, with what it
        // believes of its locks, and a connection opened next in this process would take
        // that over instead of taking the locks afresh.
        while (sqlite3_stmt *st = sqlite3_next_stmt(m_db, nullptr))
            sqlite3_finalize(st);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        ++m_generation;
        engineClosedFile(m_file);
        m_file = FileId();
        m_path.clear();
        m_wal = false;
    }
}

bool Connection::holdsLocks() const
{
    if (m_server)
        return true; // the server keeps no locks of ours between statements
    if (!m_db)
        return false;
    if (!m_wal)
        return true;
    // Between statements the engine keeps a read lock on the file and one on its -shm.
    const QString file = QFile::decodeName(sqlite3_db_filename(m_db, "main"));
    return processHoldsLock(file) && processHoldsLock(file + QStringLiteral("-shm"));
}

void Connection::reopen(const QByteArray &key)
{
    if (m_server) {
        if (m_server->inTransaction())
            throw DbError(QStringLiteral("Соединение с базой данных не открывается заново посреди транзакции"));
        const QString uri = m_server->uri();
        openServer(uri);
        return;
    }
    if (!m_db)
        throw DbError(QStringLiteral("Нет соединения с файлом данных"));
    if (!sqlite3_get_autocommit(m_db))
        throw DbError(QStringLiteral("Соединение с файлом данных не открывается заново посреди транзакции"));
    // Closing, the engine removes the journal by its name when it finds no other user. Without
    // the locks, the file of that name may no longer be the one it knows: another program's,
    // left behind by a kill and not yet read back into the data file.
    int keepJournal = 1;
    sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &keepJournal);
    const QString path = m_path;
    close();
    // The journal is this connection's own, just left.
    m_checkJournal = false;
    try {
        open(path, key);
    } catch (...) {
        m_checkJournal = true;
        throw;
    }
    m_checkJournal = true;
}

sqlite3_stmt *Connection::prepare(const QString &sql)
{
    return prepareWithColumns(sql, nullptr);
}

sqlite3_stmt *Connection::prepareWithColumns(const QString &sql, const std::vector<QString> **columns)
{
    if (!m_db)
        throw DbError(QStringLiteral("Нет соединения с файлом данных"));
    auto found = m_cache->statements.find(sql);
    if (found != m_cache->statements.end()) {
        Cache::Entry &e = found.value();
        sqlite3_reset(e.statement);
        sqlite3_clear_bindings(e.statement);
        // A changed schema makes the engine prepare the text again, which may change
        // the columns of "SELECT *".
        if (size_t(sqlite3_column_count(e.statement)) != e.columns.size()) {
            e.columns.clear();
            for (int c = 0; c < sqlite3_column_count(e.statement); ++c)
                e.columns.push_back(QString::fromUtf8(sqlite3_column_name(e.statement, c)));
        }
        if (columns)
            *columns = &e.columns;
        return e.statement;
    }
    if (m_cache->statements.size() >= kMaxCachedStatements)
        m_cache->clear();
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()) + 1, &st, &tail);
    if (rc != SQLITE_OK) {
        const QString msg = engineMessage(m_db);
        sqlite3_finalize(st);
        throwEngineError(rc, msg);
    }
    if (!st) // only blanks or comments
        throw DbError(QStringLiteral("Пустой текст запроса"));
    Cache::Entry e;
    e.statement = st;
    for (int c = 0; c < sqlite3_column_count(st); ++c)
        e.columns.push_back(QString::fromUtf8(sqlite3_column_name(st, c)));
    auto inserted = m_cache->statements.insert(sql, std::move(e));
    if (columns)
        *columns = &inserted.value().columns;
    return st;
}

void Connection::exec(const QString &sql)
{
    if (m_server) {
        m_server->exec(sql);
        return;
    }
    if (!m_db)
        throw DbError(QStringLiteral("Нет соединения с файлом данных"));
    char *err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK)
        throwEngineError(rc, execMessage(m_db, rc, err));
}

qint64 Connection::dataVersion()
{
    // On the server: what the writers announced (NOTIFY) since the connection listened.
    if (m_server) {
        m_serverVersion += m_server->takeNotifications();
        return m_serverVersion;
    }
    sqlite3_stmt *st = prepare(QStringLiteral("PRAGMA data_version;"));
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW)
        throwEngineError(rc, execMessage(m_db, rc, nullptr));
    const qint64 version = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    return version;
}

qint64 Connection::changesMade() const
{
    if (m_server)
        return m_server->changesMade();
    return m_db ? sqlite3_total_changes(m_db) : 0;
}

void Connection::takeSnapshot()
{
    if (m_server) {
        // A repeatable-read transaction takes its snapshot at its first statement.
        m_server->run(QStringLiteral("SELECT 1;"), {});
        return;
    }
    sqlite3_stmt *st = prepare(QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1;"));
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throwEngineError(rc, execMessage(m_db, rc, nullptr));
}

// --- Query -------------------------------------------------------------------------

Query::Query(Connection &connection) : m_connection(connection) {}

void Query::close()
{
    m_columns.clear();
    m_rows.clear();
    m_row = 0;
    m_open = false;
}

void Query::setSql(const QString &sql)
{
    close();
    m_sql = sql;
    m_params.clear();
}

void Query::bind(int index, const Value &v)
{
    storeParam(m_params, index, v);
}

void Query::open()
{
    close();
    if (ServerSession *server = m_connection.server()) {
        ServerSession::Result r = server->run(m_sql, m_params);
        m_columns = std::move(r.columns);
        m_rows = std::move(r.rows);
        m_row = 0;
        m_open = true;
        return;
    }
    sqlite3 *db = m_connection.handle();
    const std::vector<QString> *names = nullptr;
    sqlite3_stmt *st = m_connection.prepareWithColumns(m_sql, &names);
    bindAll(db, st, m_params);
    m_columns = *names;
    const int columns = int(m_columns.size());
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<Value> row;
        row.reserve(size_t(columns));
        for (int c = 0; c < columns; ++c)
            row.push_back(columnValue(st, c));
        m_rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        const QString msg = engineMessage(db);
        sqlite3_reset(st);
        m_columns.clear();
        m_rows.clear();
        throwEngineError(rc, msg);
    }
    sqlite3_reset(st); // ends the read so that the statement holds no lock
    m_row = 0;
    m_open = true;
}

int Query::recordCount() const
{
    return m_open ? int(m_rows.size()) : 0;
}

void Query::setRecNo(int n)
{
    if (!m_open || n < 1 || n > int(m_rows.size()))
        throw DbError(QStringLiteral("Нет записи с номером %1 (записей: %2)").arg(n).arg(recordCount()));
    m_row = n - 1;
}

int Query::columnIndex(const QString &name) const
{
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (m_columns[c] == name)
            return int(c);
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].compare(name, Qt::CaseInsensitive) == 0)
            return int(c);
    return -1;
}

Value Query::field(const QString &name) const
{
    if (!m_open || m_row < 0 || m_row >= int(m_rows.size()))
        throw DbError(QStringLiteral("Нет текущей записи: набор записей пуст или закрыт"));
    const int c = columnIndex(name);
    if (c < 0)
        throw DbError(QStringLiteral("Нет поля «%1» в наборе записей").arg(name));
    return m_rows[size_t(m_row)][size_t(c)];
}

Value Query::valueAt(int row, int column) const
{
    if (!m_open || row < 0 || row >= int(m_rows.size()) || column < 0
        || column >= int(m_columns.size()))
        throw DbError(QStringLiteral("Нет значения в строке %1, столбце %2").arg(row + 1).arg(column + 1));
    return m_rows[size_t(row)][size_t(column)];
}

// --- Command -----------------------------------------------------------------------

Command::Command(Connection &connection) : m_connection(connection) {}

void Command::setText(const QString &sql)
{
    m_sql = sql;
    m_params.clear();
}

void Command::bind(int index, const Value &v)
{
    storeParam(m_params, index, v);
}

void Command::execute()
{
    if (ServerSession *server = m_connection.server()) {
        const ServerSession::Result r = server->run(m_sql, m_params);
        m_lastInsertId = r.returnedId;
        m_changes = r.affected;
        return;
    }
    sqlite3 *db = m_connection.handle();
    sqlite3_stmt *st = m_connection.prepare(m_sql);
    bindAll(db, st, m_params);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        const QString msg = engineMessage(db);
        sqlite3_reset(st);
        throwEngineError(rc, msg);
    }
    m_lastInsertId = sqlite3_last_insert_rowid(db);
    m_changes = sqlite3_changes(db);
    sqlite3_reset(st);
}

qint64 Command::lastInsertId() const
{
    return m_lastInsertId;
}

int Command::changes() const
{
    return m_changes;
}

// --- RowCursor ---------------------------------------------------------------------

RowCursor::RowCursor(Connection &connection, const QString &sql)
    : m_connection(connection)
    , m_sql(sql)
{
    if (!connection.isServer())
        m_st = connection.prepare(sql);
}

RowCursor::~RowCursor()
{
    // Ends the read so that the statement holds no lock; a closed connection ended it.
    if (m_st && m_connection.handle())
        sqlite3_reset(m_st);
}

void RowCursor::bindInt(int index, qint64 v)
{
    if (m_st) {
        if (sqlite3_bind_int64(m_st, index, v) != SQLITE_OK)
            throw DbError(QStringLiteral("Параметр %1: %2").arg(index).arg(engineMessage(m_connection.handle())));
        return;
    }
    storeParam(m_params, index, Value(v));
}

void RowCursor::bindText(int index, const QByteArray &utf8)
{
    if (m_st) {
        if (sqlite3_bind_text(m_st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            throw DbError(QStringLiteral("Параметр %1: %2").arg(index).arg(engineMessage(m_connection.handle())));
        return;
    }
    storeParam(m_params, index, Value(QString::fromUtf8(utf8)));
}

bool RowCursor::next()
{
    if (m_st) {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        const QString msg = engineMessage(m_connection.handle());
        sqlite3_reset(m_st);
        throwEngineError(rc, msg);
    }
    if (!m_ran) {
        m_ran = true;
        ServerSession *server = m_connection.server();
        if (!server)
            throw DbError(QStringLiteral("Нет соединения с базой данных"));
        m_rows = server->run(m_sql, m_params).rows;
    }
    if (++m_row >= int(m_rows.size()))
        return false;
    const std::vector<Value> &row = m_rows[size_t(m_row)];
    m_texts.assign(row.size(), QByteArray());
    for (size_t c = 0; c < row.size(); ++c)
        if (row[c].isValid())
            m_texts[c] = row[c].toString().toUtf8();
    return true;
}

bool RowCursor::isNull(int column) const
{
    if (m_st)
        return sqlite3_column_type(m_st, column) == SQLITE_NULL;
    return !m_rows[size_t(m_row)][size_t(column)].isValid();
}

qint64 RowCursor::int64(int column) const
{
    if (m_st)
        return sqlite3_column_int64(m_st, column);
    return m_rows[size_t(m_row)][size_t(column)].toLongLong();
}

QByteArrayView RowCursor::text(int column) const
{
    if (m_st)
        return QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(m_st, column)),
                              sqlite3_column_bytes(m_st, column));
    return QByteArrayView(m_texts[size_t(column)]);
}

// --- ReadTransaction ---------------------------------------------------------------

namespace {
std::atomic<quint64> readTransactionsBegun{0};
} // namespace

ReadTransaction::ReadTransaction(Connection &connection)
    : m_connection(connection)
{
    begin();
}

ReadTransaction::~ReadTransaction()
{
    end();
}

void ReadTransaction::begin()
{
    if (ServerSession *server = m_connection.server()) {
        if (m_active || server->inTransaction())
            return;
        // One snapshot for every statement of it, as the file's read transaction gives.
        server->exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY;"));
        m_active = true;
        ++readTransactionsBegun;
        return;
    }
    sqlite3 *db = m_connection.handle();
    if (m_active || !db || !sqlite3_get_autocommit(db))
        return;
    // Deferred: the snapshot is taken by the first read, nothing is locked for writing.
    m_connection.exec(QStringLiteral("BEGIN;"));
    m_active = true;
    ++readTransactionsBegun;
}

quint64 ReadTransaction::begun()
{
    return readTransactionsBegun;
}

void ReadTransaction::end()
{
    if (!m_active)
        return;
    m_active = false;
    if (ServerSession *server = m_connection.server()) {
        try {
            server->exec(QStringLiteral("COMMIT;"));
        } catch (...) {
            try { server->exec(QStringLiteral("ROLLBACK;")); } catch (...) {}
        }
        return;
    }
    sqlite3 *db = m_connection.handle();
    if (!db || sqlite3_get_autocommit(db))
        return;
    // Nothing was written: ending it cannot fail for want of a lock, and a rollback
    // ends it as well should it ever do.
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
}

QByteArray urlKey(const QString &text)
{
    return text.toCaseFolded().toUtf8();
}

} // namespace korvalis::db
