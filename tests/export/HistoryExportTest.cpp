// The history export: a small data file written to .csv and .xlsx and read back, the
// continuation sheets past a (lowered) sheet size, which figures become numbers, and a
// cancelled or failed export that leaves nothing under the chosen name.
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"
#include "export/HistoryExport.h"
#include "ExportTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "tests/collect/QtPrinters.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

using namespace korvalis;
using namespace korvalis::exporting;
using korvalis::exporting::test::parseRef;

namespace {

// --- reading back ----------------------------------------------------------------------

std::vector<QStringList> parseCsv(const QString &text)
{
    // Parses CSV quoted in the usual way. A quote opens quoted mode, a doubled quote inside it
    // yields one quote, and commas and CRLF separate fields and records only outside quotes, so
    // the embedded "line\nbreak" from the data survives. A lone LF or CR outside quotes stays part
    // of the field.
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    // any tells whether the current record has started, so the final CRLF does not add an empty
    // record. E.g. "\"x,y\",1\r\n" gives the single record {"x,y", "1"}.
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        any = true;
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            record << field;
            records.push_back(record);
            record.clear();
            field.clear();
            any = false;
            ++i;
        } else {
            field += c;
        }
    }
    // Text that does not end in CRLF still yields its last record.
    if (any) {
        record << field;
        records.push_back(record);
    }
    return records;
}

std::optional<QByteArray> zipPart(const QString &path, const QString &part)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, part});
    // Unlike the shared helper, this version waits 30 seconds and checks only the exit code.
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0) {
        ADD_FAILURE() << "unzip -p " << part.toStdString() << ": " << unzip.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return unzip.readAllStandardOutput();
}

struct Cell {
    // Mirrors the t attribute: an empty type means a number, including a date serial.
    QString type; // "inlineStr" for a text, "" for a number
    QString text; // the text, or the number as written
    int style = 0;
};

struct Sheet {
    QString name;
    std::map<std::pair<int, int>, Cell> cells; // (row, column) from 1
    QString pane;                              // "xSplit,ySplit,state"
    std::map<int, double> widths;
    const Cell *at(int row, int column) const
    {
        const auto found = cells.find({row, column});
        return found == cells.end() ? nullptr : &found->second;
    }
    // The map is ordered by (row, column), so the last key has the highest row; an empty sheet
    // reports 0.
    int lastRow() const { return cells.empty() ? 0 : cells.rbegin()->first.first; }
};

struct Book {
    std::vector<Sheet> sheets;
    // Indexed by a cell's style, i.e. by position in cellXfs.
    std::vector<bool> boldStyle;       // by style index
    std::vector<QString> styleFormat;  // by style index: the number format's code
    const Sheet *sheet(const QString &name) const
    {
        for (const Sheet &s : sheets)
            if (s.name == name)
                return &s;
        return nullptr;
    }
    QStringList names() const
    {
        QStringList out;
        for (const Sheet &s : sheets)
            out << s.name;
        return out;
    }
};

// Reads sheet names from workbook.xml in their listed order, then pairs the k-th name with
// xl/worksheets/sheet{k+1}.xml. styles.xml supplies, for each style, whether it is bold and its
// number format code.
std::optional<Book> readBook(const QString &path)
{
    Book book;
    const auto workbook = zipPart(path, QStringLiteral("xl/workbook.xml"));
    const auto styles = zipPart(path, QStringLiteral("xl/styles.xml"));
    if (!workbook || !styles)
        return std::nullopt;
    {
        QXmlStreamReader xml(*workbook);
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"sheet")
                book.sheets.push_back({xml.attributes().value(QLatin1String("name")).toString(), {}, {}, {}});
    }
    {
        // Only formats declared by <numFmt> land here. Built-in ids look up an empty code, because
        // operator[] inserts a default.
        std::map<int, QString> formats;
        std::vector<bool> fontBold;
        QXmlStreamReader xml(*styles);
        bool inFonts = false, inXfs = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == u"fonts")
                inFonts = false;
            if (xml.isEndElement() && xml.name() == u"cellXfs")
                inXfs = false;
            if (!xml.isStartElement())
                continue;
            const auto a = xml.attributes();
            // Within <fonts>, any <b> marks the current font bold whatever its val, unlike
            // readXlsx.
            if (xml.name() == u"numFmt")
                formats[a.value(QLatin1String("numFmtId")).toInt()] = a.value(QLatin1String("formatCode")).toString();
            else if (xml.name() == u"fonts")
                inFonts = true;
            else if (xml.name() == u"cellXfs")
                inXfs = true;
            else if (inFonts && xml.name() == u"font")
                fontBold.push_back(false);
            else if (inFonts && xml.name() == u"b")
                fontBold.back() = true;
            else if (inXfs && xml.name() == u"xf") {
                const int font = a.value(QLatin1String("fontId")).toInt();
                // A fontId outside the fonts read counts as not bold.
                book.boldStyle.push_back(font < int(fontBold.size()) && fontBold[size_t(font)]);
                book.styleFormat.push_back(formats[a.value(QLatin1String("numFmtId")).toInt()]);
            }
        }
    }
    for (size_t k = 0; k < book.sheets.size(); ++k) {
        // Worksheet parts are numbered from 1, so k=0 reads sheet1.xml.
        const auto part = zipPart(path, QStringLiteral("xl/worksheets/sheet%1.xml").arg(k + 1));
        if (!part)
            return std::nullopt;
        Sheet &sheet = book.sheets[k];
        QXmlStreamReader xml(*part);
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const auto a = xml.attributes();
            if (xml.name() == u"pane") {
                // E.g. a pane with xSplit 1, ySplit 1 and state frozen gives "1,1,frozen". A sheet
                // without a pane keeps an empty string.
                sheet.pane = a.value(QLatin1String("xSplit")).toString() + u',' + a.value(QLatin1String("ySplit")).toString()
                             + u',' + a.value(QLatin1String("state")).toString();
            } else if (xml.name() == u"col") {
                for (int c = a.value(QLatin1String("min")).toInt(); c <= a.value(QLatin1String("max")).toInt(); ++c)
                    sheet.widths[c] = a.value(QLatin1String("width")).toDouble();
            } else if (xml.name() == u"c") {
                Cell cell;
                cell.type = a.value(QLatin1String("t")).toString();
                cell.style = a.value(QLatin1String("s")).toInt();
                const auto at = parseRef(a.value(QLatin1String("r")));
                while (!xml.atEnd()) {
                    xml.readNext();
                    // Both <v> and the <t> of inline strings append to text, so numbers and texts
                    // read alike.
                    if (xml.isStartElement() && (xml.name() == u"v" || xml.name() == u"t"))
                        cell.text += xml.readElementText();
                    else if (xml.isEndElement() && xml.name() == u"c")
                        break;
                }
                sheet.cells[at] = cell;
            }
        }
        if (xml.hasError()) {
            ADD_FAILURE() << "sheet " << k + 1 << ": " << xml.errorString().toStdString();
            return std::nullopt;
        }
    }
    return book;
}

