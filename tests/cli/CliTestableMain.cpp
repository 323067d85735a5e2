// korvalis-cli as shipped, with four changes for the tests that start it: the six services
// answered at KORVALIS_TEST_HOST (host:port), the day taken from KORVALIS_TEST_TODAY
// (yyyy-MM-dd), the time from KORVALIS_TEST_NOW (yyyy-MM-ddTHH:mm:ss, local), and a keyring that holds nothing, so that the sources' keys come from
// $CREDENTIALS_DIRECTORY and never from the desktop of whoever runs the tests.
#include "base/Clock.h"
#include "cli/Cli.h"

#include <QCoreApplication>
#include <optional>
#include <QDate>
#include <QDateTime>

#include <unistd.h>

namespace {

class EmptyKeyring : public korvalis::collect::Keyring {
public:
    std::optional<QString> read(const QString &) override { return std::nullopt; }
    bool write(const QString &, const QString &, QString *error) override
    {
        *error = QStringLiteral("связки ключей нет");
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Korvalis"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dorstan"));
    korvalis::cli::Environment env;
    EmptyKeyring keyring;
    env.keyring = &keyring;
    env.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    const QString host = qEnvironmentVariable("KORVALIS_TEST_HOST");
    if (!host.isEmpty())
        env.hosts = korvalis::collect::ServiceHosts{host, host, host, host, host, host};
    const QDate today = QDate::fromString(qEnvironmentVariable("KORVALIS_TEST_TODAY"), Qt::ISODate);
    if (today.isValid())
        korvalis::Clock::setToday(today);
    const QDateTime now = QDateTime::fromString(qEnvironmentVariable("KORVALIS_TEST_NOW"), Qt::ISODate);
    if (now.isValid())
        korvalis::Clock::setNow(now);
    return korvalis::cli::run(QCoreApplication::arguments(), env);
}
