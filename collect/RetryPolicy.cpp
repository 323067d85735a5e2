#include "collect/RetryPolicy.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace korvalis::collect {

bool mayPass(const FigureOutcome &o)
{
    switch (o.failure) {
    case Failure::NoAnswer:
    case Failure::AccessLimited:
    case Failure::Skipped: // left out after the service limited access
        return true;
    case Failure::ServiceError:
        return o.status >= 500 && o.status <= 599;
    default:
        return false;
    }
}

std::optional<qint64> retryAfterSeconds(QByteArrayView header, const QDateTime &now)
{
    const QByteArray text = header.toByteArray().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qint64 seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return seconds < 0 ? std::nullopt : std::optional<qint64>(seconds);
    // The HTTP date as RFC 9110 has it ("Sun, 06 Nov 1994 08:49:37 GMT"), else any RFC 2822
    // form a server may send.
    QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (at.isValid())
        at.setTimeZone(QTimeZone::utc());
    else
        at = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return std::max<qint64>(0, now.secsTo(at));
}

qint64 backoffSeconds(int attempts, double jitter)
{
    const int doublings = std::clamp(attempts - 1, 0, 16);
    const double base = double(kFirstRetrySeconds) * double(qint64(1) << doublings);
    const double scaled = base * (0.8 + 0.4 * std::clamp(jitter, 0.0, 1.0));
    return std::min(kLongestRetrySeconds, qint64(std::llround(scaled)));
}

qint64 nextAskAt(const QDateTime &now, int attempts, QByteArrayView retryAfter, double jitter)
{
    const std::optional<qint64> asked = retryAfterSeconds(retryAfter, now);
    return now.toSecsSinceEpoch() + (asked ? *asked : backoffSeconds(attempts, jitter));
}

void setRetryTimes(SiteOutcomes &outcomes, int figures, const std::array<int, 6> &attemptsBefore,
                   const QDateTime &now, const std::function<double()> &jitter)
{
    for (size_t k = 0; k < outcomes.size(); ++k) {
        if (!((figures >> k) & 1))
            continue;
        FigureOutcome &o = outcomes[k];
        if (!o.failed() || !mayPass(o)) {
            o.attempts = 0;
            o.retryAt = 0;
            continue;
        }
        o.attempts = attemptsBefore[k] + 1;
        o.retryAt = nextAskAt(now, o.attempts, o.retryAfter, jitter());
    }
}

double randomJitter()
{
    return QRandomGenerator::global()->generateDouble();
}

} // namespace korvalis::collect
