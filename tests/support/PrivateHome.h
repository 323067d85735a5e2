#pragma once
// Points the program's per-user places (settings, cache, Documents) into a folder of a test's or
// a benchmark's own, so the developer's own are never touched.
#include <QSettings>
#include <QString>
#include <QtGlobal>

namespace korvalis::testing {

inline void usePrivateHome(const QString &home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qunsetenv("XDG_DOCUMENTS_DIR");
    // Settings objects keep the folder they found first; point them at this one.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + QStringLiteral("/.config"));
}

} // namespace korvalis::testing
