// The text form and the byte form of an answer, and how a URL becomes a request target.
#include "collect/HttpClient.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace korvalis::collect;

namespace {

// "Привет" in windows-1251, koi8-r and UTF-16 LE.
const QByteArray kCp1251("\xCF\xF0\xE8\xE2\xE5\xF2");
// Used in the row with a quoted "KOI8-R" under a capitalised "Charset" parameter, so one row
// checks both case-insensitive matching and quote stripping.
const QByteArray kKoi8r("\xF0\xD2\xC9\xD7\xC5\xD4");
// Every row whose charset is recognised must decode to this text. Fallback rows instead expect
// QString::fromLatin1 of the raw bytes.
const QString kPrivet = QStringLiteral("Привет");

// Checks how decodeTextForm chooses a charset. The charset in Content-Type comes first. A meta
// http-equiv tag is read only when the header names no charset, and an unknown header charset does
// not fall through to the meta tag. Only a fixed set of names picks a converter. With no usable
// name, each byte becomes the Latin-1 character of its value. UTF-16 is decoded only when the body
// starts with a byte-order mark, invalid UTF-8 becomes U+FFFD, and NUL bytes stay in the text.
TEST(Decode, TextForm)
{
    // Each row is one body and header pair with its expected text; `what` is streamed into a
    // failing expectation so the report names the row.
    const struct {
        const char *what;
        QByteArray body;
        QByteArray contentType;
        QString text;
    } cases[] = {
        {"charset of Content-Type", kCp1251, "text/html; charset=windows-1251", kPrivet},
        {"charset name in any case, quoted", kKoi8r, "text/html; Charset=\"KOI8-R\"", kPrivet},
        {"utf-8", kPrivet.toUtf8(), "text/plain;charset=utf-8", kPrivet},
        {"utf-16 with its mark", QByteArray("\xFF\xFE\x1F\x04", 4), "text/html; charset=utf-16", QStringLiteral("П")},
        {"header wins over meta", kCp1251 + "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">",
         "text/html; charset=windows-1251", kPrivet + "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"},
        {"meta http-equiv when the header has no charset",
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\">" + kCp1251, "text/html",
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\">" + kPrivet},
        {"meta without http-equiv is not used", "<meta charset=\"windows-1251\">" + kCp1251, "",
         QString::fromLatin1("<meta charset=\"windows-1251\">" + kCp1251)},
        {"no charset anywhere: byte by byte", kCp1251, "text/html", QString::fromLatin1(kCp1251)},
        {"unknown header charset: byte by byte, meta not used",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">" + kCp1251,
         "text/html; charset=x-no-such",
         QString::fromLatin1("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">" + kCp1251)},
        {"unknown meta charset: byte by byte", "<meta http-equiv=x content=\"charset=bogus-9\">\xE9", "",
         QString::fromLatin1("<meta http-equiv=x content=\"charset=bogus-9\">\xE9")},
        {"a name with iconv suffixes is not a name", kCp1251, "text/html; charset=cp1251//TRANSLIT",
         QString::fromLatin1(kCp1251)},
        {"invalid utf-8 is replaced, not dropped", "a\xFF" "b", "text/html; charset=utf-8", QStringLiteral("a\uFFFDb")},
        {"NUL bytes kept in the text form", QByteArray("a\0b", 3), "", QString(QStringLiteral("a")) + QChar(0) + "b"},
        {"empty body", "", "text/html; charset=windows-1251", ""},
        // Only the charsets of a Russian or English page pick a converter; any other name
        // is no name, whatever iconv would make of it.
        {"odd charset: byte by byte", "+BB8EQAQ4BDIENQRC-", "text/html; charset=UTF-7",
         QStringLiteral("+BB8EQAQ4BDIENQRC-")},
        {"EBCDIC: byte by byte", "\xC1\xC2", "text/html; charset=IBM037", QString::fromLatin1("\xC1\xC2")},
        {"odd meta charset: byte by byte", "<meta http-equiv=x content=\"charset=utf-32\">\xE9", "",
         QString::fromLatin1("<meta http-equiv=x content=\"charset=utf-32\">\xE9")},
        {"cp866", "\x8F\xE0\xA8\xA2\xA5\xE2", "text/html; charset=cp866", kPrivet},
        {"ibm866", "\x8F\xE0\xA8\xA2\xA5\xE2", "text/html; charset=IBM866", kPrivet},
        {"iso-8859-5", "\xBF\xE0\xD8\xD2\xD5\xE2", "text/html; charset=iso-8859-5", kPrivet},
        {"iso-8859-1", "caf\xE9", "text/html; charset=ISO-8859-1", QStringLiteral("café")},
        {"cp1251 alias", kCp1251, "text/html; charset=cp1251", kPrivet},
        {"utf-16 big-endian mark", QByteArray("\xFE\xFF\x04\x1F", 4), "text/html; charset=utf-16", QStringLiteral("П")},
        {"utf-16 without its mark: byte by byte", QByteArray("\x1F\x04", 2), "text/html; charset=utf-16",
         QString::fromLatin1(QByteArray("\x1F\x04", 2))},
    };
    // Rows run one after another with no shared state, so a failing row does not stop the rest
    // from being checked.
    for (const auto &c : cases)
        EXPECT_EQ(decodeTextForm(c.body, c.contentType), c.text) << c.what;
}

// Checks decodeByteForm, which gets no content type and decides by a leading mark alone. One UTF-8
// mark is dropped, and a second one stays as U+FEFF. A UTF-16 LE or BE mark picks that byte order.
// Without a mark the bytes are read as windows-1251.
TEST(Decode, ByteForm)
{
    // Each row pairs a raw body with the expected text: breaks normalised to CR LF, and every
    // non-empty text ending in CR LF.
    const struct {
        const char *what;
        QByteArray body;
        QString text;
    } cases[] = {
        {"no mark: windows-1251", kCp1251, kPrivet + "\r\n"},
        {"windows-1251 upper half", "\x88\x98\xA0\xA8\xB8\xB9", QStringLiteral("€\u0098\u00A0ЁёNo").replace("No", "№") + "\r\n"},
        {"UTF-8 mark dropped", "\xEF\xBB\xBF" + kPrivet.toUtf8(), kPrivet + "\r\n"},
        {"a second UTF-8 mark stays", "\xEF\xBB\xBF\xEF\xBB\xBF" "a", QStringLiteral("\uFEFFa\r\n")},
        {"UTF-16 LE mark", QByteArray("\xFF\xFE\x1F\x04\r\0\n\0" "a\0", 10), QStringLiteral("П\r\na\r\n")},
        {"UTF-16 BE mark", QByteArray("\xFE\xFF\x04\x1F\0\n\0b", 8), QStringLiteral("П\r\nb\r\n")},
        {"UTF-16 odd last byte dropped", QByteArray("\xFF\xFE" "a\0b", 5), "a\r\n"},
        {"CR LF, lone CR, lone LF", "a\r\nb\rc\nd", "a\r\nb\r\nc\r\nd\r\n"},
        {"LF CR is two breaks", "a\n\rb", "a\r\n\r\nb\r\n"},
        {"a final break adds no line", "a\r\n", "a\r\n"},
        {"empty lines kept", "\n\na", "\r\n\r\na\r\n"},
        {"NUL ends the text", QByteArray("ab\0cd\ne", 7), "ab\r\n"},
        {"NUL in UTF-16 ends the text", QByteArray("\xFF\xFE" "a\0\0\0b\0", 8), "a\r\n"},
        {"empty body", "", ""},
        {"only a mark", "\xEF\xBB\xBF", ""},
    };
    // Line-break rows trace the normalisation. For "a\n\rb", LF and then CR count as two breaks,
    // giving "a\r\n\r\nb\r\n". A trailing "a\r\n" adds no empty line. A NUL ends the text, so
    // "ab\0cd\ne" yields "ab\r\n".
    for (const auto &c : cases)
        EXPECT_EQ(decodeByteForm(c.body), c.text) << c.what;
}

// Checks splitRequestUrl. Only an http scheme, in any case, with a host free of control characters
// and blanks gives a non-empty authority, and any port stays in it. The target keeps the path and
// query as written, including dot segments and existing percent signs. It percent-encodes blanks,
// control characters and the characters a target may not hold, as well as non-ASCII characters as
// UTF-8 bytes. The fragment is cut, and a missing path becomes "/".
TEST(Decode, RequestTarget)
{
    // Each row gives a URL with its expected authority and target. An empty authority marks a
    // refused URL.
    const struct {
        const char *what;
        QString url;
        QByteArray authority;
        QByteArray target;
    } cases[] = {
        {"path and query as written", "http://bar.test/u?ver=2&url=http://a.ru/x&show=0", "bar.test",
         "/u?ver=2&url=http://a.ru/x&show=0"},
        {"port kept in the authority", "http://127.0.0.1:8080/a", "127.0.0.1:8080", "/a"},
        {"ampersands, percent signs, slashes unchanged", "http://h/q=a&c=%zz/%41//x?y=http://z/", "h",
         "/q=a&c=%zz/%41//x?y=http://z/"},
        {"a trailing blank encoded", "http://h/search?hl=ru&q=site:alpha-71.example ", "h",
         "/search?hl=ru&q=site:alpha-71.example%20"},
        {"every character a target may not hold encoded", "http://h/a b\"c<d>e\\f^g`h{i|j}k", "h",
         "/a%20b%22c%3Cd%3Ee%5Cf%5Eg%60h%7Bi%7Cj%7Dk"},
        {"the rest of the printable characters unchanged", "http://h/!$&'()*+,;=:@-._~[]?/?%", "h",
         "/!$&'()*+,;=:@-._~[]?/?%"},
        {"control characters encoded, so nothing is injected", "http://h/a\r\nX-Injected: 1\t\x7f", "h",
         "/a%0D%0AX-Injected:%201%09%7F"},
        {"Cyrillic sent as percent-encoded UTF-8, as browsers send it", QStringLiteral("http://h/s?site=сайт.рф"),
         "h", "/s?site=%D1%81%D0%B0%D0%B9%D1%82.%D1%80%D1%84"},
        {"a Cyrillic path beside encoded blanks and a kept percent sign",
         QStringLiteral("http://h/каталог/a b?q=%41ё"), "h", "/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/a%20b?q=%41%D1%91"},
        {"a character outside the basic plane: its four bytes", QStringLiteral("http://h/?e=\U0001F600"), "h",
         "/?e=%F0%9F%98%80"},
        {"dot segments kept", "http://h/a/../b/./c", "h", "/a/../b/./c"},
        {"no path", "http://h", "h", "/"},
        {"query right after the host", "http://h?x=1", "h", "/?x=1"},
        {"fragment cut off", "http://h/a?b#frag&show=0", "h", "/a?b"},
        {"scheme in capitals", "HTTP://h/a", "h", "/a"},
        {"not http", "https://h/a", "", ""},
        {"no host", "http:///a", "", ""},
        {"a control character in the host is refused", "http://h\r\nX-Injected: 1/a", "", ""},
        {"a host with a space is refused", "http://h h/a", "", ""},
    };
    // Each URL is turned into UTF-8 bytes first. So a Cyrillic letter reaches the splitter as two
    // bytes and comes out as two escapes, and U+1F600 comes out as %F0%9F%98%80.
    for (const auto &c : cases) {
        const RequestParts parts = splitRequestUrl(c.url.toUtf8());
        EXPECT_EQ(parts.authority, c.authority) << c.what;
        // The target is compared only for accepted URLs, because an empty authority already marks
        // the URL as refused.
        if (!c.authority.isEmpty()) {
            EXPECT_EQ(parts.target, c.target) << c.what;
        }
    }
}

} // namespace
