/*
 * Sets the application's names and installs Qt's Russian texts; setUpApplication does both, in
 * that order.
 */
#include "shell/Application.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace korvalis {

void setUpApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Korvalis"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dorstan"));
    installQtRussian();
}

bool installQtRussian()
{
    // Kept across calls, so a second call installs nothing more. A failed load leaves it null, so
    // a later call tries again.
    static QTranslator *installed = nullptr;
    if (installed)
        return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    installed = translator.release();
    installed->setParent(QCoreApplication::instance()); // lives as long as the application
    QCoreApplication::installTranslator(installed);
    return true;
}

} // namespace korvalis
