// Asking the optional sources against fakes on 127.0.0.1 that speak their documented
// shapes: the daily lists (zipped and plain, 304, a broken download, larger than a buffer),
// Open PageRank batches, the Webmaster sequence, the Search API, and each failure; a key
// never in a reason.
#include "collect/sources/OptionalSources.h"
#include "collect/sources/RankList.h"
#include "collect/sources/SourceFetch.h"
#include "collect/sources/SourceHttp.h"

#include "QtPrinters.h"
#include "tests/support/FakeService.h"
#include "tests/support/ZipArchive.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <thread>
#include <zlib.h>

using namespace korvalis::collect;
using korvalis::testing::FakeRequest;
using korvalis::testing::FakeResponse;
using korvalis::testing::FakeService;
using korvalis::testing::zipped;
using namespace std::chrono_literals;

namespace {

QString urlOf(const FakeService &fake, const char *path)
{
    return QStringLiteral("http://%1%2").arg(QString::fromStdString(fake.host()), QLatin1String(path));
}

std::string trancoCsv(int rows, int shift = 0)
{
    std::string csv;
    for (int i = 1; i <= rows; ++i)
        csv += std::to_string(i + shift) + ",site" + std::to_string(i) + ".ru\r\n";
    return csv;
}

TEST(ListDownload, ZippedListOncePerDayThen304KeepsTheCopy)
{
    FakeService fake;
    const std::string archive = zipped("top-1m.csv", trancoCsv(200000)); // far past one read buffer
    fake.on("/top-1m.csv.zip", [&](const FakeRequest &req) {
        if (req.header("If-None-Match").value_or("") == "\"v1\"")
            return FakeResponse::withStatus(304);
        FakeResponse r = FakeResponse::ok(archive, "application/zip");
        r.headers.emplace_back("ETag", "\"v1\"");
        r.headers.emplace_back("Last-Modified", "Tue, 15 Dec 2026 00:00:00 GMT");
        return r;
    });
    QTemporaryDir cache;
    const OptionalSource tranco = trancoSource();
    const QString url = urlOf(fake, "/top-1m.csv.zip");
    const QDate day(2026, 12, 15);

    qint64 lastProgress = 0;
    const ListUpdate first = updateList(tranco, url, cache.path(), day, {}, [&](qint64 got, qint64) { lastProgress = got; });
    EXPECT_EQ(first.result, ListUpdate::Result::Updated) << first.error.toStdString();
    EXPECT_EQ(first.rows, 200000);
    EXPECT_EQ(lastProgress, qint64(archive.size()));
    RankLookup lookup;
    ASSERT_TRUE(lookup.open(lookupFileIn(cache.path(), tranco)));
    EXPECT_EQ(lookup.find("site123456.ru"), QList<QByteArray>{"123456"});

    EXPECT_EQ(updateList(tranco, url, cache.path(), day).result, ListUpdate::Result::Fresh);
    EXPECT_EQ(fake.requestCount(), 1u);

    const ListUpdate next = updateList(tranco, url, cache.path(), day.addDays(1));
    EXPECT_EQ(next.result, ListUpdate::Result::NotModified);
    ASSERT_EQ(fake.requestCount(), 2u);
    const FakeRequest conditional = fake.requests().back();
    EXPECT_EQ(conditional.header("If-None-Match").value_or(""), "\"v1\"");
    EXPECT_EQ(conditional.header("If-Modified-Since").value_or(""), "Tue, 15 Dec 2026 00:00:00 GMT");
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files), (QStringList{"tranco.lock", "tranco.lookup", "tranco.meta"}));
}

