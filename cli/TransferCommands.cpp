// korvalis-cli import and export: a site list in, the stored history out.
#include "cli/Cli.h"
#include "cli/Progress.h"
#include "cli/StopSignals.h"

#include "base/ExtraOptions.h"
#include "base/SettingsStore.h"
#include "db/DataFile.h"
#include "db/SiteImport.h"
#include "db/SiteStatements.h"
#include "export/HistoryExport.h"

#include <QFile>

#include <unistd.h>

namespace korvalis::cli {

namespace {

// The export as the console sees it: the share done on the terminal line, a signal as the
// cancel request.
class ConsoleExportHost : public exporting::HistoryExportHost {
public:
    // Both references are kept, not owned. In `runExport` the progress and the signals are
    // declared before the host, so they outlive it.
    ConsoleExportHost(ShareProgress &progress, const StopSignals &signals)
        : m_progress(progress)
        , m_signals(signals)
    {
    }
    void progress(qint64 done, qint64 total) override { m_progress.set(done, total); }
    void progressUnknown() override { m_progress.unmeasured(); }
    // Once a signal has come, each pump marks the line as stopping before it ticks. The exporter
    // learns of the stop separately through `cancelRequested`.
    void pump() override
    {
        if (m_signals.requested())
            m_progress.stopping();
        m_progress.tick();
    }
    bool cancelRequested() override { return m_signals.requested(); }

private:
    ShareProgress &m_progress;
    const StopSignals &m_signals;
};

// Exactly one positional argument is allowed. None throws, and more than one throws quoting the
// second.
QString onlyFile(const CommandLine &line)
{
    const QStringList files = line.positional();
    if (files.isEmpty())
        throw UsageError(QStringLiteral("не указан файл"));
    if (files.size() > 1)
        throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(files.at(1)));
    return files.first();
}

} // namespace

int runImport(const QStringList &arguments, Environment &env)
{
    CommandLine line("import");
    line.addOption({QStringLiteral("csv")}, QStringLiteral("читать как CSV, каково бы ни было имя файла"));
    line.addOption({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("выводить только ошибки"));
    if (!line.parse(arguments, env))
        return kExitOk;
    const QString file = onlyFile(line);
    // A lone "-" reads the site list from standard input.
    const bool fromInput = file == QLatin1String("-");
    // Standard input is read as CSV only with `--csv`. A named file is CSV with `--csv` or when
    // `isCsvName` accepts its name.
    const bool csv = line.isSet(QStringLiteral("csv")) || (!fromInput && db::isCsvName(file));

    QByteArray bytes;
    QString name;
    if (fromInput) {
        name = QStringLiteral("стандартный ввод");
        QFile in;
        // A failure to open standard input throws an ImportError, not a UsageError.
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw db::ImportError(QStringLiteral("Не удалось прочитать стандартный ввод: %1").arg(in.errorString()));
        // `name` is the label the import uses for the input: "standard input" here, the file path
        // otherwise.
        bytes = db::readImportDevice(in, name);
    } else {
        bytes = db::readImportFile(file);
        name = file;
    }
    db::Connection connection;
    openDatabase(connection, env);
    // Whether https addresses are accepted comes from the stored extra options.
    const bool acceptHttps = readExtraOptions(SettingsStore()).acceptHttps;
    const db::ImportSummary summary = db::importSiteBytes(connection, bytes, csv, name, acceptHttps);
    if (!line.isSet(QStringLiteral("quiet")))
        print(env.out, db::importSummaryText(summary) + QLatin1Char('\n'));
    // As add: every line added or already listed is done, a refused one is not.
    return summary.refused > 0 ? kExitError : kExitOk;
}

int runExport(const QStringList &arguments, Environment &env)
{
    CommandLine line("export");
    line.addOption({QStringLiteral("from")}, QStringLiteral("первый день (по умолчанию — первый день с данными)"),
                   QStringLiteral("ГГГГ-ММ-ДД"));
    line.addOption({QStringLiteral("to")}, QStringLiteral("последний день (по умолчанию — последний день с данными)"),
                   QStringLiteral("ГГГГ-ММ-ДД"));
    line.addOption({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("выводить только ошибки"));
    if (!line.parse(arguments, env))
        return kExitOk;
    const QString file = onlyFile(line);
    // The format is checked before the database is opened, so a wrong extension costs no work.
    if (!exporting::historyFormatFor(file))
        throw UsageError(QStringLiteral("«%1»: формат задаётся расширением имени, .xlsx или .csv").arg(file));
    std::optional<QDate> from;
    std::optional<QDate> to;
    if (line.isSet(QStringLiteral("from")))
        from = dayOption(QStringLiteral("--from"), line.value(QStringLiteral("from")));
    if (line.isSet(QStringLiteral("to")))
        to = dayOption(QStringLiteral("--to"), line.value(QStringLiteral("to")));
    // When both bounds are given, a `--from` later than `--to` is refused before the database is
    // opened.
    if (from && to && *from > *to)
        throw UsageError(QStringLiteral("--from %1 позже --to %2").arg(line.value(QStringLiteral("from")),
                                                                       line.value(QStringLiteral("to"))));
    const bool quiet = line.isSet(QStringLiteral("quiet"));

    db::Connection connection;
    openDatabase(connection, env);
    // A missing bound is filled from the first or last stored day. An invalid first day means
    // nothing is stored, which throws a `runtime_error` and not a usage error.
    if (!from || !to) {
        db::Query query(connection);
        const QDate first = db::earliestDay(query);
        const QDate last = db::latestDay(query);
        if (!first.isValid())
            throw std::runtime_error("Сохранённых показателей ещё нет: экспортировать нечего");
        from = from.value_or(first);
        to = to.value_or(last);
        if (*from > *to) // one bound given, beyond the stored days
            throw UsageError(QStringLiteral("дни с %1 по %2 — пустой промежуток")
                                 .arg(db::dayToText(*from), db::dayToText(*to)));
    }

    // The signal handlers exist only for the export. They get the output descriptor only when it
    // is a terminal, so a second signal's line feed lands there.
    ShareProgress progress(env.out, env.outIsTerminal, quiet, QStringLiteral("Экспорт истории"));
    const StopSignals signals(env.outIsTerminal ? fileno(env.out) : -1);
    ConsoleExportHost host(progress, signals);
    progress.start();
    // The optional sources' figures stored in the range follow the six, on or off today.
    std::vector<exporting::HistoryOptionalFigure> optional;
    // Each figure of each optional source adds its key and caption in table order.
    for (const collect::OptionalSource *s : collect::optionalSources())
        for (const collect::OptionalFigure &f : s->figures)
            optional.push_back({QString::fromLatin1(f.key), f.caption});
    const exporting::HistoryExportResult result =
        exporting::exportHistory(connection, *from, *to, file, host, optional);
    // The progress line is closed before any message below is printed.
    progress.finish();
    if (result.cancelled) {
        print(env.err, QStringLiteral("korvalis-cli: экспорт остановлен, файл «%1» не записан\n").arg(file));
        // A cancelled export exits with 128 plus the signal number: 130 after SIGINT, 143 after
        // SIGTERM.
        return signals.exitCode();
    }
    if (!quiet)
        print(env.out, exporting::historySavedText(*from, *to, file, result.rows) + QLatin1Char('\n'));
    return kExitOk;
}

} // namespace korvalis::cli
