/*
 * Maps each Failure to its stored code and its Russian text through one table, and turns a failed
 * request or an answer that came into a FigureOutcome. requestFailure sorts an HttpError first by
 * whether any proxy was free, then by its kind, and for a status by redirect target and code.
 * answerOutcome trusts the rule's marker first and only then looks for a captcha page. captchaSign
 * serves both paths, and the HTTP client also uses it and requestFailure's AccessLimited result to
 * mark a proxy as blocked.
 */
#include "collect/FigureOutcome.h"

#include "collect/HttpError.h"

#include <QUrl>
#include <cerrno>
#include <array>
#include <curl/curl.h>

namespace korvalis::collect {

namespace {

// One row ties a Failure to its stored code and its text; both directions of lookup scan the same
// rows, so each code must appear once for failureFromCode to give back the right Failure.
struct FailureName {
    Failure failure;
    const char *code;
    const char *text;
};

// None has no row, so failureText and failureCode give empty values for it, and an unknown stored
// code reads back as None; the array size must match the number of rows.
constexpr std::array<FailureName, 13> kNames{{
    {Failure::NoAnswer, "noanswer", "нет ответа"},
    {Failure::ServiceError, "service", "ошибка сервиса"},
    {Failure::AccessLimited, "limited", "доступ ограничен"},
    {Failure::NoFigure, "nofigure", "нет показателя"},
    {Failure::TooLarge, "toolarge", "ответ слишком большой"},
    {Failure::Skipped, "skipped", "пропущено: сервис ограничил доступ"},
    {Failure::NotListed, "notlisted", "нет в списке"},
    {Failure::KeyRejected, "keyrejected", "ключ не принят"},
    {Failure::QuotaExhausted, "quota", "квота исчерпана"},
    {Failure::NotInWebmaster, "notinwebmaster", "нет в Вебмастере"},
    {Failure::LocalFault, "local", "сбой на этом компьютере"},
    {Failure::NoKey, "nokey", "ключа нет"},
    {Failure::NotAsked, kNotAskedCode, "не запрашивался"},
}};

// libcurl's result codes a user meets most, said in Russian; the rest in libcurl's words.
QString transportDetail(const HttpError &e)
{
    // Checked before the curl code: the wait loop's own limits set timedOut without any curl code,
    // and CURLE_OPERATION_TIMEDOUT sets it too, so every time-out reads alike.
    if (e.timedOut)
        return QStringLiteral("время ожидания истекло");
    switch (e.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("адрес сервера не найден");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("адрес прокси-сервера не найден");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("не удалось соединиться с сервером");
    case CURLE_GOT_NOTHING:
        return QStringLiteral("сервер закрыл соединение, ничего не ответив");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("соединение прервано");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("ответ не по протоколу HTTP");
    default:
        break;
    }
    // The client throws this text when disconnect() is called during a wait, with no curl code, so
    // it can only be matched by its words.
    if (QByteArrayView(e.what()) == "connection closed while waiting")
        return QStringLiteral("соединение закрыто");
    // Any other message passes as it came, from curl's error buffer or its strerror text.
    return QString::fromUtf8(e.what());
}

QString hostOf(const QByteArray &location)
{
    const QUrl url(QString::fromUtf8(location));
    const QString host = url.host();
    // A location with no host that QUrl can find, such as a relative "/sorry/index", is shown as
    // its first 80 bytes instead.
    return host.isEmpty() ? QString::fromUtf8(location.left(80)) : host;
}

// Matched anywhere in the location, so a relative redirect counts as well as an absolute one.
bool isCaptchaRedirect(const QByteArray &location)
{
    // Yandex sends to /showcaptcha, Google to /sorry/index.
    return location.contains("showcaptcha") || location.contains("/sorry/");
}

} // namespace

QString localWriteText(int errnoValue)
{
    switch (errnoValue) {
    case ENOSPC:
        return QStringLiteral("нет места на диске");
    case EDQUOT:
        return QStringLiteral("исчерпана дисковая квота");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись в папку списков");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода диска");
    case EFBIG:
        return QStringLiteral("файл больше, чем допускает файловая система");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("папка списков недоступна");
    case ENOMEM:
        return QStringLiteral("не хватает памяти");
    default:
        // Any errno not listed is shown by its number.
        return QStringLiteral("ошибка записи на диск (код %1)").arg(errnoValue);
    }
}

FigureOutcome notAskedOutcome()
{
    return FigureOutcome{QString(), Failure::NotAsked, QString()};
}

QString failureText(Failure f)
{
    for (const FailureName &n : kNames)
        if (n.failure == f)
            return QString::fromUtf8(n.text);
    return QString();
}