TEST(ListDownload, BrokenDownloadsKeepYesterdaysCopy)
{
    FakeService fake;
    const std::string csv = "GlobalRank,TldRank,Domain,TLD,RefSubNets,RefIPs,IDN_Domain,IDN_TLD,PrevGlobalRank,PrevTldRank,PrevRefSubNets,PrevRefIPs\n"
                            "1,1,google.com,com,501234,2000000,google.com,com,1,1,500000,1999999\n"
                            "2,1,example.co.uk,co.uk,1200,1500,example.co.uk,co.uk,3,1,1100,1400\n";
    int mode = 0;
    fake.on("/majestic_million.csv", [&](const FakeRequest &) {
        switch (mode) {
        case 0:
            return FakeResponse::ok(csv, "text/csv");
        case 1: {
            FakeResponse r = FakeResponse::ok(csv + std::string(100000, 'x'), "text/csv");
            r.dropAfter = csv.size() + 5000; // the connection breaks mid-body
            return r;
        }
        case 2:
            return FakeResponse::withStatus(503, "busy");
        default:
            return FakeResponse::ok("", "text/csv");
        }
    });
    QTemporaryDir cache;
    const OptionalSource majestic = majesticSource();
    const QString url = urlOf(fake, "/majestic_million.csv");
    ASSERT_EQ(updateList(majestic, url, cache.path(), QDate(2026, 12, 1)).result, ListUpdate::Result::Updated);
    for (mode = 1; mode <= 3; ++mode) {
        const ListUpdate u = updateList(majestic, url, cache.path(), QDate(2026, 12, 1 + mode));
        EXPECT_EQ(u.result, ListUpdate::Result::Failed) << mode;
        EXPECT_FALSE(u.error.isEmpty()) << mode;
        RankLookup lookup;
        ASSERT_TRUE(lookup.open(lookupFileIn(cache.path(), majestic)));
        EXPECT_EQ(lookup.find("example.co.uk"), (QList<QByteArray>{"2", "1200"})) << mode;
        EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files), (QStringList{"majestic.lock", "majestic.lookup", "majestic.meta"}))
            << mode;
    }
    ListLimits tight;
    tight.maxDownload = 100;
    mode = 0;
    EXPECT_EQ(updateList(majestic, url, cache.path(), QDate(2026, 12, 9), tight).result, ListUpdate::Result::Failed);
}

