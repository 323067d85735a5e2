// The page counts' roads against fakes on 127.0.0.1 in the services' documented shapes:
// a Yandex.XML-compatible service (a count, error 15, a key error, a limit error, a body
// that is no XML) and DataForSEO's envelope (a count, a refused login, a spent balance);
// the road's setting; a road without its key asks nothing.
#include "collect/sources/OptionalRun.h"
#include "collect/sources/PageRoads.h"
#include "collect/RetryPolicy.h"

#include "QtPrinters.h"
#include "tests/support/FakeKeyring.h"
#include "tests/support/FakeService.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvalis::collect;
using korvalis::testing::FakeKeyring;
using korvalis::testing::FakeRequest;
using korvalis::testing::FakeResponse;
using korvalis::testing::FakeService;

namespace {

// Wraps a fragment in the fixed yandexsearch envelope with a request echo, so cases differ only in
// what goes inside response; an empty fragment leaves the response element empty.
std::string xmlAnswer(const std::string &inResponse)
{
    return R"(<?xml version="1.0" encoding="utf-8"?><yandexsearch version="1.0"><request><query>site:a.ru</query></request><response date="20261217T101010">)"
        + inResponse + "</response></yandexsearch>";
}

// Each case feeds one body to parseYandexXml and checks both the figure text and the failure kind;
// an empty figure means none is given. Only the found element with priority all counts, so 3, 2
// and 48100 give 48100. Error 15 is a real zero with no failure. Codes 42, 31 and 33 refuse the
// key, 32 and 55 mean a spent limit, 100 means limited access, and other codes mean a service
// error. Any body without a whole-number count gives NoFigure: a non-number, an empty response, an
// HTML page, a cut-off document or nothing at all.
TEST(YandexXmlAnswer, CountErrorsAndMalformedAnswers)
{
    struct Case {
        std::string body;
        const char *figure;
        Failure failure;
    };
    const Case cases[] = {
        {xmlAnswer(R"(<found priority="phrase">3</found><found priority="strict">2</found><found priority="all">48100</found>)"), "48100", Failure::None},
        {xmlAnswer(R"(<error code="15">Sorry, there are no results for this search</error>)"), "0", Failure::None},
        {xmlAnswer(R"(<error code="42">Key not valid</error>)"), "", Failure::KeyRejected},
        {xmlAnswer(R"(<error code="31">User not registered</error>)"), "", Failure::KeyRejected},
        {xmlAnswer(R"(<error code="33">Address not registered</error>)"), "", Failure::KeyRejected},
        {xmlAnswer(R"(<error code="32">Daily limit exceeded</error>)"), "", Failure::QuotaExhausted},
        {xmlAnswer(R"(<error code="55">RPS limit</error>)"), "", Failure::QuotaExhausted},
        {xmlAnswer(R"(<error code="20">Unknown</error>)"), "", Failure::ServiceError},
        {xmlAnswer(R"(<error code="100">robot</error>)"), "", Failure::AccessLimited},
        {xmlAnswer(R"(<found priority="all">lots</found>)"), "", Failure::NoFigure},
        {xmlAnswer(""), "", Failure::NoFigure},
        {"<html><body>502 Bad Gateway</body></html>", "", Failure::NoFigure},
        {"<yandexsearch><response><found priority=\"all\">12", "", Failure::NoFigure},
        {"", "", Failure::NoFigure},
    };
    for (const Case &c : cases) {
        // The body is printed with any failed expectation, so a failing row can be found in the
        // table.
        SCOPED_TRACE(c.body);
        const FigureOutcome o = parseYandexXml(QByteArray::fromStdString(c.body));
        EXPECT_EQ(o.figure, QString::fromLatin1(c.figure));
        EXPECT_EQ(o.failure, c.failure);
        // A refused key must report which error code refused it, so the detail has to start with
        // the code prefix checked here.
        if (c.failure == Failure::KeyRejected) {
            EXPECT_TRUE(o.detail.startsWith(QStringLiteral("код "))) << o.detail.toStdString();
        }
    }
}

// Builds DataForSEO's top-level envelope with the given status_code around the tasks array text;
// an empty tasks argument gives an empty array.
std::string dfsEnvelope(int status, const std::string &tasks)
{
    return R"({"version":"0.1.20261201","status_code":)" + std::to_string(status)
        + R"(,"status_message":"msg","time":"1.2 sec.","cost":0.002,"tasks_count":1,"tasks_error":0,"tasks":[)" + tasks + "]}";
}

// Builds one task object whose result is inserted as raw JSON text, so "null" gives a task without
// results.
std::string dfsTask(int status, const std::string &result)
{
    return R"({"id":"12171010-1535-0139-0000-1","status_code":)" + std::to_string(status)
        + R"(,"status_message":"task msg","cost":0.002,"result_count":1,"path":["v3","serp","google","organic","live","regular"],"data":{},"result":)"
        + result + "}";
}

// parseDataForSeo weighs the HTTP status together with the envelope and task codes. A refusal
// shows either as HTTP 401 or as envelope code 40100 inside a 200, and both give KeyRejected; the
// same holds for 402 and 40210 as a spent balance. Task code 40102 with a null result is a count
// of zero, not a failure. A count is cut to a whole number, so 12.7 gives "12". A value too large
// for an integer, a missing count or JSON that does not parse gives NoFigure, and a plain-text 500
// gives a service error.
TEST(DataForSeoAnswer, EnvelopeAndTaskCodes)
{
    struct Case {
        long http;
        std::string body;
        const char *figure;
        Failure failure;
    };
    // The one well-formed answer with a count of 7310, kept apart so the first row stays readable.
    const std::string ok = dfsEnvelope(20000, dfsTask(20000, R"([{"keyword":"site:a.ru","se_results_count":7310,"items_count":10,"items":[]}])"));
    const Case cases[] = {
        {200, ok, "7310", Failure::None},
        {200, dfsEnvelope(20000, dfsTask(40102, "null")), "0", Failure::None},
        {401, R"({"status_code":40100,"status_message":"You are not authorized"})", "", Failure::KeyRejected},
        {200, dfsEnvelope(40100, ""), "", Failure::KeyRejected},
        {402, R"({"status_code":40200,"status_message":"Payment Required."})", "", Failure::QuotaExhausted},
        {200, dfsEnvelope(40210, ""), "", Failure::QuotaExhausted},
        {200, dfsEnvelope(20000, dfsTask(40501, "null")), "", Failure::ServiceError},
        {200, dfsEnvelope(20000, dfsTask(20000, R"([{"keyword":"site:a.ru"}])")), "", Failure::NoFigure},
        // A count past what a whole number holds is no count (and was no defined conversion).
        {200, dfsEnvelope(20000, dfsTask(20000, R"([{"se_results_count":1e300}])")), "", Failure::NoFigure},
        {200, dfsEnvelope(20000, dfsTask(20000, R"([{"se_results_count":12.7}])")), "12", Failure::None},
        {500, "Internal Server Error", "", Failure::ServiceError},
        {200, "{not json", "", Failure::NoFigure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const FigureOutcome o = parseDataForSeo(c.http, QByteArray::fromStdString(c.body));
        EXPECT_EQ(o.figure, QString::fromLatin1(c.figure));
        EXPECT_EQ(o.failure, c.failure);
    }
}

// Each placeholder is filled once, in a single pass. The key here contains "{query}", yet it comes
// out percent-encoded as %7Bquery%7D%26a%3D1 and is not filled a second time. The query is
// percent-encoded as UTF-8, so the colon becomes %3A and each Cyrillic letter becomes two escapes.
// Parts of the template with no placeholder, such as lr=225, pass through unchanged.
TEST(XmlRoadUrl, QueryPercentEncodedAndEachPlaceholderOnce)
{
    EXPECT_EQ(xmlRoadUrl(QStringLiteral("http://x.test/search/xml?user={user}&key={key}&query={query}&lr=225"),
                         QStringLiteral("site:пример.рф"), QStringLiteral("me"), QStringLiteral("{query}&a=1")),
              QStringLiteral("http://x.test/search/xml?user=me&key=%7Bquery%7D%26a%3D1&query=site%3A%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84&lr=225"));
}

// fake.host() carries the port after its last colon, so this gives a complete http root for the
// fake.
QString base(const FakeService &fake)
{
    return QStringLiteral("http://") + QString::fromStdString(fake.host());
}

// Both counts use the XML road: subItem 2 follows the Yandex template and subItem 3 the Google
// one. The query sent is site: plus the page's host only, so /catalog is dropped. After the Google
// template refuses the key, even the Yandex count is refused without a request, which is why
// exactly two requests reach the fake.
TEST(PageRoadsAsking, XmlRoadAsksEachEngineByItsTemplateAndStopsAfterARefusedKey)
{
    FakeService fake;
    fake.on("/yandex", [](const FakeRequest &r) {
        // Any request lacking the expected query or user gets an error answer instead of 120, so a
        // figure proves the template was filled correctly.
        if (r.target.find("query=site%3Ashop.ru&") == std::string::npos || r.target.find("user=u1") == std::string::npos)
            return FakeResponse::ok(xmlAnswer(R"(<error code="2">empty</error>)"), "text/xml");
        return FakeResponse::ok(xmlAnswer(R"(<found priority="all">120</found>)"), "text/xml");
    });
    fake.on("/google", [](const FakeRequest &) {
        return FakeResponse::ok(xmlAnswer(R"(<error code="42">bad key</error>)"), "text/xml");
    });
    PageRoadSetup setup;
    setup.roads = {Road::Xml, Road::Xml};
    setup.xmlYandex = base(fake) + QStringLiteral("/yandex?query={query}&user={user}&key={key}");
    setup.xmlGoogle = base(fake) + QStringLiteral("/google?query={query}&user={user}&key={key}");
    setup.xmlUser = QStringLiteral("u1");
    setup.xmlKey = QStringLiteral("k-secret");
    setup.xmlPerSecond = 100;
    PageRoads roads(setup);
    EXPECT_TRUE(roads.routes(2));
    EXPECT_TRUE(roads.routes(3));
    EXPECT_EQ(roads.host(2), QString::fromStdString(fake.host()));
    EXPECT_EQ(roads.ask(2, QStringLiteral("http://shop.ru/catalog")).figure, "120");
    // The refused answer's detail must not echo the key that was sent in the address.
    const FigureOutcome refused = roads.ask(3, QStringLiteral("http://shop.ru/"));
    EXPECT_EQ(refused.failure, Failure::KeyRejected);
    EXPECT_FALSE(refused.detail.contains(QStringLiteral("k-secret")));
    // The road stops for the rest of the run, for both counts.
    EXPECT_EQ(roads.ask(2, QStringLiteral("http://b.ru/")).failure, Failure::KeyRejected);
    EXPECT_EQ(fake.requestCount(), 2u);
}

// With the page road on subItem 2 and DataForSEO on 3, only 3 is routed. The Google count goes out
// as a POST to the google organic live regular path with Basic authorization of login:password.
// Its body is one task asking site: plus the full host, www kept, with depth 10 and the default
// language and location codes. A root ending in a slash still gives a single slash before v3.
TEST(PageRoadsAsking, DataForSeoPostsTheDocumentedTaskWithBasicAuth)
{
    FakeService fake;
    // The yandex path always answers with a spent balance, and every other path answers with a
    // count of 930.
    fake.on("/v3/serp/*", [](const FakeRequest &r) {
        if (r.path == "/v3/serp/yandex/organic/live/regular")
            return FakeResponse::ok(dfsEnvelope(40210, ""), "application/json");
        return FakeResponse::ok(dfsEnvelope(20000, dfsTask(20000, R"([{"se_results_count":930}])")), "application/json");
    });
    PageRoadSetup setup;
    setup.roads = {Road::Page, Road::DataForSeo};
    setup.dataForSeoRoot = base(fake) + QLatin1Char('/');
    setup.dataForSeoLogin = QStringLiteral("me@mail.test");
    setup.dataForSeoPassword = QStringLiteral("pw-secret");
    setup.dataForSeoPerSecond = 100;
    PageRoads roads(setup);
    EXPECT_FALSE(roads.routes(2));
    EXPECT_EQ(roads.ask(3, QStringLiteral("https://www.shop.ru/a")).figure, "930");
    // Only the first request is checked, so the body and headers belong to the Google ask above.
    const FakeRequest r = fake.requests().front();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v3/serp/google/organic/live/regular");
    EXPECT_EQ(r.header("Authorization").value_or(""),
              "Basic " + QByteArray("me@mail.test:pw-secret").toBase64().toStdString());
    EXPECT_EQ(r.body, R"([{"depth":10,"keyword":"site:www.shop.ru","language_code":"ru","location_code":2643}])");

    // A copy of the setup with the roads swapped sends subItem 2 to DataForSEO's yandex path. Its
    // spent balance stops the road, so the second ask sends nothing and the total stays at two:
    // one request from each PageRoads.
    PageRoadSetup yandex = setup;
    yandex.roads = {Road::DataForSeo, Road::Page};
    PageRoads spent(yandex);
    EXPECT_EQ(spent.ask(2, QStringLiteral("http://a.ru/")).failure, Failure::QuotaExhausted);
    EXPECT_EQ(spent.ask(2, QStringLiteral("http://b.ru/")).failure, Failure::QuotaExhausted);
    EXPECT_EQ(fake.requestCount(), 2u);
}

// What a road's service says of itself decides whether the figure is asked again the same
// day: a fault of its server ("try again later") may pass, a refused key or a spent
// balance does not, whichever road says it.
TEST(PageRoadsAsking, AServersFaultMayPassLaterARefusalDoesNot)
{
    struct Case {
        const char *what;
        Road road;
        int status;
        std::string body;
        Failure failure;
        bool mayPassLater;
    };
    const std::string dfsRefused = R"({"status_code":40100,"status_message":"You are not authorized"})";
    // The table pairs each road's answer with its failure kind and with mayPass. A 5xx, or the XML
    // robot code, may pass later. A 404, a refused key, a spent limit and a task's error inside a
    // 200 do not. A 403 on the XML road counts as a refused key, and a 429 on the Search API road
    // counts as a spent quota.
    const Case cases[] = {
        {"xml, 503", Road::Xml, 503, "Service Unavailable", Failure::ServiceError, true},
        {"xml, 502 with a page", Road::Xml, 502, "<html>Bad Gateway</html>", Failure::ServiceError, true},
        {"xml, 404", Road::Xml, 404, "Not Found", Failure::ServiceError, false},
        {"xml, 403", Road::Xml, 403, "Forbidden", Failure::KeyRejected, false},
        {"xml, a robot's error code", Road::Xml, 200, xmlAnswer(R"(<error code="100">robot</error>)"), Failure::AccessLimited, true},
        {"xml, a spent limit", Road::Xml, 200, xmlAnswer(R"(<error code="32">limit</error>)"), Failure::QuotaExhausted, false},
        {"dataforseo, 500", Road::DataForSeo, 500, "Internal Server Error", Failure::ServiceError, true},
        {"dataforseo, 500 with its envelope", Road::DataForSeo, 500, R"({"status_code":50000,"status_message":"Internal Error."})",
         Failure::ServiceError, true},
        {"dataforseo, 404", Road::DataForSeo, 404, "Not Found", Failure::ServiceError, false},
        {"dataforseo, a refused login", Road::DataForSeo, 401, dfsRefused, Failure::KeyRejected, false},
        {"dataforseo, a task's error in a 200", Road::DataForSeo, 200, dfsEnvelope(20000, dfsTask(40501, "null")),
         Failure::ServiceError, false},
        {"searchapi, 503", Road::SearchApi, 503, "Service Unavailable", Failure::ServiceError, true},
        {"searchapi, 429", Road::SearchApi, 429, "Too Many Requests", Failure::QuotaExhausted, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fake for each case makes requestCount cover only that case. The lambda's
        // reference to c stays valid because the fake dies at the end of the same iteration.
        FakeService fake;
        fake.on("/*", [&c](const FakeRequest &) { return FakeResponse::withStatus(c.status, c.body); });
        // Every road's address and key are filled, so whichever road the case names finds what it
        // needs, and subItem 2 takes that road.
        PageRoadSetup setup;
        setup.roads = {c.road, Road::Page};
        setup.searchApiUrl = base(fake) + QStringLiteral("/v2/web/search");
        setup.searchApiKey = QStringLiteral("k");
        setup.searchApiFolder = QStringLiteral("f");
        setup.xmlYandex = base(fake) + QStringLiteral("/xml?query={query}&key={key}");
        setup.xmlKey = QStringLiteral("k");
        setup.dataForSeoRoot = base(fake);
        setup.dataForSeoLogin = QStringLiteral("me");
        setup.dataForSeoPassword = QStringLiteral("pw");
        PageRoads roads(setup);
        const FigureOutcome o = roads.ask(2, QStringLiteral("http://a.ru/"));
        EXPECT_EQ(o.failure, c.failure) << o.detail.toStdString();
        EXPECT_EQ(mayPass(o), c.mayPassLater) << o.detail.toStdString();
        // Exactly one request goes out even when mayPass is true: ask does not retry by itself.
        EXPECT_EQ(fake.requestCount(), 1u);
    }
}

// subItem 2 is stored under yandexpages and 3 under googlepages, with the road as a lowercase
// name. An unset road, an unknown name or the Search API named for Google all read back as the
// page road, and setting the page road removes the key. With an empty keyring each road is built
// but answers NoKey without a request. Once the xml key is present, the Yandex count is asked.
TEST(PageRoadsSettings, RoadsReadFromSettingsAndAKeyMissingAsksNothing)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("k.conf")), QSettings::IniFormat);
    EXPECT_EQ(pageRoad(settings, 2), Road::Page);
    setPageRoad(settings, 2, Road::SearchApi);
    setPageRoad(settings, 3, Road::Xml);
    EXPECT_EQ(settings.value(QStringLiteral("Sources/yandexpages/road")).toString(), "searchapi");
    EXPECT_EQ(pageRoad(settings, 2), Road::SearchApi);
    EXPECT_EQ(pageRoad(settings, 3), Road::Xml);
    // The Search API road is Yandex's alone: a setting naming it for Google is the page.
    settings.setValue(QStringLiteral("Sources/googlepages/road"), QStringLiteral("searchapi"));
    EXPECT_EQ(pageRoad(settings, 3), Road::Page);
    settings.setValue(QStringLiteral("Sources/googlepages/road"), QStringLiteral("bogus"));
    EXPECT_EQ(pageRoad(settings, 3), Road::Page);
    setPageRoad(settings, 2, Road::Page);
    // Choosing the page road clears the entry rather than writing it.
    EXPECT_FALSE(settings.contains(QStringLiteral("Sources/yandexpages/road")));

