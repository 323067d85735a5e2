// Which failures are asked again the same day, and when.
#include "collect/RetryPolicy.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvalis::collect;

namespace {

const QDateTime kNow(QDate(2026, 5, 20), QTime(10, 0), QTimeZone::utc());

FigureOutcome failed(Failure f, long status = 0, QByteArray retryAfter = {})
{
    FigureOutcome o(QString(), f, QStringLiteral("подробности"));
    o.status = status;
    o.retryAfter = std::move(retryAfter);
    return o;
}

TEST(RetryPolicy, OnlyAFailureThatMayPassIsAskedAgain)
{
    struct Case {
        const char *what;
        FigureOutcome outcome;
        bool asked;
    };
    const std::vector<Case> cases = {
        {"нет ответа", failed(Failure::NoAnswer), true},
        {"ошибка сервиса 500", failed(Failure::ServiceError, 500), true},
        {"ошибка сервиса 503", failed(Failure::ServiceError, 503), true},
        {"ошибка сервиса 599", failed(Failure::ServiceError, 599), true},
        {"доступ ограничен (429)", failed(Failure::AccessLimited, 429), true},
        {"доступ ограничен (a captcha page)", failed(Failure::AccessLimited), true},
        {"left out after limiting access", failed(Failure::Skipped), true},
        {"ошибка сервиса 404: the request's own", failed(Failure::ServiceError, 404), false},
        {"ошибка сервиса: a redirect not followed", failed(Failure::ServiceError, 302), false},
        {"ошибка сервиса without a status (an error answer)", failed(Failure::ServiceError), false},
        {"нет показателя", failed(Failure::NoFigure), false},
        {"нет в списке", failed(Failure::NotListed), false},
        {"ответ слишком большой", failed(Failure::TooLarge), false},
        {"ключ не принят", failed(Failure::KeyRejected, 401), false},
        {"квота исчерпана", failed(Failure::QuotaExhausted, 429), false},
        {"нет в Вебмастере", failed(Failure::NotInWebmaster), false},
        {"ключа нет", failed(Failure::NoKey), false},
        {"сбой на этом компьютере", failed(Failure::LocalFault), false},
        {"не запрашивался: turned off", failed(Failure::NotAsked), false},
        {"read", FigureOutcome(QStringLiteral("120")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mayPass(c.outcome), c.asked);
    }
}

TEST(RetryPolicy, TheBackOffDoublesFromAQuarterHourUpToFourHours)
{
    struct Case {
        int attempts;
        double jitter;
        qint64 seconds;
    };
    const std::vector<Case> cases = {
        {1, 0.5, 15 * 60},  {2, 0.5, 30 * 60},  {3, 0.5, 60 * 60},     {4, 0.5, 120 * 60},
        {5, 0.5, 240 * 60}, {6, 0.5, 240 * 60}, {40, 0.5, 240 * 60},
        // A fifth either way, never past four hours.
        {1, 0.0, 12 * 60},  {1, 0.999999, 18 * 60}, {4, 0.0, 96 * 60}, {4, 0.999999, 144 * 60},
        {5, 0.0, 192 * 60}, {5, 0.999999, 240 * 60},
        // Out of bounds taken as the nearest bound.
        {0, 0.5, 15 * 60},  {1, -3.0, 12 * 60},  {1, 7.0, 18 * 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.attempts << " attempts, jitter " << c.jitter);
        EXPECT_EQ(backoffSeconds(c.attempts, c.jitter), c.seconds);
    }
}

TEST(RetryPolicy, RetryAfterWinsInSecondsOrAsAnHttpDate)
{
    const QString inAnHour =
        QLocale::c().toString(kNow.addSecs(3600), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    struct Case {
        const char *what;
        QByteArray header;
        std::optional<qint64> wait;
    };
    const std::vector<Case> cases = {
        {"seconds", "120", 120},
        {"seconds with blanks", "  7200 ", 7200},
        {"now", "0", 0},
        {"an HTTP date an hour on", inAnHour.toLatin1(), 3600},
        {"an HTTP date past: at once", "Wed, 20 May 2026 09:00:00 GMT", 0},
        {"an RFC 2822 date with an offset", "Wed, 20 May 2026 12:30:00 +0200", 1800},
        {"absent", "", std::nullopt},
        {"negative", "-5", std::nullopt},
        {"words", "soon", std::nullopt},
        {"a date not understood", "20.05.2026 11:00", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(retryAfterSeconds(c.header, kNow), c.wait);
    }
    EXPECT_EQ(nextAskAt(kNow, 3, "120", 0.5), kNow.toSecsSinceEpoch() + 120) << "wins over the back-off";
    EXPECT_EQ(nextAskAt(kNow, 3, "", 0.5), kNow.toSecsSinceEpoch() + 60 * 60);
    EXPECT_EQ(nextAskAt(kNow, 1, "soon", 0.5), kNow.toSecsSinceEpoch() + 15 * 60);
}

TEST(RetryPolicy, EachFigureAskedCountsOnFromItsStoredAttempts)
{
    SiteOutcomes outcomes;
    outcomes[0] = failed(Failure::NoAnswer);
    outcomes[1] = failed(Failure::ServiceError, 503, "60");
    outcomes[2] = failed(Failure::NoFigure);
    outcomes[3] = FigureOutcome(QStringLiteral("2000"));
    outcomes[4] = failed(Failure::AccessLimited, 429);
    outcomes[4].attempts = 7; // kept from before: not asked this time
    outcomes[4].retryAt = 42;
    outcomes[5] = failed(Failure::NoAnswer);
    const std::array<int, 6> before{2, 0, 1, 3, 7, 0};
    setRetryTimes(outcomes, 0b101111, before, kNow, [] { return 0.5; });
    const qint64 now = kNow.toSecsSinceEpoch();
    EXPECT_EQ(outcomes[0].attempts, 3);
    EXPECT_EQ(outcomes[0].retryAt, now + 60 * 60);
    EXPECT_EQ(outcomes[1].attempts, 1);
    EXPECT_EQ(outcomes[1].retryAt, now + 60);
    EXPECT_EQ(outcomes[2].attempts, 0) << "never asked again";
    EXPECT_EQ(outcomes[2].retryAt, 0);
    EXPECT_EQ(outcomes[3].attempts, 0) << "read";
    EXPECT_EQ(outcomes[4].attempts, 7) << "not asked: as kept";
    EXPECT_EQ(outcomes[4].retryAt, 42);
    EXPECT_EQ(outcomes[5].attempts, 1);
    EXPECT_EQ(outcomes[5].retryAt, now + 15 * 60);
}

} // namespace
