/*
 * Reads and writes each source's settings under Sources/NAME/ in the store that userSettings
 * opens, and describes the daily lists' cached lookup files. keyOf builds every key from the
 * source's name. sourceEnabled picks the default by kind: a Six source is on unless its value
 * reads false or 0, and any other source is on only when its value reads true or 1. sixOn and
 * enabledSources apply that rule over the source lists, and listState and listStateText describe a
 * lookup file for display.
 */
#include "collect/sources/SourceSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

namespace korvalis::collect {

namespace {

QString keyOf(const OptionalSource &source, const char *what)
{
    // Name "tranco" and "enabled" give "Sources/tranco/enabled".
    return QStringLiteral("Sources/%1/%2").arg(QLatin1String(source.name), QLatin1String(what));
}

} // namespace

std::unique_ptr<QSettings> userSettings()
{
    // Both names choose which native store is opened; changing either reads a different set of
    // settings.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"),
                                       QStringLiteral("Korvalis"));
}

bool sourceEnabled(const QSettings &settings, const OptionalSource &source)
{
    // Trimmed and lowercased, so " TRUE " reads as true; an unset value reads as empty text.
    const QString value = settings.value(keyOf(source, "enabled")).toString().trimmed().toLower();
    // An unset value or "yes" leaves a Six source on and any other source off.
    if (source.kind == SourceKind::Six)
        return value != QLatin1String("false") && value != QLatin1String("0");
    return value == QLatin1String("true") || value == QLatin1String("1");
}

std::array<bool, 6> sixOn(const QSettings &settings)
{
    std::array<bool, 6> on{};
    const std::vector<const OptionalSource *> six = sixSources();
    // The loop stops at whichever is shorter, 6 or the number of Six sources; slots past that stay
    // false.
    for (size_t k = 0; k < on.size() && k < six.size(); ++k)
        on[k] = sourceEnabled(settings, *six[k]);
    return on;
}

void setSourceEnabled(QSettings &settings, const OptionalSource &source, bool on)
{
    // Stored as the text "true" or "false", which sourceEnabled reads back through toString.
    settings.setValue(keyOf(source, "enabled"), on ? QStringLiteral("true") : QStringLiteral("false"));
}

QString sourceUrl(const QSettings &settings, const OptionalSource &source)
{
    const QString url = settings.value(keyOf(source, "url")).toString().trimmed();
    // A blank or whitespace-only URL falls back to the source's defaultUrl.
    return url.isEmpty() ? source.defaultUrl : url;
}

QString searchApiFolder(const QSettings &settings)
{
    return settings.value(QStringLiteral("Sources/searchapi/folder")).toString().trimmed();
}

void setSearchApiFolder(QSettings &settings, const QString &folder)
{
    const QString key = QStringLiteral("Sources/searchapi/folder");
    // A whitespace-only id removes the key; any other id is stored trimmed.
    if (folder.trimmed().isEmpty())
        settings.remove(key);
    else
        settings.setValue(key, folder.trimmed());
}

std::vector<const OptionalSource *> enabledSources(const QSettings &settings)
{
    std::vector<const OptionalSource *> on;
    // The order of optionalSources() is kept.
    for (const OptionalSource *s : optionalSources())
        if (sourceEnabled(settings, *s))
            on.push_back(s);
    return on;
}

QString listLookupPath(const OptionalSource &source)
{
    // Name "tranco" gives <cache folder>/lists/tranco.lookup.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(QStringLiteral("lists/%1.lookup").arg(QLatin1String(source.name)));
}

ListState listState(const OptionalSource &source)
{
    ListState state;
    const QFileInfo info(listLookupPath(source));
    // A missing path or a directory leaves present false, written null and size 0.
    if (!info.isFile())
        return state;
    state.present = true;
    state.written = info.lastModified();
    state.size = info.size();
    return state;
}

QString listStateText(const ListState &state)
{
    if (!state.present)
        return QStringLiteral("списка ещё нет");
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QString size;
    if (state.size < 1024) {
        // Qt's Russian gives "47 байты"; a count of bytes reads "47 байт", "2 байта".
        const qint64 n = state.size;
        // The last digit 2 to 4 takes "байта" except 12 to 14: 2 and 23 give "байта"; 5, 12 and 21
        // give "байт".
        const bool few = n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14);
        size = QString::number(n) + (few ? QStringLiteral(" байта") : QStringLiteral(" байт"));
    } else {
        // From 1024 bytes up: one decimal in the Russian locale's 1024-based units.
        size = russian.formattedDataSize(state.size, 1, QLocale::DataSizeTraditionalFormat);
    }
    // The date is the file's last modification time, written as dd.MM.yyyy.
    return QStringLiteral("копия от %1, %2").arg(state.written.date().toString(QStringLiteral("dd.MM.yyyy")), size);
}

} // namespace korvalis::collect
