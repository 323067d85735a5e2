/*
 * Runs the korvalis-cli command line: `run` parses the global options (help, version,
 * `--database`), then hands every argument after the command's name to the matching entry of the
 * `subCommands` table. Each entry's run function uses `CommandLine` to parse its own options,
 * which adds `--help` and prints that command's help. All help text is built from word pieces laid
 * out in lines of at most 80 columns by `laidOut`, with two-column tables and exit-code lists
 * drawn from one static table. Errors become exceptions that `run` turns into a message on stderr
 * and an exit code. Every printed message first has its tabs and control characters replaced. The
 * database a command opens is the one named for this run, else the stored setting.
 */
#include "cli/Cli.h"

#include "base/ErrorText.h"
#include "base/SettingsStore.h"
#include "db/Database.h"
#include "db/ForeignJournal.h"
#include "db/DatabaseChoice.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>

#ifndef KORVALIS_VERSION
// Printed by `--version` when the build defines no version of its own.
#define KORVALIS_VERSION "?"
#endif

namespace korvalis::cli {

namespace {

// Used as the name in usage lines, as the prefix of every error message, and as the first argument
// handed to each parser, which takes that argument as the program's name.
const QString kProgram = QStringLiteral("korvalis-cli");

// The long name is last: `CommandLine::parse` asks the parser about `kHelpNames.last()`, that is
// "help".
const QStringList kHelpNames{QStringLiteral("h"), QStringLiteral("help")};
const QStringList kVersionNames{QStringLiteral("v"), QStringLiteral("version")};

// Left column of a command's option table. A one-letter name gets one dash and a longer one two,
// joined by ", ", then the value name. For example, names {"d", "day"} with value "ГГГГ-ММ-ДД"
// give "-d, --day ГГГГ-ММ-ДД".
QString optionColumn(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &n : option.names())
        names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    QString text = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        text += QStringLiteral(" ") + option.valueName();
    return text;
}

// The help fits a terminal of 80 columns: a line that wraps there breaks mid-word.
constexpr qsizetype kHelpWidth = 80;

// Pieces laid out in lines of at most kHelpWidth characters, joined by blanks: the first
// line begun with first, the others with indent blanks. A piece longer than a line stands
// on a line of its own.
QString laidOut(const QStringList &pieces, const QString &first, qsizetype indent)
{
    // With nothing to lay out, the trailing blanks of the lead are dropped. Usage with an empty
    // synopsis, "Использование: korvalis-cli x ", thus ends at "x" without a dangling blank.
    if (pieces.isEmpty()) {
        QString line = first;
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        return line + QLatin1Char('\n');
    }
    QString text;
    QString line = first;
    // True while the line holds only its lead, so the first piece after a lead is never preceded
    // by a blank or moved down. That is why a piece wider than a line stays alone on its own line.
    bool empty = true;
    for (const QString &piece : pieces) {
        // A line breaks only before a piece that would push it past 80. For example, a
        // 76-character line and a 4-character piece give 76 + 1 + 4 = 81, so the piece starts the
        // next line. The first piece always joins the lead, whatever its length.
        if (!empty && line.size() + 1 + piece.size() > kHelpWidth) {
            text += line + QLatin1Char('\n');
            // Continuation lines start with `indent` blanks, which need not equal the lead's
            // length; `usageLine` and `table` pass the lead's width so the text lines up.
            line = QString(indent, QLatin1Char(' '));
            empty = true;
        }
        line += (empty ? QString() : QStringLiteral(" ")) + piece;
        empty = false;
    }
    return text + line + QLatin1Char('\n');
}

// Text in words, wrapped; each line break of the text starts a new paragraph.
QString wrapped(const QString &text, qsizetype indent = 0)
{
    QString out;
    // Blank lines are dropped. Each paragraph starts on a fresh line with the same indent for its
    // first and following lines, so a hard break inside a details text also starts a new line.
    for (const QString &paragraph : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out += laidOut(paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts), QString(indent, QLatin1Char(' ')), indent);
    return out;
}

// A synopsis in the pieces a line may break between: a bracketed option with its value
// is one piece, and so is one with a bracketed option of its own inside.
QStringList synopsisPieces(const QString &synopsis)
{
    // A piece is either a bracket pair whose inside holds no brackets or whole bracket pairs one
    // level deep, or any run of non-blanks. So "[--failed [--due]]" and "[--pause СЕКУНДЫ]" each
    // stay in one piece, and a line never breaks between an option and its value.
    static const QRegularExpression piece(QStringLiteral("\\[(?:[^\\[\\]]|\\[[^\\]]*\\])*\\]|\\S+"));
    QStringList pieces;
    for (auto it = piece.globalMatch(synopsis); it.hasNext();)
        pieces << it.next().captured();
    return pieces;
}

// "Использование: " and the call, its synopsis aligned after the call when it wraps.
QString usageLine(const QString &call, const QString &synopsis)
{
    // The head's length is the indent, so wrapped synopsis lines start under the first synopsis
    // piece rather than at the margin.
    const QString head = QStringLiteral("Использование: %1 ").arg(call);
    return laidOut(synopsisPieces(synopsis), head, head.size());
}

// Two columns, the second one aligned and wrapped within its column.
QString table(const std::vector<std::pair<QString, QString>> &rows)
{
    // The first column is as wide as its longest entry. With "--database URI" (14 characters) as
    // the widest, descriptions start at column 2 + 14 + 2 = 18, and their wrapped lines start
    // there too.
    qsizetype width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());
    const qsizetype column = 2 + width + 2;
    QString text;
    for (const auto &row : rows)
        text += laidOut(row.second.split(QLatin1Char(' '), Qt::SkipEmptyParts),
                        QStringLiteral("  ") + row.first.leftJustified(width + 2), column);
    return text;
}

