#pragma once
// The text of an error as the program shows it, in a message box or on stderr.
#include <QString>

namespace korvalis {

// "." is appended when the last character comes after "." in character code.
QString errorBoxText(const QString &message);

} // namespace korvalis
