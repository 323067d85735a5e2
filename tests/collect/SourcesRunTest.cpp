// The six sources end to end against a fake service on 127.0.0.1.
#include "collect/HttpClient.h"
#include "collect/Sources.h"
#include "collect/TextOps.h"

#include "QtPrinters.h"
#include "tests/support/FakeService.h"

#include <gtest/gtest.h>

using namespace korvalis::collect;
using korvalis::testing::FakeRequest;
using korvalis::testing::FakeResponse;
using korvalis::testing::FakeService;
using namespace std::chrono_literals;

namespace {

// Short timeouts let a refused or silent fake fail each request within seconds instead of stalling
// the test. The short pumpInterval keeps the pump callback coming often while a request waits.
HttpLimits quick()
{
    HttpLimits l;
    l.connectTimeout = 2s;
    l.totalTimeout = 3s;
    l.pumpInterval = 20ms;
    return l;
}

// Points all six service hosts at one address, so a single fake answers every source. The argument
// order follows the ServiceHosts aggregate.
ServiceHosts allAt(const std::string &host)
{
    const QString h = QString::fromStdString(host);
    return ServiceHosts{h, h, h, h, h, h};
}

// Runs the sources in the order sources() returns them and keeps one figure each. The expected
// vectors below depend on that order, which the first test's request list shows: TIC, toolbar
// rank, Yandex count, Google count, Alexa, XTool.
std::vector<QString> runAll(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    std::vector<QString> figures;
    for (const Source &s : sources())
        figures.push_back(s.run(url, client, hosts));
    return figures;
}

// Each handler serves one service's page layout. The expected figures show how parsing normalises
// counts: "2 тыс." becomes 2000, "1&#160;230" loses its entity to give 1230, and "12,345" loses
// its comma.
TEST(SourcesRun, AllSixLayoutsAnswered)
{
    FakeService fake;
    fake.on("/u", [](const FakeRequest &) {
        return FakeResponse::ok(R"(<urlinfo><tcy rang="3" value="350"/></urlinfo>)", "text/xml");
    });
    fake.on("/tbr", [](const FakeRequest &) { return FakeResponse::ok("Rank_1:1:5\n", "text/plain"); });
    fake.on("/yandsearch", [](const FakeRequest &) {
        return FakeResponse::ok(QStringLiteral("<p>Яндекс: нашлось 2 тыс. ответов</p>").toUtf8().toStdString(),
                                "text/html; charset=utf-8");
    });
    // Google's page as bytes in windows-1251 without a mark; its header names another
    // charset, which the byte form does not read.
    fake.on("/search", [](const FakeRequest &) {
        return FakeResponse::ok("<html>\r\n<div>\xD0\xE5\xE7\xF3\xEB\xFC\xF2\xE0\xF2\xEE\xE2: "
                                "\xEF\xF0\xE8\xEC\xE5\xF0\xED\xEE 1&#160;230 </div>\n</html>",
                                "text/html; charset=utf-8");
    });
    fake.on("/siteinfo/*", [](const FakeRequest &) {
        return FakeResponse::ok("<b>Alexa Traffic Rank:</b> ranked number 12,345 in the world", "text/html");
    });
    // XTool's page in windows-1251, declared only by its meta element.
    fake.on("/trast.php", [](const FakeRequest &) {
        return FakeResponse::ok("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
                                "<p>\xD2\xF0\xE0\xF1\xF2 xt = <b>2.7</b></p>",
                                "text/html");
    });

    const QString url = QStringLiteral("http://www.site.ru/page");
    // The pump callback is empty. One client serves all six runs, which the connection check at
    // the end depends on.
    HttpClient client({}, quick());
    EXPECT_EQ(runAll(url, client, allAt(fake.host())),
              (std::vector<QString>{"350", "5", "2000", "1230", "12345", "2.7"}));

    const std::vector<std::string> targets = {
        "/u?ver=2&url=http://www.site.ru/page&show=0",
        "/tbr?features=Rank&sourceid=navclient-ff&client=navclient-auto-ff&ch=8"
        "8E6208BA&q=info:http%3A%2F%2Fwww.site.ru/page",
        "/yandsearch?text=url:www.site.ru/*",
        "/search?hl=ru&q=site:www.site.ru",
        "/siteinfo/www.site.ru",
        "/trast.php?site=www.site.ru",
    };
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // The whole request line is compared, so an escaping change or a parameter reordering in
        // any layout fails here.
        EXPECT_EQ(requests[i].requestLine, "GET " + targets[i] + " HTTP/1.1");
        // One client for the six requests: one kept connection.
        EXPECT_EQ(requests[i].connection, requests[0].connection) << i;
    }
}