    FakeService fake;
    fake.on("/*", [](const FakeRequest &) { return FakeResponse::ok(xmlAnswer(R"(<found priority="all">1</found>)")); });
    setPageRoad(settings, 2, Road::Xml);
    setPageRoad(settings, 3, Road::DataForSeo);
    settings.setValue(QStringLiteral("Sources/xml/yandex"), base(fake) + QStringLiteral("/x?q={query}"));
    settings.setValue(QStringLiteral("Sources/dataforseo/url"), base(fake));
    // The location is stored as text and read back as a number.
    settings.setValue(QStringLiteral("Sources/dataforseo/location"), QStringLiteral("2112"));
    FakeKeyring keyring;
    const PageRoadSetup setup = pageRoadSetup(settings, keyring);
    EXPECT_EQ(setup.dataForSeoLocation, 2112);
    // missingForRoad names the keyring entry the road lacks, and that same name is used below to
    // add it.
    EXPECT_EQ(missingForRoad(setup, Road::Xml), "xml");
    PageRoads roads(setup);
    for (int subItem : {2, 3}) {
        const FigureOutcome o = roads.ask(subItem, QStringLiteral("http://a.ru/"));
        EXPECT_EQ(o.failure, Failure::NoKey);
        // Checks that reasonText gives the NoKey failure its missing-key wording.
        EXPECT_TRUE(reasonText(o.failure, o.detail).startsWith(QStringLiteral("ключа нет")));
    }
    // No request at all: the DataForSEO road on subItem 3 also lacks its login.
    EXPECT_EQ(fake.requestCount(), 0u);

