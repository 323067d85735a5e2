// The collection run against services that misbehave. Three sites are collected; the
// answers about the middle one misbehave, the other two are answered properly. Every run
// must end, the middle site's figures (in the list and in the data file) must be what
// the extraction rules give for what was received (a failed request: the source's
// failure figure), and the sites around it must not notice anything. The expected
// figures of the garbage and gzip cases were worked out from the bytes sent, by the
// rules, not with the program's own decoding.
#include "FaultSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace korvalis;
using namespace korvalis::faults;
using namespace std::chrono_literals;

namespace {

constexpr int kBadSite = 2;

// What the data file holds for a figure: the first four columns take 50 characters.
QStringList asStored(const QStringList &figures)
{
    QStringList out = figures;
    for (int k = 0; k < 4; ++k)
        out[k] = out[k].left(50);
    return out;
}

FakeResponse withContentType(std::string body, std::string contentType)
{
    return FakeResponse::ok(std::move(body), std::move(contentType));
}

// The six bodies of site 2 with the markers and the text around them.
const std::vector<Answer> kMarkersAtTheEnd{
    {"<tcy value", "text/xml"},
    {"Rank_1:1:", "text/plain"},
    {"всего наш", "text/html; charset=utf-8"},
    {"\xEF\xBB\xBF<div>Результатов:", "text/html"},
    {"<p>is ranked number ", "text/html; charset=utf-8"},
    {"<td>Траст xt = ", "text/html; charset=utf-8"},
};
const std::vector<Answer> kMarkersUnclosed{
    {"<tcy value=\"12", "text/xml"},
    {"Rank_1:1: 7", "text/plain"},
    {"нашлось 2 тыс. отв", "text/html; charset=utf-8"},
    {"\xEF\xBB\xBF<div>Результатов: примерно 32", "text/html"},
    {"is ranked number 42", "text/html; charset=utf-8"},
    {"<td>Траст xt = <b>5.2", "text/html; charset=utf-8"},
};
const std::vector<Answer> kControlCharacters{
    {std::string("<tcy value=\"1\0\x01\r\n2\"/>", 21), "text/xml"},
    {std::string("Rank_1:1:\0", 10), "text/plain"},
    {std::string("\0\t7", 3), "text/html"},
    {std::string("12\0 34", 6), "text/html"},
    {"ranked number 4\x01\x02 in", "text/html"},
    {"Траст xt = <b>5\x7f</b>", "text/html; charset=utf-8"},
};

std::string utf16le(const std::u16string &s)
{
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

const std::string kGarbage = garbage(4097, 7);
const std::string kGarbageNoNul = [] {
    std::string g = garbage(4096, 11);
    for (char &c : g)
        if (c == 0)
            c = '"';
    return g;
}();

struct FaultCase {
    const char *name;
    // The answer about site 2 from service k (the proper one is normalAnswer(k, 2)).
    std::function<FakeResponse(int k)> misbehave;
    QStringList expected; // the figures of site 2
    std::chrono::milliseconds totalTimeout = 3s;
};

QStringList list(std::initializer_list<const char16_t *> texts)
{
    QStringList out;
    for (const char16_t *t : texts)
        out << QString::fromUtf16(t);
    return out;
}

// A text with NUL characters in it: the length is given.
template <std::size_t N> QString withNul(const char16_t (&text)[N])
{
    return QString::fromUtf16(text, N - 1);
}

// kGarbage read byte by byte: TIC is the whole text between its markers, NUL included;
// PageRank the first byte; the rest are far over twelve characters.
QStringList garbageReadByteByByte()
{
    return QStringList{withNul(u"\u0097g\\\u00B9\u008E\u0017HYn*\u00DA\u0088\u00A7\u00E6D\u00B0\u007F\u0087\u00AC"
                               u"\u0000K7\u00FA\u0006\u0013\u00BC,\u00BFE8\u0098\u00B7\u00B5p\u00FB\u00BD\u00C0"),
                       QStringLiteral("\u00AF"), "?", "?", "?", "?"};
}

std::vector<FaultCase> faultCases()
{
    const QStringList failed = kFailureFigures;
    const QStringList charsetLost = list({u"12", u"2", u"?", u"32", u"42", u"?"});
    return {
        {"empty body", [](int) { return FakeResponse::ok(""); }, failed},
        {"empty body ended by closing",
         [](int) { return FakeResponse::rawBytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"); }, failed},
        {"no content (204)", [](int) { return FakeResponse::withStatus(204); }, failed},
        // Read as Latin-1: TIC is bytes 7 to 43 (up to the first quote after the sixth byte),
        // PageRank the first byte; the rest are far over twelve characters. Google's byte
        // form ends at the first NUL (byte 26), still over twelve.
        {"binary garbage", [](int) { return withContentType(kGarbage, "application/octet-stream"); },
         garbageReadByteByByte()},
        // Each byte that starts no valid UTF-8 sequence is one U+FFFD.
        {"binary garbage said to be utf-8",
         [](int) { return withContentType(kGarbageNoNul, "text/html; charset=utf-8"); },
         QStringList{QString::fromUtf16(u"\rL\uFFFDGR\u0018m\\\uFFFD\uFFFD\uFFFD-\uFFFD}\uFFFD"),
                     QStringLiteral("\uFFFD"), "?", "?", "?", "?"}},
        // UTF-16 is taken only with its byte-order mark: without one the page is read byte by
        // byte, as with no charset.
        {"binary garbage said to be utf-16, odd length",
         [](int) { return withContentType(kGarbage, "text/html; charset=UTF-16"); },
         garbageReadByteByByte()},
        {"body far over the cap, with its length",
         [](int) {
             FakeResponse r = FakeResponse::ok("");
             r.fillBytes = 64u << 20;
             return r;
         },
         failed},
        {"body far over the cap, streamed until closed",
         [](int) {
             FakeResponse r = FakeResponse::ok("");
             r.fillBytes = 64u << 20;
             r.contentLength = false;
             return r;
         },
         failed},
        {"body exactly at the cap",
         [](int) {
             FakeResponse r = FakeResponse::ok("");
             r.fillBytes = 8u << 20;
             return r;
         },
         list({u"", u"x", u"?", u"?", u"?", u"?"})},
        {"one byte a second",
         [](int k) {
             FakeResponse r = respond(normalAnswer(k, kBadSite));
             r.chunk = 1;
             r.drip = 1000ms;
             return r;
         },
         failed, 1000ms},
        {"connection dropped mid-body",
         [](int k) {
             FakeResponse r = respond(normalAnswer(k, kBadSite));
             r.body += std::string(2000, ' ');
             r.dropAfter = 300;
             return r;
         },
         failed},
        {"connection dropped mid-head",
         [](int k) {
             FakeResponse r = respond(normalAnswer(k, kBadSite));
             r.dropAfter = 20;
             return r;
         },
         failed},
        {"connection closed without an answer", [](int) { return FakeResponse::rawBytes(""); }, failed},
        {"redirect loop", [](int) { return FakeResponse::redirect("/loop"); }, failed},
        {"permanent redirect to a proper answer",
         [](int) { return FakeResponse::redirect("/u?ver=2&url=http://site1.ru&show=0", 301); }, failed},
        {"status 500 with a proper page",
         [](int k) {
             FakeResponse r = respond(normalAnswer(k, kBadSite));
             r.status = 500;
             return r;
         },
         failed},
        {"status 429 with Retry-After",
         [](int k) {
             FakeResponse r = respond(normalAnswer(k, kBadSite));
             r.status = 429;
             r.reason = "Too Many Requests";
             r.headers.emplace_back("Retry-After", "1");
             return r;
         },
         failed},
        {"status line that is no status line",
         [](int) { return FakeResponse::rawBytes("HTTP/1.1 abc Weird\r\nContent-Length: 2\r\n\r\nok"); }, failed},
        {"no status line at all", [](int) { return FakeResponse::rawBytes("<html>value=\"9\"</html>"); }, failed},
        {"header far over any sensible size",
         [](int) {
             return FakeResponse::rawBytes("HTTP/1.1 200 OK\r\nX-Big: " + std::string(300 * 1024, 'a')
                                           + "\r\nContent-Length: 2\r\n\r\nok");
         },
         failed},
        {"chunked with a broken chunk size",
         [](int) {
             return FakeResponse::rawBytes(
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nvalue=\"5\"\r\n0\r\n\r\n");
         },
         failed},
        {"chunked, properly",
         [](int k) {
             const Answer a = normalAnswer(k, kBadSite);
             std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: " + a.contentType
                 + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
             for (std::size_t at = 0; at < a.body.size(); at += 7) {
                 const std::string piece = a.body.substr(at, 7);
                 char size[16];
                 std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                 raw += size + piece + "\r\n";
             }
             return FakeResponse::rawBytes(raw + "0\r\n\r\n");
         },
         normalFigures(kBadSite)},
        {"Content-Length shorter than the body",
         [](int k) {
             const Answer a = normalAnswer(k, kBadSite);
             return FakeResponse::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: " + a.contentType
                                           + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\n" + a.body);
         },
         list({u"", u"R", u"<p>н", u"<d\r\n", u"<p>is", u"<td>\uFFFD"})},
        {"unknown charset",
         [](int k) { return withContentType(normalAnswer(k, kBadSite).body, "text/html; charset=x-no-such-set"); },
         charsetLost},
        {"charset name with iconv options in it",
         [](int k) { return withContentType(normalAnswer(k, kBadSite).body, "text/html; charset=UTF-8//IGNORE"); },
         charsetLost},
        {"says utf-8, sends windows-1251",
         [](int k) {
             std::string body = normalAnswer(k, kBadSite).body;
             if (k == 3)
                 body = body.substr(3); // no byte-order mark either
             return withContentType(encodeAs(body, "CP1251"), "text/html; charset=utf-8");
         },
         charsetLost},
        {"says windows-1251, sends utf-8",
         [](int k) { return withContentType(normalAnswer(k, kBadSite).body, "text/html; charset=windows-1251"); },
         charsetLost},
        // Not unpacked: no marker is found in the packed bytes. TIC finds no quote; PageRank
        // is the member's first byte; Google's byte form ends at the NUL of the fourth byte.
        {"gzip body although identity was asked",
         [](int k) {
             const Answer a = normalAnswer(k, kBadSite);
             FakeResponse r = withContentType(gzip(a.body), a.contentType);
             r.headers.emplace_back("Content-Encoding", "gzip");
             return r;
         },
         QStringList{"", QStringLiteral("\u001F"), "?", QStringLiteral("\u001F\u2039\u0008\r\n"), "?", "?"}},
        {"markers at the end of the text", [](int k) { return respond(kMarkersAtTheEnd[k]); },
         list({u"", u"0", u"", u"", u"?", u"?"})},
        {"markers without their closing part", [](int k) { return respond(kMarkersUnclosed[k]); },
         list({u"", u"0", u"", u"", u"?", u"?"})},
        {"NUL and control characters in the text", [](int k) { return respond(kControlCharacters[k]); },
         QStringList{QString::fromUtf16(u"1\u0000\u0001\r\n2", 6), QString(QChar(0)),
                     QString::fromUtf16(u"\u0000\t7", 3), QStringLiteral("12\r\n"),
                     QString::fromUtf16(u"4\u0001\u0002"), QString::fromUtf16(u"5\u007f")}},
        {"UTF-16 with unpaired surrogates",
         [](int k) {
             if (k != 3)
                 return respond(normalAnswer(k, kBadSite));
             return withContentType("\xFF\xFE" + utf16le(u"<div>Результатов: примерно 3\xD800" u"9\xDC00\xD83D\xDE00</div>"),
                                    "text/html");
         },
         list({u"12", u"2", u"2000", u"3\uFFFD9\uFFFD\U0001F600", u"42", u"5.2"})},
    };
}

class FaultBattery : public ::testing::TestWithParam<FaultCase> {};

} // namespace

TEST_P(FaultBattery, TheRunEndsAndTheFiguresFollowTheRules)
{
    const FaultCase &c = GetParam();
    FakeService fake;
    serveAll(fake, [&c](int k, int site) { return site == kBadSite ? c.misbehave(k) : respond(normalAnswer(k, site)); });
    fake.on("/loop", [](const FakeRequest &) { return FakeResponse::redirect("/loop"); });

    TestDataFile file;
    StoringWindow window(file);
    window.serviceHosts = hostsAt(fake.host());
    window.limits.connectTimeout = 2s;
    window.limits.totalTimeout = c.totalTimeout;
    window.limits.pumpInterval = 50ms;
    for (int n = 1; n <= 3; ++n)
        window.addSite(QStringLiteral("http://site%1.ru/").arg(n));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(collect::runCollection(window), collect::RunOutcome::Completed);
    const auto took = std::chrono::steady_clock::now() - started;
    // Each of the six requests ends by its time-out at the latest (plus the connect).
    EXPECT_LT(took, 6 * (c.totalTimeout + 2s) + 10s);
    // One message: the rules' own when all was read, else the one that counts what failed.
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_TRUE(window.messages.front() == collect::kMsgDone
                || window.messages.front().startsWith(QStringLiteral("Информация получена не полностью")))
        << window.messages.front().toStdString();
    ASSERT_EQ(window.rowsStored, 3);

    const QStringList &expected = c.expected;
    EXPECT_EQ(window.shownFigures(1), expected) << shown(window.shownFigures(1)) << " vs " << shown(expected);
    const std::optional<QStringList> stored = window.storedFigures(1);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, asStored(expected)) << shown(*stored) << " vs " << shown(asStored(expected));
    for (int i : {0, 2}) {
        EXPECT_EQ(window.shownFigures(i), normalFigures(i + 1)) << "site " << i + 1;
        EXPECT_EQ(window.storedFigures(i), normalFigures(i + 1)) << "site " << i + 1;
    }
    // Redirects are never followed.
    for (const FakeRequest &r : fake.requests())
        EXPECT_NE(r.path, "/loop");

    db::Query q(file.connection);
    q.setSql(QStringLiteral("PRAGMA integrity_check;"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("ok"));
}

INSTANTIATE_TEST_SUITE_P(Misbehaviours, FaultBattery, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A stop request made while a request hangs: the site in progress is finished (each of
// its requests ending by its time-out), its row is written, and no further site is asked.
TEST(FaultStop, TheStopButtonWorksWhileARequestHangs)
{
    FakeService fake;
    std::atomic<int> asked{0};
    serveAll(fake, [&asked](int k, int site) {
        ++asked;
        FakeResponse r = respond(normalAnswer(k, site));
        r.chunk = 1;
        r.drip = 1000ms;
        return r;
    });
    TestDataFile file;
    StoringWindow window(file);
    window.serviceHosts = hostsAt(fake.host());
    window.limits.connectTimeout = 2s;
    window.limits.totalTimeout = 800ms;
    window.limits.pumpInterval = 50ms;
    for (int n = 1; n <= 3; ++n)
        window.addSite(QStringLiteral("http://site%1.ru").arg(n));
    int pumpsWhileWaiting = 0;
    window.onClientPump = [&] {
        ++pumpsWhileWaiting;
        window.stopRequest = true; // the button pressed while the request waits
    };

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(collect::runCollection(window), collect::RunOutcome::Stopped);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_GT(pumpsWhileWaiting, 0);
    EXPECT_LT(took, 6 * (800ms + 2s) + 5s);
    EXPECT_EQ(window.rowsStored, 1);
    EXPECT_EQ(window.storedFigures(0), kFailureFigures);
    EXPECT_EQ(window.storedFigures(1), std::nullopt);
    EXPECT_EQ(asked.load(), 6);
    EXPECT_EQ(window.messages, (std::vector<QString>{collect::kMsgStopped}));
    EXPECT_EQ(window.status0.back(), collect::kStatusStopped);
    EXPECT_FALSE(window.stopRequest);
}

// A service that keeps failing for a whole list: every site still gets its row of the
// day, with the failure figures, and a second run replaces them rather than adding.
TEST(FaultStop, ADeadServiceStillLeavesOneRowPerSite)
{
    const korvalis::testing::RefusingPort dead;
    TestDataFile file;
    StoringWindow window(file);
    window.serviceHosts = hostsAt(dead.host());
    window.limits.connectTimeout = 1s;
    window.limits.totalTimeout = 1s;
    for (int n = 1; n <= 5; ++n)
        window.addSite(QStringLiteral("http://site%1.ru").arg(n));
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(collect::runCollection(window), collect::RunOutcome::Completed);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(window.storedFigures(i), kFailureFigures);
    db::Query q(file.connection);
    q.setSql(QStringLiteral("SELECT count(*) FROM list;"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toLongLong(), 5);
}
