// Extraction of the six figures from answers, the request URLs and the host form.
#include "collect/Sources.h"
#include "collect/TextOps.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvalis::collect;

namespace {

// One row of a table-driven extraction check: a label printed on mismatch, the raw service answer,
// and the exact figure the extractor must return for it.
struct Case {
    const char *what;
    QString answer;
    QString figure;
};

// A single U+00A0 character; several cases embed it to show that the extractors keep it as
// ordinary text and never strip it as a blank.
const QString kNbsp(QChar(0x00A0));

// Runs every case through the given extractor with EXPECT rather than ASSERT, so one failing row
// still lets the rest of the table run. Each failure reports the case's label and the answer
// converted to UTF-8.
void check(QString (*extract)(const QString &), std::initializer_list<Case> cases)
{
    for (const Case &c : cases)
        EXPECT_EQ(extract(c.answer), c.figure) << c.what << " | answer: " << c.answer.toStdString();
}

// The figure is the text after the first value=" up to the next quote, with no length limit, and
// an empty answer gives "0". Without the marker the cut starts at the seventh character: in
// abcdefgh"ij" index 6 is 'g', and the first quote after it ends the cut, giving "gh".
TEST(Extract, Tic)
{
    check(&extractTic, {
        {"main path", R"(<?xml version="1.0"?><urlinfo><tcy rang="4" value="120"/></urlinfo>)", "120"},
        {"failed request or empty answer", "", "0"},
        {"no length limit", R"(<tcy value="12345678901234567"/>)", "12345678901234567"},
        {"without value: from the seventh character to the first quote", R"(abcdefgh"ij")", "gh"},
        {"without value and without a quote after the cut: empty figure", "abcdefghij", ""},
        {"shorter than seven characters", "abc", ""},
        {"value at the very end", "x value", ""},
        {"quote before the marker is not used", R"("x" value="7")", "7"},
        {"only the first value counts", R"(value="3" value="9")", "3"},
        {"no-break space kept", QStringLiteral("value=\"1") + kNbsp + "2\"", QStringLiteral("1") + kNbsp + "2"},
    });
}

// Every Rank_1:1: prefix is removed before the first character is taken, so "Rank_1:1:Rank_1:1:7"
// gives "7". "Rank_1:2:10" keeps its prefix and yields "R". A leading ordinary space after the
// removal, or nothing left at all, gives "0".
TEST(Extract, PageRank)
{
    check(&extractPageRank, {
        {"main path", "Rank_1:1:4\n", "4"},
        {"two-digit rank has another prefix: its first character", "Rank_1:2:10\n", "R"},
        {"failed request or empty answer", "", "0"},
        {"a space after the removal", "Rank_1:1: 5\n", "0"},
        {"begins with a space", " 5", "0"},
        {"nothing after the prefix", "Rank_1:1:", "0"},
        {"every prefix goes", "Rank_1:1:Rank_1:1:7", "7"},
        {"any other answer: its first character", "<html>", "<"},
        {"no-break space is not a space", kNbsp + "3", kNbsp},
    });
}

// The count runs from the marker to the word for answers, with entities and blanks removed. A
// thousands word appends three zeros, so 15 becomes 15000. A result longer than 12 characters, or
// one equal to "10", becomes "?". An empty answer leaves the cell empty rather than "0".
TEST(Extract, YandexPages)
{
    check(&extractYandexPages, {
        {"thousands", "<div>Яндекс: нашлось 15 тыс. ответов</div>", "15000"},
        {"plain count", "нашлось 1 234 ответа", "1234"},
        {"entities in the count", "нашлось 1&nbsp;234 ответа", "1234"},
        {"no-break space kept", QStringLiteral("нашлось 1") + kNbsp + "234 ответа", QStringLiteral("1") + kNbsp + "234"},
        {"marker without ответ", "нашлось 15 тыс.", ""},
        {"failed request leaves the cell empty", "", ""},
        {"without наш: taken whole, spaces removed", "12 345", "12345"},
        {"without наш: entities and spaces removed before the limit", "1&nbsp;2 3 4 5 6 7 8 9 0 1 2", "123456789012"},
        {"without наш: longer than 12 becomes ?", "Страница не найдена", "?"},
        {"exactly 10 becomes ?", "нашлось 10 ответов", "?"},
        {"10 after removals becomes ?", "1 0", "?"},
        {"100 stays", "100", "100"},
        {"exactly 12 after the cut passes", "нашлось 123456789012 ответов", "123456789012"},
        {"13 after the cut becomes ?", "нашлось 1234567890123 ответов", "?"},
        {"тыс. makes it longer than 12", "нашлось 1234567890 тыс. ответов", "?"},
    });
}

// The 12-character limit is checked before &#160; entities are removed. "12&#160;3456" is 2+6+4 =
// 12 characters, so it passes as "123456". "1&#160;230&#160;000" is 19 characters and gives "?".
// When both markers appear, the second search sees only the remainder left by the first, so "42"
// wins over "99".
TEST(Extract, GooglePages)
{
    check(&extractGooglePages, {
        {"main path", "<div id=resultStats>Результатов: примерно 1 230 000<nobr>", "1230000"},
        {"&nbsp; between groups", "Результатов: примерно 4&nbsp;560<b>", "4560"},
        {"&#160; groups within 12 pass and lose the entities", "Результатов: 12&#160;300<", "12300"},
        {"&#160;: exactly 12 with the entities pass", "Результатов: 12&#160;3456<", "123456"},
        {"&#160;: longer than 12 with the entities becomes ?", "Результатов: примерно 1&#160;230&#160;000<", "?"},
        {"second marker", "Результатов 1 - 10 из приблизительно <b>5 400</b> для", "5400"},
        {"both markers: the second search runs on what the first left (marker gone)",
         "Результатов: 42<br>приблизительно <b>99</b>", "42"},
        {"both markers: the second search runs on what the first left (no </ left)",
         "Результатов: примерно приблизительно 5</b>", ""},
        {"failed request leaves the cell empty", "", ""},
        {"no marker: taken whole", "abc\r\n", "abc\r\n"},
        {"no marker, longer than 12", "<html><body>nothing</body></html>\r\n", "?"},
        {"line breaks are not spaces", "Результатов: 5\r\n<b>", "5\r\n"},
        {"no-break space kept", QStringLiteral("Результатов: 1") + kNbsp + "230<", QStringLiteral("1") + kNbsp + "230"},
    });
}

// After the marker, commas and semicolons are dropped, so "1,234,567" gives "1234567". Unlike the
// Yandex extractor, an empty answer gives "?" here. An answer without the marker is kept whole
// only up to 12 characters.
TEST(Extract, Alexa)
{
    check(&extractAlexa, {
        {"commas between groups", "<p>Alexa Traffic Rank: ranked number 1,234,567 in the world</p>", "1234567"},
        {"semicolons", "ranked number 12;345 here", "12345"},
        {"marker without a following space", "ranked number 123", "?"},
        {"failed request or empty answer", "", "?"},
        {"without marker: taken whole", "98765", "98765"},
        {"without marker: exactly 12 pass", "123456789012", "123456789012"},
        {"without marker: longer than 12", "Not ranked in the world", "?"},
        {"no-break space kept", QStringLiteral("ranked number 1") + kNbsp + "234 in", QStringLiteral("1") + kNbsp + "234"},
    });
}

// The figure lies between the first ">" after the marker and the following "</". A ">" earlier in
// the page is ignored. If no ">" follows the marker, the text up to "</" is kept, so "4.5</" gives
// "4.5". With neither delimiter the result is "?".
TEST(Extract, Xtool)
{
    check(&extractXtool, {
        {"between the first > after the marker and </", "<p>Траст xt = <span class=v>0.12</span></p>", "0.12"},
        {"> before the marker is not used", "<b>Траст xt = <i>7</i>", "7"},
        {"no > after the marker: text kept until </", "Траст xt = 4.5</", "4.5"},
        {"no > and no </", "Траст xt = 4.5", "?"},
        {"failed request or empty answer", "", "?"},
        {"without marker: taken whole", "0.5", "0.5"},
        {"without marker: longer than 12", "<html>oops</html>", "?"},
        {"longer than 12 after the cuts", "Траст xt = <b>1234567890123</b>", "?"},
        {"no-break space kept", QStringLiteral("Траст xt = <b>1") + kNbsp + "2</b>", QStringLiteral("1") + kNbsp + "2"},
    });
}

TEST(Extract, HostFormsAndRequestUrls)
{
    // Every service gets a distinct fake host, two of them with ports. Each expected URL therefore
    // shows which host field it was built from and that a port is carried over verbatim.
    ServiceHosts h;
    h.yandexBar = "bar.test:81";
    h.googleToolbar = "tb.test:82";
    h.yandexSearch = "ys.test";
    h.googleSearch = "gs.test";
    h.alexa = "al.test";
    h.xtool = "xt.test";
    const struct {
        const char *what;
        QString actual;
        QString expected;
    } cases[] = {
        {"host form: path cut off", hostForm("http://www.site.ru/path/x"), "www.site.ru"},
        {"host form: no slash after the host", hostForm("http://site.ru?x=1"), "site.ru?x=1"},
        {"host form: text before http:// stays", hostForm(QStringLiteral("мой сайт http://site.ru/a")),
         QStringLiteral("мой сайт site.ru")},
        {"host form: every http:// removed", hostForm("http://a.ru/http://b.ru/"), "a.ru"},
        {"host form: capitals are not http://", hostForm("HTTP://Site.ru/x"), "HTTP:"},
        {"TIC URL with the site as listed", ticUrl("http://site.ru/a b&c", h),
         "http://bar.test:81/u?ver=2&url=http://site.ru/a b&c&show=0"},
        {"Yandex pages URL", yandexPagesUrl(QStringLiteral("http://сайт.рф/x"), h),
         QStringLiteral("http://ys.test/yandsearch?text=url:сайт.рф/*")},
        {"Google pages URL", googlePagesUrl("http://www.site.ru/x", h), "http://gs.test/search?hl=ru&q=site:www.site.ru"},
        {"Alexa URL", alexaUrl("http://www.site.ru/x", h), "http://al.test/siteinfo/www.site.ru"},
        {"XTool URL", xtoolUrl("http://www.site.ru/x", h), "http://xt.test/trast.php?site=www.site.ru"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

// Pins the fixed order of the six sources. Each entry's step text and column name must match the
// table, its subItem must equal its position, and it must have a run function.
TEST(Extract, SourceTable)
{
    const struct {
        const char *step;
        const char *column;
    } expected[] = {
        {"определяем ТИЦ", "tic"},   {"определяем PR", "pr"},  {"Страниц в Yandex", "yandex"},
        {"Страниц в Google", "google"}, {"Alexa рейтинг", "val1"}, {"определяем XT траст", "val2"},
    };
    const auto &all = sources();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(all[i].stepText, QString::fromUtf8(expected[i].step)) << i;
        EXPECT_STREQ(all[i].column, expected[i].column) << i;
        EXPECT_EQ(all[i].subItem, i);
        EXPECT_NE(all[i].run, nullptr);
    }
}

} // namespace
