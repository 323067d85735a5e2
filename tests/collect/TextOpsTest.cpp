// Text replacement and toolbar checksum. Expected checksums come from an independent
// reference computation of the algorithm, not from this code.
#include "collect/TextOps.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace korvalis::collect;

namespace {

struct Case {
    const char *what;
    QString actual;
    QString expected;
};

// 23 code units of prefix and 80 of repeated letters make 103, so the text runs past position 88;
// the second use of it swaps index 87 for 'Z' and keeps everything else, so only that one position
// differs.
const QString kLong = QStringLiteral("http://www.example.com/") + QStringLiteral("abcdefghij").repeated(8);

TEST(TextOps, ReplacementAndChecksumCases)
{
    // Fixed start of each expected query URL: the host and port come from the second argument of
    // PageRankQueryUrl, and the eight checksum digits are appended right after "ch=8".
    const QString prefix = QStringLiteral(
        "http://tb.example:8080/tbr?features=Rank&sourceid=navclient-ff&client=navclient-auto-ff&ch=8");
    const Case cases[] = {
        {"overlapping occurrence not seen", ReplaceAll("aaa", "aa", "b"), "ba"},
        {"replacement holding the pattern is not searched", ReplaceAll("aa", "a", "aa"), "aaaa"},
        {"empty pattern leaves the text", ReplaceAll("abc", "", "x"), "abc"},
        {"empty text", ReplaceAll("", "a", "b"), ""},
        {"empty text, empty pattern", ReplaceAll("", "", "b"), ""},
        {"case-sensitive", ReplaceAll("HTTP://a http://b Http://c", "http://", ""), "HTTP://a b Http://c"},
        {"two adjacent spaces removed in one call", ReplaceAll("1  2 3", " ", ""), "123"},
        {"pattern at both ends", ReplaceAll("&nbsp;12&nbsp;", "&nbsp;", ""), "12"},
        {"longer replacement", ReplaceAll("1 тыс.", "тыс.", "000"), "1 000"},
        {"text equals pattern", ReplaceAll("abc", "abc", ""), ""},
        {"pattern longer than text", ReplaceAll("ab", "abc", "x"), "ab"},
        {"checksum of google.com", toolbarChecksumText("http://www.google.com/"), "B88AC769"},
        {"checksum of the empty text is the starting value", toolbarChecksumText(""), "01020345"},
        {"checksum with a leading zero digit", toolbarChecksumText("http://www.site1000.com/"), "03C4351E"},
        {"position 88 mixed with 0 (URL longer than the key)", toolbarChecksumText(kLong), "DF50469C"},
        {"position 88 changed", toolbarChecksumText(kLong.left(87) + 'Z' + kLong.mid(88)), "DF6F469C"},
        {"checksum over capitals as given", toolbarChecksumText("HTTP://Site.ru"), "353D781B"},
        {"checksum over UTF-16 code units (a surrogate pair is two)",
         toolbarChecksumText(QStringLiteral("http://a.ru/") + QString::fromUcs4(U"\U0001F600")), "487F5209"},
        {"query URL with two http://", PageRankQueryUrl("http://www.site.ru/go?u=http://other.ru/", "tb.example:8080"),
         prefix + "E072F5C1&q=info:http%3A%2F%2Fwww.site.ru/go?u=other.ru/"},
        {"query URL with a text before http:// and Cyrillic",
         PageRankQueryUrl(QStringLiteral("мой http://сайт.рф/a b&c=d"), "tb.example:8080"),
         prefix + QStringLiteral("BC81C955")
             + QStringLiteral("&q=info:http%3A%2F%2Fмой сайт.рф/a b&c=d")},
    };
    // Every row is checked even after one fails, and its label is streamed into the failure
    // message.
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

} // namespace
