/*
 * Turns the bytes of a text or CSV file into site addresses and adds the new ones to the web
 * table. readImportFile and readImportDevice read the bytes under a size cap. importLines picks
 * the encoding and splits the text into numbered lines, keeping for CSV the first field of each
 * record. judgeLine checks and completes each line, and ListedUrls, filled from the table, holds
 * addresses compared without regard to case so repeats are skipped. importSiteBytes runs that
 * path, writes every accepted address in one transaction and returns an ImportSummary that
 * importSummaryText puts into words; read and decode failures throw ImportError.
 */
#include "db/SiteImport.h"

#include "collect/Windows1251.h"
#include "db/SiteStatements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ranges>

namespace korvalis::db {

namespace {

// Longest piece of a refused line the summary shows.
constexpr int kShownCharacters = 60;

// Windows1251 is the fallback, taken when the bytes carry no UTF-16 mark and are not valid UTF-8.
enum class Encoding { Utf8, Utf16, Windows1251 };

QString shownName(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Declared noreturn so callers can use it as the last step of a failed check without a return
// after it.
[[noreturn]] void unreadable(const QString &name, const QString &why)
{
    throw ImportError(QStringLiteral("Не удалось прочитать файл «%1»: %2").arg(name, why));
}

// Calls fn(number, text) for every physical line of the text; a break is CR LF, LF or CR.
template <class Text, class Decode, class Fn>
void forEachLine(const Text &text, Decode decode, Fn fn)
{
    // Numbers count physical lines, so a blank line still uses up its number; e.g. "a\r\nb\rc"
    // gives 1 "a", 2 "b", 3 "c", and a trailing break adds no empty last line.
    const qsizetype n = text.size();
    qsizetype start = 0;
    int number = 1;
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        fn(number++, decode(start, i - start));
        // Skipping the LF of a CR LF pair keeps it from being read as a second, empty line.
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        fn(number, decode(start, n - start));
}

// The separator of a CSV file, from its first record: a tab, else a semicolon (what a
// spreadsheet set to Russian writes), else a comma, whichever first appears outside quotes
// in that order of preference. A comma when there is none.
QChar csvSeparator(QStringView record)
{
    // Each quote flips the state, so a doubled quote inside a quoted field flips twice and leaves
    // it unchanged.
    bool quoted = false;
    bool semicolon = false;
    for (const QChar c : record) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u'\t')
            return c;
        else if (!quoted && c == u';')
            semicolon = true;
    }
    // A tab has already returned inside the loop; e.g. "\"x;y\",z" gives a comma, because its only
    // semicolon is inside quotes.
    return semicolon ? u';' : u',';
}

// Unquoted: the text up to the first separator, trimmed. Quoted: the text up to the closing quote
// with each doubled quote made single, the rest dropped; e.g. "\"a\"\"b\";c" gives a"b.
QString firstCsvField(QStringView record, QChar separator)
{
    record = record.trimmed();
    if (!record.startsWith(u'"')) {
        const qsizetype end = record.indexOf(separator);
        return (end < 0 ? record : record.left(end)).trimmed().toString();
    }
    QString field;
    for (qsizetype i = 1; i < record.size(); ++i) {
        if (record[i] == u'"') {
            if (i + 1 < record.size() && record[i + 1] == u'"') {
                field += u'"';
                ++i;
                continue;
            }
            break;
        }
        field += record[i];
    }
    return field.trimmed();
}

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

// Counts a surrogate pair as one character, so the length limits count what the user sees rather
// than UTF-16 units.
qsizetype characterCount(const QString &text)
{
    qsizetype n = 0;
    for (const QChar c : text)
        if (!c.isLowSurrogate())
            ++n;
    return n;
}

bool isNumericLabel(QStringView label)
{
    for (const QChar c : label)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// A host name with at least two labels of letters, digits and hyphens (any script), or
// an IPv4 address; a port may follow.
bool isHost(QStringView host)
{
    const qsizetype colon = host.lastIndexOf(u':');
    if (colon >= 0) {
        const QStringView port = host.mid(colon + 1);
        if (port.isEmpty() || port.size() > 5 || !isNumericLabel(port))
            return false;
        host = host.left(colon);
    }
    const QList<QStringView> labels = host.split(u'.');
    if (labels.size() < 2)
        return false;
    int numeric = 0;
    bool octets = true;
    for (const QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label)
            if (!c.isLetterOrNumber() && c != u'-')
                return false;
        if (isNumericLabel(label)) {
            ++numeric;
            octets = octets && label.size() <= 3 && label.toInt() <= 255;
        }
    }
    if (numeric == labels.size())
        return labels.size() == 4 && octets;
    // The last label of a name is never all digits.
    return !isNumericLabel(labels.last());
}

// "site.ru", "site.ru/path?q": one word without blanks whose part before the first "/",
// "?" or "#" is a host.
bool isBareAddress(const QString &text)
{
    for (const QChar c : text)
        if (c.isSpace())
            return false;
    // The host ends at the earliest of "/", "?" and "#"; e.g. "site.ru/path?q" checks "site.ru".
    qsizetype end = text.size();
    for (const char16_t stop : {u'/', u'?', u'#'}) {
        const qsizetype at = text.indexOf(QChar(stop));
        if (at >= 0 && at < end)
            end = at;
    }
    return isHost(QStringView(text).left(end));
}

QString shownText(const QString &text)
{
    // Past the limit the text is cut and an ellipsis added.
    QString shown = characterCount(text) > kShownCharacters ? text.left(kShownCharacters) + u'…' : text;
    // Drops a high surrogate standing just before the last unit, as a cut through a surrogate pair
    // leaves it.
    if (shown.size() > 1 && shown.at(shown.size() - 2).isHighSurrogate())
        shown.remove(shown.size() - 2, 1);
    // Control characters become blanks so a shown line cannot break the summary's layout.
    for (QChar &c : shown)
        if (isControl(c))
            c = u' ';
    return shown;
}

} // namespace

