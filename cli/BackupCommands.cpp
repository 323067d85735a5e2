// korvalis-cli backup and restore: a copy of the data file made and put back through the
// engine, never by copying the file's bytes.
#include "cli/Cli.h"
#include "cli/Progress.h"

#include "db/Backup.h"
#include "db/DataFile.h"

#include <QDir>
#include <QFileInfo>

namespace korvalis::cli {

namespace {

// Takes the single file argument. No positional argument is a usage error, and so is a second one,
// which the error names.
QString onlyFile(const CommandLine &line)
{
    const QStringList files = line.positional();
    if (files.isEmpty())
        throw UsageError(QStringLiteral("не указан файл"));
    if (files.size() > 1)
        throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(files.at(1)));
    return files.first();
}

// The copy's counts of sites and figure rows, shown in the last line of both commands.
QString counted(const db::BackupFacts &facts)
{
    return QStringLiteral("сайтов: %1, строк показателей: %2").arg(facts.sites).arg(facts.rows);
}

} // namespace

int runBackup(const QStringList &arguments, Environment &env)
{
    CommandLine line("backup");
    line.addOption({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("выводить только ошибки"));
    // A false parse ends the command with kExitOk, with nothing copied.
    if (!line.parse(arguments, env))
        return kExitOk;
    const QString file = onlyFile(line);
    const bool quiet = line.isSet(QStringLiteral("quiet"));
    // Backup only looks up the data file's location and throws when nothing is there. Restore
    // instead goes through ensureDataFile.
    const QString dataFile = db::dataFileLocation();
    if (!QFileInfo::exists(dataFile))
        throw std::runtime_error(QStringLiteral("Файла данных %1 нет: копировать нечего")
                                     .arg(QDir::toNativeSeparators(dataFile)).toStdString());
    db::Connection connection;
    connection.open(dataFile, db::databaseKey());
    ShareProgress progress(env.out, env.outIsTerminal, quiet, QStringLiteral("Резервная копия"));
    progress.start();
    // Each report from writeBackup sets done of total on the progress line and ticks it. finish()
    // then closes the line before the summary is printed.
    const db::BackupFacts facts = db::writeBackup(connection, file, db::databaseKey(), [&](qint64 done, qint64 total) {
        progress.set(done, total);
        progress.tick();
    });
    progress.finish();
    // With --quiet only errors reach the output, and the progress line is built with the same
    // flag.
    if (!quiet)
        print(env.out, QStringLiteral("Резервная копия записана: %1 (%2)\n").arg(QDir::toNativeSeparators(file), counted(facts)));
    return kExitOk;
}

int runRestore(const QStringList &arguments, Environment &env)
{
    CommandLine line("restore");
    line.addOption({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("выводить только ошибки"));
    if (!line.parse(arguments, env))
        return kExitOk;
    const QString file = onlyFile(line);
    const bool quiet = line.isSet(QStringLiteral("quiet"));
    // A missing copy is reported by name before checkBackup reads anything.
    if (!QFileInfo::exists(file))
        throw std::runtime_error(QStringLiteral("Файла %1 нет").arg(QDir::toNativeSeparators(file)).toStdString());
    // Checked before the data file is opened at all: a wrong copy changes nothing.
    db::checkBackup(file, db::databaseKey());
    // Unlike backup, restore does not need an existing data file first: ensureDataFile supplies
    // the path that the copy is restored into.
    const QString dataFile = db::ensureDataFile();
    db::Connection connection;
    connection.open(dataFile, db::databaseKey());
    ShareProgress progress(env.out, env.outIsTerminal, quiet, QStringLiteral("Восстановление"));
    progress.start();
    // Progress is reported the same way as in backup, through the same callback shape.
    const db::BackupFacts facts = db::restoreBackup(connection, file, db::databaseKey(), [&](qint64 done, qint64 total) {
        progress.set(done, total);
        progress.tick();
    });
    progress.finish();
    connection.close();
    if (!quiet)
        print(env.out, QStringLiteral("Файл данных восстановлен из %1 (%2); прежний файл сохранён как %3\n")
                           .arg(QDir::toNativeSeparators(file), counted(facts),
                                QDir::toNativeSeparators(db::beforeRestorePath(dataFile))));
    return kExitOk;
}

} // namespace korvalis::cli
