// korvalis-cli changes: the figures of a day that moved past their thresholds, against each
// site's previous stored day or a chosen one.
#include "cli/Cli.h"

#include "base/SettingsStore.h"
#include "db/DatabaseChoice.h"
#include "db/SiteStatements.h"
#include "notices/ChangeSetup.h"
#include "notices/RunNotices.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace korvalis::cli {

namespace {

const QString &direction(const db::FigureMove &m)
{
    static const QString better = QStringLiteral("лучше");
    static const QString worse = QStringLiteral("хуже");
    return m.change.better ? better : worse;
}

// Rows in columns padded to the widest cell, two blanks apart, for reading on a terminal.
QString aligned(const std::vector<QStringList> &rows)
{
    std::vector<qsizetype> widths;
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (size_t(i) >= widths.size())
                widths.push_back(0);
            widths[size_t(i)] = std::max(widths[size_t(i)], row.at(i).size());
        }
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 == row.size() ? row.at(i) : row.at(i).leftJustified(widths[size_t(i)] + 2);
        text += line + QLatin1Char('\n');
    }
    return text;
}

// How long a notice sent for the timer's run waits for its action: about as long as a
// desktop keeps a notice that nobody closed in view.
constexpr int kNoticeWaitMs = 30 * 60 * 1000;

// The program beside this one, by its name: the window beside korvalis-cli.
QString besideThisProgram(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

bool runningAsKorvalisCli()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName() == QLatin1String("korvalis-cli");
}

// The notice a run decided on, handed to the process that shows it and waits for its action
// (the summary, a line break, the body): it shows what the run found, not the day read again.
const QString kNoticeTextVariable = QStringLiteral("KORVALIS_NOTICE_TEXT");

// Whether the window, which a notice's action opens, shows the database this command works
// on: the window takes the setting alone, never --database or KORVALIS_DATABASE.
bool windowShowsThisDatabase(const Environment &env)
{
    const QString forThisRun = db::chosenDatabase(env.database);
    if (forThisRun.isEmpty())
        return true;
    try {
        return forThisRun == storedDatabaseUri(SettingsStore());
    } catch (const SettingsError &) {
        return false;
    }
}

// Shows a notice of changes and, when the window would show the same database, waits for
// its action, which opens the window on the day.
int notifyAndWait(const notices::DueNotice &due, const Environment &env)
{
    const std::unique_ptr<notices::DesktopNotifier> notifier = notices::desktopNotifier();
    if (!notifier)
        return kExitOk;
    if (!windowShowsThisDatabase(env)) {
        notifier->show(due.text.summary, due.text.body, QString(), {});
        return kExitOk;
    }
    const auto openDay = [](const QDate &d) {
        QProcess::startDetached(besideThisProgram(QStringLiteral("korvalis")), {QStringLiteral("--day"), d.toString(Qt::ISODate)});
    };
    if (notices::sendNotice(*notifier, due, openDay))
        notifier->waitForAction(kNoticeWaitMs);
    return kExitOk;
}

} // namespace

void noticeAfterRun(db::Connection &connection, const notices::RunEnd &end, Environment &env)
{
    try {
        QSettings settings = userSettings();
        const notices::DueNotice due = notices::dueNotice(connection, settings, end);
        if (due.kind == notices::DueNotice::Kind::None)
            return;
        // The notice of changes waits for its action, which the run should not: a process of
        // its own sends it and waits.
        if (due.kind == notices::DueNotice::Kind::Changes && runningAsKorvalisCli()) {
            QProcess child;
            child.setProgram(QCoreApplication::applicationFilePath());
            QStringList arguments;
            if (!env.database.isEmpty())
                arguments << QStringLiteral("--database") << env.database;
            arguments << QStringLiteral("changes") << QStringLiteral("--notify") << QStringLiteral("--day")
                      << end.day.toString(Qt::ISODate);
            child.setArguments(arguments);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(kNoticeTextVariable, due.text.summary + QLatin1Char('\n') + due.text.body);
            child.setProcessEnvironment(environment);
            // It outlives the run: nothing of the run's terminal, pipes or journal stays open in it.
            child.setStandardInputFile(QProcess::nullDevice());
            child.setStandardOutputFile(QProcess::nullDevice());
            child.setStandardErrorFile(QProcess::nullDevice());
            child.startDetached();
            return;
        }
        const std::unique_ptr<notices::DesktopNotifier> notifier = notices::desktopNotifier();
        if (notifier && notices::sendNotice(*notifier, due, {}))
            notices::noticeShown(settings, due);
    } catch (const std::exception &e) {
        // The run's figures are stored: a notice that could not be made changes nothing of it.
        print(env.err, QStringLiteral("korvalis-cli: уведомление не отправлено: %1\n").arg(QString::fromUtf8(e.what())));
    }
}

