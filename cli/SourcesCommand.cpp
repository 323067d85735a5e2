// korvalis-cli sources: the six and the optional sources, turned on and off, and the keys.
#include "cli/Cli.h"

#include "collect/sources/OptionalSources.h"
#include "collect/sources/PageRoads.h"
#include "collect/sources/SourceKeys.h"
#include "collect/sources/SourceSettings.h"

#include <QFile>
#include <QSettings>

namespace korvalis::cli {

namespace {

// Expects `rest` to be exactly the verb and one source name. Fewer than two items throws a
// UsageError naming the verb, and more than two throws one quoting the third item. A name that
// `tableSource` does not find, looked up by its UTF-8 bytes, is refused too. The reference
// returned is the table entry that `tableSource` points at.
const collect::OptionalSource &namedSource(const QStringList &rest, const QString &verb)
{
    if (rest.size() < 2)
        throw UsageError(QStringLiteral("%1: не указано имя источника").arg(verb));
    if (rest.size() > 2)
        throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(rest.at(2)));
    const collect::OptionalSource *source = collect::tableSource(rest.at(1).toUtf8());
    if (!source)
        throw UsageError(QStringLiteral("неизвестный источник «%1»").arg(rest.at(1)));
    return *source;
}

// The keys of the page counts' roads, which are no optional source of their own.
bool isRoadKeyName(const QString &name)
{
    // Only these two names pass, so `sources key` can store a road's key although no optional
    // source carries that name.
    return name == QLatin1String("xml") || name == QLatin1String("dataforseo");
}

// `sources road`: each page count's road, and whether it has what it needs.
void printRoads(Environment &env, const QSettings &settings, collect::Keyring &keyring)
{
    // The setup is read once from settings and the keyring and then shared by both rows below.
    const collect::PageRoadSetup setup = collect::pageRoadSetup(settings, keyring);
    // Sub-items 2 and 3 are the two page counts, the only ones `setRoad` accepts.
    for (int subItem : {2, 3}) {
        const collect::Road road = collect::pageRoad(settings, subItem);
        QStringList roads;
        for (collect::Road r : collect::roadsFor(subItem))
            roads << collect::roadName(r);
        const QString missing = collect::missingForRoad(setup, road);
        // The first matching case picks the state. A missing key's name comes first, so if
        // `missingForRoad` returns "xml" the row points at `sources key xml`. Otherwise the Page
        // road needs no key, and any other road has its key.
        QString state = !missing.isEmpty() ? QStringLiteral("ключа нет (sources key %1)").arg(missing)
            : road == collect::Road::Page ? QStringLiteral("ключ не нужен")
                                          : QStringLiteral("ключ есть");
        // A row has five columns: count name, road name, road title, state, and the roads this
        // count may take, comma-joined. Each field passes through `tabField` before the tab join.
        QStringList fields{collect::pageSourceName(subItem), collect::roadName(road), collect::roadTitle(road), state,
                           roads.join(QLatin1Char(','))};
        for (QString &f : fields)
            f = tabField(f);
        print(env.out, fields.join(QLatin1Char('\t')) + QLatin1Char('\n'));
    }
}

// `rest` must be exactly the verb, a count name and a road. Two items give the "need name and
// road" error, and four give the extra-argument error quoting the fourth.
int setRoad(const QStringList &rest, Environment &env, QSettings &settings)
{
    if (rest.size() != 3)
        throw UsageError(rest.size() < 3 ? QStringLiteral("road: нужны имя показателя и дорога")
                                         : QStringLiteral("лишний аргумент «%1»").arg(rest.at(3)));
    // This stays -1 unless the name matches the page-source name of sub-item 2 or 3.
    int subItem = -1;
    for (int k : {2, 3})
        if (rest.at(1) == collect::pageSourceName(k))
            subItem = k;
    if (subItem < 0)
        throw UsageError(QStringLiteral("дорогу выбирают только yandexpages и googlepages, не «%1»").arg(rest.at(1)));
    const std::optional<collect::Road> road = collect::roadFromName(rest.at(2));
    // The road must parse and must also be among this count's roads. A known road that this count
    // cannot take is refused with the same message.
    if (!road || !collect::roadsFor(subItem).contains(*road))
        throw UsageError(QStringLiteral("у %1 нет дороги «%2»").arg(rest.at(1), rest.at(2)));
    collect::setPageRoad(settings, subItem, *road);
    // `sync` forces the write now, so `status()` reports a failed write and the command exits with
    // an error instead of losing it.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        print(env.err, QStringLiteral("korvalis-cli: не удалось записать настройки в %1\n").arg(settings.fileName()));
        return kExitError;
    }
    return kExitOk;
}

} // namespace

// Native format in user scope, under the same organization and application names that `main` gives
// `QCoreApplication`.
QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis"));
}

