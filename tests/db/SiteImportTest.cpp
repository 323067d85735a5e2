// Bringing a site list in: how a file's bytes become lines, what a line gives, which lines
// are already listed, the one transaction, and the files that cannot be taken at all.
#include "DbTestSupport.h"

#include "db/SiteImport.h"
#include "db/SiteStatements.h"

#include <QFile>
#include "tests/collect/QtPrinters.h"
#include <QStringList>

#include <unistd.h>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

// Builds a byte array from a list of byte values, each narrowed to char, so that bytes above 0x7F
// can be written as plain numbers instead of escapes inside a string literal.
QByteArray cp1251(std::initializer_list<unsigned char> bytes)
{
    QByteArray out;
    for (unsigned char b : bytes)
        out.append(char(b));
    return out;
}

QStringList texts(const std::vector<ImportLine> &lines)
{
    QStringList out;
    for (const ImportLine &l : lines)
        out << QStringLiteral("%1:%2").arg(l.number).arg(l.text);
    return out;
}

} // namespace

TEST(SiteImportLines, WhatALineGives)
{
    struct Case {
        const char *line;
        const char *url;     // empty: refused
        const char *refusal; // part of the reason
    };
    const QString long255 = QStringLiteral("http://") + QString(248, u'д');
    const Case cases[] = {
        {"site.ru", "http://site.ru", ""},
        {"site.ru/path?q=1#top", "http://site.ru/path?q=1#top", ""},
        {"www.сайт.рф", "http://www.сайт.рф", ""},
        {"SITE.RU", "http://SITE.RU", ""},
        {"192.168.10.1:8080/x", "http://192.168.10.1:8080/x", ""},
        {"site.ru:80", "http://site.ru:80", ""},
        {"xn--80aswg.xn--p1ai", "http://xn--80aswg.xn--p1ai", ""},
        {"http://site.ru", "http://site.ru", ""},
        {"Сайт: http://a.ru", "Сайт: http://a.ru", ""}, // "http://" anywhere, as the add dialog takes it
        {"a.ru", "", "короче 12"},                      // "http://a.ru" has 11 characters
        {"http://a.ru", "", "короче 12"},
        {"https://site.ru", "", "нет «http://»"},
        {"HTTP://SITE.RU", "", "нет «http://»"},
        {"ftp://files.site.ru", "", "нет «http://»"},
        {"site", "", "не похоже"},
        {"site.ru path", "", "не похоже"},
        {"site..ru", "", "не похоже"},
        {"-site.ru", "", "не похоже"},
        {"site.ru:", "", "не похоже"},
        {"site.ru:http", "", "не похоже"},
        {"site.123", "", "не похоже"},
        {"1.2.3", "", "не похоже"},
        {"300.1.1.1", "", "не похоже"},
        {"mailto:me@site.ru", "", "не похоже"},
        {"", "", "нет адреса"},
        {"http://site.ru\x01x", "", "управляющие"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const LineVerdict v = judgeLine(QString::fromUtf8(c.line));
        EXPECT_EQ(v.url, QString::fromUtf8(c.url));
        // An empty C string (first byte 0) marks a case that expects a refusal.
        if (*c.url == 0)
            EXPECT_TRUE(v.refusal.contains(QString::fromUtf8(c.refusal))) << v.refusal.toStdString();
        else
            EXPECT_TRUE(v.refusal.isEmpty());
    }
    // At most 255 characters, Cyrillic counted as characters.
    EXPECT_EQ(judgeLine(long255).url, long255);
    EXPECT_TRUE(judgeLine(long255 + u'д').url.isEmpty());
    EXPECT_TRUE(judgeLine(long255 + u'д').refusal.contains(QStringLiteral("длиннее 255")));
    // A bare address that only passes 255 with "http://" in front is refused as well.
    const QString bare = QStringLiteral("a.ru/") + QString(243, u'p');
    EXPECT_EQ(judgeLine(bare).url, QStringLiteral("http://") + bare);
    EXPECT_TRUE(judgeLine(bare + u'p').refusal.contains(QStringLiteral("длиннее 255")));
}

TEST(SiteImportLines, BytesBecomeTrimmedNonEmptyLines)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        bool csv;
        QStringList expected;
    };
    const Case cases[] = {
        {"UTF-8 with BOM, blanks and empty lines", QByteArray("\xEF\xBB\xBF  site.ru  \r\n\r\n \t \n\thttp://b.ru\t\n"),
         false, {"1:site.ru", "4:http://b.ru"}},
        {"UTF-8 Cyrillic", QByteArray("сайт.рф\nпример.рф"), false, {"1:сайт.рф", "2:пример.рф"}},
        {"a tab ends the address (columns pasted from a spreadsheet)",
         QByteArray("http://a.ru/x\t5\t7\n  b-site.ru \tкомментарий\n\tc.ru\n"), false,
         {"1:http://a.ru/x", "2:b-site.ru"}},
        {"windows-1251 (not valid UTF-8)",
         cp1251({0xF1, 0xE0, 0xE9, 0xF2, '.', 0xF0, 0xF4, '\r', '\n', 0xA8, 0xB8, 0xB9, 0xC0, 0xFF}), false,
         {"1:сайт.рф", "2:Ёё№Ая"}},
        {"CR, LF and CR LF breaks", QByteArray("a.ru\rb.ru\r\nc.ru\n\nd.ru"), false,
         {"1:a.ru", "2:b.ru", "3:c.ru", "5:d.ru"}},
        {"UTF-16 LE by its mark", QByteArray("\xFF\xFE" "s\0i\0t\0e\0.\0r\0u\0\r\0\n\0\x41\x04.\0r\0u\0", 28), false,
         {"1:site.ru", "2:с.ru"}},
        {"UTF-16 BE by its mark", QByteArray("\xFE\xFF\0a\0.\0r\0u", 10), false, {"1:a.ru"}},
        {"CSV: first field, header kept, quotes", QByteArray("url,tic\r\nhttp://a.ru,5\r\n\"http://b.ru/?q=1,2\",7\r\n"),
         true, {"1:url", "2:http://a.ru", "3:http://b.ru/?q=1,2"}},
        {"CSV: doubled quotes and blanks", QByteArray("  \" http://a.ru/\"\"x\"\" \" ;1\n"), true,
         {"1:http://a.ru/\"x\""}},
        {"CSV: semicolons (a spreadsheet in Russian)", QByteArray("http://a.ru/x,y;5\nhttp://b.ru;6\n"), true,
         {"1:http://a.ru/x,y", "2:http://b.ru"}},
        {"CSV: a line break inside quotes stays in its record",
         QByteArray("http://c.ru,\"x\ny\"\nhttp://d.ru,1\n,2\n"), true, {"1:http://c.ru", "3:http://d.ru", "4:"}},
        {"CSV: a quote never closed ends the file's last record", QByteArray("http://e.ru\n\"http://f.ru\nmore"),
         true, {"1:http://e.ru", "2:http://f.ru\nmore"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The csv flag selects first-field parsing (quotes, comma or semicolon). Without it, each
        // line is trimmed and cut at the first tab.
        EXPECT_EQ(texts(importLines(c.bytes, c.csv)), c.expected);
    }
}

// Three inputs contain a NUL: one inside a text line, one in a PNG header, and one as a UTF-16 LE
// code unit that is zero. Each must make importLines throw an ImportError that names the NUL
// bytes. The explicit lengths keep the NULs in the arrays.
TEST(SiteImportLines, NulBytesAreNoText)
{
    for (const QByteArray &bytes : {QByteArray("site.ru\nab\0c\n", 13), QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16),
                                    QByteArray("\xFF\xFE" "a\0\0\0", 6)}) {
        // If importLines returns normally, ADD_FAILURE records the missing error together with the
        // input in hex.
        try {
            importLines(bytes, false);
            ADD_FAILURE() << "no error for " << bytes.toHex().toStdString();
        } catch (const ImportError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("нулевые"))) << e.message().toStdString();
        }
    }
}

