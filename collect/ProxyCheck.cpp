/*
 * Asks the check URL once through one proxy and sorts the outcome into a verdict, a short detail
 * and the time it took. The request goes through sendSourceRequest with the proxy set and the
 * given time-out used for both connecting and the whole transfer. Refusing or throttling answers
 * are split by whether the body bears a captcha sign. An HttpError becomes Refused when libcurl's
 * code points at the proxy or its login, else NoConnection. proxyVerdictText gives the word the
 * user sees for each verdict.
 */
#include "collect/ProxyCheck.h"

#include "collect/FigureOutcome.h"
#include "collect/HttpError.h"
#include "collect/sources/SourceHttp.h"

#include <curl/curl.h>

namespace korvalis::collect {

QString proxyVerdictText(ProxyCheckResult::Verdict v)
{
    switch (v) {
    case ProxyCheckResult::Verdict::Works:
        return QStringLiteral("работает");
    case ProxyCheckResult::Verdict::NoConnection:
        return QStringLiteral("нет соединения");
    case ProxyCheckResult::Verdict::Refused:
        return QStringLiteral("отказ");
    case ProxyCheckResult::Verdict::Captcha:
        return QStringLiteral("капча");
    }
    // Reached only for a value outside the four enumerators.
    return QString();
}

ProxyCheckResult checkProxy(const ProxyEntry &proxy, const QString &checkUrl, std::chrono::milliseconds timeout)
{
    using Verdict = ProxyCheckResult::Verdict;
    ProxyCheckResult r;
    SourceRequest request;
    request.url = checkUrl;
    request.proxy = proxy.curlProxy;
    request.connectTimeout = timeout;
    request.totalTimeout = timeout;
    // The body is capped at 2 MiB; a check page needs no more.
    request.maxBody = 2 * 1024 * 1024;
    const auto started = std::chrono::steady_clock::now();
    try {
        const SourceAnswer answer = sendSourceRequest(request);
        const QString body = QString::fromUtf8(answer.body);
        // 407, 403, 429 and every 5xx count as a refusal; a 429 whose body bears a captcha sign
        // becomes Captcha, with the detail "HTTP 429".
        if (answer.status == 407 || answer.status == 403 || answer.status == 429 || answer.status >= 500) {
            r.verdict = !captchaSign(body).isEmpty() ? Verdict::Captcha : Verdict::Refused;
            r.detail = QStringLiteral("HTTP %1").arg(answer.status);
        } else if (!captchaSign(body).isEmpty()) {
            r.verdict = Verdict::Captcha;
            r.detail = captchaSign(body);
        } else {
            r.verdict = Verdict::Works;
        }
    } catch (const HttpError &e) {
        const FigureOutcome o = requestFailure(e);
        r.detail = o.detail;
        // CURLE_PROXY and CURLE_LOGIN_DENIED are failures at the proxy itself, so they count as a
        // refusal; any other libcurl code, or 0 when the wait gave up, counts as no connection.
        r.verdict = e.curlCode == CURLE_PROXY || e.curlCode == CURLE_LOGIN_DENIED ? Verdict::Refused : Verdict::NoConnection;
    }
    // Measured on success and on failure alike, from just before the request.
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Whatever libcurl said never carries the proxy's password back to the user.
    if (proxy.hasPassword)
        r.detail.replace(QString::fromUtf8(proxy.curlProxy), proxy.shown());
    return r;
}

} // namespace korvalis::collect