int runChanges(const QStringList &arguments, Environment &env)
{
    CommandLine line("changes");
    line.addOption({QStringLiteral("d"), QStringLiteral("day")},
                   QStringLiteral("день, изменения которого показать (по умолчанию — последний день с данными)"),
                   QStringLiteral("ГГГГ-ММ-ДД"));
    line.addOption({QStringLiteral("a"), QStringLiteral("against")},
                   QStringLiteral("день, с которым сравнивать (по умолчанию — предыдущий день с данными каждого сайта)"),
                   QStringLiteral("ГГГГ-ММ-ДД"));
    line.addOption({QStringLiteral("all")}, QStringLiteral("все изменения, не только сверх порогов"));
    line.addOption({QStringLiteral("notify")},
                   QStringLiteral("вместо вывода — уведомление на рабочем столе; его действие открывает окно на "
                                  "этом дне (так сообщает о своих изменениях сбор)"));
    if (!line.parse(arguments, env))
        return kExitOk;
    if (!line.positional().isEmpty())
        throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(line.positional().first()));
    std::optional<QDate> day;
    if (line.isSet(QStringLiteral("day")))
        day = dayOption(QStringLiteral("--day"), line.value(QStringLiteral("day")));
    QDate against;
    if (line.isSet(QStringLiteral("against")))
        against = dayOption(QStringLiteral("--against"), line.value(QStringLiteral("against")));
    const bool all = line.isSet(QStringLiteral("all"));
    const bool notify = line.isSet(QStringLiteral("notify"));
    // Sent on behalf of a run, which found the changes already.
    if (notify && day && qEnvironmentVariableIsSet(qPrintable(kNoticeTextVariable))) {
        const QString text = qEnvironmentVariable(qPrintable(kNoticeTextVariable));
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
        notices::DueNotice due;
        due.kind = notices::DueNotice::Kind::Changes;
        due.text = {text.left(lineEnd), lineEnd < 0 ? QString() : text.mid(lineEnd + 1)};
        due.day = *day;
        return notifyAndWait(due, env);
    }

    db::Connection connection;
    openDatabase(connection, env);
    if (!day) {
        db::Query q(connection);
        const QDate latest = db::latestDay(q);
        if (!latest.isValid())
            return kExitNoChanges; // nothing stored yet
        day = latest;
    }
    if (against == *day)
        throw UsageError(QStringLiteral("--against: день сравнения совпадает с --day"));
    notices::ChangeSetup setup = notices::changeSetup(userSettings(), *day, against);
    setup.question.onlyMatters = !all;
    if (notify) {
        const std::vector<db::FigureMove> shown = db::dayChanges(connection, setup.question);
        if (shown.empty())
            return kExitNoChanges;
        notices::DueNotice due;
        due.kind = notices::DueNotice::Kind::Changes;
        due.text = notices::changesNotice(shown, setup.captions);
        due.day = *day;
        return notifyAndWait(due, env);
    }

    const bool terminal = env.outIsTerminal;
    // The day compared with, as text once per day: nearly every line has the same.
    QHash<QDate, QString> dayTexts;
    auto dayText = [&dayTexts](const QDate &d) -> const QString & {
        auto it = dayTexts.find(d);
        if (it == dayTexts.end())
            it = dayTexts.insert(d, d.toString(Qt::ISODate));
        return *it;
    };
    // Off a terminal: the figure's caption between its tabs, and a line's end (the day
    // compared with and the direction), each made once.
    QStringList captionFields;
    for (const QString &caption : setup.captions)
        captionFields << QLatin1Char('\t') + caption + QLatin1Char('\t');
    QHash<QPair<QDate, bool>, QString> lineEnds;
    auto lineEnd = [&](const db::FigureMove &m) -> const QString & {
        const QPair<QDate, bool> key(m.beforeDay, m.change.better);
        auto it = lineEnds.find(key);
        if (it == lineEnds.end())
            it = lineEnds.insert(key, QLatin1Char('\t') + dayText(m.beforeDay) + QLatin1Char('\t') + direction(m)
                                          + QLatin1Char('\n'));
        return *it;
    };
    // A site's address as written, once for all its lines.
    QString lastUrl, lastField;
    auto urlField = [&](const QString &url) -> const QString & {
        if (!url.isSharedWith(lastUrl)) {
            lastUrl = url;
            lastField = tabField(url);
        }
        return lastField;
    };
    const QStringList header{QStringLiteral("URL"), QStringLiteral("Показатель"), QStringLiteral("Было"),
                             QStringLiteral("Стало"), QStringLiteral("Сравнение с"), QStringLiteral("Изменение")};
    std::vector<QStringList> rows; // on a terminal, to be aligned
    QString text;                  // off one, written as it goes, a piece at a time
    constexpr qsizetype kPiece = 32 * 1024;
    if (terminal)
        rows.push_back(header);
    else
        text.reserve(kPiece + 1024);
    qsizetype count = 0;
    db::forEachDayChange(connection, setup.question, [&](db::FigureMove &m) {
        if (!all && !m.matters)
            return;
        ++count;
        if (terminal) {
            rows.push_back({urlField(m.url), setup.captions.value(m.figure), notices::shownFigure(m.before),
                            notices::shownFigure(m.now), dayText(m.beforeDay), direction(m)});
            return;
        }
        if (count == 1) // a header only above lines: with none, nothing is written
            text = header.join(QLatin1Char('\t')) + QLatin1Char('\n');
        text.append(urlField(m.url)).append(captionFields.at(m.figure)).append(tabField(m.before));
        text.append(QLatin1Char('\t')).append(tabField(m.now)).append(lineEnd(m));
        if (text.size() >= kPiece) {
            print(env.out, text);
            text.resize(0); // its room kept for the next piece
        }
    });
    if (count == 0) {
        if (terminal)
            print(env.out, QStringLiteral("Изменений за %1 нет\n").arg(day->toString(Qt::ISODate)));
        return kExitNoChanges;
    }
    print(env.out, terminal ? aligned(rows) : text);
    return kExitOk;
}

} // namespace korvalis::cli
