#pragma once
// The main window's status bar: three panels, the first taking what the other two leave.
#include <array>

class QLabel;
class QStatusBar;
class QWidget;

namespace korvalis {

// Makes the status bar of `window` with its three panels.
QStatusBar *buildStatusBar(QWidget *window, std::array<QLabel *, 3> &panels);

} // namespace korvalis