// The hosts the program asks when no test replaces them: each service's own, as the build
// sets them.
TEST(SourcesRun, BuiltInHostsAreTheBuildSettings)
{
    // Each expected value is a build macro, so the test follows whatever hosts the build
    // configures rather than fixing them here.
    const ServiceHosts h = ServiceHosts::builtIn();
    EXPECT_EQ(h.yandexBar, QStringLiteral(KORVALIS_TEST_HOST_YANDEX_BAR));
    EXPECT_EQ(h.googleToolbar, QStringLiteral(KORVALIS_TEST_HOST_GOOGLE_TOOLBAR));
    EXPECT_EQ(h.yandexSearch, QStringLiteral(KORVALIS_TEST_HOST_YANDEX_SEARCH));
    EXPECT_EQ(h.googleSearch, QStringLiteral(KORVALIS_TEST_HOST_GOOGLE_SEARCH));
    EXPECT_EQ(h.alexa, QStringLiteral(KORVALIS_TEST_HOST_ALEXA));
    EXPECT_EQ(h.xtool, QStringLiteral(KORVALIS_TEST_HOST_XTOOL));
}

TEST(SourcesRun, ServiceDown)
{
    // A port that refuses connections, so every source fails at connect. The pump counter is only
    // incremented and never checked.
    const korvalis::testing::RefusingPort dead;
    int pumps = 0;
    HttpClient client([&] { ++pumps; }, quick());
    // These are the per-source failure figures: "0" for the two rank sources, empty for the two
    // search counts, and "?" for Alexa and XTool. The next test expects the same figures for
    // failures at the HTTP level.
    EXPECT_EQ(runAll("http://www.site.ru/", client, allAt(dead.host())),
              (std::vector<QString>{"0", "0", "", "", "?", "?"}));
}

TEST(SourcesRun, EveryRequestFailingGivesTheFailureFigures)
{
    FakeService fake;
    // Each path gets a failing reply, so no source can fall through to a successful parse.
    fake.onOther([](const FakeRequest &r) {
        // A mix of failures: a redirect, a missing page, a broken transfer.
        if (r.path == "/u" || r.path == "/search")
            return FakeResponse::redirect("http://elsewhere/");
        if (r.path == "/tbr" || r.path == "/siteinfo/www.site.ru")
            return FakeResponse::withStatus(404, "value=\"9\" Rank_1:1:9 ranked number 9 ");
        FakeResponse broken = FakeResponse::ok(std::string(100, 'x'));
        // The response promises 100 bytes but the connection drops after 80, so the transfer
        // arrives truncated.
        broken.dropAfter = 80;
        return broken;
    });
    HttpClient client({}, quick());
    EXPECT_EQ(runAll("http://www.site.ru/", client, allAt(fake.host())),
              (std::vector<QString>{"0", "0", "", "", "?", "?"}));
}

// TIC: a failed request closes the client's connection and processes pending messages
// once; a good one does neither.
TEST(SourcesRun, TicFailureClosesTheConnectionAndPumpsOnce)
{
    // A fresh fake and client for each pass keep the connection and pump counts of the two passes
    // apart.
    for (const bool fail : {true, false}) {
        FakeService fake;
        fake.on("/u", [fail](const FakeRequest &) {
            return fail ? FakeResponse::withStatus(500, "oops") : FakeResponse::ok("<tcy value=\"10\"/>");
        });
        fake.on("/tbr", [](const FakeRequest &) { return FakeResponse::ok("Rank_1:1:2\n"); });
        HttpClient *self = nullptr;
        int idlePumps = 0; // pump calls outside a request
        // The lambda reads the client through self, which is assigned once the client exists.
        // waiting() is true during a request, so only pumps between requests are counted.
        HttpClient client([&] { idlePumps += self->waiting() ? 0 : 1; }, quick());
        self = &client;
        const ServiceHosts hosts = allAt(fake.host());
        EXPECT_EQ(sources()[0].run("http://a.ru/", client, hosts), fail ? "0" : "10");
        EXPECT_EQ(idlePumps, fail ? 1 : 0);
        EXPECT_EQ(sources()[1].run("http://a.ru/", client, hosts), "2");
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 2u);
        // After a failed TIC request the toolbar request must arrive on a new connection. After a
        // good one it reuses the kept connection.
        EXPECT_EQ(requests[1].connection != requests[0].connection, fail) << "failed: " << fail;
    }
}