ImportError::ImportError(const QString &message) : std::runtime_error(message.toUtf8().toStdString()) {}

std::vector<ImportLine> importLines(const QByteArray &bytes, bool csv)
{
    QByteArrayView body(bytes);
    Encoding encoding = Encoding::Windows1251;
    QString utf16Text;
    // The three-byte prefix is dropped; a file that had it is then never taken as UTF-16, as the
    // size comparison below requires nothing to have been dropped.
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    if (body.size() >= 2 && (body.startsWith("\xFF\xFE") || body.startsWith("\xFE\xFF")) && body.size() == bytes.size()) {
        encoding = Encoding::Utf16;
        QStringDecoder decoder(body.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                               QStringDecoder::Flag::Stateless);
        utf16Text = decoder.decode(body.sliced(2));
        // The line of the first NUL is one more than the line breaks before it.
        const qsizetype nul = utf16Text.indexOf(QChar(0));
        if (nul >= 0)
            throw ImportError(QStringLiteral("в нём есть нулевые символы (строка %1)")
                                  .arg(QStringView(utf16Text).left(nul).count(u'\n') + 1));
    } else {
        // Text of plain ASCII also passes this check and is read as UTF-8.
        if (body.isValidUtf8())
            encoding = Encoding::Utf8;
        if (const void *nul = std::memchr(body.data(), 0, size_t(body.size()))) {
            const qsizetype at = static_cast<const char *>(nul) - body.data();
            throw ImportError(QStringLiteral("в нём есть нулевые байты (строка %1)").arg(std::count(body.begin(), body.begin() + at, '\n') + 1));
        }
    }

    std::vector<ImportLine> lines;
    QChar separator;
    bool haveSeparator = false;
    // A CSV record goes on over line breaks inside quotes.
    QString record;
    int recordStart = 0;
    bool insideQuotes = false;
    // Called once per physical line by forEachLine. Plain text keeps the part before the first
    // tab, trimmed, and skips blank lines with their numbers.
    auto take = [&](int number, const QString &text) {
        if (!csv) {
            const qsizetype tab = text.indexOf(u'\t');
            QString trimmed = (tab < 0 ? QStringView(text) : QStringView(text).left(tab)).trimmed().toString();
            if (!trimmed.isEmpty())
                lines.push_back({number, std::move(trimmed)});
            return;
        }
        // A record opened by an unbalanced quote takes the following lines joined by line breaks
        // and keeps the number of its first line.
        if (!insideQuotes) {
            record = text;
            recordStart = number;
        } else {
            record += u'\n';
            record += text;
        }
        // Only the parity of quotes on the line matters: an odd count opens or closes a quoted
        // stretch.
        if (text.count(u'"') % 2 != 0)
            insideQuotes = !insideQuotes;
        if (insideQuotes)
            return;
        if (QStringView(record).trimmed().isEmpty())
            return;
        // The separator comes from the first non-blank record and holds for every later one.
        if (!haveSeparator) {
            separator = csvSeparator(record);
            haveSeparator = true;
        }
        lines.push_back({recordStart, firstCsvField(record, separator)});
    };

    if (encoding == Encoding::Utf16) {
        forEachLine(utf16Text, [&](qsizetype from, qsizetype n) { return utf16Text.mid(from, n); }, take);
    } else if (encoding == Encoding::Utf8) {
        forEachLine(body, [&](qsizetype from, qsizetype n) { return QString::fromUtf8(body.sliced(from, n)); }, take);
    } else {
        forEachLine(body, [&](qsizetype from, qsizetype n) { return collect::fromWindows1251(body.sliced(from, n)); }, take);
    }
    // A quote never closed would otherwise lose the rest of the file; it becomes one last record,
    // its separator guessed from it when none was found before.
    if (csv && insideQuotes && !QStringView(record).trimmed().isEmpty()) // a quote never closed
        lines.push_back({recordStart, firstCsvField(record, haveSeparator ? separator : csvSeparator(record))});
    return lines;
}