QString serial(const QDate &d)
{
    // Gives the spreadsheet day serial, counted from 1899-12-30. E.g. 2026-01-01 gives 46023.
    return QString::number(QDate(1899, 12, 30).daysTo(d));
}

// --- the host --------------------------------------------------------------------------

struct Host : HistoryExportHost {
    // Each progress(done, total) call in order; tests check the last pair.
    std::vector<std::pair<qint64, qint64>> steps;
    // Set once progressUnknown is called, which the tests take as the workbook packing stage.
    bool packing = false;
    int pumps = 0;
    // Asked on every cancelRequested. It gets the host, so a test can cancel after a number of
    // pumps or once packing begins.
    std::function<bool(const Host &)> cancel = [](const Host &) { return false; };
    std::function<void(int)> onPump;

    void progress(qint64 done, qint64 total) override { steps.emplace_back(done, total); }
    void progressUnknown() override { packing = true; }
    void pump() override
    {
        // As in RecordingHost, the count is 1-based before onPump runs, so n == 1 means the first
        // pump.
        ++pumps;
        if (onPump)
            onPump(pumps);
    }
    bool cancelRequested() override { return cancel(*this); }
};

// Fixed days: the expected CSV dates and date serials follow from them.
const QDate kDay1(2026, 1, 1);
const QDate kDay2(2026, 1, 2);
const QDate kDay3(2026, 1, 3);

class HistoryExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh data file in its own temporary folder; placeDataFile must succeed
        // before the database is opened with databaseKey.
        ASSERT_TRUE(m_dir.isValid());
        const QString file = m_dir.filePath(QStringLiteral("korvalis.dat"));
        ASSERT_TRUE(db::placeDataFile(file));
        m_db.open(file, db::databaseKey());
    }

    qint64 site(const QString &url)
    {
        db::Command cmd(m_db);
        return db::addSite(cmd, url);
    }
    void row(qint64 site, const QDate &day, const QStringList &six)
    {
        db::Command cmd(m_db);
        // Stores the six figures for one site and day through replaceDayRow, as the program itself
        // does.
        db::replaceDayRow(cmd, site, day, six);
    }
    // A row with Null figures and no replacing, as the program never writes it.
    void rawRow(qint64 site, const QDate &day, const QVariant &tic)
    {
        db::Command cmd(m_db);
        cmd.setText(QStringLiteral("INSERT INTO list (web, dates, tic) VALUES (?1, ?2, ?3);"));
        cmd.bind(1, site);
        cmd.bind(2, db::dayToText(day));
        // A null QVariant binds as SQL NULL. Columns not named in the INSERT are left to the
        // table's defaults.
        cmd.bind(3, tic);
        cmd.execute();
    }
    QString out(const QString &name) const { return m_dir.filePath(name); }
    // Every file in the folder but the data file (and its journal).
    QStringList leftovers() const
    {
        // Hidden and System files are included, so a leftover dot-prefixed temporary part would
        // show up. The prefix filter drops the data file together with any journal named after it.
        QStringList files = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        files.removeIf([](const QString &f) { return f.startsWith(QStringLiteral("korvalis.dat")); });
        return files;
    }

    QTemporaryDir m_dir;
    db::Connection m_db;
};

} // namespace