// A full disk is this computer's fault, said in Russian, never the service's: here the
// unpacking into /dev/full, which answers every write with ENOSPC (a download's own scratch
// names are unique now, so a test can no longer put /dev/full in their place).
TEST(ListDownload, AFullDiskIsSaidAsALocalFault)
{
    FakeService fake;
    QTemporaryDir cache;
    OptionalSource tranco = trancoSource();
    tranco.list.zipped = false;
    // A service's own failure stays the service's.
    fake.on("/gone.csv", [](const FakeRequest &) { return FakeResponse::withStatus(503); });
    const ListUpdate gone = updateList(tranco, urlOf(fake, "/gone.csv"), cache.path(), QDate(2026, 12, 15));
    EXPECT_FALSE(gone.local);
    EXPECT_EQ(gone.error, QStringLiteral("ошибка сервиса — HTTP 503"));

    // Unpacking onto a full disk.
    QByteArray archive = QByteArray::fromStdString(zipped("top-1m.csv", trancoCsv(5000)));
    QBuffer in(&archive);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QString error;
    bool writeFailed = false;
    EXPECT_FALSE(unzipFirstEntry(in, full, 1 << 30, &error, &writeFailed));
    EXPECT_TRUE(writeFailed);
    EXPECT_EQ(error, QStringLiteral("не удалось записать список: нет места на диске"));

    // The list's lock file cannot be made where the lists live (a file stands where the
    // folder should be): this computer's fault too, and nothing is asked of the service.
    int asked = 0;
    fake.on("/top.csv", [&](const FakeRequest &) {
        ++asked;
        return FakeResponse::ok(trancoCsv(10), "text/csv");
    });
    const QString notAFolder = cache.filePath(QStringLiteral("lists"));
    QFile blocker(notAFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const ListUpdate locked = updateList(tranco, urlOf(fake, "/top.csv"), notAFolder, QDate(2026, 12, 15));
    EXPECT_EQ(locked.result, ListUpdate::Result::Failed);
    EXPECT_TRUE(locked.local);
    EXPECT_EQ(locked.error, QStringLiteral("не удалось занять список: папка списков недоступна"));
    EXPECT_EQ(asked, 0);
}

TEST(OpenPageRankAsking, BatchesOfAHundredWithTheKeyInTheHeader)
{
    FakeService fake;
    fake.on("/api/v1.0/getPageRank", [](const FakeRequest &req) {
        std::string items;
        const QUrlQuery query(QString::fromStdString(req.target.substr(req.target.find('?') + 1)));
        for (const QString &d : query.allQueryItemValues(QStringLiteral("domains[]"))) {
            if (!items.empty())
                items += ",";
            if (d.startsWith(QLatin1String("missing")))
                items += R"({"status_code":404,"error":"Domain not found","page_rank_integer":0,"page_rank_decimal":0,"rank":null,"domain":")" + d.toStdString() + "\"}";
            else
                items += R"({"status_code":200,"error":"","page_rank_integer":3,"page_rank_decimal":3.5,"rank":"1","domain":")" + d.toStdString() + "\"}";
        }
        return FakeResponse::ok(R"({"status_code":200,"response":[)" + items + "]}", "application/json");
    });
    QStringList domains;
    for (int i = 0; i < 150; ++i)
        domains << QStringLiteral("site%1.ru").arg(i);
    domains << QStringLiteral("missing.ru");
    const auto got = askOpenPageRank(urlOf(fake, "/api/v1.0/getPageRank"), QStringLiteral("opr-key-1"), domains);
    EXPECT_EQ(fake.requestCount(), 2u);
    for (const FakeRequest &r : fake.requests())
        EXPECT_EQ(r.header("API-OPR").value_or(""), "opr-key-1");
    EXPECT_EQ(got.value("site0.ru").figure, "3.5");
    EXPECT_EQ(got.value("site149.ru").figure, "3.5");
    EXPECT_EQ(got.value("missing.ru").failure, Failure::NotListed);
}

TEST(OpenPageRankAsking, RejectedKeyStopsTheRestAndQuotaIsSaid)
{
    for (const auto &[status, failure] : {std::pair{401, Failure::KeyRejected}, std::pair{403, Failure::KeyRejected},
                                          std::pair{429, Failure::QuotaExhausted}}) {
        FakeService fake;
        fake.onOther([status = status](const FakeRequest &) { return FakeResponse::withStatus(status, "no"); });
        QStringList domains;
        for (int i = 0; i < 250; ++i)
            domains << QStringLiteral("s%1.ru").arg(i);
        const QString key = QStringLiteral("very-secret-opr");
        const auto got = askOpenPageRank(urlOf(fake, "/x"), key, domains);
        EXPECT_EQ(fake.requestCount(), 1u) << status;
        EXPECT_EQ(got.size(), 250);
        for (const FigureOutcome &o : got) {
            EXPECT_EQ(o.failure, failure) << status;
            EXPECT_FALSE(reasonText(o.failure, o.detail).contains(key));
        }
    }
}

