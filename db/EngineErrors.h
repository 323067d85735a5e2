#pragma once
// The engine's failures as the user reads them: the common ones in Russian alone, the
// rest with the engine's own text after a Russian lead.
#include <QString>

namespace korvalis::db {

// resultCode: the engine's result code, primary or extended (SQLITE_BUSY_SNAPSHOT counts
// as SQLITE_BUSY); engineText: the engine's own message for it. No full stop at the end:
// the error box adds it.
QString engineErrorText(int resultCode, const QString &engineText);

} // namespace korvalis::db