TEST(HistoryExportNumbers, OnlyPlainNumbersBecomeNumbers)
{
    struct Case {
        const char *figure;
        std::optional<double> value;
    };
    // Accepted: digits with no leading zero except a lone "0", an optional fraction with digits on
    // both sides, and at most 15 significant digits. "123456789012345" passes; 16 digits, or
    // "12345678901234.56", do not. Signs, exponents, spaces, commas, no-break spaces and non-ASCII
    // digits are all rejected.
    const Case cases[] = {
        {"0", 0.0},          {"7", 7.0},           {"120", 120.0},         {"4.5", 4.5},
        {"0.25", 0.25},      {"123456789012345", 123456789012345.0},       {"1234567890123456", std::nullopt},
        {"1234567890123.45", 1234567890123.45}, {"12345678901234.56", std::nullopt},        {"", std::nullopt},     {"?", std::nullopt},
        {"007", std::nullopt}, {"00", std::nullopt}, {"1 234", std::nullopt}, {"1\xC2\xA0" "234", std::nullopt},
        {"1,5", std::nullopt}, {"1.", std::nullopt}, {".5", std::nullopt},  {"1.2.3", std::nullopt},
        {"-3", std::nullopt},  {"+3", std::nullopt}, {"1e5", std::nullopt}, {" 5", std::nullopt},
        {"5 ", std::nullopt},  {"12abc", std::nullopt}, {"inf", std::nullopt}, {"٣", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.figure);
        EXPECT_EQ(plainNumber(QByteArrayView(c.figure)), c.value);
    }
}

TEST(HistoryExportNames, FormatFollowsTheExtension)
{
    // The extension decides the format without regard to case, and only the last suffix counts.
    EXPECT_EQ(historyFormatFor(QStringLiteral("/a/b.csv")), HistoryFormat::Csv);
    EXPECT_EQ(historyFormatFor(QStringLiteral("/a/b.XLSX")), HistoryFormat::Xlsx);
    EXPECT_EQ(historyFormatFor(QStringLiteral("/a/b.xls")), std::nullopt);
    EXPECT_EQ(historyFormatFor(QStringLiteral("/a/b.csv.txt")), std::nullopt);
    EXPECT_EQ(historyFormatFor(QStringLiteral("/a/b")), std::nullopt);
}