TEST(WebmasterAsking, UserHostsSummaryAndASiteOutsideTheAccount)
{
    FakeService fake;
    fake.on("/v4/user", [](const FakeRequest &) { return FakeResponse::ok(R"({"user_id":777})", "application/json"); });
    fake.on("/v4/user/777/hosts", [](const FakeRequest &) {
        return FakeResponse::ok(R"({"hosts":[{"host_id":"https:shop.ru:443","ascii_host_url":"https://shop.ru/","verified":true}]})",
                                "application/json");
    });
    fake.on("/v4/user/777/hosts/https%3Ashop.ru%3A443/summary", [](const FakeRequest &) {
        return FakeResponse::ok(R"({"sqi":90,"excluded_pages_count":3,"searchable_pages_count":410})", "application/json");
    });
    WebmasterAccount account(urlOf(fake, ""), QStringLiteral("oauth-tok"));
    const auto shop = account.ask(QStringLiteral("http://www.shop.ru/"));
    EXPECT_EQ(shop[0].figure, "90");
    EXPECT_EQ(shop[1].figure, "410");
    const auto other = account.ask(QStringLiteral("http://other.ru/"));
    EXPECT_EQ(other[0].failure, Failure::NotInWebmaster);
    EXPECT_EQ(fake.requestCount(), 3u); // the user and the hosts once
    for (const FakeRequest &r : fake.requests())
        EXPECT_EQ(r.header("Authorization").value_or(""), "OAuth oauth-tok");
}

TEST(WebmasterAsking, RejectedTokenAndTimeOut)
{
    FakeService fake;
    fake.on("/v4/user", [](const FakeRequest &) { return FakeResponse::withStatus(401, R"({"error_code":"INVALID_OAUTH_TOKEN"})"); });
    WebmasterAccount account(urlOf(fake, ""), QStringLiteral("bad-token-xyz"));
    for (int i = 0; i < 2; ++i) {
        const auto r = account.ask(QStringLiteral("http://shop.ru/"));
        EXPECT_EQ(r[0].failure, Failure::KeyRejected);
        EXPECT_FALSE(reasonText(r[0].failure, r[0].detail).contains("bad-token-xyz"));
    }
    EXPECT_EQ(fake.requestCount(), 1u);
}

TEST(SearchApiAsking, PostsTheDocumentedBodyAndReadsTheCount)
{
    FakeService fake;
    fake.on("/v2/web/search", [](const FakeRequest &req) {
        // site: the host as listed, its www. kept (the search counts that host's pages).
        if (req.method != "POST" || req.body.find("\"queryText\":\"site:www.shop.ru\"") == std::string::npos)
            return FakeResponse::withStatus(400, "bad");
        const QByteArray xml = R"(<?xml version="1.0" encoding="utf-8"?><yandexsearch version="1.0"><response><found priority="all">5120</found></response></yandexsearch>)";
        return FakeResponse::ok(R"({"rawData":")" + xml.toBase64().toStdString() + "\"}", "application/json");
    });
    SearchApiAsker asker(urlOf(fake, "/v2/web/search"), QStringLiteral("api-key-9"), QStringLiteral("b1gfolder"));
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(asker.ask(QStringLiteral("http://www.shop.ru/page")).figure, "5120");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms); // ten a second at most
    const FakeRequest first = fake.requests().front();
    EXPECT_EQ(first.header("Authorization").value_or(""), "Api-Key api-key-9");
    EXPECT_NE(first.body.find("\"folderId\":\"b1gfolder\""), std::string::npos);
    // Listed without www.: asked without it.
    fake.on("/v2/web/search", [](const FakeRequest &req) {
        return req.body.find("\"queryText\":\"site:shop.ru\"") == std::string::npos
            ? FakeResponse::withStatus(400, "bad")
            : FakeResponse::ok(R"({"rawData":")"
                                   + QByteArray(R"(<?xml version="1.0"?><yandexsearch><response><found priority="all">77</found></response></yandexsearch>)")
                                         .toBase64()
                                         .toStdString()
                                   + "\"}",
                               "application/json");
    });
    EXPECT_EQ(asker.ask(QStringLiteral("http://Shop.ru/")).figure, "77");
}