// The exit codes, each with the commands it comes from (none named: any command). A new
// code is one line here: the overview and each command's help list it from this table.
struct ExitCodeLine {
    // Exit code as returned by `run` or a command.
    int code;
    // UTF-8 text shown in the code table.
    const char *meaning;
    const char *commands; // names separated by blanks; empty: every command
};

// Built once on first use; the order here is the order of every printed code list.
const std::vector<ExitCodeLine> &exitCodeLines()
{
    static const std::vector<ExitCodeLine> lines{
        {kExitOk, "готово", ""},
        {kExitError, "ошибка (её текст — в stderr); у add и import — хоть один отклонённый адрес", ""},
        {kExitUsage, "неверный вызов: причина — в stderr, ничего не записано", ""},
        {kExitNothingRead, "сбор не получил ни одного показателя (нет сети?)", "collect"},
        {kExitSourceReadNothing, "хоть один опрошенный источник не дал ни одного показателя", "collect"},
        {kExitNoChanges, "изменений сверх порогов нет", "changes"},
        {kExitBusy, "файл данных занят другой программой (повторите позже)", ""},
        {kExitInterrupted, "остановлено сигналом SIGINT (Ctrl+C)", "collect export"},
        {kExitTerminated, "остановлено сигналом SIGTERM", "collect export"},
    };
    return lines;
}

// "Коды завершения:" and the codes a command gives (all of them for an empty name).
QString exitCodesText(const QString &command)
{
    std::vector<std::pair<QString, QString>> rows;
    for (const ExitCodeLine &line : exitCodeLines()) {
        // Command names are split on blanks; an empty string gives an empty list, which stands for
        // every command.
        const QStringList commands = QString::fromUtf8(line.commands).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // An empty `command` means the overview, which lists every code; a command's own help
        // lists the codes common to all plus the ones naming it.
        if (command.isEmpty() || commands.isEmpty() || commands.contains(command)) {
            QString meaning = QString::fromUtf8(line.meaning);
            // Only the overview names the commands a code belongs to, for example "(collect,
            // export)"; a command's help has no need to.
            if (command.isEmpty() && !commands.isEmpty())
                meaning += QStringLiteral(" (%1)").arg(commands.join(QStringLiteral(", ")));
            // Codes are right-justified to three characters so one-, two- and three-digit codes
            // line up.
            rows.emplace_back(QString::number(line.code).rightJustified(3), meaning);
        }
    }
    return QStringLiteral("\nКоды завершения:\n") + table(rows);
}