QString reasonText(Failure f, const QString &detail)
{
    const QString text = failureText(f);
    // Skipped's text already gives its reason, so its detail is dropped; otherwise a detail is
    // joined with a dash, e.g. NoAnswer with a time-out detail.
    if (detail.isEmpty() || f == Failure::Skipped)
        return text;
    return text + QStringLiteral(" — ") + detail;
}

QByteArray failureCode(Failure f)
{
    for (const FailureName &n : kNames)
        if (n.failure == f)
            return QByteArray(n.code);
    return QByteArray();
}

Failure failureFromCode(QByteArrayView code)
{
    for (const FailureName &n : kNames)
        if (code == n.code)
            return n.failure;
    return Failure::None;
}

QString captchaSign(const QString &answer)
{
    // Signs of the pages the search engines show instead of results: named in the detail.
    struct Sign {
        const char *text;
        const char *said;
    };
    static constexpr std::array<Sign, 6> signs{{
        {"showcaptcha", "форма капчи (showcaptcha)"},
        {"checkcaptcha", "форма капчи (checkcaptcha)"},
        {"smart-captcha", "форма капчи (smart-captcha)"},
        {"g-recaptcha", "форма капчи (g-recaptcha)"},
        {"/sorry/", "страница блокировки (/sorry/)"},
        {"unusual traffic", "страница блокировки (unusual traffic)"},
    }};
    // The named signs are tried in order before the general form check, so a page that holds
    // several is named by the first in the list.
    for (const Sign &s : signs)
        if (answer.contains(QLatin1String(s.text), Qt::CaseInsensitive))
            return QString::fromUtf8(s.said);
    // Any other form that asks for a captcha.
    const qsizetype form = answer.indexOf(QLatin1String("<form"), 0, Qt::CaseInsensitive);
    // "captcha" is sought only from the first "<form" onward, so a page whose only "captcha" comes
    // before any form yields the empty text.
    if (form >= 0 && answer.indexOf(QLatin1String("captcha"), form, Qt::CaseInsensitive) >= 0)
        return QStringLiteral("форма капчи");
    return QString();
}

FigureOutcome requestFailure(const HttpError &e)
{
    FigureOutcome o;
    // Checked before the kind: no request went out, so it always reads as limited access.
    if (e.proxiesResting) {
        o.failure = Failure::AccessLimited;
        o.detail = QStringLiteral("все прокси на отдыхе");
        return o;
    }
    switch (e.kind()) {
    case HttpError::Kind::Transport:
    case HttpError::Kind::Usage:
        o.failure = Failure::NoAnswer;
        o.detail = transportDetail(e);
        break;
    case HttpError::Kind::Local:
        o.failure = Failure::LocalFault;
        o.detail = QString::fromUtf8(e.what());
        break;
    case HttpError::Kind::TooLarge:
        o.failure = Failure::TooLarge;
        o.detail = QStringLiteral("ответ больше предела");
        break;
    case HttpError::Kind::Status: {
        // Status and Retry-After are kept only for a status failure, so the caller can see a 5xx
        // that may pass.
        o.status = e.status;
        o.retryAfter = e.retryAfter;
        const QString status = QStringLiteral("HTTP %1").arg(e.status);
        // A captcha redirect wins over the status code, so a 302 to a captcha page is limited
        // access, not a service error.
        if (!e.location.isEmpty() && isCaptchaRedirect(e.location)) {
            o.failure = Failure::AccessLimited;
            o.detail = QStringLiteral("переадресация на страницу с капчей (%1)").arg(hostOf(e.location));
        } else if (e.status == 403 || e.status == 429) {
            o.failure = Failure::AccessLimited;
            const QString sign = captchaSign(QString::fromUtf8(e.body));
            o.detail = sign.isEmpty() ? status : status + QStringLiteral(", ") + sign;
        } else if (!e.location.isEmpty()) {
            o.failure = Failure::ServiceError;
            o.detail = QStringLiteral("переадресация (%1) на %2").arg(status, hostOf(e.location));
        } else {
            o.failure = Failure::ServiceError;
            o.detail = status;
        }
        break;
    }
    }
    return o;
}

FigureOutcome answerOutcome(const QString &figure, const QString &answer, bool markerFound)
{
    FigureOutcome o;
    o.figure = figure;
    // A found marker gives failure None and an empty detail even when the page also carries a
    // captcha sign.
    if (markerFound)
        return o;
    const QString sign = captchaSign(answer);
    if (!sign.isEmpty()) {
        o.failure = Failure::AccessLimited;
        o.detail = sign;
    } else {
        o.failure = Failure::NoFigure;
        // An answer of blanks only counts as empty.
        o.detail = answer.trimmed().isEmpty() ? QStringLiteral("пустой ответ") : QStringLiteral("в ответе нет метки показателя");
    }
    return o;
}

} // namespace korvalis::collect