// With no positional argument it lists every source. `on` and `off`, `road` and `key` are verbs,
// and any other verb throws a UsageError. A false return from `parse` ends with `kExitOk` and
// nothing done.
int runSources(const QStringList &arguments, Environment &env)
{
    CommandLine line("sources");
    if (!line.parse(arguments, env))
        return kExitOk;
    const QStringList rest = line.positional();
    // `own` holds a system keyring only when the environment supplies none. `keyring` then points
    // into it for the rest of the call.
    std::unique_ptr<collect::Keyring> own;
    collect::Keyring *keyring = env.keyring;
    if (!keyring) {
        own = collect::systemKeyring();
        keyring = own.get();
    }
    QSettings settings = userSettings();

    if (rest.isEmpty()) {
        for (const collect::OptionalSource &source : collect::sourceTable()) {
            const collect::OptionalSource *s = &source;
            // Every row gets six fields: name, on or off, title, what the source gives, key state
            // and list state. The column count is the same for all rows.
            QStringList fields{QString::fromLatin1(s->name),
                               collect::sourceEnabled(settings, *s) ? QStringLiteral("вкл") : QStringLiteral("выкл"),
                               s->title, s->gives};
            const QString name = QString::fromLatin1(s->name);
            // The two page counts among the six take their key from their road, so their row
            // refers to `sources road` instead of looking up a key.
            if (s->kind == collect::SourceKind::Six
                && (name == collect::pageSourceName(2) || name == collect::pageSourceName(3))) {
                fields << QStringLiteral("ключ — у дороги (sources road)");
            } else if (s->needsKey) {
                const collect::SourceKey key = collect::findSourceKey(QString::fromLatin1(s->name), *keyring);
                fields << collect::keyOriginText(key.origin, QString::fromLatin1(s->name));
            } else {
                fields << QStringLiteral("ключ не нужен");
            }
            // Only daily-list sources fill the last column; the others get an empty field so the
            // row keeps its width.
            if (s->kind == collect::SourceKind::DailyList)
                fields << collect::listStateText(collect::listState(*s));
            else
                fields << QString();
            for (QString &f : fields)
                f = tabField(f);
            print(env.out, fields.join(QLatin1Char('\t')) + QLatin1Char('\n'));
        }
        return kExitOk;
    }

    const QString verb = rest.first();
    if (verb == QLatin1String("on") || verb == QLatin1String("off")) {
        const collect::OptionalSource &source = namedSource(rest, verb);
        collect::setSourceEnabled(settings, source, verb == QLatin1String("on"));
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            print(env.err, QStringLiteral("korvalis-cli: не удалось записать настройки в %1\n").arg(settings.fileName()));
            return kExitError;
        }
        return kExitOk;
    }
    if (verb == QLatin1String("road")) {
        // `road` alone prints both rows; with more arguments `setRoad` checks them and stores the
        // choice.
        if (rest.size() == 1) {
            printRoads(env, settings, *keyring);
            return kExitOk;
        }
        return setRoad(rest, env, settings);
    }
    if (verb == QLatin1String("key")) {
        // A road key applies only when exactly one name follows and it is `xml` or `dataforseo`.
        // Anything else goes through `namedSource`, which checks the count and the name, so `key
        // xml extra` fails as an extra argument.
        const bool roadKey = rest.size() == 2 && isRoadKeyName(rest.at(1));
        const QString name = roadKey ? rest.at(1) : QString::fromLatin1(namedSource(rest, verb).name);
        // Sources that need no key are refused before standard input is read.
        if (!roadKey && !namedSource(rest, verb).needsKey)
            throw UsageError(QStringLiteral("источнику «%1» ключ не нужен").arg(name));
        QFile in;
        if (!in.open(env.in, QIODevice::ReadOnly)) {
            print(env.err, QStringLiteral("korvalis-cli: стандартный ввод не читается\n"));
            return kExitError;
        }
        // The key is taken only from standard input, never from the arguments. Core dumps are kept
        // from holding it before any byte is read.
        collect::keepKeysOutOfCoreDumps();
        // At most 64 × 1024 = 65536 bytes are read.
        QByteArray typed = in.read(64 * 1024);
        const QString key = collect::keyFromText(typed);
        // The raw bytes are wiped once converted, so only `key` holds the text from here on.
        collect::wipeKey(typed);
        if (key.isEmpty()) {
            print(env.err, QStringLiteral("korvalis-cli: ключ не получен: стандартный ввод пуст\n"));
            return kExitError;
        }
        QString error;
        // On failure the keyring's own error text goes into the message.
        if (!keyring->write(name, key, &error)) {
            print(env.err, QStringLiteral("korvalis-cli: ключ не сохранён: %1\n").arg(error));
            return kExitError;
        }
        return kExitOk;
    }
    throw UsageError(QStringLiteral("неизвестное действие «%1»").arg(verb));
}

} // namespace korvalis::cli
