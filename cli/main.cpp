// korvalis-cli: the program without its window. Everything is in the sub-commands.
#include "cli/Cli.h"

#include <QCoreApplication>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Korvalis"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dorstan"));
    korvalis::cli::Environment env;
    env.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    return korvalis::cli::run(QCoreApplication::arguments(), env);
}
