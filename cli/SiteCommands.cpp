// korvalis-cli add and list: the site list and a day's figures.
#include "cli/Cli.h"

#include "base/Clock.h"
#include "base/ExtraOptions.h"
#include "base/SettingsStore.h"
#include "collect/Sources.h"
#include "collect/sources/SourceSettings.h"
#include "db/DataFile.h"
#include "db/FigureFailures.h"
#include "db/OptionalFigures.h"
#include "db/SiteImport.h"
#include "db/SiteStatements.h"

namespace korvalis::cli {

namespace {

// A thin wrapper that passes the connection and env straight to openDatabase.
void openDataFile(db::Connection &connection, const Environment &env)
{
    openDatabase(connection, env);
}

} // namespace

// Flattens the figures of the enabled optional sources into one list, source by source, in the
// order enabledSources returns them. runList uses this order for its extra columns.
std::vector<const collect::OptionalFigure *> shownOptionalFigures()
{
    std::vector<const collect::OptionalFigure *> figures;
    for (const collect::OptionalSource *s : collect::enabledSources(userSettings()))
        for (const collect::OptionalFigure &f : s->figures)
            figures.push_back(&f);
    return figures;
}

int runAdd(const QStringList &arguments, Environment &env)
{
    CommandLine line("add");
    line.addOption({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("выводить только ошибки"));
    if (!line.parse(arguments, env))
        return kExitOk;
    const QStringList urls = line.positional();
    if (urls.isEmpty())
        throw UsageError(QStringLiteral("не указан ни один адрес сайта"));
    const bool quiet = line.isSet(QStringLiteral("quiet"));

    db::Connection connection;
    openDataFile(connection, env);
    db::Command command(connection);
    // What import calls already listed is not added twice (the window's dialog adds it).
    db::ListedUrls listed(connection, urls.size());
    bool refused = false;
    // The acceptHttps option is read once and decides both the address check and the wording of
    // the refusal.
    const bool acceptHttps = readExtraOptions(SettingsStore()).acceptHttps;
    for (const QString &url : urls) {
        // A refused address makes the exit fail, but the remaining addresses are still tried.
        if (!db::siteUrlAcceptable(url, acceptHttps)) {
            print(env.err, QStringLiteral("korvalis-cli: «%1» не добавлен: адрес должен быть не короче 12 символов "
                                          "и содержать «%2»\n")
                               .arg(url, acceptHttps ? QStringLiteral("http://» или «https://")
                                                     : QStringLiteral("http://")));
            refused = true;
            continue;
        }
        // Each added URL is inserted into listed. A URL given twice in one call is therefore added
        // once and reported as already listed the second time. Such repeats do not make the exit
        // fail.
        if (listed.contains(url)) {
            if (!quiet)
                print(env.out, QStringLiteral("Сайт %1 уже в списке\n").arg(url));
            continue;
        }
        try {
            db::addSite(command, url);
        } catch (const db::DbError &e) {
            // A busy database ends the whole command by rethrowing. Any other DbError refuses only
            // this address.
            if (e.busy())
                throw;
            print(env.err, QStringLiteral("korvalis-cli: «%1» не добавлен: %2\n").arg(url, e.message()));
            refused = true;
            continue;
        }
        listed.insert(url);
        if (!quiet)
            print(env.out, QStringLiteral("Добавлен сайт %1\n").arg(url));
    }
    return refused ? kExitError : kExitOk;
}

int runList(const QStringList &arguments, Environment &env)
{
    CommandLine line("list");
    line.addOption({QStringLiteral("d"), QStringLiteral("day")},
                   QStringLiteral("день, за который показать показатели"), QStringLiteral("ГГГГ-ММ-ДД"));
    line.addOption({QStringLiteral("failures")},
                   QStringLiteral("вместо показателей: какие не получены и почему (сайт, показатель, причина, подробности)"));
    if (!line.parse(arguments, env))
        return kExitOk;
    if (!line.positional().isEmpty())
        throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(line.positional().first()));
    std::optional<QDate> day;
    if (line.isSet(QStringLiteral("day")))
        day = dayOption(QStringLiteral("--day"), line.value(QStringLiteral("day")));

    db::Connection connection;
    openDataFile(connection, env);
    db::Query sitesQuery(connection);
    db::Query figuresQuery(connection);
    // One snapshot: a run of the window writing meanwhile gives no half-old table.
    db::ReadTransaction snapshot(connection);
    // Without --day, the latest day that has figures is shown, or today when there is none.
    if (!day) {
        const QDate latest = db::latestDay(figuresQuery);
        day = latest.isValid() ? latest : Clock::today();
    }
    // The figures of the optional sources turned on follow the six.
    const std::vector<const collect::OptionalFigure *> optional = shownOptionalFigures();
    const QHash<qint64, db::OptionalDay> optionalValues =
        optional.empty() ? QHash<qint64, db::OptionalDay>() : db::optionalFiguresOfDay(connection, *day);
    if (line.isSet(QStringLiteral("failures"))) {
        const QHash<qint64, db::DayFailures> failures = db::failuresOfDay(connection, *day);
        QString text = QStringLiteral("URL\tПоказатель\tПричина\tПодробности\n");
        for (const db::Site &site : db::allSites(sitesQuery)) {
            const db::DayFailures f = failures.value(site.id);
            // Only the six fixed figures are checked here, indexed 0 to 5 as in figureCaptions. A
            // figure that did not fail is skipped as well.
            for (int k = 0; k < 6; ++k) {
                // A service turned off was not asked: no failure.
                if (!f.figureFailed(k) || f.code(k) == collect::kNotAskedCode)
                    continue;
                text += tabField(site.url) + QLatin1Char('\t') + collect::figureCaptions()[size_t(k)] + QLatin1Char('\t')
                    + collect::failureText(collect::failureFromCode(f.code(k))) + QLatin1Char('\t') + tabField(f.detail(k))
                    + QLatin1Char('\n');
            }
            const db::OptionalDay values = optionalValues.value(site.id);
            // Only optional values whose failed() is true add a row.
            for (const collect::OptionalFigure *figure : optional) {
                const db::OptionalValue v = values.value(QString::fromLatin1(figure->key));
                if (v.failed())
                    text += tabField(site.url) + QLatin1Char('\t') + figure->caption + QLatin1Char('\t')
                        + collect::failureText(collect::failureFromCode(v.code)) + QLatin1Char('\t') + tabField(v.detail)
                        + QLatin1Char('\n');
            }
        }
        // The snapshot ends once all reads are done and before the text is written out, so a slow
        // output does not hold the read transaction open.
        snapshot.end();
        print(env.out, text);
        return kExitOk;
    }
    // The header is URL, the six captions, then one caption per optional figure, the same order as
    // each row's fields.
    QStringList header{QStringLiteral("URL")};
    for (const QString &caption : collect::figureCaptions())
        header << caption;
    for (const collect::OptionalFigure *figure : optional)
        header << figure->caption;
    QString text = header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const db::Site &site : db::allSites(sitesQuery)) {
        QStringList fields{tabField(site.url)};
        const std::optional<QStringList> figures = db::figuresFor(figuresQuery, site.id, *day);
        // A site without figures for the day still gets a row, with six empty fields, so every row
        // has as many columns as the header.
        for (int k = 0; k < 6; ++k)
            fields << (figures ? tabField(figures->at(k)) : QString());
        const db::OptionalDay values = optionalValues.value(site.id);
        for (const collect::OptionalFigure *figure : optional)
            fields << tabField(values.value(QString::fromLatin1(figure->key)).text);
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    snapshot.end();
    print(env.out, text);
    return kExitOk;
}

} // namespace korvalis::cli
