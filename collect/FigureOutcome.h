#pragma once
// How a figure of a run was obtained: read by its rule, or failed, and why. The figure's
// text is always the rule's ("0", "?", empty for a failure, as before); the outcome
// stands beside it.
#include <QByteArray>
#include <QString>
#include <array>
#include <utility>

namespace korvalis::collect {

class HttpError;

enum class Failure {
    None = 0,      // read by the rule
    NoAnswer,      // no connection, no address, time-out
    ServiceError,  // a status that is not 200, a redirect not followed
    AccessLimited, // a captcha or block page, 403, 429
    NoFigure,      // an answer came, the rule found no marker in it
    TooLarge,      // the size limit cut the answer
    Skipped,       // the service was left out for the rest of the run
    NotListed,     // an optional source's list or answer does not hold the site
    KeyRejected,   // 401/403 from a source that takes a key
    QuotaExhausted,// 429 from a source that takes a key
    NotInWebmaster,// the site is not among the account's hosts
    NoKey,         // the road takes a key and none is stored: not asked
    LocalFault,    // this computer could not keep what came (a full disk): no service's fault
    NotAsked,      // one of the six turned off: not asked, its figure empty; no failure of
                   // the run (not counted, not retried), kept so that a day tells it apart
                   // from a figure read
};

struct FigureOutcome {
    FigureOutcome() = default;
    FigureOutcome(QString figureText, Failure f = Failure::None, QString detailText = QString())
        : figure(std::move(figureText)), failure(f), detail(std::move(detailText))
    {
    }

    QString figure;
    Failure failure = Failure::None;
    QString detail; // short, in Russian; empty for a read figure
    // What the answer of a failed request said beside: its status (a service's 5xx may
    // pass) and its Retry-After, when it sent one.
    long status = 0;
    QByteArray retryAfter;
    // A failure that may pass: how many times today it failed, and the earliest time it
    // is asked again (seconds since the epoch); 0 for any other figure.
    int attempts = 0;
    qint64 retryAt = 0;

    // Not read, whatever the reason: a figure not asked included.
    bool failed() const { return failure != Failure::None; }
};

// The figure of one of the six turned off: empty, not asked.
FigureOutcome notAskedOutcome();
// The stored code of a figure not asked.
inline constexpr char kNotAskedCode[] = "notasked";

// The outcomes of a site's six figures, in the order of the metric set.
using SiteOutcomes = std::array<FigureOutcome, 6>;

// "нет ответа", "ошибка сервиса", ... ; empty for None.
QString failureText(Failure f);
// "нет ответа — время ожидания истекло": the reason as a user reads it.
QString reasonText(Failure f, const QString &detail);
// The reason's code as the data file keeps it ("noanswer", ...), and back (None for an
// unknown code).
QByteArray failureCode(Failure f);
Failure failureFromCode(QByteArrayView code);

// A local file's write failure (errno) as a user reads it: "нет места на диске", ...
QString localWriteText(int errnoValue);

// The failure a failed request stands for, with its detail.
FigureOutcome requestFailure(const HttpError &e);
// The sign of a captcha or block page in an answer's text, or the empty text.
QString captchaSign(const QString &answer);
// The outcome of an answer that came: read when the rule's marker is in it, otherwise a
// captcha page or no figure.
FigureOutcome answerOutcome(const QString &figure, const QString &answer, bool markerFound);

} // namespace korvalis::collect