// Program-wide help: usage, a description, each command with its synopsis on one line (continued
// at indent 4) and its summary under it at indent 6, then the global options and every exit code.
QString overview()
{
    QString commands;
    for (const SubCommand &c : subCommands()) {
        // The call on its line, what it does indented under it.
        commands += laidOut(QStringList{QString::fromUtf8(c.name)} + synopsisPieces(QString::fromUtf8(c.synopsis)),
                            QStringLiteral("  "), 4);
        commands += wrapped(QString::fromUtf8(c.summary), 6);
    }
    return usageLine(kProgram, QStringLiteral("КОМАНДА [ПАРАМЕТРЫ]"))
        + wrapped(QStringLiteral("Korvalis без окна: сбор показателей сайтов, список сайтов, импорт списка и экспорт "
                                 "истории, на том же файле данных (korvalis.dat в папке «Документы») и с теми же "
                                 "настройками, что у окна."))
        + QStringLiteral("\nКоманды:\n") + commands + QStringLiteral("\nПараметры:\n")
        + table({{QStringLiteral("-h, --help"), QStringLiteral("эта справка; %1 КОМАНДА --help — справка по команде").arg(kProgram)},
                 {QStringLiteral("-v, --version"), QStringLiteral("версия программы")},
                 {QStringLiteral("--database URI"),
                  QStringLiteral("на этот запуск — база данных на сервере PostgreSQL вместо файла данных (иначе "
                                 "из переменной KORVALIS_DATABASE, затем из настройки Database/url окна)")}})
        + exitCodesText(QString());
}

// The parser's own reasons, in the program's language.
QString reasonOf(const QCommandLineParser &parser)
{
    // An unknown option is reported first and alone, its dashes rebuilt by the same one-letter
    // rule as `optionColumn`.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString name = unknown.first();
        return QStringLiteral("неизвестный параметр «%1»").arg((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    }
    // Parser texts matching the two patterns are reworded with the option they name; any other
    // text is passed on as the parser gave it.
    const QString text = parser.errorText();
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.?$"));
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.*)'\\.?$"));
    if (const auto m = missing.match(text); m.hasMatch())
        return QStringLiteral("после «%1» нужно значение").arg(m.captured(1));
    if (const auto m = unexpected.match(text); m.hasMatch())
        return QStringLiteral("«%1» не принимает значения").arg(m.captured(1));
    return text;
}

} // namespace

// The reason is kept as UTF-8 in the `std::runtime_error` base, so `std::exception` handlers also
// see it.
UsageError::UsageError(const QString &reason)
    : std::runtime_error(reason.toUtf8().toStdString())
{
}

// Makes text fit one tab-separated field. Tab, LF and CR become a blank; any other C0 character,
// DEL or C1 character becomes `kControlMark`. For example, "a\tb" + U+0001 gives "a b" followed by
// the mark.
QString tabField(const QString &text)
{
    auto breaks = [](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r'; };
    // Other_Control is exactly C0, DEL and C1: told by the code, without the category table.
    auto control = [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0); };
    auto marked = [&](QChar c) { return breaks(c) || control(c); };
    // Nearly every field has none: it is then shared, not copied.
    if (std::none_of(text.cbegin(), text.cend(), marked))
        return text;
    // A copy is made only here, once a character is known to need replacing.
    QString t = text;
    for (QChar &c : t) {
        if (breaks(c))
            c = u' ';
        else if (control(c)) // the rest of C0, DEL and C1
            c = kControlMark;
    }
    return t;
}

// Keeps a message's own line breaks but cleans each line, so a multi-line error stays multi-line
// while tabs, CRs and control characters inside its lines are replaced.
QString messageText(const QString &text)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line = tabField(line);
    return lines.join(u'\n');
}

// Writes UTF-8 bytes and flushes at once, so output does not wait in the stdio buffer between
// calls.
void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// A `--day`-style value: the shape check demands exactly four, two and two digits ("2024-2-3"
// fails it), and `QDate::fromString` then rejects days that do not exist such as 2024-02-30.
// Either failure is a `UsageError` naming the option and the text; a returned day is always valid.
QDate dayOption(const QString &option, const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QDate day = shape.match(text).hasMatch() ? QDate::fromString(text, QStringLiteral("yyyy-MM-dd")) : QDate();
    if (!day.isValid())
        throw UsageError(QStringLiteral("%1: «%2» — не день в виде ГГГГ-ММ-ДД").arg(option, text));
    return day;
}

