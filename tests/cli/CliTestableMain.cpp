// korvalis-cli as shipped, with two changes for the tests that start it: the six services
// answered at KORVALIS_TEST_HOST (host:port) and the day taken from KORVALIS_TEST_TODAY
// (yyyy-MM-dd). The shipped program reads neither.
#include "base/Clock.h"
#include "cli/Cli.h"

#include <QCoreApplication>
#include <QDate>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Korvalis"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dorstan"));
    korvalis::cli::Environment env;
    env.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    const QString host = qEnvironmentVariable("KORVALIS_TEST_HOST");
    if (!host.isEmpty())
        env.hosts = korvalis::collect::ServiceHosts{host, host, host, host, host, host};
    const QDate today = QDate::fromString(qEnvironmentVariable("KORVALIS_TEST_TODAY"), Qt::ISODate);
    if (today.isValid())
        korvalis::Clock::setToday(today);
    return korvalis::cli::run(QCoreApplication::arguments(), env);
}
