#pragma once
// korvalis-cli: the sub-commands over the window's data file, settings and run, without
// widgets. main() only builds the application object and the environment; tests and
// benchmarks call run() with environments of their own.
#include "collect/Sources.h"
#include "collect/sources/OptionalSources.h"
#include "collect/sources/SourceKeys.h"
#include "notices/RunNotices.h"

#include <QDate>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace korvalis::db {
class Connection;
}

namespace korvalis::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitError = 1,      // the text is on stderr, as the window would show it
    kExitUsage = 2,      // a bad call; nothing written
    kExitNothingRead = 3, // a collection read not one figure (the network is down)
    kExitSourceReadNothing = 4, // figures were read, but a source asked read none at all
    kExitNoChanges = 5,   // `changes` found none past its thresholds
    kExitBusy = 75,      // the data file stayed locked: a scheduler tries again later
    kExitInterrupted = 130, // SIGINT
    kExitTerminated = 143,  // SIGTERM
};

struct Environment {
    collect::ServiceHosts hosts = collect::ServiceHosts::builtIn();
    FILE *out = stdout;
    FILE *err = stderr;
    FILE *in = stdin;
    bool outIsTerminal = false;
    // Where `sources key` stores and the run finds the sources' keys; the desktop's keyring
    // when unset.
    collect::Keyring *keyring = nullptr;
    // The database of this run as --database gave it; empty: KORVALIS_DATABASE, then the
    // setting Database/url, then the data file.
    QString database;
};

// A call that cannot be carried out as written: the reason, then a pointer to the help.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString &reason);
    QString reason() const { return QString::fromUtf8(what()); }
};

// One sub-command: its name, its call as the overview shows it, one line on what it does,
// and the function that runs it with the arguments after its name.
struct SubCommand {
    const char *name;
    const char *synopsis; // the arguments after the name
    const char *summary;
    const char *details;  // more lines for the sub-command's own help; may be empty
    int (*run)(const QStringList &arguments, Environment &env);
};

// The sub-commands in the order the help lists them.
const std::vector<SubCommand> &subCommands();

// arguments: the whole command line, the program's name first.
int run(const QStringList &arguments, Environment &env);

// A text as one field of a tab-separated line, safe to reach a terminal: tabs and line
// breaks become spaces, every other control character (C0, DEL, C1: ESC would start a
// terminal's command) the visible kControlMark.
inline constexpr char16_t kControlMark = u'\uFFFD';
QString tabField(const QString &text);
// A message for the terminal that may carry text from outside (a database server's error,
// an address as typed): its line breaks kept, every other control character the mark.
QString messageText(const QString &text);

// Written out as UTF-8 and flushed: a log or a test reads each line as it comes.
void print(FILE *to, const QString &text);

// The value of a day option (--day, --from, --to): "ГГГГ-ММ-ДД". Throws UsageError naming
// the option otherwise.
QDate dayOption(const QString &option, const QString &text);

// The options of one sub-command through QCommandLineParser, and its help made from them.
class CommandLine {
public:
    explicit CommandLine(const char *subCommand);
    ~CommandLine();
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    // Declares an option; valueName empty for a switch.
    void addOption(const QStringList &names, const QString &description, const QString &valueName = {});
    // Parses the arguments after the sub-command's name. Throws UsageError with the reason.
    // False when the help was asked for: it has been printed, nothing else is to be done.
    bool parse(const QStringList &arguments, Environment &env);

    bool isSet(const QString &name) const;
    QString value(const QString &name) const;
    QStringList positional() const;

private:
    struct Impl;
    Impl *d;
};

// The user's settings file as the window keeps it (the sources' on/off, URLs and folder).
QSettings userSettings();

// The figures of the optional sources turned on, in column order: the columns `list` and
// the history export add after the six.
std::vector<const collect::OptionalFigure *> shownOptionalFigures();

// Opens the database this run works on (see Environment::database). Throws db::DbError.
void openDatabase(korvalis::db::Connection &connection, const Environment &env);
// The URI of the server this run works on; empty for the data file.
QString chosenDatabase(const Environment &env);

int runDb(const QStringList &arguments, Environment &env);
int runCollect(const QStringList &arguments, Environment &env);
int runAdd(const QStringList &arguments, Environment &env);
int runList(const QStringList &arguments, Environment &env);
int runImport(const QStringList &arguments, Environment &env);
int runExport(const QStringList &arguments, Environment &env);
int runSources(const QStringList &arguments, Environment &env);
int runProxies(const QStringList &arguments, Environment &env);
int runChanges(const QStringList &arguments, Environment &env);

// After a collection: the desktop notice of the day's changes past their thresholds, or
// that the run read nothing (once a day); nothing without a session bus. Never fails the run.
void noticeAfterRun(db::Connection &connection, const notices::RunEnd &end, Environment &env);
int runBackup(const QStringList &arguments, Environment &env);
int runRestore(const QStringList &arguments, Environment &env);

} // namespace korvalis::cli