    keyring.keys.insert(QStringLiteral("xml"), QStringLiteral("key-1"));
    PageRoads keyed(pageRoadSetup(settings, keyring));
    EXPECT_EQ(keyed.ask(2, QStringLiteral("http://a.ru/")).figure, "1");
    EXPECT_EQ(fake.requestCount(), 1u);
}

} // namespace

namespace {

// With Yandex's count on the Search API road, the optional source is not asked a second
// time: the run gives it the road's figure.
TEST(PageRoadsSearchApi, TheOptionalSourceIsNotAskedTwice)
{
    FakeService fake;
    fake.on("/*", [](const FakeRequest &) { return FakeResponse::withStatus(500, "asked"); });
    OptionalRunSetup setup;
    OptionalRunSource on;
    on.source = optionalSource("searchapi");
    on.url = base(fake) + QStringLiteral("/v2/web/search");
    on.key = QStringLiteral("k");
    setup.sources.push_back(on);
    setup.searchApiFolder = QStringLiteral("f");
    setup.searchApiByRoad = true;
    OptionalRun run(setup);
    run.prepare({QStringLiteral("http://a.ru/")});
    const OptionalOutcomes out = run.ask(QStringLiteral("http://a.ru/"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].key, "searchapi_pages");
    EXPECT_EQ(fake.requestCount(), 0u);

    setup.searchApiByRoad = false;
    OptionalRun own(setup);
    own.prepare({QStringLiteral("http://a.ru/")});
    EXPECT_EQ(own.ask(QStringLiteral("http://a.ru/"))[0].outcome.failure, Failure::ServiceError);
    EXPECT_EQ(fake.requestCount(), 1u);
}

} // namespace

