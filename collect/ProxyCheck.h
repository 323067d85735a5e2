#pragma once
// Whether a proxy answers: the check URL asked through it, as "Прокси…" and
// korvalis-cli proxies check show it.
#include "collect/ProxyPool.h"

#include <QString>
#include <chrono>

namespace korvalis::collect {

// The check of one proxy: the check URL asked through it.
struct ProxyCheckResult {
    enum class Verdict { Works, NoConnection, Refused, Captcha } verdict = Verdict::NoConnection;
    std::chrono::milliseconds took{0};
    QString detail; // what went wrong, short; never a password
};
// "работает", "нет соединения", "отказ", "капча".
QString proxyVerdictText(ProxyCheckResult::Verdict v);
ProxyCheckResult checkProxy(const ProxyEntry &proxy, const QString &checkUrl,
                            std::chrono::milliseconds timeout = std::chrono::seconds(15));

} // namespace korvalis::collect