TEST(SearchApiAsking, QuotaStopsTheSourceAndARefusedConnectionIsNoAnswer)
{
    FakeService fake;
    fake.on("/quota", [](const FakeRequest &) { return FakeResponse::withStatus(429, "{}"); });
    SearchApiAsker quota(urlOf(fake, "/quota"), QStringLiteral("k"), QStringLiteral("f"));
    EXPECT_EQ(quota.ask(QStringLiteral("http://a.ru/")).failure, Failure::QuotaExhausted);
    EXPECT_EQ(quota.ask(QStringLiteral("http://b.ru/")).failure, Failure::QuotaExhausted);
    EXPECT_EQ(fake.requestCount(), 1u);

    // A port that refuses the connection: no answer, said as such.
    korvalis::testing::RefusingPort refusing;
    SearchApiAsker gone(QStringLiteral("http://%1/v2/web/search").arg(QString::fromStdString(refusing.host())),
                        QStringLiteral("k"), QStringLiteral("f"));
    EXPECT_EQ(gone.ask(QStringLiteral("http://a.ru/")).failure, Failure::NoAnswer);
}

} // namespace

namespace {

TEST(Redirects, AListFollowsToItsMirrorAKeyedRequestGoesNowhereElse)
{
    FakeService fake;
    fake.on("/list.csv", [](const FakeRequest &) { return FakeResponse::redirect("/mirror/list.csv"); });
    fake.on("/mirror/list.csv", [](const FakeRequest &) { return FakeResponse::ok("1,site1.ru\n2,site2.ru\n", "text/csv"); });
    OptionalSource plain = trancoSource();
    plain.list.zipped = false;
    QTemporaryDir cache;
    const ListUpdate u = updateList(plain, urlOf(fake, "/list.csv"), cache.path(), QDate(2026, 12, 15));
    EXPECT_EQ(u.result, ListUpdate::Result::Updated) << u.error.toStdString();
    EXPECT_EQ(u.rows, 2);

    fake.on("/opr", [&](const FakeRequest &) { return FakeResponse::redirect("http://" + fake.host() + "/elsewhere"); });
    const auto got = askOpenPageRank(urlOf(fake, "/opr"), QStringLiteral("key"), {QStringLiteral("a.ru")});
    EXPECT_EQ(got.value("a.ru").failure, Failure::ServiceError);
    for (const FakeRequest &r : fake.requests())
        EXPECT_NE(r.path, "/elsewhere");
}

// The window and the timer's korvalis-cli update one list at once: the second waits for the
// first and takes its result, so the list is asked once and its lookup is a single
// download's, with nothing of either download left behind.
TEST(ListDownload, TwoUpdatingOneListAtOnceGetOneWholeLookup)
{
    FakeService fake;
    const std::string archive = zipped("top-1m.csv", trancoCsv(20000));
    fake.on("/top-1m.csv.zip", [&](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok(archive, "application/zip");
        r.chunk = archive.size() / 8 + 1; // slow enough for the two to meet
        r.drip = 40ms;
        return r;
    });
    QTemporaryDir cache;
    const OptionalSource tranco = trancoSource();
    const QString url = urlOf(fake, "/top-1m.csv.zip");
    const QDate day(2026, 12, 15);
    ListUpdate results[2];
    std::thread other([&] { results[1] = updateList(tranco, url, cache.path(), day); });
    results[0] = updateList(tranco, url, cache.path(), day);
    other.join();
    for (const ListUpdate &u : results)
        EXPECT_TRUE(u.result == ListUpdate::Result::Updated || u.result == ListUpdate::Result::Fresh)
            << int(u.result) << " " << u.error.toStdString();
    EXPECT_EQ(fake.requestCount(), 1u);

    QTemporaryDir single;
    ASSERT_EQ(updateList(tranco, url, single.path(), day).result, ListUpdate::Result::Updated);
    QFile both(lookupFileIn(cache.path(), tranco));
    QFile one(lookupFileIn(single.path(), tranco));
    ASSERT_TRUE(both.open(QIODevice::ReadOnly) && one.open(QIODevice::ReadOnly));
    EXPECT_TRUE(both.readAll() == one.readAll());
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files), (QStringList{"tranco.lock", "tranco.lookup", "tranco.meta"}));
}