// ---------------------------------------------------------------- one sub-command's options

struct CommandLine::Impl {
    // Entry of `subCommands` with this name, or null when none matches; help then shows the bare
    // call without synopsis, summary or details.
    const SubCommand *command = nullptr;
    QString name;
    QCommandLineParser parser;
    // Options in the order they were added, which is the order of the help table.
    std::vector<QCommandLineOption> options;

    // The summary is capitalised and ended with a period for the help, for example "добавить сайты
    // в список" becomes "Добавить сайты в список."; it must not be empty, since its first
    // character is indexed.
    QString helpText() const
    {
        QString text = usageLine(kProgram + QLatin1Char(' ') + name,
                                 command ? QString::fromUtf8(command->synopsis) : QString());
        if (command) {
            QString summary = QString::fromUtf8(command->summary);
            summary[0] = summary[0].toUpper();
            text += wrapped(summary + QLatin1Char('.'));
            if (*command->details)
                text += wrapped(QString::fromUtf8(command->details));
        }
        std::vector<std::pair<QString, QString>> rows;
        for (const QCommandLineOption &o : options)
            rows.emplace_back(optionColumn(o), o.description());
        // Only the exit codes that apply to this command appear, looked up by its name in the
        // exit-code table.
        return text + QStringLiteral("\nПараметры:\n") + table(rows) + exitCodesText(name);
    }
};

