// korvalis-cli sources: the optional sources, turned on and off, and their keys.
#include "cli/Cli.h"

#include "collect/sources/OptionalSources.h"
#include "collect/sources/SourceKeys.h"
#include "collect/sources/SourceSettings.h"

#include <QFile>
#include <QSettings>

namespace korvalis::cli {

namespace {

const collect::OptionalSource &namedSource(const QStringList &rest, const QString &verb)
{
    if (rest.size() < 2)
        throw UsageError(QStringLiteral("%1: не указано имя источника").arg(verb));
    if (rest.size() > 2)
        throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(rest.at(2)));
    const collect::OptionalSource *source = collect::optionalSource(rest.at(1).toUtf8());
    if (!source)
        throw UsageError(QStringLiteral("неизвестный источник «%1»").arg(rest.at(1)));
    return *source;
}

} // namespace

QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis"));
}

int runSources(const QStringList &arguments, Environment &env)
{
    CommandLine line("sources");
    if (!line.parse(arguments, env))
        return kExitOk;
    const QStringList rest = line.positional();
    std::unique_ptr<collect::Keyring> own;
    collect::Keyring *keyring = env.keyring;
    if (!keyring) {
        own = collect::systemKeyring();
        keyring = own.get();
    }
    QSettings settings = userSettings();

    if (rest.isEmpty()) {
        for (const collect::OptionalSource *s : collect::optionalSources()) {
            QStringList fields{QString::fromLatin1(s->name),
                               collect::sourceEnabled(settings, *s) ? QStringLiteral("вкл") : QStringLiteral("выкл"),
                               s->title, s->gives};
            if (s->needsKey) {
                const collect::SourceKey key = collect::findSourceKey(QString::fromLatin1(s->name), *keyring);
                fields << collect::keyOriginText(key.origin, QString::fromLatin1(s->name));
            } else {
                fields << QStringLiteral("ключ не нужен");
            }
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
    if (verb == QLatin1String("key")) {
        const collect::OptionalSource &source = namedSource(rest, verb);
        if (!source.needsKey)
            throw UsageError(QStringLiteral("источнику «%1» ключ не нужен").arg(QLatin1String(source.name)));
        QFile in;
        if (!in.open(env.in, QIODevice::ReadOnly)) {
            print(env.err, QStringLiteral("korvalis-cli: стандартный ввод не читается\n"));
            return kExitError;
        }
        collect::keepKeysOutOfCoreDumps();
        QByteArray typed = in.read(64 * 1024);
        const QString key = collect::keyFromText(typed);
        collect::wipeKey(typed);
        if (key.isEmpty()) {
            print(env.err, QStringLiteral("korvalis-cli: ключ не получен: стандартный ввод пуст\n"));
            return kExitError;
        }
        QString error;
        if (!keyring->write(QString::fromLatin1(source.name), key, &error)) {
            print(env.err, QStringLiteral("korvalis-cli: ключ не сохранён: %1\n").arg(error));
            return kExitError;
        }
        return kExitOk;
    }
    throw UsageError(QStringLiteral("неизвестное действие «%1»").arg(verb));
}

} // namespace korvalis::cli