TEST(SourcesRun, SiteWithBlanksGoesEncodedAmpersandsUnchanged)
{
    FakeService fake;
    fake.onOther([](const FakeRequest &) { return FakeResponse::ok("x"); });
    const QString url = QStringLiteral("мой http://сайт.рф/a b&c");
    HttpClient client({}, quick());
    runAll(url, client, allAt(fake.host()));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].target,
              "/u?ver=2&url=%D0%BC%D0%BE%D0%B9%20http://%D1%81%D0%B0%D0%B9%D1%82.%D1%80%D1%84/a%20b&c&show=0");
    EXPECT_EQ(requests[5].target, "/trast.php?site=%D0%BC%D0%BE%D0%B9%20%D1%81%D0%B0%D0%B9%D1%82.%D1%80%D1%84");
}

// A Cyrillic host with a Cyrillic path: every request line holds printable ASCII only, the
// site's UTF-8 bytes percent-encoded, and the rest of each layout as it is written.
TEST(SourcesRun, ACyrillicSiteGoesOutPercentEncoded)
{
    FakeService fake;
    fake.onOther([](const FakeRequest &) { return FakeResponse::ok("x"); });
    const QString url = QStringLiteral("http://пример-сайта.рф/каталог/");
    HttpClient client({}, quick());
    runAll(url, client, allAt(fake.host()));

    // The hyphen and dot stay literal; only the Cyrillic bytes are escaped.
    const std::string host = "%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80-%D1%81%D0%B0%D0%B9%D1%82%D0%B0.%D1%80%D1%84";
    const std::string path = "/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/";
    const std::vector<std::string> targets = {
        "/u?ver=2&url=http://" + host + path + "&show=0",
        "/tbr?features=Rank&sourceid=navclient-ff&client=navclient-auto-ff&ch=8"
            + toolbarChecksumText(url).toStdString() + "&q=info:http%3A%2F%2F" + host + path,
        "/yandsearch?text=url:" + host + "/*",
        "/search?hl=ru&q=site:" + host,
        "/siteinfo/" + host,
        "/trast.php?site=" + host,
    };
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(requests[i].requestLine, "GET " + targets[i] + " HTTP/1.1") << i;
        for (const char c : requests[i].requestLine)
            ASSERT_TRUE(c >= 0x20 && c < 0x7f) << i << ": " << requests[i].requestLine;
    }
}

TEST(SourcesRun, ASiteListedWithATrailingBlankSendsValidRequestLines)
{
    FakeService fake;
    fake.onOther([](const FakeRequest &) { return FakeResponse::ok("x"); });
    HttpClient client({}, quick());
    // A trailing blank must go out as %20 rather than as a raw space that would split the request
    // line.
    runAll(QStringLiteral("http://alpha-71.example "), client, allAt(fake.host()));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].requestLine, "GET /u?ver=2&url=http://alpha-71.example%20&show=0 HTTP/1.1");
    EXPECT_EQ(requests[3].requestLine, "GET /search?hl=ru&q=site:alpha-71.example%20 HTTP/1.1");
    for (const FakeRequest &r : requests) {
        // The first space falls at index 3, right after "GET". The second falls nine characters
        // from the end, just before "HTTP/1.1". Together they show the target holds no raw blank.
        EXPECT_EQ(r.requestLine.find(' '), 3u) << r.requestLine;
        EXPECT_EQ(r.requestLine.find(' ', 4), r.requestLine.size() - 9) << r.requestLine; // before "HTTP/1.1"
    }
}

} // namespace
