#pragma once
// The main window's tool panel under the header band: the maker's logo, the add-site
// button, the date picker, the run button, the export button and the progress bar.
#include <QIcon>
#include <array>

class QDateEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace korvalis {

class ClickableLabel;

struct ToolPanel {
    ClickableLabel *logo = nullptr;     // Image3
    QPushButton *addSite = nullptr;     // ToolButton1
    QDateEdit *picker = nullptr;        // DateTimePicker1
    QPushButton *getInfo = nullptr;     // GetInfo
    QPushButton *exportTable = nullptr; // Button4
    QProgressBar *progress = nullptr;   // ProgressBar1
};

// Makes the controls in `panel` at their designed places, each at least as wide and high
// as its text needs; the panel grows with them.
ToolPanel buildToolPanel(QWidget *panel, const std::array<QIcon, 4> &icons, const QString &otherHost);

} // namespace korvalis