// The fixture builds on OpenDataFileTest, which supplies m_db, a scratch directory and path() for
// files in it. The helpers seed the site list, write list files, and read back what an import
// committed.
class SiteImportTest : public OpenDataFileTest {
protected:
    // Returns the URLs of all sites in the order allSites gives them. The import tests compare
    // this order to check where new sites were appended.
    QStringList listed()
    {
        Query q(m_db);
        QStringList urls;
        for (const Site &s : allSites(q))
            urls << s.url;
        return urls;
    }
    // Adds one site through its own Command, so the list has entries before an import runs.
    void add(const QString &url)
    {
        Command cmd(m_db);
        addSite(cmd, url);
    }
    // Writes the bytes under the test's scratch directory and returns the full path for
    // importSiteFile.
    QString writeList(const QString &name, const QByteArray &bytes)
    {
        const QString p = path(name);
        writeFile(p, bytes);
        return p;
    }
    // The message of the ImportError the call throws; fails the test when there is none.
    template <class Fn> QString importError(Fn fn)
    {
        try {
            fn();
        } catch (const ImportError &e) {
            return e.message();
        }
        ADD_FAILURE() << "no ImportError";
        return QString();
    }
};

TEST_F(SiteImportTest, AddsNewSitesOnceAndCountsTheRest)
{
    add(QStringLiteral("http://Сайт.рф"));
    add(QStringLiteral("http://old.ru"));
    const QByteArray file = "http://САЙТ.РФ\n"   // listed, Cyrillic letters in another case
                            "site.ru\n"          // new
                            "  SITE.RU  \n"      // the same as the line before, ignoring case
                            "http://site.ru\n"   // the same again, as written out
                            "old.ru\n"           // listed
                            "http://new.ru/a\n"  // new
                            "nonsense\n"         // refused
                            "http://new.ru/A\n"; // earlier in the file
    const ImportSummary s = importSiteBytes(m_db, file, false, QStringLiteral("list.txt"));
    EXPECT_EQ(s.added, 2);
    EXPECT_EQ(s.alreadyListed, 5);
    EXPECT_EQ(s.refused, 1);
    ASSERT_EQ(s.firstRefused.size(), 1u);
    EXPECT_EQ(s.firstRefused[0].number, 7);
    EXPECT_EQ(listed(), (QStringList{"http://Сайт.рф", "http://old.ru", "http://site.ru", "http://new.ru/a"}));
    EXPECT_EQ(importSummaryText(s), QStringLiteral("Добавлено: 2, уже в списке: 5, отклонено: 1\n\n"
                                                   "Отклонённые строки:\n"
                                                   "строка 7: «nonsense» — не похоже на адрес сайта"));
}

