#include "base/SettingsStore.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>

namespace korvalis {

SettingsError::SettingsError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

SettingsStore::SettingsStore()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Dorstan"), QStringLiteral("Korvalis")))
{
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::fileName() const
{
    return m_settings->fileName();
}

int SettingsStore::readInteger(const QString &section, const QString &name, int defaultValue) const
{
    m_settings->sync(); // another instance may have written since
    const QString key = section + QLatin1Char('/') + name;
    if (!m_settings->contains(key))
        return defaultValue;
    const QVariant v = m_settings->value(key);
    QString text;
    if (v.typeId() == QMetaType::QString) {
        text = v.toString();
    } else if (v.typeId() == QMetaType::QStringList) {
        // An unquoted text with a comma in it; still text, just not a number.
        text = v.toStringList().join(QLatin1Char(','));
    } else if (v.isNull()) {
        text.clear();
    } else {
        throw SettingsError(QStringLiteral("Недопустимый тип данных для параметра \"%1\"").arg(name));
    }
    const int nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : defaultValue;
}

namespace {

// Whether the settings file on disk holds the value. Read from a copy: settings objects
// of one process share what they know of a file, written or not.
bool fileHolds(const QString &file, const QString &key, const QString &text)
{
    const QTemporaryDir dir;
    const QString copy = dir.path() + QStringLiteral("/check.conf");
    if (!dir.isValid() || !QFile::copy(file, copy))
        return false;
    const QSettings onDisk(copy, QSettings::IniFormat);
    return onDisk.value(key).toString() == text;
}

} // namespace

void SettingsStore::writeInteger(const QString &section, const QString &name, int value)
{
    writeText(section, name, QString::number(value));
}

QString SettingsStore::readText(const QString &section, const QString &name, const QString &defaultValue) const
{
    m_settings->sync();
    const QVariant v = m_settings->value(section + QLatin1Char('/') + name);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (v.typeId() == QMetaType::QStringList) // an unquoted text with a comma in it
        return v.toStringList().join(QLatin1Char(','));
    return defaultValue;
}

void SettingsStore::writeText(const QString &section, const QString &name, const QString &text)
{
    // A settings object keeps the first error it met for the rest of its life: a new one
    // for every write, so that one failure is reported once.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"),
                       QStringLiteral("Korvalis"));
    const QString key = section + QLatin1Char('/') + name;
    if (text.isEmpty())
        settings.remove(key);
    else
        settings.setValue(key, text);
    settings.sync();
    bool written = settings.status() == QSettings::NoError;
    // A file with a line the reader did not understand is still read and rewritten, but
    // its format error hides whether the write worked: look at the file itself.
    if (settings.status() == QSettings::FormatError)
        written = fileHolds(settings.fileName(), key, text);
    if (!written)
        throw SettingsError(QStringLiteral("Не удалось записать параметр \"%1\" в %2").arg(name, fileName()));
}

QString storedDatabaseUri(const SettingsStore &store)
{
    return store.readText(QStringLiteral("Database"), QStringLiteral("url")).trimmed();
}

void storeDatabaseUri(SettingsStore &store, const QString &uri)
{
    store.writeText(QStringLiteral("Database"), QStringLiteral("url"), uri.trimmed());
}

int storedPauseSeconds(const SettingsStore &store)
{
    const int stored = store.readInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), 1);
    return std::clamp(stored, 0, kMaxPauseSeconds);
}

} // namespace korvalis
