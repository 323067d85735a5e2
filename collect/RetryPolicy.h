#pragma once
// Which failed figures are asked again the same day, and when. Only a failure that may
// pass: no answer, a service's own error (5xx), a limited access (a captcha, 429). Never
// a missing figure, a site not listed, an answer too large, a key refused or a quota
// spent: asking again would give the same. The back-off doubles from 15 minutes, give or
// take a fifth, up to 4 hours; a Retry-After of the answer wins.
#include "collect/FigureOutcome.h"

#include <QByteArrayView>
#include <QDateTime>
#include <array>
#include <functional>
#include <optional>

namespace korvalis::collect {

inline constexpr qint64 kFirstRetrySeconds = 15 * 60;
inline constexpr qint64 kLongestRetrySeconds = 4 * 60 * 60;

// Whether asking the figure again may give it.
bool mayPass(const FigureOutcome &o);

// The wait a Retry-After asks for, in seconds from `now` (never negative): delay-seconds
// or an HTTP date; nothing when absent or not readable.
std::optional<qint64> retryAfterSeconds(QByteArrayView header, const QDateTime &now);

// The back-off after the attempts'th failure of the day (1 for the first): 15 min ×
// 2^(attempts-1), scaled by 0.8 + 0.4·jitter (jitter in [0, 1)), at most 4 hours.
qint64 backoffSeconds(int attempts, double jitter);

// The earliest time (seconds since the epoch) a figure that failed for the attempts'th
// time is asked again: its Retry-After when it sent one, else the back-off.
qint64 nextAskAt(const QDateTime &now, int attempts, QByteArrayView retryAfter, double jitter);

// Each figure of `figures` (bit k: figure k) that failed and may pass gets its attempts
// (the stored ones of today plus this one) and its next ask; the others of `figures`
// neither. `jitter` gives a number in [0, 1).
void setRetryTimes(SiteOutcomes &outcomes, int figures, const std::array<int, 6> &attemptsBefore,
                   const QDateTime &now, const std::function<double()> &jitter);

// A random number in [0, 1) for the back-off.
double randomJitter();

} // namespace korvalis::collect