// An empty url in the verdict means refused, with the reason in its second part; lines are judged
// in this order so each gets the first reason that applies.
LineVerdict judgeLine(const QString &text, bool acceptHttps)
{
    if (text.isEmpty())
        return {QString(), QStringLiteral("нет адреса")};
    for (const QChar c : text)
        if (isControl(c))
            return {QString(), QStringLiteral("управляющие символы в строке")};
    QString url = text;
    if (!text.contains(QLatin1String("://"))) {
        if (!isBareAddress(text))
            return {QString(), QStringLiteral("не похоже на адрес сайта")};
        url = QStringLiteral("http://") + text;
    }
    // The scheme check is case-sensitive, and https passes only when acceptHttps is set.
    if (!url.contains(QLatin1String("http://"), Qt::CaseSensitive)
        && !(acceptHttps && url.contains(QLatin1String("https://"), Qt::CaseSensitive)))
        return {QString(), QStringLiteral("нет «http://»")};
    // When the scheme was added here, the length reasons say so, since the user's line was shorter
    // than what was measured.
    const QString withScheme = url.size() == text.size() ? QString() : QStringLiteral("вместе с «http://» ");
    if (!siteUrlAcceptable(url, acceptHttps))
        return {QString(), withScheme + QStringLiteral("короче 12 символов")};
    if (characterCount(url) > kMaxUrlCharacters)
        return {QString(), withScheme + QStringLiteral("длиннее %1 символов").arg(kMaxUrlCharacters)};
    return {url, QString()};
}

ListedUrls::ListedUrls(Connection &c, qsizetype moreExpected)
{
    Query q(c);
    q.setSql(QStringLiteral("SELECT url FROM web WHERE url IS NOT NULL;"));
    q.open();
    // Reserves room for the table's rows and the lines about to be added, so inserts during the
    // import need not regrow the set.
    m_keys.reserve(q.recordCount() + moreExpected);
    for (int row = 0; row < q.recordCount(); ++row)
        m_keys.insert(q.valueAt(row, 0).toString().toCaseFolded());
}

bool ListedUrls::contains(const QString &url) const
{
    return m_keys.contains(url.toCaseFolded());
}

// True only for an address not seen before in any case; it is added at once, so a second copy
// within the same file also counts as already listed.
bool ListedUrls::insert(const QString &url)
{
    const qsizetype before = m_keys.size();
    m_keys.insert(url.toCaseFolded());
    return m_keys.size() > before;
}

ImportSummary importSiteBytes(Connection &c, const QByteArray &bytes, bool csv, const QString &name, bool acceptHttps)
{
    if (bytes.isEmpty())
        throw ImportError(QStringLiteral("Файл «%1» пуст: в нём нет ни одной строки").arg(name));
    std::vector<ImportLine> lines;
    try {
        lines = importLines(bytes, csv);
    } catch (const ImportError &e) {
        throw ImportError(QStringLiteral("Файл «%1» не похож на текстовый список сайтов: %2").arg(name, e.message()));
    }
    if (lines.empty())
        throw ImportError(QStringLiteral("В файле «%1» нет ни одной непустой строки").arg(name));

    ListedUrls listed(c, qsizetype(lines.size()));
    ImportSummary summary;
    std::vector<QString> toAdd;
    auto first = lines.cbegin();
    // Only the first line can be a header; it is skipped and shown, not counted as refused.
    if (isListHeader(first->text))
        summary.skippedHeader = shownText((first++)->text);
    for (const ImportLine &line : std::ranges::subrange(first, lines.cend())) {
        LineVerdict verdict = judgeLine(line.text, acceptHttps);
        if (verdict.url.isEmpty()) {
            ++summary.refused;
            // Every refusal is counted, but only the first kShownRefusals are kept with their text
            // for the summary.
            if (summary.firstRefused.size() < size_t(kShownRefusals))
                summary.firstRefused.push_back({line.number, shownText(line.text), verdict.refusal});
            continue;
        }
        if (!listed.insert(verdict.url)) {
            ++summary.alreadyListed;
            continue;
        }
        toAdd.push_back(std::move(verdict.url));
    }

    // All additions share one transaction, so a failure adds none of them; with nothing to add no
    // transaction is opened.
    if (!toAdd.empty()) {
        inTransaction(c, [&] {
            Command cmd(c);
            for (const QString &url : toAdd)
                addSite(cmd, url);
        });
    }
    summary.added = int(toAdd.size());
    return summary;
}

