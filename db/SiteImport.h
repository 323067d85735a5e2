#pragma once
// Bringing a list of sites in from a text file: how the file's lines become URLs, and the
// one transaction that adds them. Shared by the window and the command-line program.
#include "db/Database.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <stdexcept>
#include <vector>

class QIODevice;

namespace korvalis::db {

// The whole import is refused (nothing was added): the file is missing, unreadable, too
// big, empty or not text. The message names the file and says why.
class ImportError : public std::runtime_error {
public:
    explicit ImportError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// Largest file taken: a list of a million long addresses fits with room to spare.
inline constexpr qint64 kMaxImportBytes = qint64(256) * 1024 * 1024;
// How many refused lines the summary names.
inline constexpr int kShownRefusals = 10;
// Longest URL the data file stores, in characters.
inline constexpr int kMaxUrlCharacters = 255;

// A non-empty line of the file: its number (from 1) and its text with the blanks around it
// dropped; for a CSV file the first field of the record that starts on that line.
struct ImportLine {
    int number = 0;
    QString text;
};

// The file's lines. UTF-8 (a byte-order mark is dropped) when the bytes are valid UTF-8,
// UTF-16 when they start with its byte-order mark, windows-1251 otherwise. Lines end at
// CR LF, LF or CR. A tab ends a plain line's address as a separator does a CSV field
// (what a spreadsheet's column pasted with its neighbours gives). Throws ImportError (without a file name) when the text holds a NUL
// character: that is no text file.
std::vector<ImportLine> importLines(const QByteArray &bytes, bool csv);

// What one line gives: the URL to add, or why it is refused (url empty).
struct LineVerdict {
    QString url;
    QString refusal;
};
// A bare host or address without a scheme ("site.ru", "site.ru/path") gets "http://" in
// front; then the add dialog's rule (siteUrlAcceptable) and the length of the url column
// apply. With acceptHttps an "https://" address is taken as an "http://" one.
LineVerdict judgeLine(const QString &text, bool acceptHttps = false);

// The sites listed in the data file, as the import tells an address already listed: URLs
// equal ignoring letter case, Cyrillic too, as the data file compares. Addresses added
// meanwhile are put in with insert.
class ListedUrls {
public:
    explicit ListedUrls(Connection &c, qsizetype moreExpected = 0);
    bool contains(const QString &url) const;
    // False when it was listed already.
    bool insert(const QString &url);

private:
    QSet<QString> m_keys;
};

struct RefusedLine {
    int number = 0;
    QString text;
    QString reason;
};

struct ImportSummary {
    int added = 0;
    int alreadyListed = 0; // listed before, or earlier in the same file
    int refused = 0;
    QString skippedHeader; // the first line, left out as the column's heading ("url", "сайт")
    std::vector<RefusedLine> firstRefused; // at most kShownRefusals, in file order
};

// Adds every acceptable line not listed yet (URL equality ignores letter case, Cyrillic
// too, as the data file compares) in one transaction: all of them or, when anything
// fails, none. name is the file's name for messages. Throws ImportError or DbError.
ImportSummary importSiteBytes(Connection &c, const QByteArray &bytes, bool csv, const QString &name,
                              bool acceptHttps = false);

// The same for a file; a ".csv" name is read as CSV. The connection's own data file and
// the engine's files beside it are refused unread.
ImportSummary importSiteFile(Connection &c, const QString &path, bool acceptHttps = false);

// The bytes of a file or a stream, at most kMaxImportBytes. Throws ImportError.
QByteArray readImportFile(const QString &path);
QByteArray readImportDevice(QIODevice &device, const QString &name);

bool isCsvName(const QString &path);

// Whether a line is the heading of a column of addresses ("site", "URL", "Адрес", the
// exports' own heading), letter case and quotes aside.
bool isListHeader(const QString &text);

// "Добавлено: N, уже в списке: M, отклонено: K", the heading skipped, then the refused
// lines shown.
QString importSummaryText(const ImportSummary &s);

} // namespace korvalis::db
