// korvalis-cli db: the database on a server (its tables made once).
#include "cli/Cli.h"

#include "db/Migrations.h"
#include "db/ServerEngine.h"

namespace korvalis::cli {

int runDb(const QStringList &arguments, Environment &env)
{
    CommandLine line("db");
    line.addOption({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("выводить только ошибки"));
    if (!line.parse(arguments, env))
        return kExitOk;
    const QStringList words = line.positional();
    if (words.isEmpty())
        throw UsageError(QStringLiteral("не указано действие: init"));
    if (words.first() != QLatin1String("init"))
        throw UsageError(QStringLiteral("неизвестное действие «%1»").arg(words.first()));
    if (words.size() > 1)
        throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(words.at(1)));
    const QString uri = chosenDatabase(env);
    if (uri.isEmpty())
        throw UsageError(QStringLiteral("db init создаёт таблицы на сервере: укажите его адрес в --database "
                                        "или KORVALIS_DATABASE (или выберите его в окне: «База данных…»)"));
    db::ServerSession session(uri);
    const int version = db::initServerSchema(session);
    if (!line.isSet(QStringLiteral("quiet")))
        print(env.out, QStringLiteral("Таблицы Korvalis созданы (версия схемы %1): %2\n").arg(version).arg(db::shownServerUri(uri)));
    return kExitOk;
}

} // namespace korvalis::cli
