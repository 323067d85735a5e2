#pragma once
// The options of "Дополнительно…": behaviour beyond the window's original one, each off
// unless the user turns it on; keeping what the day already read mends lost figures, and
// is on until the user turns it off. Kept as 0/1 in the settings store's "Korvalis" section, read
// by the window and by korvalis-cli.
#include <QString>
#include <array>
#include <cstddef>

namespace korvalis {

class SettingsStore;

struct ExtraOptions {
    bool concurrentRequests = false; // a site's hosts asked at once, one request per host
    bool responsivePause = false;    // events processed during the pause; a stop ends it
    bool skipBlockedServices = false; // a service that limits access is left out
    bool keepReadFigures = true;     // a second run of the day keeps what the first read
    bool stopOnClose = false;        // closing the window stops a run after its site
    bool confirmDelete = false;      // asked before a site is deleted
    bool refuseDuplicates = false;   // the add dialog refuses a site already listed
    bool acceptHttps = false;        // https:// addresses accepted as http:// ones

    bool operator==(const ExtraOptions &) const = default;
};

// One option: its name in the store, the check box's caption and its explanation.
struct ExtraOptionInfo {
    bool ExtraOptions::*member;
    const char *settingName;
    QString caption;
    QString explanation;
};

inline constexpr std::size_t kExtraOptionCount = 8;
const std::array<ExtraOptionInfo, kExtraOptionCount> &extraOptionInfos();

// A value missing or not a whole number counts as the option's default; 0 as off, any other
// number as on. A value
// that is not text at all throws SettingsError, as the store does.
ExtraOptions readExtraOptions(const SettingsStore &store);
void writeExtraOptions(SettingsStore &store, const ExtraOptions &options);

} // namespace korvalis
