// Why a figure failed: every source's outcome against a fake service that answers each
// way a real one fails today.
#include "collect/CollectionRun.h"
#include "collect/FigureOutcome.h"
#include "collect/HttpClient.h"
#include "collect/Sources.h"

#include "QtPrinters.h"
#include "tests/support/FakeService.h"

#include <gtest/gtest.h>

using namespace korvalis::collect;
using korvalis::testing::FakeRequest;
using korvalis::testing::FakeResponse;
using korvalis::testing::FakeService;
using namespace std::chrono_literals;

namespace {

// Limits short enough for failing cases to end fast. The 64 KiB body cap is what lets the 200 KiB
// case below produce TooLarge.
HttpLimits quick()
{
    HttpLimits l;
    l.connectTimeout = 1s;
    l.totalTimeout = 1500ms;
    l.pumpInterval = 20ms;
    l.maxBody = 64 * 1024;
    return l;
}

// Points all six service host fields at one address, so a single fake service answers whichever
// source is asking.
ServiceHosts allAt(const std::string &host)
{
    const QString h = QString::fromStdString(host);
    return ServiceHosts{h, h, h, h, h, h};
}

// One failure scenario: the answer the fake gives to every request, the expected Failure kind, and
// a fragment that must appear in the outcome's detail. The fragment is left empty where only the
// kind is checked.
struct Case {
    const char *name;
    FakeResponse answer;
    Failure failure;
    const char *detailPart; // a part of the detail the user reads
};

// Every source through every way of failing: the figure stays the rule's, the outcome
// says why.
TEST(FailureReasons, EachSourceSaysWhyItFailed)
{
    // Redirects to captcha pages count as AccessLimited and name the redirect host in the detail.
    // A redirect to any other host is a ServiceError. A 200 page that carries a captcha form is
    // also AccessLimited, not NoFigure.
    const std::vector<Case> cases = {
        {"yandex captcha redirect", FakeResponse::redirect("https://yandex.ru/showcaptcha?cc=1&retpath=x"),
         Failure::AccessLimited, "капчей (yandex.ru)"},
        {"google sorry redirect", FakeResponse::redirect("https://www.google.com/sorry/index?continue=x"),
         Failure::AccessLimited, "капчей (www.google.com)"},
        {"429 block page", FakeResponse::withStatus(429, "<html><form action=\"/checkcaptcha\">x</form></html>"),
         Failure::AccessLimited, "HTTP 429, форма капчи (checkcaptcha)"},
        {"403", FakeResponse::withStatus(403, "forbidden"), Failure::AccessLimited, "HTTP 403"},
        {"captcha form in a 200 page",
         FakeResponse::ok("<html><form id=\"f\"><div class=\"g-recaptcha\"></div></form></html>"),
         Failure::AccessLimited, "g-recaptcha"},
        {"500", FakeResponse::withStatus(500, "oops"), Failure::ServiceError, "HTTP 500"},
        {"redirect elsewhere", FakeResponse::redirect("http://moved.example.org/new"), Failure::ServiceError,
         "moved.example.org"},
        {"page without the marker", FakeResponse::ok("<html>nothing to see</html>"), Failure::NoFigure, ""},
        {"too large", [] {
             // A 200 answer padded to 200 KiB, which exceeds the 64 KiB cap set by quick().
             FakeResponse r = FakeResponse::ok("");
             r.fillBytes = 200 * 1024;
             return r;
         }(),
         Failure::TooLarge, ""},
    };
    for (const Case &c : cases) {
        // A fresh fake per case, so the previous case's handler and recorded requests do not carry
        // over.
        FakeService fake;
        fake.onOther([&](const FakeRequest &) { return c.answer; });
        for (const Source &source : sources()) {
            // A new client for every source, so cookies or an open connection left by one source
            // cannot change the next one's outcome.
            HttpClient client({}, quick());
            const FigureOutcome o = source.obtain(QStringLiteral("http://www.site.ru/"), client, allAt(fake.host()));
            EXPECT_EQ(o.failure, c.failure) << c.name << " / " << source.column;
            EXPECT_TRUE(o.detail.contains(QString::fromUtf8(c.detailPart))) << c.name << ": " << o.detail.toStdString();
            // The figure is the rule's, as it always was.
            HttpClient again({}, quick());
            // obtain must produce the same figure text as the plain run rule for the same answer.
            // The second client keeps the two calls from sharing connection state.
            EXPECT_EQ(o.figure, source.run(QStringLiteral("http://www.site.ru/"), again, allAt(fake.host())))
                << c.name << " / " << source.column;
        }
    }
}

TEST(FailureReasons, NoAnswerWhenNothingListensOrTheServiceIsSilent)
{
    // A port that was open a moment ago and is closed now.
    std::string closedHost;
    {
        // The service is destroyed at the end of this block, so its port no longer accepts
        // connections. Index 1 is the PR source, whose failing figure is "0".
        FakeService gone;
        closedHost = gone.host();
    }
    HttpClient client({}, quick());
    const FigureOutcome refused = sources()[1].obtain(QStringLiteral("http://a.ru/"), client, allAt(closedHost));
    EXPECT_EQ(refused.failure, Failure::NoAnswer);
    EXPECT_EQ(refused.figure, QStringLiteral("0"));
    EXPECT_FALSE(refused.detail.isEmpty());

    FakeService slow;
    // The answer is delayed 3 s, past the 1.5 s total limit, so the outcome is NoAnswer with the
    // time-out detail rather than a figure.
    slow.onOther([](const FakeRequest &) {
        FakeResponse r = FakeResponse::ok("Rank_1:1:4");
        r.delay = 3s;
        return r;
    });
    HttpClient waiting({}, quick());
    const FigureOutcome late = sources()[1].obtain(QStringLiteral("http://a.ru/"), waiting, allAt(slow.host()));
    EXPECT_EQ(late.failure, Failure::NoAnswer);
    EXPECT_EQ(late.detail, QStringLiteral("время ожидания истекло"));
}

TEST(FailureReasons, ARealZeroIsReadAndAMarkerlessAnswerIsNot)
{
    FakeService fake;
    // These two paths answer with an explicit zero; every other path gets "12" with no marker. The
    // check shows that a zero the service states is a read figure, while text the rule produces
    // without its marker is marked NoFigure.
    fake.on("/u", [](const FakeRequest &) { return FakeResponse::ok(R"(<tcy rang="0" value="0"/>)", "text/xml"); });
    fake.on("/tbr", [](const FakeRequest &) { return FakeResponse::ok("Rank_1:1:0\n", "text/plain"); });
    fake.onOther([](const FakeRequest &) { return FakeResponse::ok("12"); });
    HttpClient client({}, quick());
    const ServiceHosts hosts = allAt(fake.host());
    const FigureOutcome tic = sources()[0].obtain(QStringLiteral("http://a.ru/"), client, hosts);
    EXPECT_EQ(tic.figure, QStringLiteral("0"));
    EXPECT_FALSE(tic.failed()) << "a 0 the service said is a figure";
    const FigureOutcome pr = sources()[1].obtain(QStringLiteral("http://a.ru/"), client, hosts);
    EXPECT_EQ(pr.figure, QStringLiteral("0"));
    EXPECT_FALSE(pr.failed());
    // "12" without the page's marker: the rule still makes its text, but it was not read.
    const FigureOutcome pages = sources()[2].obtain(QStringLiteral("http://a.ru/"), client, hosts);
    EXPECT_EQ(pages.figure, QStringLiteral("12"));
    EXPECT_EQ(pages.failure, Failure::NoFigure);
}

// The first argument of add is the source's index. failureLines lists only sources with at least
// one failure, showing read count out of total and then each reason with its count. The reasons
// follow a fixed order, not arrival order: limited is added before noAnswer, yet "нет ответа"
// comes first. Source 1 read everything, so it gets no line.
TEST(FailureReasons, TallyLinesCountReadAndFailedByReason)
{
    RunTally tally;
    FigureOutcome read;
    read.figure = QStringLiteral("5");
    FigureOutcome noAnswer;
    noAnswer.failure = Failure::NoAnswer;
    FigureOutcome limited;
    limited.failure = Failure::AccessLimited;
    for (int i = 0; i < 50; ++i)
        tally.add(0, noAnswer);
    tally.add(2, read);
    tally.add(2, limited);
    tally.add(2, noAnswer);
    tally.add(1, read);
    EXPECT_EQ(tally.failureLines(),
              (QStringList{QStringLiteral("тИЦ: получено 0 из 50 (нет ответа: 50)"),
                           QStringLiteral("YA страницы: получено 1 из 3 (нет ответа: 1, доступ ограничен: 1)")}));
    EXPECT_FALSE(tally.nothingRead());

    RunTally down;
    // One failure for each of the six sources, and nothing read, makes nothingRead true. A tally
    // with no entries stays false.
    for (int k = 0; k < 6; ++k)
        down.add(k, noAnswer);
    EXPECT_TRUE(down.nothingRead());
    EXPECT_FALSE(RunTally().nothingRead()) << "a run that asked nothing read nothing, but did not fail";
}

} // namespace