// A list that comes out less than half as long as the copy it replaces is refused and
// yesterday's copy kept: with a length it is said as much shorter, without one (the answer
// ended where the connection closed) as cut.
TEST(ListDownload, AListMuchShorterThanTheOneBeforeIsRefused)
{
    FakeService fake;
    int rows = 1000;
    bool withLength = true;
    fake.on("/list.csv", [&](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok(trancoCsv(rows), "text/csv");
        r.contentLength = withLength;
        r.close = !withLength;
        return r;
    });
    OptionalSource plain = trancoSource();
    plain.list.zipped = false;
    QTemporaryDir cache;
    const QString url = urlOf(fake, "/list.csv");
    ASSERT_EQ(updateList(plain, url, cache.path(), QDate(2026, 12, 1)).result, ListUpdate::Result::Updated);

    const struct {
        int rows;
        bool withLength;
        const char *said; // empty: taken
    } cases[] = {
        {400, true, "намного короче"},
        {400, false, "список оборван"},
        {499, false, "список оборван"},
        {500, true, ""},  // half of the 1000 before: taken
        {900, false, ""}, // the next day compares with the 500
        {449, true, "намного короче"},
    };
    int day = 2;
    qint64 kept = 1000;
    for (const auto &c : cases) {
        rows = c.rows;
        withLength = c.withLength;
        const ListUpdate u = updateList(plain, url, cache.path(), QDate(2026, 12, day++));
        if (*c.said) {
            EXPECT_EQ(u.result, ListUpdate::Result::Failed) << c.rows;
            EXPECT_TRUE(u.error.contains(QString::fromUtf8(c.said))) << u.error.toStdString();
        } else {
            EXPECT_EQ(u.result, ListUpdate::Result::Updated) << c.rows << " " << u.error.toStdString();
            kept = c.rows;
        }
        RankLookup lookup;
        ASSERT_TRUE(lookup.open(lookupFileIn(cache.path(), plain)));
        EXPECT_EQ(lookup.find("site" + QByteArray::number(kept) + ".ru"), QList<QByteArray>{QByteArray::number(kept)}) << c.rows;
        EXPECT_TRUE(lookup.find("site" + QByteArray::number(kept + 1) + ".ru").isEmpty()) << c.rows;
    }
}

// An ETag with a CR inside is not kept, so never sent back in If-None-Match; a valid one is.
TEST(ListDownload, OnlyAValidEtagIsSentBack)
{
    FakeService fake;
    const std::string csv = trancoCsv(10);
    std::string etag = "\"v1\rX-Injected: 1\"";
    fake.on("/list.csv", [&](const FakeRequest &req) {
        if (req.header("If-None-Match").has_value())
            return FakeResponse::withStatus(304);
        return FakeResponse::rawBytes("HTTP/1.1 200 OK\r\nETag: " + etag + "\r\nContent-Type: text/csv\r\nContent-Length: "
                                      + std::to_string(csv.size()) + "\r\n\r\n" + csv);
    });
    OptionalSource plain = trancoSource();
    plain.list.zipped = false;
    QTemporaryDir cache;
    const QString url = urlOf(fake, "/list.csv");
    ASSERT_EQ(updateList(plain, url, cache.path(), QDate(2026, 12, 1)).result, ListUpdate::Result::Updated);
    const ListUpdate next = updateList(plain, url, cache.path(), QDate(2026, 12, 2));
    EXPECT_EQ(next.result, ListUpdate::Result::Updated) << next.error.toStdString();
    ASSERT_EQ(fake.requestCount(), 2u);
    EXPECT_FALSE(fake.requests().back().header("If-None-Match").has_value());
    EXPECT_FALSE(fake.requests().back().header("X-Injected").has_value());

    etag = "W/\"v2\"";
    ASSERT_EQ(updateList(plain, url, cache.path(), QDate(2026, 12, 3)).result, ListUpdate::Result::Updated);
    EXPECT_EQ(updateList(plain, url, cache.path(), QDate(2026, 12, 4)).result, ListUpdate::Result::NotModified);
    EXPECT_EQ(fake.requests().back().header("If-None-Match").value_or(""), "W/\"v2\"");

    for (const char *bad : {"v1", "\"v 1\"", "\"v1", "\"\x7f\"", "\"a\"b\"", ""})
        EXPECT_TRUE(validEtag(bad).isEmpty()) << bad;
    for (const char *good : {"\"\"", "\"33a64df5\"", "W/\"0815\""})
        EXPECT_EQ(validEtag(good), QByteArray(good));
}

