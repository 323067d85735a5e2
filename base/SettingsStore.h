#pragma once
// The per-user settings store: integers kept as decimal text, one section per program.
// Lives in QSettings (organisation "Dorstan", application "Korvalis"), on Linux the file
// ~/.config/Dorstan/Korvalis.conf.
#include <QString>
#include <memory>
#include <stdexcept>

class QSettings;

namespace korvalis {

class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const QString &message);
};

class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();

    // A missing section or value, an empty text or one that is not a whole 32-bit number
    // gives the default. A value that is not text at all throws SettingsError naming it.
    int readInteger(const QString &section, const QString &name, int defaultValue) const;
    // Writes the decimal text; a failed write throws SettingsError naming the value. Each
    // write stands alone: a failure is not carried over to the next one.
    void writeInteger(const QString &section, const QString &name, int value);

    // A text value; a missing one, or one that is no text, gives the default.
    QString readText(const QString &section, const QString &name, const QString &defaultValue = {}) const;
    // Writes the text; an empty text removes the value. Throws SettingsError as writeInteger.
    void writeText(const QString &section, const QString &name, const QString &text);

    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

// The pause between sites as stored ("Pause" in section "Korvalis"), in whole seconds
// kept within 0..5 as the settings dialog's slider keeps it; 1 when missing or not a
// whole number.
int storedPauseSeconds(const SettingsStore &store);
inline constexpr int kMaxPauseSeconds = 5;

// The database server both programs open instead of the data file ("url" in section
// "Database": a libpq connection URI without a password); empty for the data file.
QString storedDatabaseUri(const SettingsStore &store);
void storeDatabaseUri(SettingsStore &store, const QString &uri);

} // namespace korvalis
