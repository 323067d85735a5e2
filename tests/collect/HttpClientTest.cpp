// The HTTP client against a fake service on 127.0.0.1 started by each test.
#include "collect/HttpClient.h"

#include "QtPrinters.h"
#include "tests/support/FakeService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace korvalis::collect;
using korvalis::testing::FakeRequest;
using korvalis::testing::FakeResponse;
using korvalis::testing::FakeService;
using namespace std::chrono_literals;

namespace {

QString base(const FakeService &fake)
{
    return QString::fromStdString("http://" + fake.host());
}

// Short limits so that failing cases end quickly.
HttpLimits quick()
{
    // maxBody is left at the client's default, so only the body-cap tests set it.
    HttpLimits l;
    l.connectTimeout = 2s;
    l.totalTimeout = 3s;
    l.pumpInterval = 20ms;
    return l;
}

// Bytes outside ASCII are percent-encoded as UTF-8 and spaces become %20. An invalid escape like
// "%zz" and a "../" segment pass untouched, so the client neither normalises nor re-escapes the
// target. Exactly four headers are sent, in a fixed order. Accept-Encoding: identity means bodies
// always arrive uncompressed.
TEST(HttpClient, SendsExactlyTheRequestLineAndHeaders)
{
    FakeService fake;
    fake.on("/u", [](const FakeRequest &) { return FakeResponse::ok("ok"); });
    HttpClient client({}, quick());
    const QString target = QStringLiteral("/u?ver=2&url=мой http://сайт.рф/a b&c=%zz/../x&show=0");
    EXPECT_EQ(client.getText(base(fake) + target), "ok");

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const FakeRequest &r = requests[0];
    // Blanks and bytes past ASCII may not stand in a request line; the rest goes as written.
    EXPECT_EQ(r.requestLine, "GET /u?ver=2&url=%D0%BC%D0%BE%D0%B9%20http://%D1%81%D0%B0%D0%B9%D1%82.%D1%80%D1%84"
                             "/a%20b&c=%zz/../x&show=0 HTTP/1.1");
    EXPECT_EQ(r.headerNames(), (std::vector<std::string>{"Host", "Accept", "Accept-Encoding", "User-Agent"}))
        << r.head;
    EXPECT_EQ(r.header("Host"), fake.host());
    EXPECT_EQ(r.header("Accept"), "text/html, */*");
    EXPECT_EQ(r.header("Accept-Encoding"), "identity");
    EXPECT_EQ(r.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
}

// A cookie set by one response is sent on later requests from the same client, even after
// disconnect. A second client starts with no cookies, so the fake answers "none".
TEST(HttpClient, CookiesLiveWithTheClient)
{
    FakeService fake;
    fake.on("/set", [](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok("set");
        r.headers.emplace_back("Set-Cookie", "sid=abc123; Path=/");
        return r;
    });
    fake.on("/check", [](const FakeRequest &r) { return FakeResponse::ok(r.header("Cookie").value_or("none")); });

    HttpClient first({}, quick());
    first.getText(base(fake) + "/set");
    EXPECT_EQ(first.getText(base(fake) + "/check?x=1"), "sid=abc123");
    first.disconnect(); // closes the connection, keeps the cookies
    EXPECT_EQ(first.getText(base(fake) + "/check"), "sid=abc123");

    HttpClient second({}, quick());
    EXPECT_EQ(second.getText(base(fake) + "/check"), "none");
}

// Only statuses 200 to 299 succeed; 199, every 3xx and every error status raise HttpError. The
// "/s" handler is replaced on each iteration. The final loop proves that no redirect's "/target"
// was ever requested.
TEST(HttpClient, StatusOutside2xxFailsAndRedirectsAreNotFollowed)
{
    FakeService fake;
    fake.on("/target", [](const FakeRequest &) { return FakeResponse::ok("landed"); });
    const struct {
        int status;
        bool ok;
    } cases[] = {{200, true}, {204, true}, {299, true}, {301, false}, {302, false},
                 {304, false}, {404, false}, {500, false}, {199, false}};
    HttpClient client({}, quick());
    for (const auto &c : cases) {
        fake.on("/s", [target = base(fake).toStdString() + "/target", status = c.status](const FakeRequest &) {
            return status >= 300 && status < 400 ? FakeResponse::redirect(target, status)
                                                 : FakeResponse::withStatus(status, status == 204 ? "" : "body");
        });
        bool ok = true;
        try {
            client.fetchBytes(base(fake) + "/s");
        } catch (const HttpError &) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.status;
    }
    for (const auto &r : fake.requests())
        EXPECT_NE(r.path, "/target") << "a redirect was followed";
}

// Each URL fails in a different way: a body cut at 2000 of 5000 bytes, a reply that is not HTTP,
// an empty reply, a refused port, an https scheme, and CR LF inside the path. All must raise
// HttpError. The last must also never reach the service as a separate header.
TEST(HttpClient, TransportFailuresRaiseHttpError)
{
    FakeService fake;
    const korvalis::testing::RefusingPort dead;
    fake.on("/drop", [](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok(std::string(5000, 'a'));
        r.dropAfter = 2000; // mid-body
        return r;
    });
    fake.on("/garbage", [](const FakeRequest &) { return FakeResponse::rawBytes("\x01\x02 not http at all\r\n\r\n"); });
    fake.on("/nothing", [](const FakeRequest &) { return FakeResponse::rawBytes(""); });
    const QString urls[] = {
        base(fake) + "/drop",
        base(fake) + "/garbage",
        base(fake) + "/nothing",
        QString::fromStdString("http://" + dead.host() + "/x"),
        QString::fromStdString("https://" + fake.host() + "/x"),
        base(fake) + "/a\r\nX-Injected: 1",
    };
    HttpClient client({}, quick());
    for (const QString &url : urls)
        EXPECT_THROW(client.getText(url), HttpError) << url.toStdString();
    for (const auto &r : fake.requests())
        EXPECT_FALSE(r.header("X-Injected")) << "header injected";
}

// getText takes the charset from the Content-Type header, otherwise from a meta tag. An unknown
// charset falls back to Latin-1 byte for byte. A close-delimited HTTP/1.0 body is decoded with its
// koi8-r header.
TEST(HttpClient, TextAndByteFormsOverTheWire)
{
    const std::string cp1251("\xCF\xF0\xE8\xE2\xE5\xF2"); // "Привет"
    FakeService fake;
    fake.on("/header", [&](const FakeRequest &) { return FakeResponse::ok(cp1251, "text/html; charset=windows-1251"); });
    fake.on("/meta", [&](const FakeRequest &) {
        return FakeResponse::ok("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">" + cp1251,
                                "text/html");
    });
    fake.on("/unknown", [&](const FakeRequest &) { return FakeResponse::ok(cp1251, "text/html; charset=x-nonesuch"); });
    fake.on("/lines", [&](const FakeRequest &) { return FakeResponse::ok(cp1251 + "\r\na\rb\n", "text/html"); });
    // The byte-order mark takes precedence over the koi8-r named in the header.
    fake.on("/utf8bom", [&](const FakeRequest &) { return FakeResponse::ok("\xEF\xBB\xBF\xD0\x9F\n", "text/html; charset=koi8-r"); });
    fake.on("/utf16", [&](const FakeRequest &) {
        return FakeResponse::ok(std::string("\xFE\xFF\x04\x1F\0\r\0\n", 8), "text/plain");
    });
    fake.on("/close-delimited", [&](const FakeRequest &) {
        return FakeResponse::rawBytes("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=koi8-r\r\n\r\n\xF0\xD2\xC9\xD7\xC5\xD4");
    });
    const QString privet = QStringLiteral("Привет");
    HttpClient client({}, quick());
    EXPECT_EQ(client.getText(base(fake) + "/header"), privet);
    EXPECT_EQ(client.getText(base(fake) + "/meta"),
              "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">" + privet);
    EXPECT_EQ(client.getText(base(fake) + "/unknown"), QString::fromLatin1(QByteArray::fromStdString(cp1251)));
    EXPECT_EQ(client.getText(base(fake) + "/close-delimited"), privet);
    // The byte form ignores the header's charset.
    EXPECT_EQ(client.getBytesAsLines(base(fake) + "/lines"), privet + "\r\na\r\nb\r\n");
    EXPECT_EQ(client.getBytesAsLines(base(fake) + "/utf8bom"), QStringLiteral("П\r\n"));
    EXPECT_EQ(client.getBytesAsLines(base(fake) + "/utf16"), QStringLiteral("П\r\n"));
    // fetchBytes returns the body exactly as received, BOM and all.
    EXPECT_EQ(client.fetchBytes(base(fake) + "/utf16"), QByteArray("\xFE\xFF\x04\x1F\0\r\0\n", 8));
}

// With a 400 ms total limit, a 3 s delay and a 40-byte body dripped one byte per 50 ms (2 s in
// all) must both fail well under 2 s. The limit therefore covers the whole exchange, not each
// individual read.
TEST(HttpClient, TimeOuts)
{
    FakeService fake;
    fake.on("/late", [](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok("late");
        r.delay = 3s;
        return r;
    });
    fake.on("/drip", [](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok(std::string(40, 'd'));
        r.chunk = 1; // every byte well within any read time-out, the whole far beyond
        r.drip = 50ms;
        return r;
    });
    HttpLimits limits = quick();
    limits.totalTimeout = 400ms;
    HttpClient client({}, limits);
    for (const char *path : {"/late", "/drip"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(client.getText(base(fake) + path), HttpError) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << path << ": the time-out was not applied";
    }
}

// With maxBody 1000, exactly 1000 bytes pass and 1001 fail. A 5000-byte body without
// Content-Length must also be refused while it is being read.
TEST(HttpClient, BodyCap)
{
    FakeService fake;
    fake.on("/exact", [](const FakeRequest &) { return FakeResponse::ok(std::string(1000, 'e')); });
    fake.on("/over", [](const FakeRequest &) { return FakeResponse::ok(std::string(1001, 'o')); });
    fake.on("/over-unannounced", [](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok({});
        r.fillBytes = 5000;
        r.contentLength = false; // the cap must hold without a length to check up front
        return r;
    });
    fake.on("/huge", [](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok({});
        r.fillBytes = 9u * 1024 * 1024;
        r.contentLength = false;
        return r;
    });
    HttpLimits limits = quick();
    limits.maxBody = 1000;
    HttpClient client({}, limits);
    EXPECT_EQ(client.fetchBytes(base(fake) + "/exact").size(), 1000);
    EXPECT_THROW(client.fetchBytes(base(fake) + "/over"), HttpError);
    EXPECT_THROW(client.fetchBytes(base(fake) + "/over-unannounced"), HttpError);
    // The client still works after a refused body.
    EXPECT_EQ(client.fetchBytes(base(fake) + "/exact").size(), 1000);

    // Default construction: no pump and the default limits.
    HttpClient defaults; // 8 MiB
    EXPECT_THROW(defaults.fetchBytes(base(fake) + "/huge"), HttpError);
}

// A slow answer, for the pump tests.
void slowAnswer(FakeService &fake, const std::string &path, std::chrono::milliseconds delay)
{
    fake.on(path, [delay](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok("slow");
        r.delay = delay;
        return r;
    });
}

// With the pump called about every 20 ms during a 300 ms wait, at least 5 calls leaves a margin
// for timing jitter.
TEST(HttpClient, PumpIsCalledWhileWaiting)
{
    FakeService fake;
    slowAnswer(fake, "/slow", 300ms);
    int calls = 0;
    HttpClient client([&] { ++calls; }, quick()); // steps of 20 ms
    EXPECT_EQ(client.getText(base(fake) + "/slow"), "slow");
    EXPECT_GE(calls, 5);

    // processPending calls the pump once, outside any request.
    const int before = calls;
    client.processPending();
    EXPECT_EQ(calls, before + 1);
    HttpClient silent; // no pump: nothing to call
    silent.processPending();
}

// A 1200 ms sleep inside the pump exceeds both the 300 ms connect limit and the 400 ms total
// limit, yet the 150 ms answer is still returned. dialogAt 0 hits the first call and 2 the third,
// because of the post-increment.
TEST(HttpClient, TimeSpentInThePumpDoesNotCountTowardTheTimeOuts)
{
    FakeService fake;
    slowAnswer(fake, "/slow", 150ms);
    slowAnswer(fake, "/never", 10s);
    HttpLimits limits = quick(); // steps of 20 ms
    limits.connectTimeout = 300ms;
    limits.totalTimeout = 400ms;

    // A modal dialog held open from the pump, longer than both limits, at the first call
    // (while connecting) or at a later one (while the answer is on its way).
    for (const int dialogAt : {0, 2}) {
        int calls = 0;
        HttpClient client(
            [&] {
                if (calls++ == dialogAt)
                    std::this_thread::sleep_for(1200ms);
            },
            limits);
        EXPECT_EQ(client.getText(base(fake) + "/slow"), "slow") << "dialog at call " << dialogAt;
    }

    // The limits still hold for the client's own waiting, however slow the pump is.
    HttpClient slowPump([] { std::this_thread::sleep_for(30ms); }, limits);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(slowPump.getText(base(fake) + "/never"), HttpError);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
}

// Binding to port 0 gets a free port, read back with getsockname. A backlog of 0 plus one filler
// connection fills the accept queue, so the client's connect stays pending. It must end between
// 300 ms and 3 s, at the connect limit and not the 5 s total.
TEST(HttpClient, AConnectionThatNeverCompletesEndsAtTheConnectLimit)
{
    // A listener with a full queue: the kernel leaves further connections unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    HttpLimits limits = quick();
    limits.connectTimeout = 300ms;
    limits.totalTimeout = 5s;
    HttpClient client({}, limits);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.getText(QStringLiteral("http://127.0.0.1:%1/x").arg(ntohs(addr.sin_port))), HttpError);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    ::close(filler);
    ::close(listener);
}

// The pump may use a separate client successfully. The same client calling getText during its own
// wait throws HttpError. waiting() is true inside the pump and false afterwards. The nested check
// stops the pump from repeating this on every call.
TEST(HttpClient, PumpMayRunOtherCode)
{
    FakeService fake;
    slowAnswer(fake, "/slow", 200ms);
    fake.on("/fast", [](const FakeRequest &) { return FakeResponse::ok("fast"); });

    // A handler that runs during the wait uses a client of its own, and the same client
    // refuses a second request while it waits.
    HttpClient *outer = nullptr;
    QString nested;
    bool refused = false;
    bool sawWaiting = false;
    HttpClient client(
        [&] {
            sawWaiting = sawWaiting || outer->waiting();
            if (!nested.isEmpty())
                return;
            HttpClient other({}, quick());
            nested = other.getText(base(fake) + "/fast");
            try {
                outer->getText(base(fake) + "/fast");
            } catch (const HttpError &) {
                refused = true;
            }
        },
        quick());
    outer = &client;
    EXPECT_EQ(client.getText(base(fake) + "/slow"), "slow");
    EXPECT_EQ(nested, "fast");
    EXPECT_TRUE(refused);
    EXPECT_TRUE(sawWaiting);
    EXPECT_FALSE(client.waiting());
}

// A disconnect from the pump aborts the pending request with HttpError. A pump exception
// propagates as its own type. The requestCount gate delays each action until the fake has recorded
// the request; seen = 1 makes the second action wait for the second request.
TEST(HttpClient, DisconnectOrExceptionFromThePump)
{
    FakeService fake;
    slowAnswer(fake, "/slow", 300ms);
    fake.on("/fast", [](const FakeRequest &) { return FakeResponse::ok("fast"); });

    enum class Act { Nothing, Disconnect, Throw } act = Act::Nothing;
    HttpClient *self = nullptr;
    std::size_t seen = 0; // act only once the service holds the request
    HttpClient client(
        [&] {
            if (fake.requestCount() <= seen)
                return;
            if (act == Act::Disconnect)
                self->disconnect();
            else if (act == Act::Throw)
                throw std::runtime_error("from a handler");
        },
        quick());
    self = &client;

    act = Act::Disconnect;
    EXPECT_THROW(client.getText(base(fake) + "/slow"), HttpError);
    seen = 1;
    act = Act::Throw;
    EXPECT_THROW(client.getText(base(fake) + "/slow"), std::runtime_error);
    act = Act::Nothing;
    EXPECT_EQ(client.getText(base(fake) + "/fast"), "fast");
    EXPECT_EQ(client.getText(base(fake) + "/fast"), "fast");

    // The abandoned requests left no connection behind: the two last requests shared one
    // new connection.
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[2].connection, requests[0].connection);
    EXPECT_NE(requests[2].connection, requests[1].connection);
    EXPECT_EQ(requests[3].connection, requests[2].connection);
}

// Two requests reuse one kept-alive connection, and after disconnect the third request opens a new
// one.
TEST(HttpClient, DisconnectClosesTheConnection)
{
    FakeService fake;
    fake.on("/a", [](const FakeRequest &) { return FakeResponse::ok("a"); });
    HttpClient client({}, quick());
    client.getText(base(fake) + "/a");
    client.getText(base(fake) + "/a");
    client.disconnect();
    client.getText(base(fake) + "/a");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_NE(requests[2].connection, requests[1].connection);
}

} // namespace