ImportSummary importSiteFile(Connection &c, const QString &path, bool acceptHttps)
{
    // Reading it would open and close the file the connection has open, which takes the
    // connection's locks on it away (db/FileLocks.h); it is no list of sites anyway.
    if (isEngineFileOf(path, c.path()))
        unreadable(shownName(path), QStringLiteral("это файл данных программы, а не список сайтов"));
    const QByteArray bytes = readImportFile(path);
    return importSiteBytes(c, bytes, isCsvName(path), shownName(path), acceptHttps);
}

QByteArray readImportFile(const QString &path)
{
    const QString name = shownName(path);
    const QFileInfo info(path);
    if (!info.exists())
        unreadable(name, QStringLiteral("файл не найден"));
    if (info.isDir())
        unreadable(name, QStringLiteral("это папка, а не файл"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        unreadable(name, info.isReadable() ? f.errorString() : QStringLiteral("нет прав на чтение"));
    return readImportDevice(f, name);
}

QByteArray readImportDevice(QIODevice &device, const QString &name)
{
    auto tooBig = [&name] {
        throw ImportError(QStringLiteral("Файл «%1» слишком велик: список сайтов может занимать не больше %2 МБ")
                              .arg(name)
                              .arg(kMaxImportBytes / (1024 * 1024)));
    };
    // A device with a known size is refused before reading; a sequential one is checked as the
    // bytes arrive.
    if (!device.isSequential() && device.size() > kMaxImportBytes)
        tooBig();
    QByteArray bytes;
    if (!device.isSequential())
        bytes.reserve(device.size());
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = device.read(buffer, sizeof buffer);
        if (n < 0)
            unreadable(name, device.errorString());
        if (n == 0) {
            // A pipe may simply have nothing yet; a file at its end is done.
            if (device.isSequential() && !device.atEnd() && device.waitForReadyRead(-1))
                continue;
            break;
        }
        // Checked before appending, so the buffer never grows past kMaxImportBytes.
        if (bytes.size() + n > kMaxImportBytes)
            tooBig();
        bytes.append(buffer, n);
    }
    return bytes;
}

bool isCsvName(const QString &path)
{
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
}

bool isListHeader(const QString &text)
{
    static const QStringList headings = {
        QStringLiteral("site"),    QStringLiteral("sites"),  QStringLiteral("url"),    QStringLiteral("urls"),
        QStringLiteral("address"), QStringLiteral("host"),   QStringLiteral("domain"), QStringLiteral("website"),
        QStringLiteral("сайт"),    QStringLiteral("сайты"),  QStringLiteral("адрес"),  QStringLiteral("адреса"),
        QStringLiteral("адрес сайта"), QStringLiteral("домен"), QStringLiteral("url, адрес"), QStringLiteral("url, адрес web сайта"),
    };
    // Surrounding quotes are removed, then one trailing colon, and the rest is compared
    // case-folded; e.g. "\"URL:\"" becomes "url" and matches.
    QString t = text.trimmed();
    if (t.size() >= 2 && t.startsWith(u'"') && t.endsWith(u'"'))
        t = t.mid(1, t.size() - 2).trimmed();
    if (t.endsWith(u':'))
        t.chop(1);
    return headings.contains(t.toCaseFolded());
}

QString importSummaryText(const ImportSummary &s)
{
    QString text = QStringLiteral("Добавлено: %1, уже в списке: %2, отклонено: %3")
                       .arg(s.added)
                       .arg(s.alreadyListed)
                       .arg(s.refused);
    if (!s.skippedHeader.isEmpty())
        text += QStringLiteral("\nПервая строка «%1» — заголовок столбца, пропущена").arg(s.skippedHeader);
    if (s.firstRefused.empty())
        return text;
    text += QStringLiteral("\n\nОтклонённые строки:");
    for (const RefusedLine &r : s.firstRefused)
        text += QStringLiteral("\nстрока %1: «%2» — %3").arg(r.number).arg(r.text, r.reason);
    // The refusals not listed are given as one count, e.g. 25 refused with 10 shown ends in "и ещё
    // 15".
    if (s.refused > int(s.firstRefused.size()))
        text += QStringLiteral("\nи ещё %1").arg(s.refused - int(s.firstRefused.size()));
    return text;
}

} // namespace korvalis::db
