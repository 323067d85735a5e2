// The export tests need a QCoreApplication (QProcess) and a temporary folder of their own, so
// written workbooks never land in the developer's /tmp.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir temp;
    if (!temp.isValid())
        return 2;
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