// The command's entry is looked up by name for its help text; the parser starts with no options
// until `addOption` is called.
CommandLine::CommandLine(const char *subCommand)
    : d(new Impl)
{
    d->name = QString::fromUtf8(subCommand);
    for (const SubCommand &c : subCommands())
        if (d->name == QLatin1String(c.name))
            d->command = &c;
    // Options only: "-abc" is not three switches, and "--" ends them.
    d->parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

CommandLine::~CommandLine()
{
    // The `Impl` is owned by this object and freed with it.
    delete d;
}

// Registers the option with the parser and keeps a copy for the help table; `valueName` empty
// makes it a switch.
void CommandLine::addOption(const QStringList &names, const QString &description, const QString &valueName)
{
    QCommandLineOption option(names, description, valueName);
    d->parser.addOption(option);
    d->options.push_back(option);
}

// Adds `--help` itself, so it must be called once, after all `addOption` calls, and it comes last
// in the table. The program and command name are put first because the parser takes its first
// argument as the program's name. It returns false when help was printed, and the command should
// then stop; a parse failure throws `UsageError`.
bool CommandLine::parse(const QStringList &arguments, Environment &env)
{
    addOption(kHelpNames, QStringLiteral("справка по команде"));
    if (!d->parser.parse(QStringList{kProgram + QLatin1Char(' ') + d->name} + arguments))
        throw UsageError(reasonOf(d->parser));
    if (d->parser.isSet(kHelpNames.last())) {
        print(env.out, d->helpText());
        return false;
    }
    return true;
}

// Takes any of the names given to `addOption`.
bool CommandLine::isSet(const QString &name) const
{
    return d->parser.isSet(name);
}

// Empty when the option was not given.
QString CommandLine::value(const QString &name) const
{
    return d->parser.value(name);
}

// Arguments not taken by an option, in order, including everything after "--".
QStringList CommandLine::positional() const
{
    return d->parser.positionalArguments();
}

// ---------------------------------------------------------------- the program

const std::vector<SubCommand> &subCommands()
{
    // Details in paragraphs, one a line; the help wraps them to the terminal.
    static const std::vector<SubCommand> table{
        {"collect", "[--pause СЕКУНДЫ] [--skip-blocked] [--at-once | --one-by-one] [--failed [--due]] [--collector ИМЯ] [--quiet]", "один сбор данных по всем сайтам списка, как кнопка окна",
         "Сайты идут в том порядке, в каком их показывает окно; строка каждого сайта за сегодня "
         "заменяется новой. Пауза перед каждым сайтом, кроме первого, — из настроек окна "
         "(«Pause», 0–5 с, 1 без настройки) или из --pause. Ход сбора: на терминале одна строка, "
         "которая обновляется на месте, иначе одна строка на сайт (номер, адрес и шесть показателей "
         "через табуляцию).\n"
         "SIGINT или SIGTERM: текущий сайт дособирается и записывается, затем выход с кодом 130 "
         "или 143; второй SIGINT — выход сразу, без недописанной строки.\n"
         "Сервис, 3 сайта подряд ответивший «доступ ограничен», до конца сбора не опрашивается, "
         "если это включено в окне «Дополнительно…» («SkipBlockedServices») или задано --skip-blocked.\n"
         "Запросы сайта к разным сервисам идут одновременно (к одному сервису — по одному), если это "
         "включено в окне «Дополнительно…» («ConcurrentRequests») или задано --at-once; --one-by-one "
         "на этот сбор возвращает запросы по одному.\n"
         "Показатель, который более ранний сбор этого дня получил, а этот — нет, остаётся прежним "
         "(и у необязательных источников), пока в окне «Дополнительно…» не выключено "
         "«KeepReadFigures».\n"
         "Включённые необязательные источники (см. sources) опрашиваются тоже: суточные списки "
         "обновляются перед первым сайтом (ход загрузки — в строке хода на терминале), их "
         "показатели записываются вместе со строкой дня и идут в строке сайта после шести.\n"
         "Выключенный сервис из шести (см. sources) не опрашивается: его показатель пуст, с причиной "
         "«не запрашивался», и это не сбой — ни для кодов 3 и 4, ни для итога. Когда выключены все "
         "шесть и ни один необязательный источник не включён, сбор не начинается: об этом — строка "
         "в stderr, код 0.\n"
         "--failed: запрашиваются снова только несобранные за сегодня показатели шести, сбой "
         "которых может пройти («нет ответа», «ошибка сервиса» 5xx, «доступ ограничен»; никогда — "
         "«нет показателя», «нет в списке», «ответ слишком большой», «ключ не принят», «квота "
         "исчерпана»), сразу, у каждого сайта, где они есть; остальные показатели дня остаются "
         "как записаны. С --due — только те, чьё время повтора пришло (15 мин × 2ⁿ, ±20 %, не "
         "больше 4 ч после сбоя, или сколько велел Retry-After ответа); если таких нет, выход "
         "с кодом 0 сразу и без вывода. Так работает таймер korvalis-retry.timer; выключенный "
         "сервис не запрашивается снова никогда.\n"
         "На сервере базы данных (--database, KORVALIS_DATABASE) сборщики на разных машинах делят "
         "сайты дня между собой: каждый берёт свободные сайты пачками (до 50) в аренду на "
         "«Database/leaseSeconds» секунд (600 без настройки) и продлевает её, пока работает; сайт, "
         "собранный сегодня, не берётся снова. Аренда умершего сборщика истекает, и его сайты берут "
         "другие; сборщик без свободных сайтов ждёт, пока остальные закончат. --collector задаёт имя "
         "сборщика (по умолчанию — имя машины и номер процесса). Источники с ключом (Open PageRank, "
         "Search API, платные дороги) там держат один темп на всех сборщиков. С --failed сборщики тоже "
         "делят сайты: сайт, который другой сборщик держит или уже запросил снова, пропускается.\n",
         &runCollect},
        {"add", "URL... [--quiet]", "добавить сайты в список",
         "Адрес принимается, как в окне «Добавить WEB сайт»: не короче 12 символов и с «http://» "
         "(или с «https://», если это включено в окне «Дополнительно…», «AcceptHttps»). "
         "Адрес, который уже в списке (без учёта регистра букв), и повтор в той же команде не "
         "добавляются, а называются: «Сайт … уже в списке».\n"
         "Отклонённый адрес называется в stderr, остальные всё равно добавляются. Код 0, когда "
         "каждый адрес добавлен или уже в списке; 1, когда хоть один отклонён.\n",
         &runAdd},
        {"list", "[--day ГГГГ-ММ-ДД] [--failures]", "показатели сайтов за день (по умолчанию — последний день с данными)",
         "Строки через табуляцию: адрес и шесть показателей, первая строка — заголовок. Сайт без "
         "данных за этот день даёт пустые поля; табуляция или перевод строки внутри текста "
         "заменяются пробелом.\n"
         "Показатели включённых необязательных источников (см. sources) — столбцами после шести; "
         "с --failures — и их причины («нет в списке», «ключ не принят» …).\n",
         &runList},
        {"import", "ФАЙЛ|- [--csv] [--quiet]", "добавить в список сайты из текстового файла (- — стандартный ввод)",
         "Сайт — каждая непустая строка, у файла .csv (или с --csv) — первое поле каждой записи. "
         "Кодировка UTF-8 (метка порядка байтов не мешает), UTF-16 с меткой, иначе windows-1251.\n"
         "Строка без схемы («site.ru», «site.ru/путь») получает «http://» впереди; затем действует "
         "правило окна «Добавить WEB сайт» (не короче 12 символов, с «http://») и предел в 255 "
         "символов. Уже известный адрес (без учёта регистра букв) и повтор в файле пропускаются.\n"
         "Всё добавляется разом или ничего. Итог: «Добавлено: N, уже в списке: M, отклонено: K» "
         "и первые отклонённые строки с номерами. Код 0, когда каждая строка добавлена или уже в "
         "списке; 1, когда хоть одна отклонена.\n",
         &runImport},
        {"export", "ФАЙЛ [--from ГГГГ-ММ-ДД] [--to ГГГГ-ММ-ДД] [--quiet]",
         "записать историю показателей за дни с --from по --to в файл .csv или .xlsx",
         "По умолчанию — с первого по последний день с данными. Формат — по расширению имени: "
         ".csv (UTF-8 с меткой порядка байтов, по строке на сайт и день, RFC 4180) или .xlsx "
         "(лист «Данные» с теми же строками, затем по листу на показатель: сайты по строкам, "
         "дни по столбцам). Ход — на терминале одной строкой, которая обновляется на месте.\n"
         "SIGINT или SIGTERM останавливают экспорт (код 130 или 143); под выбранным именем "
         "тогда, как и при ошибке, ничего не остаётся.\n"
         "Показатели необязательных источников, сохранённые за эти дни, — столбцами после шести "
         "(в .xlsx — на листе «Данные»).\n",
         &runExport},
        {"sources", "[on NAME | off NAME | key NAME | road [NAME ROAD]]", "источники: список, включение и выключение, ключ, дорога счётчиков страниц",
         "Без аргументов — по строке на источник: имя, «вкл» или «выкл», что он даёт, откуда\n"
         "взят ключ (связка ключей или $CREDENTIALS_DIRECTORY/ИМЯ; сам ключ не выводится) и\n"
         "состояние суточного списка. on и off включают и выключают источник (настройка\n"
         "Sources/ИМЯ/enabled, общая с окном). key читает ключ из стандартного ввода (одну\n"
         "строку) и кладёт его в связку ключей. Имена шести сервисов: tic, pagerank,\n"
         "yandexpages, googlepages, alexa, xtool (включены, пока их не выключат); необязательных\n"
         "источников: tranco, majestic, openpagerank, webmaster, searchapi (выключены, пока их\n"
         "не включат).\n"
         "Выключенный сервис из шести не опрашивается: его столбец остаётся, показатель за день —\n"
         "пустой, с причиной «не запрашивался» (не сбой: не повторяется, не влияет на код\n"
         "завершения collect); полученное раньше, и сегодня тоже, остаётся. Когда выключено всё,\n"
         "collect ничего не опрашивает, говорит об этом в stderr и завершается с кодом 0.\n"
         "road без аргументов — дороги двух счётчиков страниц (yandexpages, googlepages):\n"
         "выбранная, есть ли её ключ, какие возможны. road NAME ROAD выбирает дорогу (настройка\n"
         "Sources/NAME/road): page — страница поиска, searchapi — Yandex Search API (только\n"
         "yandexpages), xml — сервис в формате Yandex.XML, dataforseo — DataForSEO. key xml и\n"
         "key dataforseo кладут в связку ключей ключ сервиса Yandex.XML и пароль DataForSEO.\n",
         &runSources},
        {"proxies", "[set | check]", "прокси для страниц поиска: список, замена, проверка",
         "Без аргументов — по строке на прокси: схема, сервер и порт (пароль не выводится\n"
         "никогда). set читает список из стандартного ввода, по прокси в строке:\n"
         "схема://[пользователь:пароль@]сервер:порт (http, https, socks4, socks4a, socks5,\n"
         "socks5h) или сервер:порт[:пользователь:пароль] (http), — и кладёт его в связку\n"
         "ключей целиком (или $CREDENTIALS_DIRECTORY/proxies). check запрашивает адрес проверки\n"
         "(настройка Proxies/checkUrl) через каждый прокси и говорит: работает, нет\n"
         "соединения, отказ или капча, с затраченным временем; код 1, когда не работает ни один.\n"
         "Через прокси идут сервисы из настройки Proxies/services (по умолчанию\n"
         "yandexpages,googlepages); прокси, получивший капчу, блокировку или не ответивший,\n"
         "отдыхает для этого сервиса 10 мин × 2^(его блокировок за день), не дольше 2 ч.\n",
         &runProxies},
        {"changes", "[--day ГГГГ-ММ-ДД] [--against ГГГГ-ММ-ДД] [--all]",
         "показатели дня, изменившиеся сверх своих порогов",
         "По строке на сайт и показатель: адрес, показатель, было, стало, день сравнения и «лучше» "
         "или «хуже». По умолчанию — последний день с данными против предыдущего дня с данными "
         "каждого сайта; --against — против выбранного дня. Показатель, не полученный в день "
         "сравнения, сравнивается с последним днём, когда он был получен; не полученный в сам день "
         "— не изменение.\n"
         "Пороги — из окна «Уведомления…» (настройки Notices/ПОКАЗАТЕЛЬ/threshold: «20%», шаг "
         "«5», «any» или «off»; Notices/ПОКАЗАТЕЛЬ/worseOnly); по умолчанию страницы ±20 %, "
         "ранги ±10 %, тИЦ и PR — любое изменение, остальные без порога. --all — все изменения.\n"
         "Вне терминала — строки через табуляцию с заголовком, на терминале — выровненные столбцы. "
         "Код 0, когда изменения есть; 5, когда их нет.\n",
         &runChanges},
        {"backup", "ФАЙЛ [--quiet]", "записать резервную копию файла данных",
         "Копия снимается через движок базы данных, пока окно или сбор работают с файлом: в ней "
         "одно состояние файла, с тем, что лежит в его журнале (korvalis.dat-wal). Ключ тот же, "
         "что у файла данных; копия проверяется (PRAGMA integrity_check) и стоит одна, без "
         "журнала рядом. Существующий ФАЙЛ не заменяется никогда.\n",
         &runBackup},
        {"restore", "ФАЙЛ [--quiet]", "восстановить файл данных из резервной копии",
         "Копия сначала проверяется: ключ, целостность, версия схемы (более старая доводится до "
         "нынешней, более новая не принимается). Пока файл данных открыт другой программой "
         "(окно, сбор), восстановление не идёт: называется, какая программа. Прежний файл "
         "сохраняется как korvalis.dat.before-restore (с тем, что было в его журнале), затем "
         "страницы копии записываются в файл данных через движок, одной транзакцией: чужой "
         "журнал в него попасть не может.\n",
         &runRestore},
        {"db", "init | copy --to URI | copy --from URI [ФАЙЛ] [--quiet]",
         "база данных на сервере PostgreSQL: создание таблиц, перенос истории",
         "Команды работают с базой данных, выбранной --database URI перед командой или переменной "
         "KORVALIS_DATABASE (адрес вида postgresql://сервер/база?sslmode=verify-full), без них — "
         "с базой из настройки Database/url (её выбирают в окне: «База данных…»), а без неё — с файлом данных.\n"
         "init создаёт таблицы, индексы и версию схемы в пустой базе данных; базу с таблицами "
         "Korvalis не меняет. Более старую схему программа сама обновляет при подключении, одной транзакцией.\n"
         "Пароль в адресе не принимается: он хранится в ~/.pgpass (или в файле из PGPASSFILE) или в файле "
         "служб PostgreSQL.\n"
         "copy --to URI копирует в базу данных на сервере (с таблицами Korvalis) все сайты, дни, причины и "
         "необязательные показатели файла данных; copy --from URI — из неё в новый файл данных (ФАЙЛ или "
         "korvalis.dat в папке «Документы»; существующий файл не заменяется никогда). Сайт находится по "
         "адресу, день, который уже есть в цели, остаётся её днём: повторная копия ничего не добавляет. "
         "Всё копируется одной транзакцией; в конце каждая строка источника ищется в цели, и число "
         "называется; расхождение — ошибка (код 1), и ничего не записано.\n",
         &runDb},
    };
    // Built once on first call. The order is the overview's order, and `run` dispatches to the
    // first entry whose name matches.
    return table;
}

// The destructor prints notices after the command, or after the error message of a catch block,
// because `notices` outlives the `try`; so notices come last on every path.
int run(const QStringList &arguments, Environment &env)
{
    // A journal moved aside when the data file was opened is said at the end, whatever came of the command.
    struct JournalNotices {
        Environment &env;
        ~JournalNotices()
        {
            for (const QString &notice : db::takeJournalNotices())
                print(env.err, QStringLiteral("korvalis-cli: %1\n").arg(notice));
        }
    } notices{env};
    try {
        // The global parser knows only `--help`, `--version` and `--database`.
        QCommandLineParser parser;
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // Whatever follows the sub-command's name is its own.
        parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
        const QCommandLineOption help(kHelpNames);
        const QCommandLineOption version(kVersionNames);
        const QCommandLineOption database(QStringList{QStringLiteral("database")}, QString(), QStringLiteral("URI"));
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(database);
        // The first argument is taken as the program's name; with none, `kProgram` stands in, and
        // the empty remainder then gives "не указана команда".
        if (!parser.parse(arguments.isEmpty() ? QStringList{kProgram} : arguments))
            throw UsageError(reasonOf(parser));
        // Help wins over version and version over a command, so "--help collect" prints the
        // overview and runs nothing.
        if (parser.isSet(help)) {
            print(env.out, overview());
            return kExitOk;
        }
        if (parser.isSet(version)) {
            print(env.out, QStringLiteral("%1 %2\n").arg(kProgram, QStringLiteral(KORVALIS_VERSION)));
            return kExitOk;
        }
        // A value that is empty or only blanks is refused here rather than falling back to the
        // setting.
        if (parser.isSet(database)) {
            env.database = parser.value(database).trimmed();
            if (env.database.isEmpty())
                throw UsageError(QStringLiteral("после «--database» нужен адрес базы данных"));
        }
        const QStringList rest = parser.positionalArguments();
        if (rest.isEmpty())
            throw UsageError(QStringLiteral("не указана команда"));
        // The rest after the name goes to the command, and its return value is the exit code.
        for (const SubCommand &c : subCommands())
            if (rest.first() == QLatin1String(c.name))
                return c.run(rest.mid(1), env);
        throw UsageError(QStringLiteral("неизвестная команда «%1»").arg(rest.first()));
    } catch (const UsageError &e) {
        print(env.err, QStringLiteral("%1: %2\nСправка: %1 --help\n").arg(kProgram, messageText(e.reason())));
        return kExitUsage;
    } catch (const db::DbError &e) {
        // A busy database gets its own code so a caller can retry; other database errors give the
        // general error code.
        print(env.err, QStringLiteral("%1: %2\n").arg(kProgram, messageText(errorBoxText(e.message()))));
        return e.busy() ? kExitBusy : kExitError;
    } catch (const std::exception &e) {
        // Any other exception is reported as a plain error with its text.
        print(env.err, QStringLiteral("%1: %2\n").arg(kProgram, messageText(errorBoxText(QString::fromUtf8(e.what())))));
        return kExitError;
    }
}

// Option or environment first, as `db::chosenDatabase` decides from `env.database`; only when that
// gives nothing is the stored setting read.
QString chosenDatabase(const Environment &env)
{
    // The setting is read only when neither the option nor the environment names a database.
    const QString forThisRun = db::chosenDatabase(env.database);
    if (!forThisRun.isEmpty())
        return forThisRun;
    // A settings store that cannot be read counts as no setting, giving an empty result instead of
    // failing the command.
    try {
        return storedDatabaseUri(SettingsStore());
    } catch (const SettingsError &) {
        return QString();
    }
}

// Opens whatever `chosenDatabase` picks for this run into `connection`.
void openDatabase(db::Connection &connection, const Environment &env)
{
    db::openChosenDatabase(connection, chosenDatabase(env));
}

} // namespace korvalis::cli
