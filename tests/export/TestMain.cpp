// The export tests need a QCoreApplication (QProcess), a temporary folder and a home of
// their own, so written workbooks never land in the developer's /tmp or Documents.
#include "tests/support/PrivateHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir temp;
    if (!temp.isValid())
        return 2;
    QDir(temp.path()).mkdir(QStringLiteral("tmp"));
    qputenv("TMPDIR", (temp.path() + QStringLiteral("/tmp")).toLocal8Bit());
    korvalis::testing::usePrivateHome(temp.path() + QStringLiteral("/home"));
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