// A list's error page is read only as far as its first page: a 404 with a body past the
// download limit is still said as the 404 it is, not as a body too large.
TEST(ListDownload, AnErrorAnswerIsReadOnlyAPage)
{
    FakeService fake;
    fake.on("/list.csv", [](const FakeRequest &) {
        FakeResponse r = FakeResponse::withStatus(404, "not here");
        r.fillBytes = 4 * 1024 * 1024;
        return r;
    });
    OptionalSource plain = trancoSource();
    plain.list.zipped = false;
    QTemporaryDir cache;
    ListLimits limits;
    limits.maxDownload = 1024 * 1024;
    const ListUpdate u = updateList(plain, urlOf(fake, "/list.csv"), cache.path(), QDate(2026, 12, 1), limits);
    EXPECT_EQ(u.result, ListUpdate::Result::Failed);
    EXPECT_TRUE(u.error.contains(QLatin1String("404"))) << u.error.toStdString();
}

// A list asked on https is sent on only to https; on http it may go to either.
TEST(Redirects, AListOnHttpsIsNotSentOnToHttp)
{
    EXPECT_STREQ(redirectProtocolsFor("https://tranco-list.eu/top-1m.csv.zip"), "https");
    EXPECT_STREQ(redirectProtocolsFor("HTTPS://tranco-list.eu/x"), "https");
    EXPECT_STREQ(redirectProtocolsFor("http://127.0.0.1/list.csv"), "http,https");
}

} // namespace

// An answer over the size limit is cut off, and said as too big, not as no answer: the
// service did answer, and the user learns it is the size that failed.
TEST(OptionalSourceAnswers, AnAnswerOverTheSizeLimitIsSaidAsTooBig)
{
    FakeService fake;
    const std::string huge(9 * 1024 * 1024, ' '); // past the 8 MB limit of one answer
    fake.on("/v4/user", [](const FakeRequest &) { return FakeResponse::ok(R"({"user_id":777})", "application/json"); });
    fake.on("/v4/user/777/hosts", [](const FakeRequest &) {
        return FakeResponse::ok(R"({"hosts":[{"host_id":"https:shop.ru:443","ascii_host_url":"https://shop.ru/"}]})",
                                "application/json");
    });
    fake.on("/v4/user/777/hosts/https%3Ashop.ru%3A443/summary",
            [&](const FakeRequest &) { return FakeResponse::ok("{\"sqi\":90," + huge + "}", "application/json"); });
    fake.on("/opr", [&](const FakeRequest &) { return FakeResponse::ok("{\"response\":[" + huge + "]}", "application/json"); });

    WebmasterAccount account(urlOf(fake, ""), QStringLiteral("oauth-tok"));
    const auto summary = account.ask(QStringLiteral("http://shop.ru/"));
    const FigureOutcome batch =
        askOpenPageRank(urlOf(fake, "/opr"), QStringLiteral("opr-key"), {QStringLiteral("shop.ru")}).value(QStringLiteral("shop.ru"));
    for (const FigureOutcome &o : {summary[0], summary[1], batch}) {
        EXPECT_EQ(o.failure, Failure::TooLarge);
        EXPECT_TRUE(reasonText(o.failure, o.detail).startsWith(QStringLiteral("ответ слишком большой"))) << reasonText(o.failure, o.detail).toStdString();
    }
}