TEST_F(SiteImportTest, TheSummaryNamesTheFirstTenRefusedLinesCutShort)
{
    QByteArray file = "http://ok-site.ru\n";
    for (int i = 0; i < 12; ++i)
        file += "bad" + QByteArray::number(i) + "\n";
    // 1 << 20 is 1048576 'x' characters. The size limit under 1000 characters in the summary shows
    // that such a line is never echoed whole.
    file += "http://" + QByteArray(1 << 20, 'x') + "\n"; // a line of a megabyte
    const ImportSummary s = importSiteBytes(m_db, file, false, QStringLiteral("list.txt"));
    EXPECT_EQ(s.added, 1);
    EXPECT_EQ(s.refused, 13);
    const QString text = importSummaryText(s);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Добавлено: 1, уже в списке: 0, отклонено: 13\n\nОтклонённые строки:\n"
                                               "строка 2: «bad0» — не похоже на адрес сайта\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("строка 11: «bad9»")));
    EXPECT_FALSE(text.contains(QStringLiteral("bad10")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nи ещё 3")));
    EXPECT_LT(text.size(), 1000);

    // The long line is shown cut to 60 characters.
    const ImportSummary longOnly = importSiteBytes(m_db, "http://" + QByteArray(1 << 20, 'y'), false, QStringLiteral("l"));
    ASSERT_EQ(longOnly.firstRefused.size(), 1u);
    EXPECT_EQ(longOnly.firstRefused[0].text, QStringLiteral("http://") + QString(53, u'y') + u'…');
    EXPECT_TRUE(longOnly.firstRefused[0].reason.contains(QStringLiteral("длиннее 255")));
}

TEST_F(SiteImportTest, AFailureInTheMiddleAddsNothing)
{
    add(QStringLiteral("http://before.ru"));
    // The engine refuses one row in the middle of the import.
    m_db.exec(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON web WHEN NEW.url = 'http://second.ru' "
                             "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"));
    const QByteArray file = "http://first.ru\nhttp://second.ru\nhttp://third.ru\n";
    // The temp trigger aborts only the insert of second.ru. first.ru was inserted before it, yet
    // it is missing afterwards, which shows the whole import runs in one transaction that is
    // rolled back.
    EXPECT_THROW(importSiteBytes(m_db, file, false, QStringLiteral("list.txt")), DbError);
    EXPECT_EQ(listed(), QStringList{"http://before.ru"});
    // The connection is usable afterwards: no transaction was left open.
    m_db.exec(QStringLiteral("DROP TRIGGER refuse;"));
    // With the trigger gone, the same file adds all three sites, so the failed run left no
    // transaction open. Four sites are listed: before.ru plus three.
    EXPECT_EQ(importSiteBytes(m_db, file, false, QStringLiteral("list.txt")).added, 3);
    EXPECT_EQ(listed().size(), 4);
}

TEST_F(SiteImportTest, AMillionLinesOfTheSameSiteAddItOnce)
{
    QByteArray file;
    // Lines alternate between 14 and 21 bytes, about 17.5 MB in all, so reserving 20 MB avoids
    // regrowing the array in the loop.
    file.reserve(20 * 1000000);
    for (int i = 0; i < 1000000; ++i)
        file += (i % 2 ? "http://same-site.ru\r\n" : "same-site.ru\r\n");
    const ImportSummary s = importSiteBytes(m_db, file, false, QStringLiteral("big.txt"));
    EXPECT_EQ(s.added, 1);
    EXPECT_EQ(s.alreadyListed, 999999);
    EXPECT_EQ(s.refused, 0);
}

TEST_F(SiteImportTest, FilesThatCannotBeTakenAreRefusedWholeWithAClearMessage)
{
    add(QStringLiteral("http://before.ru"));
    struct Case {
        const char *what;
        QString file;
        const char *message;
    };
    // Resizing one byte past kMaxImportBytes produces a file over the limit without writing its
    // contents. The inner block closes the QFile before the import opens it.
    const QString sparse = path(QStringLiteral("huge.txt"));
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kMaxImportBytes + 1)); // sparse: nothing is really written
    }
    const Case cases[] = {
        {"empty", writeList(QStringLiteral("empty.txt"), QByteArray()), "пуст"},
        {"blank lines only", writeList(QStringLiteral("blank.txt"), "\r\n  \n\t\n"), "нет ни одной непустой строки"},
        {"binary", writeList(QStringLiteral("picture.png"), QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)),
         "не похож на текстовый список сайтов"},
        {"NUL in a line", writeList(QStringLiteral("nul.txt"), QByteArray("site.ru\nhttp://a\0.ru\n", 21)),
         "нулевые байты (строка 2)"},
        {"missing", path(QStringLiteral("gone.txt")), "файл не найден"},
        {"a folder", m_dir.path(), "это папка"},
        {"too big", sparse, "слишком велик"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each file must be refused as a whole through ImportError. The lambda captures the case
        // by reference, so the current path is used.
        const QString message = importError([&] { importSiteFile(m_db, c.file); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
        // The message must name the file. For the folder case this is the last component of the
        // scratch directory's path.
        EXPECT_TRUE(message.contains(QFileInfo(c.file).fileName())) << message.toStdString();
    }
    if (::geteuid() != 0) { // root reads whatever the permissions say
        const QString locked = writeList(QStringLiteral("locked.txt"), "site.ru\n");
        // Leaving only WriteOwner removes read permission, so opening the file fails.
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        const QString message = importError([&] { importSiteFile(m_db, locked); });
        EXPECT_TRUE(message.contains(QStringLiteral("нет прав на чтение"))) << message.toStdString();
    }
    // None of the refused files added anything to the list seeded with before.ru.
    EXPECT_EQ(listed(), QStringList{"http://before.ru"});
}

// The upper-case ".CSV" extension still selects CSV parsing. The quoted first field of the first
// record is a heading and is skipped. The two rows share one URL, so one site is added and one is
// counted as listed.
TEST_F(SiteImportTest, ACsvFileByItsName)
{
    const QString csv = writeList(QStringLiteral("export.CSV"), "\"URL, адрес web сайта\",Дата\r\n"
                                                              "http://a-site.ru/,2026-01-01\r\n"
                                                              "http://a-site.ru/,2026-01-02\r\n");
    const ImportSummary s = importSiteFile(m_db, csv);
    EXPECT_EQ(s.added, 1);
    EXPECT_EQ(s.alreadyListed, 1);
    EXPECT_EQ(s.refused, 0); // the heading is skipped, not refused
    EXPECT_EQ(s.skippedHeader, QStringLiteral("URL, адрес web сайта"));
    EXPECT_EQ(listed(), QStringList{"http://a-site.ru/"});
    // The same text as a .txt is one line of its own per row.
    const QString txt = writeList(QStringLiteral("export.txt"), "http://b-site.ru/,2026-01-01\n");
    EXPECT_EQ(importSiteFile(m_db, txt).added, 1);
    EXPECT_EQ(listed().last(), QStringLiteral("http://b-site.ru/,2026-01-01"));
}

// Headings are accepted with a trailing colon, surrounding quotes, a leading blank, or further
// words after a comma. Lines that look like addresses are rejected, as are an empty line and the
// other listed phrases.
TEST(SiteImportLines, KnownHeadingsOfAColumnOfAddresses)
{
    for (const char *heading : {"site", "URL", "Url:", "\"url\"", "Адрес", "адрес сайта", "САЙТ", "Домен", "domain",
                                " URL, адрес web сайта"})
        EXPECT_TRUE(isListHeader(QString::fromUtf8(heading))) << heading;
    for (const char *line : {"site.ru", "http://site.ru", "url.ru", "сайты мои", "", "адрес:http://a.ru"})
        EXPECT_FALSE(isListHeader(QString::fromUtf8(line))) << line;
}

TEST_F(SiteImportTest, AHeadingFirstIsSkippedQuietlyAndATabSeparates)
{
    // A list copied out of a spreadsheet: a heading, the addresses, their figures after tabs.
    const QByteArray file = "Сайт\tтИЦ\n"
                            "http://first-site.ru/\t10\n"
                            "second-site.ru\t20\n"
                            "site\n"; // not first: an address like any other line, and refused
    const ImportSummary s = importSiteBytes(m_db, file, false, QStringLiteral("list.txt"));
    EXPECT_EQ(s.added, 2);
    EXPECT_EQ(s.refused, 1);
    EXPECT_EQ(s.skippedHeader, QStringLiteral("Сайт"));
    EXPECT_EQ(listed(), (QStringList{"http://first-site.ru/", "http://second-site.ru"}));
    EXPECT_EQ(importSummaryText(s), QStringLiteral("Добавлено: 2, уже в списке: 0, отклонено: 1\n"
                                                   "Первая строка «Сайт» — заголовок столбца, пропущена\n\n"
                                                   "Отклонённые строки:\n"
                                                   "строка 4: «site» — не похоже на адрес сайта"));
    // A file of the heading alone adds nothing and refuses nothing.
    const ImportSummary only = importSiteBytes(m_db, "url\n", false, QStringLiteral("empty.txt"));
    // A file holding only a heading gives zero in every count and throws no ImportError, unlike a
    // file with no non-empty lines.
    EXPECT_EQ(only.added + only.refused + only.alreadyListed, 0);
    EXPECT_EQ(only.skippedHeader, QStringLiteral("url"));
}
