/*
 * Reads and writes integer settings, kept as text under "section/name" keys in the user's native
 * settings store. Each read syncs first, and each write syncs at once and checks the status. Both
 * throw SettingsError on a value of an unusable type or on a failed write. storedPauseSeconds
 * reads the pause with 1 as the default and clamps it.
 */
#include "app/SettingsStore.h"

#include <QSettings>
#include <QStringList>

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
    // Anything after an embedded NUL is dropped, so "12\0x" reads as 12.
    const int nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    bool ok = false;
    // Surrounding spaces are ignored; "12a", "1,5" or an empty text is not a base-10 int and gives
    // the default.
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : defaultValue;
}

void SettingsStore::writeInteger(const QString &section, const QString &name, int value)
{
    m_settings->setValue(section + QLatin1Char('/') + name, QString::number(value));
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw SettingsError(QStringLiteral("Не удалось записать параметр \"%1\" в %2").arg(name, fileName()));
}

int storedPauseSeconds(const SettingsStore &store)
{
    // A stored -5 gives 0, and a value above the maximum gives kMaxPauseSeconds.
    const int stored = store.readInteger(QStringLiteral("Korvalis"), QStringLiteral("Pause"), 1);
    return std::clamp(stored, 0, kMaxPauseSeconds);
}

} // namespace korvalis