namespace {

// Every road carries a key (a header, or the XML service's address): over plain http it
// goes only to this machine. An address elsewhere is refused with its reason and asked
// nothing; 0.0.0.0 reaches the fake here as well, so a request that went out would be seen.
TEST(PageRoadsAsking, AKeyIsNotSentOverPlainHttpToAnotherHost)
{
    FakeService fake;
    fake.on("/*", [](const FakeRequest &) { return FakeResponse::ok(xmlAnswer(R"(<found priority="all">7</found>)")); });
    // The port is the part of fake.host() after its last colon.
    const QString elsewhere =
        QStringLiteral("http://0.0.0.0:") + QString::fromStdString(fake.host()).section(QLatin1Char(':'), -1);
    PageRoadSetup setup;
    setup.searchApiKey = QStringLiteral("api-secret");
    setup.searchApiFolder = QStringLiteral("f");
    setup.xmlKey = QStringLiteral("xml-secret");
    setup.dataForSeoLogin = QStringLiteral("me");
    setup.dataForSeoPassword = QStringLiteral("dfs-secret");
    setup.xmlPerSecond = setup.dataForSeoPerSecond = 100;
    const struct {
        Road road;
        int subItem;
    } cases[] = {{Road::SearchApi, 2}, {Road::Xml, 2}, {Road::Xml, 3}, {Road::DataForSeo, 3}};
    for (const auto &c : cases) {
        const std::size_t before = fake.requestCount();
        PageRoadSetup s = setup;
        // The tested road goes to the case's subItem and the page road to the other, so only one
        // road can send anything.
        s.roads = {c.subItem == 2 ? c.road : Road::Page, c.subItem == 3 ? c.road : Road::Page};
        s.searchApiUrl = elsewhere + QStringLiteral("/v2/web/search");
        s.xmlYandex = s.xmlGoogle = elsewhere + QStringLiteral("/xml?query={query}&key={key}");
        s.dataForSeoRoot = elsewhere;
        PageRoads roads(s);
        const FigureOutcome o = roads.ask(c.subItem, QStringLiteral("http://shop.ru/"));
        EXPECT_EQ(o.failure, Failure::KeyRejected) << roadName(c.road).toStdString();
        EXPECT_TRUE(o.detail.contains(QStringLiteral("не https"))) << o.detail.toStdString();
        EXPECT_FALSE(o.detail.contains(QStringLiteral("secret"))) << o.detail.toStdString();
        EXPECT_EQ(fake.requestCount(), before) << roadName(c.road).toStdString();

        // To this machine the same road is asked.
        s.searchApiUrl = base(fake) + QStringLiteral("/v2/web/search");
        s.xmlYandex = s.xmlGoogle = base(fake) + QStringLiteral("/xml?query={query}&key={key}");
        s.dataForSeoRoot = base(fake);
        PageRoads here(s);
        EXPECT_NE(here.ask(c.subItem, QStringLiteral("http://shop.ru/")).failure, Failure::KeyRejected)
            << roadName(c.road).toStdString();
    }
    EXPECT_EQ(fake.requestCount(), std::size(cases));
}

// The roads' keys are the run's: written over, in every copy that shares them, when its
// roads go.
TEST(PageRoadsKeys, TheKeysAreWrittenOverWhenTheRoadsGo)
{
    // Qt's QString copies share one buffer until one of them is changed. The copies taken here
    // therefore see the zeros written when PageRoads is destroyed by reset. Each key is eight
    // characters long, so each must read back as eight NUL characters.
    PageRoadSetup setup;
    setup.roads = {Road::Xml, Road::DataForSeo};
    setup.searchApiKey = QString::fromLatin1("secret-1");
    setup.xmlKey = QString::fromLatin1("secret-2");
    setup.dataForSeoPassword = QString::fromLatin1("secret-3");
    const QString shared[] = {setup.searchApiKey, setup.xmlKey, setup.dataForSeoPassword};
    std::make_unique<PageRoads>(setup).reset();
    for (const QString &key : shared)
        EXPECT_EQ(key, QString(8, QChar(0)));
}

} // namespace