TEST_F(HistoryExportTest, CsvReadsBackLineForLine)
{
    // A comma, double quotes and a non-ASCII host exercise CSV quoting and UTF-8 output.
    const qint64 a = site(QStringLiteral("http://a.ru/?x=1,2"));
    const qint64 b = site(QStringLiteral("http://b.ru/\"q\""));
    const qint64 c = site(QStringLiteral("http://сайт.рф"));
    site(QStringLiteral("http://no-rows.ru"));
    // The range kDay1..kDay3 is inclusive at both ends. The rows outside it and the site without
    // rows contribute nothing, which leaves 4 rows.
    row(a, kDay1.addDays(-1), {"1", "1", "1", "1", "1", "1"}); // before the range
    row(a, kDay1, {"120", "4", "3500", "42000", "1 234 567", "4.5"});
    row(a, kDay3, {"130", "4", "3600", "43000", "1 200 000", "4.6"});
    row(b, kDay2, {"?", "0", "1 234", "", "x,y", "line\nbreak \"q\""});
    rawRow(c, kDay2, QVariant()); // Null figures
    row(c, kDay3.addDays(1), {"9", "9", "9", "9", "9", "9"}); // after the range

    Host host;
    const HistoryExportResult r = exportHistory(m_db, kDay1, kDay3, out(QStringLiteral("h.csv")), host);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.rows, 4);

    QFile f(out(QStringLiteral("h.csv")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file begins with the three bytes of a UTF-8 byte order mark.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // Only the first header field is quoted, since it is the one holding a comma.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"URL, адрес web сайта\",Дата,тИЦ,PR,YA страницы,G страницы,Alexa,XT траст\r\n"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    // mid(3) skips the byte order mark before parsing.
    const std::vector<QStringList> records = parseCsv(QString::fromUtf8(bytes.mid(3)));
    // Rows follow the order in which they were stored, not the day order: a's day-3 row comes
    // before b's day-2 row. Figures are copied verbatim, and NULL figures become empty fields.
    const std::vector<QStringList> expected = {
        {"URL, адрес web сайта", "Дата", "тИЦ", "PR", "YA страницы", "G страницы", "Alexa", "XT траст"},
        {"http://a.ru/?x=1,2", "2026-01-01", "120", "4", "3500", "42000", "1 234 567", "4.5"},
        {"http://a.ru/?x=1,2", "2026-01-03", "130", "4", "3600", "43000", "1 200 000", "4.6"},
        {"http://b.ru/\"q\"", "2026-01-02", "?", "0", "1 234", "", "x,y", "line\nbreak \"q\""},
        {"http://сайт.рф", "2026-01-02", "", "", "", "", "", ""},
    };
    EXPECT_EQ(records, expected);
    EXPECT_EQ(leftovers(), QStringList{"h.csv"});
    ASSERT_FALSE(host.steps.empty());
    // The final progress step reports every row done, as (rows, rows).
    EXPECT_EQ(host.steps.back(), std::make_pair(qint64(4), qint64(4)));
}

// The optional sources' figures stored in the range follow the six, in the order asked; a
// figure the range holds only failures of, or none at all, gets no column; a row without
// them leaves its cells empty. With none asked for, the file is as before.
TEST_F(HistoryExportTest, OptionalFiguresStoredInTheRangeFollowTheSix)
{
    const qint64 a = site(QStringLiteral("http://a.ru/"));
    const qint64 b = site(QStringLiteral("http://b.ru/"));
    const QStringList six{"1", "2", "3", "4", "5", "6"};
    // opt sets only the text of an OptionalValue. notListed has no text, only its second field, so
    // the range holds no figure for it.
    const auto opt = [](const char *text) { return db::OptionalValue{QString::fromLatin1(text), {}, {}}; };
    const db::OptionalValue notListed{QString(), "notlisted", QString()};
    {
        db::Command cmd(m_db);
        db::replaceDayRow(cmd, a, kDay1, six, db::DayFailures{},
                          {{"tranco", opt("17")}, {"opr", opt("4.21")}, {"sqi", notListed}});
        // b's Tranco holds only notListed, so its Tranco field stays empty while the column itself
        // exists because of a's value.
        db::replaceDayRow(cmd, b, kDay1, six, db::DayFailures{}, {{"tranco", notListed}, {"opr", opt("x,y")}});
        db::replaceDayRow(cmd, a, kDay3, six, db::DayFailures{}, {{"opr", opt("2")}});
    }
    row(b, kDay2, six); // stored without them
    // Asked in this order; "majestic" is not stored, "sqi" holds only a failure.
    const std::vector<HistoryOptionalFigure> asked{
        {"opr", "OPR"}, {"majestic", "Majestic"}, {"tranco", "Tranco"}, {"sqi", "ИКС"}};
    // Expected columns: OPR, then Tranco, as asked. Majestic has no stored values and ИКС holds
    // only notListed, so neither gets a column.
    const QStringList header{"URL, адрес web сайта", "Дата", "тИЦ", "PR", "YA страницы", "G страницы", "Alexa", "XT траст"};

    Host host;
    ASSERT_FALSE(exportHistory(m_db, kDay1, kDay3, out(QStringLiteral("h.csv")), host, asked).cancelled);
    QFile f(out(QStringLiteral("h.csv")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::vector<QStringList> expected = {
        header + QStringList{"OPR", "Tranco"},
        {"http://a.ru/", "2026-01-01", "1", "2", "3", "4", "5", "6", "4.21", "17"},
        {"http://b.ru/", "2026-01-01", "1", "2", "3", "4", "5", "6", "x,y", ""},
        {"http://a.ru/", "2026-01-03", "1", "2", "3", "4", "5", "6", "2", ""},
        {"http://b.ru/", "2026-01-02", "1", "2", "3", "4", "5", "6", "", ""},
    };
    EXPECT_EQ(parseCsv(QString::fromUtf8(f.readAll().mid(3))), expected);

    // The data sheet of the workbook the same; the figure sheets stay the six.
    ASSERT_FALSE(exportHistory(m_db, kDay1, kDay3, out(QStringLiteral("h.xlsx")), host, asked).cancelled);
    // The same export to .xlsx, checked on its data sheet.
    const std::optional<Book> book = readBook(out(QStringLiteral("h.xlsx")));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->names(), (QStringList{"Данные", "тИЦ", "PR", "YA страницы", "G страницы", "Alexa", "XT траст"}));
    const Sheet &data = *book->sheet(QStringLiteral("Данные"));
    // Columns 9 and 10 hold OPR and Tranco, and column 11 must not exist. want indexes expected by
    // (r-1, c-1), so row 2, column 9 compares against "4.21".
    for (int r = 1; r <= 5; ++r)
        for (int c = 9; c <= 11; ++c) {
            SCOPED_TRACE(testing::Message() << r << "," << c);
            const QString want = c <= 10 ? expected[size_t(r - 1)][c - 1] : QString();
            if (want.isEmpty()) {
                // An empty expected value means the cell is absent, not written as an empty
                // string.
                EXPECT_EQ(data.at(r, c), nullptr);
            } else {
                ASSERT_TRUE(data.at(r, c));
                EXPECT_EQ(data.at(r, c)->text, want);
            }
        }
    // "4.21" is a plain number, so its cell has no t attribute.
    EXPECT_EQ(data.at(2, 9)->type, QString()) << "a plain number stays a number";

    // A range without them: no column.
    ASSERT_FALSE(exportHistory(m_db, kDay2, kDay2, out(QStringLiteral("none.csv")), host, asked).cancelled);
    // Only b's day-2 row lies in kDay2..kDay2 and it has no optional figures, so the header is
    // exactly the eight base columns.
    QFile none(out(QStringLiteral("none.csv")));
    ASSERT_TRUE(none.open(QIODevice::ReadOnly));
    EXPECT_EQ(parseCsv(QString::fromUtf8(none.readAll().mid(3))).front(), header);
}

// The optional texts are read a few days at a time as the rows come: a row of a day read
// long before (stored again later, so it comes last) still gets its own.
TEST_F(HistoryExportTest, OptionalFiguresOfADayComingBackLaterAreItsOwn)
{
    const qint64 a = site(QStringLiteral("http://a.ru/"));
    const qint64 b = site(QStringLiteral("http://b.ru/"));
    const QStringList six{"1", "2", "3", "4", "5", "6"};
    db::Command cmd(m_db);
    // a gets days 1 to 8 with Tranco 10+d, e.g. day 3 (d=2) gets 12.
    for (int d = 0; d < 8; ++d)
        db::replaceDayRow(cmd, a, kDay1.addDays(d), six, db::DayFailures{},
                          {{"tranco", db::OptionalValue{QString::number(10 + d), {}, {}}}});
    db::replaceDayRow(cmd, b, kDay1, six, db::DayFailures{}, {{"tranco", db::OptionalValue{"99", {}, {}}}});
    // Storing a's day-3 row again gives it the text "12b" and puts it after every other row in
    // stored order.
    db::replaceDayRow(cmd, a, kDay1.addDays(2), six, db::DayFailures{},
                      {{"tranco", db::OptionalValue{"12b", {}, {}}}}); // stored again: comes last

    Host host;
    ASSERT_FALSE(exportHistory(m_db, kDay1, kDay1.addDays(7), out(QStringLiteral("h.csv")), host,
                               {{"tranco", "Tranco"}})
                     .cancelled);
    QFile f(out(QStringLiteral("h.csv")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::vector<QStringList> records = parseCsv(QString::fromUtf8(f.readAll().mid(3)));
    // The header plus nine rows: eight for a and one for b.
    ASSERT_EQ(records.size(), 10u);
    QStringList got;
    for (size_t r = 1; r < records.size(); ++r)
        got << records[r][0].mid(7, 1) + records[r][1].right(1) + QLatin1Char('=') + records[r].back();
    // The re-stored a3 row comes last and still carries "12b", so its optional text is looked up
    // for its own day and not taken from a batch already read.
    EXPECT_EQ(got, (QStringList{"a1=10", "a2=11", "a4=13", "a5=14", "a6=15", "a7=16", "a8=17", "b1=99", "a3=12b"}));
}

TEST_F(HistoryExportTest, XlsxHoldsTheLinesAndOneSheetPerFigure)
{
    const qint64 a = site(QStringLiteral("http://a-rather-long-site-name.ru/catalog/"));
    const qint64 b = site(QStringLiteral("http://б.рф"));
    // Figures that hit each rule: "?" and "007" stay texts, "4.5" is a number, "" gives no cell,
    // and "1 234" and "x" stay texts.
    row(a, kDay1, {"120", "4", "3500", "?", "007", "4.5"});
    row(a, kDay3, {"130", "0", "", "1 234", "12", "x"});
    row(b, kDay2, {"?", "3", "10", "20", "30", "bell\x07<&>"}); // still a readable sheet
    rawRow(b, kDay2, QStringLiteral("second row of the day")); // the figure sheets show the first

    Host host;
    const HistoryExportResult r = exportHistory(m_db, kDay1, kDay3, out(QStringLiteral("h.xlsx")), host);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.rows, 4);
    // progressUnknown was called, which an .xlsx export does while it packs.
    EXPECT_TRUE(host.packing);
    const std::optional<Book> book = readBook(out(QStringLiteral("h.xlsx")));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->names(), (QStringList{"Данные", "тИЦ", "PR", "YA страницы", "G страницы", "Alexa", "XT траст"}));

    const Sheet &data = *book->sheet(QStringLiteral("Данные"));
    for (int c = 1; c <= 8; ++c) {
        ASSERT_TRUE(data.at(1, c)) << c;
        EXPECT_EQ(data.at(1, c)->text, historyHeader(c - 1));
        // Every header cell of the data sheet uses a bold style.
        EXPECT_TRUE(book->boldStyle[size_t(data.at(1, c)->style)]) << c;
    }
    // The first row and the first column are frozen.
    EXPECT_EQ(data.pane, QStringLiteral("1,1,frozen"));
    // The long URL has 42 characters, so a width fitted to it lies between 42 and 60.
    EXPECT_GE(data.widths.at(1), 42.0); // fitted to the longest URL
    EXPECT_LT(data.widths.at(1), 60.0);
    // A header plus four rows, including the second row stored for b on day 2.
    EXPECT_EQ(data.lastRow(), 5);
    // A row: URL as text, the day as a date, plain numbers as numbers, the rest as texts.
    EXPECT_EQ(data.at(2, 1)->type, QStringLiteral("inlineStr"));
    // URLs are always inline strings, even when they look like numbers.
    EXPECT_EQ(data.at(2, 1)->text, QStringLiteral("http://a-rather-long-site-name.ru/catalog/"));
    // The day is a numeric serial shown through the dd.mm.yyyy format.
    EXPECT_EQ(data.at(2, 2)->text, serial(kDay1));
    EXPECT_EQ(data.at(2, 2)->type, QString());
    EXPECT_EQ(book->styleFormat[size_t(data.at(2, 2)->style)], QStringLiteral("dd.mm.yyyy"));
    struct Expect {
        int row, column;
        const char *type;
        const char *text;
    };
    // Expectations per cell: an empty type means a number, "inlineStr" a text kept as written.
    const Expect cells[] = {
        {2, 3, "", "120"}, {2, 4, "", "4"},    {2, 5, "", "3500"},      {2, 6, "inlineStr", "?"},
        {2, 7, "inlineStr", "007"}, {2, 8, "", "4.5"}, {3, 4, "", "0"}, {3, 6, "inlineStr", "1 234"},
        {3, 8, "inlineStr", "x"}, {4, 1, "inlineStr", "http://б.рф"},
        {4, 8, "inlineStr", "bell_x0007_<&>"}, // a control character in the form the format escapes it {5, 3, "inlineStr", "second row of the day"},
    };
    for (const Expect &e : cells) {
        SCOPED_TRACE(testing::Message() << e.row << "," << e.column);
        ASSERT_TRUE(data.at(e.row, e.column));
        EXPECT_EQ(data.at(e.row, e.column)->type, QString::fromUtf8(e.type));
        EXPECT_EQ(data.at(e.row, e.column)->text, QString::fromUtf8(e.text));
    }
    // a's day-3 YA figure was an empty string, so no cell is written.
    EXPECT_EQ(data.at(3, 5), nullptr); // an empty figure leaves the cell empty
    // The raw row stored only tic, so its PR cell is absent.
    EXPECT_EQ(data.at(5, 4), nullptr); // Null as well

    // тИЦ: sites down, days across.
    const Sheet &tic = *book->sheet(QStringLiteral("тИЦ"));
    // The figure sheets put one row per site and one column per day, under the same frozen header.
    EXPECT_EQ(tic.pane, QStringLiteral("1,1,frozen"));
    EXPECT_EQ(tic.at(1, 1)->text, QStringLiteral("URL, адрес web сайта"));
    // Day headers are bold date serials with the same dd.mm.yyyy format.
    for (int d = 0; d < 3; ++d) {
        ASSERT_TRUE(tic.at(1, 2 + d));
        EXPECT_EQ(tic.at(1, 2 + d)->text, serial(kDay1.addDays(d)));
        EXPECT_TRUE(book->boldStyle[size_t(tic.at(1, 2 + d)->style)]);
        EXPECT_EQ(book->styleFormat[size_t(tic.at(1, 2 + d)->style)], QStringLiteral("dd.mm.yyyy"));
    }
    EXPECT_EQ(tic.at(2, 1)->text, QStringLiteral("http://a-rather-long-site-name.ru/catalog/"));
    EXPECT_EQ(tic.at(2, 2)->text, QStringLiteral("120"));
    // a has no row on day 2, so that cell is absent.
    EXPECT_EQ(tic.at(2, 3), nullptr);
    EXPECT_EQ(tic.at(2, 4)->text, QStringLiteral("130"));
    EXPECT_EQ(tic.at(3, 1)->text, QStringLiteral("http://б.рф"));
    // b's day-2 tic "?" stays a text.
    EXPECT_EQ(tic.at(3, 3)->type, QStringLiteral("inlineStr"));
    EXPECT_EQ(tic.at(3, 3)->text, QStringLiteral("?"));
    // A header and two sites: b's second row on day 2 adds no row here.
    EXPECT_EQ(tic.lastRow(), 3);
    // On the G sheet, a's day-1 "?" and day-3 "1 234" are texts, and b's day-2 "20" is a number.
    const Sheet &g = *book->sheet(QStringLiteral("G страницы"));
    EXPECT_EQ(g.at(2, 2)->type, QStringLiteral("inlineStr"));
    EXPECT_EQ(g.at(2, 4)->text, QStringLiteral("1 234"));
    EXPECT_EQ(g.at(3, 3)->type, QString());
    EXPECT_EQ(g.at(3, 3)->text, QStringLiteral("20"));
    EXPECT_GE(g.widths.at(1), 42.0);
    // Only the workbook remains, so no temporary file was left behind.
    EXPECT_EQ(leftovers(), QStringList{"h.xlsx"});
}

TEST_F(HistoryExportTest, SheetsContinueWhenRowsOrColumnsRunOut)
{
    std::vector<qint64> sites;
    for (int s = 1; s <= 3; ++s)
        sites.push_back(site(QStringLiteral("http://site-%1.ru").arg(s)));
    for (int d = 0; d < 3; ++d)
        for (int s = 0; s < 3; ++s)
            row(sites[size_t(s)], kDay1.addDays(d), {QString::number(100 * (s + 1) + d), "1", "2", "3", "4", "5"});

    // Two data rows and two days fit on a sheet, beside the header row and the URL column.
    Host host;
    // The first two limits allow 3 rows and 3 columns per sheet, counting the header row and the
    // URL column.
    const HistoryExportResult r =
        exportHistory(m_db, kDay1, kDay3, out(QStringLiteral("split.xlsx")), host, HistoryExportLimits{3, 3, 20000});
    EXPECT_EQ(r.rows, 9);
    const std::optional<Book> book = readBook(out(QStringLiteral("split.xlsx")));
    ASSERT_TRUE(book);
    const QStringList names = book->names();
    // Nine data rows at two per sheet give five data sheets (2+2+2+2+1), numbered with a " (n)"
    // suffix.
    EXPECT_EQ(names.mid(0, 5), (QStringList{"Данные", "Данные (2)", "Данные (3)", "Данные (4)", "Данные (5)"}));
    EXPECT_EQ(names.mid(5, 4), (QStringList{"тИЦ", "тИЦ (2)", "тИЦ (3)", "тИЦ (4)"}));
    // Each figure splits into 2 site blocks by 2 day blocks, giving 4 sheets; 6 figures make 24,
    // plus the 5 data sheets.
    EXPECT_EQ(names.size(), 5 + 6 * 4);

    // Every line once across the data sheets, each with its header.
    QStringList lines;
    // Gathers the URL and tic of every data row, in sheet order.
    for (int k = 0; k < 5; ++k) {
        const Sheet &s = book->sheets[size_t(k)];
        EXPECT_EQ(s.at(1, 1)->text, QStringLiteral("URL, адрес web сайта")) << k;
        EXPECT_EQ(s.pane, QStringLiteral("1,1,frozen"));
        EXPECT_LE(s.lastRow(), 3);
        // Column 3 holds tic on the data sheets.
        for (int row = 2; row <= s.lastRow(); ++row)
            lines << s.at(row, 1)->text + u' ' + s.at(row, 3)->text;
    }
    // In the order they were stored: day by day, as collected.
    EXPECT_EQ(lines, (QStringList{"http://site-1.ru 100", "http://site-2.ru 200", "http://site-3.ru 300",
                                  "http://site-1.ru 101", "http://site-2.ru 201", "http://site-3.ru 301",
                                  "http://site-1.ru 102", "http://site-2.ru 202", "http://site-3.ru 302"}));

    // тИЦ: sites 1-2 and days 1-2; sites 1-2 and day 3; site 3 and days 1-2; site 3 and day 3.
    const Sheet &first = *book->sheet(QStringLiteral("тИЦ"));
    const Sheet &right = *book->sheet(QStringLiteral("тИЦ (2)"));
    const Sheet &below = *book->sheet(QStringLiteral("тИЦ (3)"));
    const Sheet &corner = *book->sheet(QStringLiteral("тИЦ (4)"));
    // The first sheet has columns for days 1 and 2 only; day 3 moves to the sheet on the right.
    EXPECT_EQ(first.at(1, 3)->text, serial(kDay2));
    EXPECT_EQ(first.at(1, 4), nullptr);
    EXPECT_EQ(first.at(3, 1)->text, QStringLiteral("http://site-2.ru"));
    // Site 2 on day 2 gives 201.
    EXPECT_EQ(first.at(3, 3)->text, QStringLiteral("201"));
    EXPECT_EQ(first.lastRow(), 3);
    EXPECT_EQ(right.at(1, 2)->text, serial(kDay3));
    EXPECT_EQ(right.at(2, 1)->text, QStringLiteral("http://site-1.ru"));
    EXPECT_EQ(right.at(2, 2)->text, QStringLiteral("102"));
    EXPECT_EQ(below.at(2, 1)->text, QStringLiteral("http://site-3.ru"));
    EXPECT_EQ(below.at(2, 2)->text, QStringLiteral("300"));
    // Only site 3 is left for the lower sheets.
    EXPECT_EQ(below.lastRow(), 2);
    EXPECT_EQ(corner.at(2, 2)->text, QStringLiteral("302"));
    EXPECT_EQ(corner.pane, QStringLiteral("1,1,frozen"));
}

TEST_F(HistoryExportTest, CancelledOrFailedExportLeavesNothingUnderTheName)
{
    for (int s = 1; s <= 3; ++s)
        row(site(QStringLiteral("http://site-%1.ru").arg(s)), kDay1, {"1", "2", "3", "4", "5", "6"});
    // Files that already exist under the target names must survive every cancelled export
    // unchanged.
    const QByteArray before = "an earlier file of that name";
    for (const char *name : {"old.csv", "old.xlsx"}) {
        QFile f(out(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    struct Case {
        const char *what;
        const char *name;
        std::function<bool(const Host &)> cancel;
    };
    // Each predicate cancels at a different stage: before any pump, after the first or second
    // pump, or once packing has begun.
    const Case cases[] = {
        {"csv, at once", "new.csv", [](const Host &) { return true; }},
        {"csv, after a row", "new.csv", [](const Host &h) { return h.pumps >= 1; }},
        {"csv over an old file", "old.csv", [](const Host &h) { return h.pumps >= 2; }},
        {"xlsx, after a row", "new.xlsx", [](const Host &h) { return h.pumps >= 1; }},
        {"xlsx, once every row is read (filling or packing)", "old.xlsx", [](const Host &h) { return h.packing; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        host.cancel = c.cancel;
        const HistoryExportResult r =
            exportHistory(m_db, kDay1, kDay1, out(QString::fromLatin1(c.name)), host, HistoryExportLimits{1048576, 16384, 1});
        EXPECT_TRUE(r.cancelled);
        // After each case only the two old files remain, with no new file and no temporary part.
        EXPECT_EQ(leftovers(), (QStringList{"old.csv", "old.xlsx"}));
    }
    for (const char *name : {"old.csv", "old.xlsx"}) {
        QFile f(out(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Cancelling over old.csv and old.xlsx left their bytes as they were.
        EXPECT_EQ(f.readAll(), before) << name;
    }

    // Failures: no such folder, a name the format cannot be told from, a folder as the name.
    struct Failure {
        QString path;
        const char *message;
    };
    // Three faults are covered: a missing folder for both formats, an extension that names no
    // format, and a target that is a folder. Each is matched by a fragment of its message.
    const Failure failures[] = {
        {out(QStringLiteral("missing/h.csv")), "папка не найдена"},
        {out(QStringLiteral("missing/h.xlsx")), "папка не найдена"},
        {out(QStringLiteral("h.txt")), ".xlsx или .csv"},
        {m_dir.path() + QStringLiteral("/sub.csv"), "это папка"},
    };
    // The folder must exist before the loop so that the last case meets a directory.
    QDir(m_dir.path()).mkdir(QStringLiteral("sub.csv"));
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.path.toStdString());
        Host host;
        try {
            exportHistory(m_db, kDay1, kDay1, f.path, host);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            // Only std::runtime_error is caught; any other exception escapes the loop and fails
            // the test.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(f.message))) << e.what();
        }
    }
    EXPECT_EQ(leftovers(), (QStringList{"old.csv", "old.xlsx"}));
}

TEST_F(HistoryExportTest, ChangesWhileTheExportPumpsNeitherBreakNorWidenIt)
{
    const qint64 a = site(QStringLiteral("http://a-site.ru"));
    qint64 b = site(QStringLiteral("http://b-site.ru"));
    const qint64 c = site(QStringLiteral("http://c-site.ru"));
    for (const qint64 s : {a, b, c})
        row(s, kDay1, {"1", "2", "3", "4", "5", "6"});
    for (const char *name : {"live.csv", "live.xlsx"}) {
        SCOPED_TRACE(name);
        Host host;
        // After the first row: a new row for a site still to come, and a site deleted.
        host.onPump = [&](int n) {
            // Only the first pump changes the data: c gets a row in the range, and b is deleted.
            if (n != 1)
                return;
            // The row is for the day before kDay1, which lies inside the exported range; the check
            // below shows it is not picked up.
            row(c, kDay1.addDays(-1), {"new", "", "", "", "", ""});
            db::Command cmd(m_db);
            db::deleteSitesByUrl(cmd, QStringLiteral("http://b-site.ru"));
        };
        const HistoryExportResult r = exportHistory(m_db, kDay1.addDays(-1), kDay1, out(QString::fromLatin1(name)), host,
                                                    HistoryExportLimits{1048576, 16384, 1});
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.rows, 2); // a and c as they were when the export began, b gone
        // Put b back for the next format.
        b = site(QStringLiteral("http://b-site.ru"));
        // Puts b back with a new id and removes the inserted row, so the .xlsx pass starts from
        // the same data.
        row(b, kDay1, {"1", "2", "3", "4", "5", "6"});
        db::Command cmd(m_db);
        // "new" only occurs in the row added during the pump.
        cmd.setText(QStringLiteral("DELETE FROM list WHERE tic = 'new';"));
        cmd.execute();
    }
    QFile f(out(QStringLiteral("live.csv")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto records = parseCsv(QString::fromUtf8(f.readAll().mid(3)));
    // The header plus a and c.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1][0], QStringLiteral("http://a-site.ru"));
    EXPECT_EQ(records[2][0], QStringLiteral("http://c-site.ru"));
    // c shows its day-1 tic of "1", not the row added during the export.
    EXPECT_EQ(records[2][2], QStringLiteral("1"));
}

TEST_F(HistoryExportTest, AWorkbookThatCannotBeWrittenIsReported)
{
    row(site(QStringLiteral("http://site.ru")), kDay1, {"1", "2", "3", "4", "5", "6"});
    Host host;
    // The file being written turns into a folder: packing the workbook cannot create it.
    host.onPump = [&](int n) {
        if (n != 1)
            return;
        // The workbook is written to a hidden part file in the target folder; exactly one is
        // expected at the first pump.
        const QStringList parts = QDir(m_dir.path()).entryList({QStringLiteral(".h.xlsx.*.part")}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(parts.size(), 1);
        // Putting a folder in place of the part file means the packing step cannot create the
        // file.
        ASSERT_TRUE(QFile::remove(out(parts[0])));
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(parts[0]));
    };
    try {
        exportHistory(m_db, kDay1, kDay1, out(QStringLiteral("h.xlsx")), host);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        // The message wraps the target path in fixed text; only its start and end are checked.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Не удалось записать файл «"))) << e.what();
        EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QStringLiteral("h.xlsx»: файл не удалось создать"))) << e.what();
    }
    // The failed export leaves no file under the target name.
    EXPECT_FALSE(QFileInfo::exists(out(QStringLiteral("h.xlsx"))));
}
