#pragma once
// The main window's state and size as the settings store keeps them ("windowState",
// "Width", "Height" in the section "Korvalis").
class QWidget;

namespace korvalis {

class SettingsStore;

inline constexpr int kDefaultWidth = 640;
inline constexpr int kDefaultHeight = 480;
inline constexpr int kMinWidth = 600;
inline constexpr int kMinHeight = 300;

// Maximised as stored, or the stored size (at least the least one) centred. `sized` is set
// once the width has been applied; a value that cannot be read throws.
void restorePlacement(QWidget *window, const SettingsStore &store, bool &sized);
// The state and the size of the normal window, for the next start.
void storePlacement(const QWidget *window, SettingsStore &store);
// Centred on the primary screen.
void centre(QWidget *window);

} // namespace korvalis
