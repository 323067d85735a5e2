// The database server under the engine layer (libpq). Statements come in the file's SQL
// and are turned into the server's by serverSql(): the one place that knows how the two
// differ. libpq rather than libpqxx: the layer above already is our own query/command
// pair with values bound by number, which maps one to one onto PQexecPrepared; libpqxx
// would add a second layer of its own types and exceptions to translate, and a library
// more to ship.
#include "db/ServerEngine.h"

#include "db/Migrations.h"
#include "db/Schema.h"
#include "db/WorkSharing.h"

#include <libpq-fe.h>

#include <QHash>
#include <QRegularExpression>

#include <cstdlib>
#include <memory>

namespace korvalis::db {

namespace {

// Type ids of the server's built-in types the results carry.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

// Where passwords belong: said whenever one is missing, wrong or given in the wrong place.
const QString kWherePasswords = QStringLiteral(
    "пароль хранится в файле ~/.pgpass (или в файле, названном в PGPASSFILE) или в файле служб "
    "PostgreSQL (~/.pg_service.conf, PGSERVICEFILE), но не в адресе базы данных и не в настройках");

QString serverMessage(const char *text)
{
    QString m = QString::fromUtf8(text ? text : "").trimmed();
    // The server's own lead word is noise after ours.
    static const QRegularExpression lead(QStringLiteral("^(ERROR|FATAL|ОШИБКА|ВАЖНО):\\s*"));
    m.remove(lead);
    return m;
}

// The user's words for a failed statement, by the class of the server's SQLSTATE.
QString resultMessage(const PGresult *r, pg_conn *conn, bool *busy, bool *lost = nullptr)
{
    const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const QString text = serverMessage(r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
    const QByteArray code(state ? state : "");
    *busy = code == "40001" || code == "40P01" || code == "55P03";
    // Every answer of the server carries its SQLSTATE: a failure without one is libpq's own,
    // the connection gone; so are the server's connection and shutdown classes.
    const bool gone = PQstatus(conn) == CONNECTION_BAD || code.isEmpty() || code.startsWith("08")
        || code.startsWith("57P0");
    if (lost)
        *lost = gone;
    if (gone)
        return QStringLiteral("Соединение с сервером базы данных потеряно: ") + text;
    if (code.startsWith("23"))
        return QStringLiteral("База данных не приняла запись: ") + text;
    if (code.startsWith("42501"))
        return QStringLiteral("Нет прав на эту операцию в базе данных: ") + text;
    if (*busy)
        return QStringLiteral("База данных занята другой программой, повторите позже: ") + text;
    return QStringLiteral("Ошибка базы данных на сервере: ") + text;
}

// Why a connection was not made, in the user's words, the server's own text after them.
QString connectionFailure(pg_conn *conn)
{
    const QString text = serverMessage(PQerrorMessage(conn));
    // libpq's text names the socket or address tried, then the reason; the last line that
    // says something is the reason.
    QString said = text.section(u'\n', 0, 0).trimmed();
    said.remove(QRegularExpression(QStringLiteral("^connection to server .*? failed:\\s*")));
    said.remove(QRegularExpression(QStringLiteral("^(FATAL|ERROR|ВАЖНО|ОШИБКА):\\s*")));
    const auto has = [&](const char *part) { return text.contains(QLatin1String(part), Qt::CaseInsensitive); };
    QString why;
    if (has("password authentication failed") || has("пользователь не прошёл проверку подлинности"))
        why = QStringLiteral("неверный пароль или имя пользователя (") + kWherePasswords + u')';
    else if (PQconnectionNeedsPassword(conn) || has("no password supplied"))
        why = QStringLiteral("сервер требует пароль, а он не найден (") + kWherePasswords + u')';
    else if (has("database") && has("does not exist"))
        why = QStringLiteral("на сервере нет такой базы данных");
    else if (has("role") && has("does not exist"))
        why = QStringLiteral("на сервере нет такого пользователя");
    else if (has("could not translate host name"))
        why = QStringLiteral("имя сервера не найдено");
    else if (has("timeout expired"))
        why = QStringLiteral("сервер не ответил вовремя");
    else if (has("Connection refused") || has("No such file or directory") || has("Is the server running")
             || has("No route to host") || has("Network is unreachable"))
        why = QStringLiteral("сервер базы данных не отвечает: по этому адресу нет работающего сервера");
    else if (has("SSL") || has("certificate"))
        why = QStringLiteral("защищённое соединение (TLS) не установлено");
    if (why.isEmpty())
        return said.isEmpty() ? text : said;
    return said.isEmpty() ? why : why + QStringLiteral(" [") + said + u']';
}

// The statements that change what the window shows: written to the sites, their days,
// their failures or their optional figures.
bool changesShownTables(const QByteArray &sql)
{
    static const QRegularExpression write(
        QStringLiteral("^\\s*(INSERT\\s+(OR\\s+REPLACE\\s+)?INTO|UPDATE|DELETE\\s+FROM)\\s+(web|list|figure_failures|optional_figures)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    return write.match(QString::fromUtf8(sql)).hasMatch();
}

struct ResultDeleter {
    void operator()(PGresult *r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

Value cellValue(const PGresult *r, int row, int col)
{
    if (PQgetisnull(r, row, col))
        return Value();
    const char *text = PQgetvalue(r, row, col);
    const int length = PQgetlength(r, row, col);
    switch (PQftype(r, col)) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
        return Value(qint64(std::strtoll(text, nullptr, 10)));
    case kBool:
        return Value(qint64(text[0] == 't' ? 1 : 0));
    case kFloat4:
    case kFloat8:
        return Value(std::strtod(text, nullptr));
    case kNumeric: {
        const QByteArray n(text, length);
        if (!n.contains('.') && !n.contains('e') && !n.contains('N'))
            return Value(n.toLongLong());
        return Value(n.toDouble());
    }
    case kBytea: {
        size_t size = 0;
        unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &size);
        QByteArray b(reinterpret_cast<const char *>(bytes), qsizetype(size));
        PQfreemem(bytes);
        return Value(b);
    }
    default:
        return Value(QString::fromUtf8(text, length));
    }
}

// Which tables the server keeps an id for, and the keys of those written by replacing.
const QHash<QString, QString> &replaceKeys()
{
    static const QHash<QString, QString> keys{{QStringLiteral("optional_figures"), QStringLiteral("dates, web, figure")},
                                              {QStringLiteral("figure_failures"), QStringLiteral("web, dates")}};
    return keys;
}

// ?N outside quotes as $N.
QString numberedPlaceholders(const QString &sql)
{
    QString out;
    out.reserve(sql.size());
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'?' && i + 1 < sql.size() && sql.at(i + 1).isDigit()) {
            out += u'$';
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

QString serverSql(const QString &sql)
{
    QString s = numberedPlaceholders(sql);
    static const QRegularExpression begin(QStringLiteral("^\\s*BEGIN\\s+IMMEDIATE\\s*;"),
                                          QRegularExpression::CaseInsensitiveOption);
    // The file's write transaction takes the one write lock at its start: writers follow one
    // another, and a day's row is replaced by one of them at a time, never doubled.
    s.replace(begin, QStringLiteral("BEGIN; SELECT pg_advisory_xact_lock(7261737);"));
    // Table options and defaults of the file.
    static const QRegularExpression withoutRowid(QStringLiteral("\\)\\s*WITHOUT\\s+ROWID"),
                                                 QRegularExpression::CaseInsensitiveOption);
    s.replace(withoutRowid, QStringLiteral(")"));
    s.replace(QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"),
              QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    s.replace(QStringLiteral("(date('now','localtime'))"), QStringLiteral("(to_char(current_date, 'YYYY-MM-DD'))"));
    static const QRegularExpression userVersion(QStringLiteral("PRAGMA\\s+user_version\\s*=\\s*\\d+\\s*;"),
                                                QRegularExpression::CaseInsensitiveOption);
    s.remove(userVersion);
    s.replace(QStringLiteral(" NOT INDEXED"), QString());
    // A value only tested for Null gives the server no type: the open bounds of days are text.
    static const QRegularExpression nullTest(QStringLiteral("\\((\\$\\d+) IS NULL OR"));
    s.replace(nullTest, QStringLiteral("(\\1::text IS NULL OR"));
    // A row written in place of the one with the same key.
    static const QRegularExpression replace(
        QStringLiteral("^\\s*INSERT\\s+OR\\s+REPLACE\\s+INTO\\s+(\\w+)\\s*\\(([^)]*)\\)(.*?);?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    if (const auto m = replace.match(s); m.hasMatch() && replaceKeys().contains(m.captured(1))) {
        const QString key = replaceKeys().value(m.captured(1));
        QStringList keyColumns = key.split(QStringLiteral(", "));
        QStringList sets;
        for (const QString &column : m.captured(2).split(u',')) {
            const QString c = column.trimmed();
            if (!keyColumns.contains(c))
                sets << QStringLiteral("%1=EXCLUDED.%1").arg(c);
        }
        s = QStringLiteral("INSERT INTO %1 (%2)%3 ON CONFLICT (%4) DO ")
                .arg(m.captured(1), m.captured(2), m.captured(3), key)
            + (sets.isEmpty() ? QStringLiteral("NOTHING;") : QStringLiteral("UPDATE SET ") + sets.join(u',') + u';');
    }
    // The id of a new row, which the file gives without asking.
    static const QRegularExpression insertWithId(QStringLiteral("^\\s*INSERT\\s+INTO\\s+(web|list)\\b"),
                                                 QRegularExpression::CaseInsensitiveOption);
    if (insertWithId.match(s).hasMatch() && !s.contains(QStringLiteral("RETURNING"), Qt::CaseInsensitive)) {
        while (s.endsWith(u';') || s.endsWith(u' '))
            s.chop(1);
        s += QStringLiteral(" RETURNING id;");
    }
    return s;
}

bool isServerUri(const QString &text)
{
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

void checkServerUri(const QString &uri)
{
    if (!isServerUri(uri))
        throw DbError(QStringLiteral("Адрес базы данных должен начинаться с postgresql:// (например, "
                                     "postgresql://сервер/база?sslmode=verify-full)"));
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(uri.toUtf8().constData(), &error);
    if (!options) {
        const QString reason = serverMessage(error);
        PQfreemem(error);
        throw DbError(QStringLiteral("Адрес базы данных не разобран: ") + reason);
    }
    bool password = false;
    for (PQconninfoOption *o = options; o->keyword; ++o)
        if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val)
            password = true;
    PQconninfoFree(options);
    if (password)
        throw DbError(QStringLiteral("Адрес базы данных содержит пароль, а он там не хранится: ") + kWherePasswords);
}

QString shownServerUri(const QString &uri)
{
    return uri;
}

ServerSession::ServerSession(const QString &uri)
    : m_uri(uri)
{
    checkServerUri(uri);
    // The URI is handed over as one connection string; libpq reads PGPASSFILE,
    // PGSERVICEFILE, ~/.pgpass and sslmode as usual. A server that does not answer at all is
    // given up after a while, unless the URI or PGCONNECT_TIMEOUT says how long (the URI's
    // words come after this one, and win).
    const QByteArray text = uri.toUtf8();
    std::vector<const char *> keywords, values;
    if (qEnvironmentVariableIsEmpty("PGCONNECT_TIMEOUT")) {
        keywords.push_back("connect_timeout");
        values.push_back("10");
    }
    // Only the first dbname is read as a connection string; the words after it win over it.
    for (const auto &[k, v] : {std::pair{"dbname", text.constData()}, std::pair{"client_encoding", "UTF8"},
                               std::pair{"application_name", "korvalis"}}) {
        keywords.push_back(k);
        values.push_back(v);
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    m_conn = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!m_conn)
        throw DbError(QStringLiteral("Не удалось подключиться к базе данных: недостаточно памяти"));
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const QString reason = connectionFailure(m_conn);
        PQfinish(m_conn);
        m_conn = nullptr;
        throw DbError(QStringLiteral("Не удалось подключиться к базе данных %1: %2").arg(shownServerUri(uri), reason));
    }
    // The server's notices (a table that already exists...) are no message for the user.
    PQsetNoticeProcessor(m_conn, [](void *, const char *) {}, nullptr);
    // Days and texts as the file keeps them, whatever the role's defaults.
    exec(QStringLiteral("SET datestyle = ISO; SET standard_conforming_strings = on;"));
}

ServerSession::~ServerSession()
{
    if (m_conn)
        PQfinish(m_conn);
}

void ServerSession::fail(const QString &what) const
{
    bool busy = false;
    throw DbError(what.isEmpty() ? resultMessage(nullptr, m_conn, &busy) : what, busy);
}

ServerSession::Result ServerSession::run(const QString &sql, const std::vector<Value> &params)
{
    if (!m_conn)
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    const QByteArray text = serverSql(sql).toUtf8();
    std::vector<QByteArray> data(params.size());
    std::vector<const char *> values(params.size());
    std::vector<int> lengths(params.size());
    std::vector<int> formats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const Value &v = params[i];
        if (!v.isValid()) {
            values[i] = nullptr;
            continue;
        }
        switch (v.typeId()) {
        case QMetaType::QByteArray:
            // Binary: the bytes as they are, for a text column and a bytea alike.
            data[i] = v.toByteArray();
            formats[i] = 1;
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            data[i] = QByteArray::number(v.toDouble(), 'g', 17);
            break;
        case QMetaType::QDate:
            data[i] = dayToText(v.toDate()).toUtf8();
            break;
        case QMetaType::Bool:
            data[i] = v.toBool() ? "1" : "0";
            break;
        default:
            data[i] = v.toString().toUtf8();
            break;
        }
        values[i] = data[i].constData();
        lengths[i] = int(data[i].size());
    }
    // Types left to the server: a value takes the type its place in the statement wants.
    ResultPtr r(PQexecParams(m_conn, text.constData(), int(params.size()), nullptr, values.data(), lengths.data(),
                             formats.data(), 0));
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        bool busy = false;
        const QString message = resultMessage(r.get(), m_conn, &busy, &m_lost);
        throw DbError(message, busy);
    }
    Result result;
    const int columns = PQnfields(r.get());
    const int rows = PQntuples(r.get());
    result.columns.reserve(size_t(columns));
    for (int c = 0; c < columns; ++c)
        result.columns.push_back(QString::fromUtf8(PQfname(r.get(), c)));
    result.rows.reserve(size_t(rows));
    for (int row = 0; row < rows; ++row) {
        std::vector<Value> cells(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c)
            cells[size_t(c)] = cellValue(r.get(), row, c);
        result.rows.push_back(std::move(cells));
    }
    const char *affected = PQcmdTuples(r.get());
    result.affected = affected && *affected ? std::atoi(affected) : 0;
    // The server counts the rows a SELECT sent as well: those changed nothing. Counted as
    // changes, every read would tell the readers that keep rows (a day's, the sites) that the
    // database had changed, and they would read again at every site.
    const QByteArray tag(PQcmdStatus(r.get()));
    if (tag.startsWith("SELECT") || tag.startsWith("FETCH") || tag.startsWith("MOVE"))
        result.affected = 0;
    m_changes += result.affected;
    noteWrite(text, result.affected);
    if (status == PGRES_TUPLES_OK && rows == 1 && columns == 1 && qstrcmp(PQfname(r.get(), 0), "id") == 0
        && text.trimmed().toUpper().startsWith("INSERT"))
        result.returnedId = result.rows[0][0].toLongLong();
    return result;
}

void ServerSession::exec(const QString &sql)
{
    if (!m_conn)
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    QByteArray text = serverSql(sql).toUtf8();
    static const QRegularExpression ends(QStringLiteral("^\\s*(COMMIT|END|ROLLBACK|BEGIN)\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto end = ends.match(QString::fromUtf8(text));
    const bool commits = end.hasMatch() && end.captured(1).toUpper() != QLatin1String("ROLLBACK")
                         && end.captured(1).toUpper() != QLatin1String("BEGIN");
    if (end.hasMatch()) {
        // The transaction's writes are announced with its commit, in the same round trip.
        if (commits && m_notifyPending)
            text.prepend(QByteArray("NOTIFY ") + kChangesChannel + "; ");
        m_notifyPending = false;
    }
    ResultPtr r(PQexec(m_conn, text.constData()));
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        bool busy = false;
        const QString message = resultMessage(r.get(), m_conn, &busy, &m_lost);
        throw DbError(message, busy);
    }
    if (!end.hasMatch())
        noteWrite(text, 1);
}

void ServerSession::noteWrite(const QByteArray &sql, int affected)
{
    if (affected <= 0 || !changesShownTables(sql))
        return;
    if (inTransaction()) {
        m_notifyPending = true;
        return;
    }
    // Written already: a lost announcement costs a window its refill, never the row.
    ResultPtr r(PQexec(m_conn, (QByteArray("NOTIFY ") + kChangesChannel + ';').constData()));
}

bool ServerSession::inTransaction() const
{
    if (!m_conn)
        return false;
    const PGTransactionStatusType t = PQtransactionStatus(m_conn);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || t == PQTRANS_ACTIVE;
}

bool ServerSession::lost() const
{
    return m_lost || !m_conn || PQstatus(m_conn) == CONNECTION_BAD;
}

void ServerSession::listen(const QString &channel)
{
    std::unique_ptr<char, decltype(&PQfreemem)> name(PQescapeIdentifier(m_conn, channel.toUtf8().constData(),
                                                                        size_t(channel.toUtf8().size())),
                                                     &PQfreemem);
    exec(QStringLiteral("LISTEN %1;").arg(QString::fromUtf8(name.get())));
}

int ServerSession::takeNotifications()
{
    if (!m_conn || !PQconsumeInput(m_conn))
        return 0;
    int n = 0;
    const int own = PQbackendPID(m_conn);
    while (PGnotify *notify = PQnotifies(m_conn)) {
        if (notify->be_pid != own)
            ++n;
        PQfreemem(notify);
    }
    return n;
}

bool ServerSession::connected() const
{
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

int ServerSession::socket() const
{
    return m_conn ? PQsocket(m_conn) : -1;
}

// --- The server's schema -----------------------------------------------------------

namespace {

// Taken by every program that creates or migrates the schema, for the transaction.
constexpr const char *kSchemaLock = "SELECT pg_advisory_xact_lock(7261736);";

// Case folding for the URL rule: the ICU collation folds every script (Cyrillic too)
// whatever the database's own locale; without ICU, the database's ctype does.
QString foldFunction(ServerSession &s)
{
    const bool icu = !s.run(QStringLiteral("SELECT 1 FROM pg_collation WHERE collname='und-x-icu';"), {}).rows.empty();
    return QStringLiteral("CREATE OR REPLACE FUNCTION korv_fold(t text) RETURNS text LANGUAGE sql IMMUTABLE "
                          "STRICT PARALLEL SAFE AS $$ SELECT lower(%1) $$;")
        .arg(icu ? QStringLiteral("t COLLATE \"und-x-icu\"") : QStringLiteral("t"));
}

int readVersion(ServerSession &s)
{
    const auto r = s.run(QStringLiteral("SELECT to_regclass('korvalis_schema') IS NOT NULL AS present;"), {});
    if (r.rows.empty() || r.rows[0][0].toLongLong() == 0)
        return 0;
    const auto v = s.run(QStringLiteral("SELECT max(version) FROM korvalis_schema;"), {});
    return v.rows.empty() ? 0 : int(v.rows[0][0].toLongLong());
}

// The steps after the template's, as the file takes them and then the server's own, then
// the version.
void runSteps(ServerSession &s, int from)
{
    for (int step = std::max(from + 1, 2); step <= kServerSchemaVersion; ++step)
        if (const char *sql = serverStepSql(step))
            s.exec(QString::fromUtf8(sql));
    if (from < kServerSchemaVersion)
        s.run(QStringLiteral("UPDATE korvalis_schema SET version=?1;"), {Value(qint64(kServerSchemaVersion))});
}

template <class Fn> void inServerTransaction(ServerSession &s, Fn &&fn)
{
    s.exec(QStringLiteral("BEGIN;"));
    try {
        s.exec(QString::fromUtf8(kSchemaLock));
        fn();
        s.exec(QStringLiteral("COMMIT;"));
    } catch (...) {
        try { s.exec(QStringLiteral("ROLLBACK;")); } catch (...) {}
        throw;
    }
}

QString newerSchemaText(int version)
{
    return QStringLiteral("Таблицы Korvalis в базе данных созданы более новой версией программы (версия схемы %1, "
                          "эта программа знает версии до %2): обновите Korvalis на этом компьютере")
        .arg(version)
        .arg(kServerSchemaVersion);
}

} // namespace

// The data file's steps keep their numbers on a server up to the file's version 4; the
// server's own steps follow, their numbers fixed once servers have them.
static_assert(kSchemaVersion == 4, "a new step of the data file takes the server's next free number "
                                   "in serverStepSql (after the server's own steps), not its file number");

const char *serverStepSql(int version)
{
    if (version <= 4)
        return schemaStepSql(version);
    if (version == 5)
        return workSharingSchemaSql();
    return nullptr;
}

int initServerSchema(ServerSession &s)
{
    inServerTransaction(s, [&] {
        const auto r = s.run(QStringLiteral("SELECT (to_regclass('korvalis_schema') IS NOT NULL"
                                            " OR to_regclass('web') IS NOT NULL OR to_regclass('list') IS NOT NULL) AS taken;"),
                             {});
        if (r.rows[0][0].toLongLong() != 0)
            throw DbError(QStringLiteral("В базе данных уже есть таблицы Korvalis (или таблицы с теми же именами): "
                                         "она не создаётся заново"));
        s.exec(QStringLiteral("CREATE TABLE korvalis_schema (version integer NOT NULL);"
                              "INSERT INTO korvalis_schema (version) VALUES (1);"));
        s.exec(foldFunction(s));
        s.exec(QString::fromUtf8(templateSchemaSql()));
        // The duplicate rule asks by the folded URL: by the index, not a pass over every site.
        s.exec(QStringLiteral("CREATE INDEX web_url_folded ON web (korv_fold(url));"));
        runSteps(s, 1);
    });
    s.setSchemaVersion(kServerSchemaVersion);
    return kServerSchemaVersion;
}

int serverSchemaVersion(ServerSession &s)
{
    return readVersion(s);
}

int migrateServerSchema(ServerSession &s)
{
    int version = readVersion(s);
    if (version == 0)
        throw DbError(QStringLiteral("В базе данных нет таблиц Korvalis: создайте их командой korvalis-cli db init"));
    // What a newer program added (a rule its collectors keep, a table they share) this one
    // would write past.
    if (version > kServerSchemaVersion)
        throw DbError(newerSchemaText(version));
    if (version < kServerSchemaVersion) {
        inServerTransaction(s, [&] {
            version = readVersion(s); // read again under the lock
            runSteps(s, version);
        });
        version = readVersion(s);
    }
    s.setSchemaVersion(version);
    return version;
}

ServerCheck checkServerConnection(const QString &uri)
{
    try {
        ServerSession s(uri);
        const auto r = s.run(QStringLiteral("SELECT current_setting('server_version') AS v;"), {});
        // "15.18 (Debian 15.18-0+deb12u1)": the number says enough.
        const QString server =
            QStringLiteral("PostgreSQL ") + (r.rows.empty() ? QString() : r.rows[0][0].toString().section(u' ', 0, 0));
        const int version = readVersion(s);
        if (version == 0)
            return {false, QStringLiteral("Соединение установлено (%1), но таблиц Korvalis в базе данных нет: "
                                          "создайте их командой korvalis-cli db init").arg(server)};
        if (version > kServerSchemaVersion)
            return {false, newerSchemaText(version)};
        return {true, QStringLiteral("Соединение установлено: %1, таблицы Korvalis на месте").arg(server)};
    } catch (const DbError &e) {
        return {false, e.message()};
    } catch (const std::exception &e) {
        return {false, QString::fromUtf8(e.what())};
    }
}

} // namespace korvalis::db
