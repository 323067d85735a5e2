// libcurl is loaded with the first HTTP client, not at start; the client works through it
// as before (every kind of option value passes through unchanged: the limits, the
// body's callback and its data, the headers, the body cap).
#include "collect/HttpClient.h"

#include "QtPrinters.h"
#include "tests/support/FakeService.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace korvalis::collect;
using korvalis::testing::FakeRequest;
using korvalis::testing::FakeResponse;
using korvalis::testing::FakeService;
using namespace std::chrono_literals;

namespace {

bool curlLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libcurl.so");
}

TEST(CurlLibrary, IsLoadedWithTheFirstClient)
{
    ASSERT_FALSE(curlLoaded()) << "loaded before any client was made";
    FakeService fake;
    fake.on("/page", [](const FakeRequest &) { return FakeResponse::ok("<p>тело</p>", "text/html; charset=utf-8"); });
    fake.on("/big", [](const FakeRequest &) { return FakeResponse::ok(std::string(5000, 'x')); });
    HttpLimits limits;
    limits.connectTimeout = 2s;
    limits.totalTimeout = 3s;
    limits.pumpInterval = 20ms;
    limits.maxBody = 1000;
    int pumped = 0;
    HttpClient client([&pumped] { ++pumped; }, limits);
    EXPECT_TRUE(curlLoaded());

    const QString base = QString::fromStdString("http://" + fake.host());
    EXPECT_EQ(client.getText(base + QStringLiteral("/page")), QStringLiteral("<p>тело</p>"));
    EXPECT_EQ(fake.requests().at(0).header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_THROW(client.fetchBytes(base + QStringLiteral("/big")), HttpError) << "the body cap holds";
    EXPECT_THROW(client.fetchBytes(base + QStringLiteral("/missing")), HttpError) << "a status outside 200-299";
}

} // namespace
