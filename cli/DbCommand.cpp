// korvalis-cli db: the database on a server (its tables made once), and the history moved
// between the data file and a server.
#include "cli/Cli.h"

#include "db/DataFile.h"
#include "db/DatabaseCopy.h"
#include "db/Migrations.h"
#include "db/ServerEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace korvalis::cli {

namespace {

// Builds four lines, one each for sites, days, failures and optional figures. Each line gives the
// rows the source had, how many were added and how many were already in the target.
QString countsText(const db::CopyCounts &c)
{
    const auto line = [](const QString &what, const db::CopyCounts::Table &t) {
        return QStringLiteral("%1: %2 (добавлено %3, уже были %4)\n").arg(what).arg(t.source).arg(t.added).arg(t.kept);
    };
    return line(QStringLiteral("Сайтов"), c.sites) + line(QStringLiteral("Дней"), c.days)
        + line(QStringLiteral("Причин"), c.failures) + line(QStringLiteral("Необязательных показателей"), c.optional);
}

// The data file to the server.
int copyTo(const QString &uri, bool quiet, Environment &env)
{
    // A missing data file ends the command with a DbError before any server connection is opened.
    const QString path = db::dataFileLocation();
    if (!QFileInfo::exists(path))
        throw db::DbError(QStringLiteral("Файла данных нет (%1): копировать нечего").arg(QDir::toNativeSeparators(path)));
    db::Connection file;
    file.open(path, db::databaseKey());
    db::Connection server;
    server.openServer(uri);
    // The first connection is the source and the second the target; copyFrom passes them the other
    // way round.
    const db::CopyCounts counts = db::copyDatabase(file, server);
    if (!quiet)
        print(env.out, QStringLiteral("История скопирована в %1:\n").arg(db::shownServerUri(uri)) + countsText(counts));
    return kExitOk;
}

// The server into a new data file; a file that exists is never written.
int copyFrom(const QString &uri, const QString &given, bool quiet, Environment &env)
{
    // With no path given, the usual data file location is the target. A relative path is resolved
    // against the current directory, so the messages show the full path.
    const QString path = given.isEmpty() ? db::dataFileLocation() : QFileInfo(given).absoluteFilePath();
    const QString shown = QDir::toNativeSeparators(path);
    if (QFileInfo::exists(path))
        throw db::DbError(QStringLiteral("Файл %1 уже есть: копия с сервера пишется только в новый файл "
                                         "(укажите другое имя)")
                              .arg(shown));
    // The server is opened before anything is created on disk, so an unreachable or refused server
    // leaves no empty file behind.
    db::Connection server;
    server.openServer(uri);
    db::CopyCounts counts;
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // If placeDataFile reports failure, the same already-exists error is thrown, without the
        // hint about another name. The guard is not built yet, so nothing is removed.
        if (!db::placeDataFile(path))
            throw db::DbError(QStringLiteral("Файл %1 уже есть: копия с сервера пишется только в новый файл").arg(shown));
        // Whatever stops the copy, the new file goes: a half of it would look like a backup.
        struct Made {
            QString path;
            bool keep = false;
            // Unless keep was set, the file is removed together with its -wal and -shm companions,
            // whichever of them exist. This also runs while an exception unwinds the scope.
            ~Made()
            {
                if (keep)
                    return;
                for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                    QFile::remove(path + suffix);
            }
        } made{path};
        {
            // The connection is declared after made, in its own scope. On an exception it is
            // destroyed before the guard removes the files. On success it is closed before keep is
            // set.
            db::Connection file;
            file.open(path, db::databaseKey());
            counts = db::copyDatabase(server, file);
        }
        // Reached only when copyDatabase returned and the connection has closed; from here on the
        // new file stays.
        made.keep = true;
    }
    if (!quiet)
        print(env.out, QStringLiteral("История скопирована из %1 в %2:\n").arg(db::shownServerUri(uri), shown)
                           + countsText(counts));
    return kExitOk;
}

} // namespace

int runDb(const QStringList &arguments, Environment &env)
{
    CommandLine line("db");
    line.addOption({QStringLiteral("to")}, QStringLiteral("copy: на этот сервер (адрес postgresql://…)"),
                   QStringLiteral("URI"));
    line.addOption({QStringLiteral("from")}, QStringLiteral("copy: с этого сервера в новый файл данных"),
                   QStringLiteral("URI"));
    line.addOption({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("выводить только ошибки"));
    if (!line.parse(arguments, env))
        return kExitOk;
    const QStringList words = line.positional();
    const bool quiet = line.isSet(QStringLiteral("quiet"));
    if (words.isEmpty())
        throw UsageError(QStringLiteral("не указано действие: init или copy"));
    if (words.first() == QLatin1String("copy")) {
        const bool to = line.isSet(QStringLiteral("to"));
        const bool from = line.isSet(QStringLiteral("from"));
        // Giving both flags, or neither, is rejected.
        if (to == from)
            throw UsageError(QStringLiteral("db copy: укажите одно из --to URI (файл данных на сервер) или --from URI "
                                            "(сервер в новый файл данных)"));
        // The value is trimmed before the check, so spaces around a pasted address do not fail
        // isServerUri.
        const QString uri = line.value(to ? QStringLiteral("to") : QStringLiteral("from")).trimmed();
        if (!db::isServerUri(uri))
            throw UsageError(QStringLiteral("db copy: «%1» — не адрес сервера postgresql://…").arg(uri));
        // copy --from may take one more word, the new file's path, so the words [copy, out.db]
        // pass. copy --to takes none. The first word past the allowed count is named in the error.
        if (words.size() > (from ? 2 : 1))
            throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(words.at(from ? 2 : 1)));
        // words.value(1) is empty when no path was given, and copyFrom then uses the usual data
        // file location.
        return to ? copyTo(uri, quiet, env) : copyFrom(uri, words.value(1), quiet, env);
    }
    if (words.first() != QLatin1String("init"))
        throw UsageError(QStringLiteral("неизвестное действие «%1»").arg(words.first()));
    if (line.isSet(QStringLiteral("to")) || line.isSet(QStringLiteral("from")))
        throw UsageError(QStringLiteral("--to и --from — для db copy"));
    if (words.size() > 1)
        throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(words.at(1)));
    // An empty address from chosenDatabase means no server was chosen, and init works only on a
    // server.
    const QString uri = chosenDatabase(env);
    if (uri.isEmpty())
        throw UsageError(QStringLiteral("db init создаёт таблицы на сервере: укажите его адрес в --database "
                                        "или KORVALIS_DATABASE (или выберите его в окне: «База данных…»)"));
    db::ServerSession session(uri);
    const int version = db::initServerSchema(session);
    if (!quiet)
        print(env.out, QStringLiteral("Таблицы Korvalis созданы (версия схемы %1): %2\n").arg(version).arg(db::shownServerUri(uri)));
    return kExitOk;
}

} // namespace korvalis::cli
