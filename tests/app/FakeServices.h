#pragma once
// The six services answered by one fake on 127.0.0.1. Every figure carries the number
// found in the site's host ("site12.ru" gives 12), so a test can tell whose row is whose.
#include "collect/Sources.h"
#include "tests/support/FakeService.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace korvalis::testing {

inline std::string siteNumber(const std::string &target)
{
    const auto at = target.rfind("site");
    std::string digits;
    for (std::size_t i = at == std::string::npos ? 0 : at + 4; i < target.size() && std::isdigit((unsigned char)target[i]); ++i)
        digits += target[i];
    return digits.empty() ? "0" : digits;
}

// Figures that the answers below give for site n.
inline QStringList expectedFigures(int n)
{
    const QString s = QString::number(n);
    return {QStringLiteral("1") + s, QString::number(n % 10), s + QStringLiteral("000"), QStringLiteral("3") + s,
            QStringLiteral("4") + s, QStringLiteral("5.") + s};
}

// `before` runs first in every handler (on the fake's connection thread): a delay, a record
// of when the request came.
inline void answerAllSix(FakeService &fake, std::function<void(const FakeRequest &)> before = {})
{
    auto on = [&fake, before](std::string path, FakeHandler handler) {
        fake.on(std::move(path), [before, handler = std::move(handler)](const FakeRequest &r) {
            if (before)
                before(r);
            return handler(r);
        });
    };
    on("/u", [](const FakeRequest &r) {
        return FakeResponse::ok("<urlinfo><tcy rang=\"3\" value=\"1" + siteNumber(r.target) + "\"/></urlinfo>", "text/xml");
    });
    on("/tbr", [](const FakeRequest &r) {
        const std::string n = siteNumber(r.target.substr(r.target.find("&q=")));
        return FakeResponse::ok("Rank_1:1:" + std::string(1, n.back()) + "\n", "text/plain");
    });
    on("/yandsearch", [](const FakeRequest &r) {
        return FakeResponse::ok("<p>нашлось " + siteNumber(r.target) + " тыс. ответов</p>", "text/html; charset=utf-8");
    });
    on("/search", [](const FakeRequest &r) {
        // UTF-8 with its byte-order mark: the byte form reads it by the mark.
        return FakeResponse::ok("\xEF\xBB\xBF<div>Результатов: примерно 3" + siteNumber(r.target) + "</div>",
                                "text/html");
    });
    on("/siteinfo/*", [](const FakeRequest &r) {
        return FakeResponse::ok("<p>is ranked number 4" + siteNumber(r.target) + " in the world</p>",
                                "text/html; charset=utf-8");
    });
    on("/trast.php", [](const FakeRequest &r) {
        return FakeResponse::ok("<td>Траст xt = <b>5." + siteNumber(r.target) + "</b></td>", "text/html; charset=utf-8");
    });
}

inline collect::ServiceHosts hostsAt(const FakeService &fake)
{
    const QString h = QString::fromStdString(fake.host());
    return collect::ServiceHosts{h, h, h, h, h, h};
}

} // namespace korvalis::testing
