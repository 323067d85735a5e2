#pragma once
// How the asked sources' requests are shaped and their answers become figures; pure, so
// that the run and the tests share them.
#include "collect/FigureOutcome.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <optional>

namespace korvalis::collect {

// Open PageRank: up to this many domains a request.
constexpr int kOpenPageRankBatch = 100;
// The request URLs for the domains, kOpenPageRankBatch at a time, in order.
QStringList openPageRankUrls(const QString &endpoint, const QStringList &domains);
struct OpenPageRankAnswer {
    FigureOutcome whole;                    // failed when the answer as a whole is unreadable
    QHash<QString, FigureOutcome> byDomain; // page_rank_decimal, or "нет в списке"
};
// An item whose status_code is not 200, and a domain asked but not answered, is not listed.
OpenPageRankAnswer parseOpenPageRank(const QByteArray &body, const QStringList &asked);

// Yandex Webmaster: the API root that /v4/... follows.
QString webmasterUserUrl(const QString &root);
QString webmasterHostsUrl(const QString &root, const QString &userId);
QString webmasterSummaryUrl(const QString &root, const QString &userId, const QString &hostId);
// user_id, or nothing when the answer holds none.
std::optional<QString> parseWebmasterUser(const QByteArray &body);
// The account's hosts: siteHost() of each host's URL → its host_id.
QHash<QString, QString> parseWebmasterHosts(const QByteArray &body);
// ИКС (sqi) and pages in search (searchable_pages_count).
std::array<FigureOutcome, 2> parseWebmasterSummary(const QByteArray &body);
// The outcome pair of a site the account does not hold.
std::array<FigureOutcome, 2> notInWebmaster();

// Yandex Search API: the body of a request for the pages of `site:` the host.
QByteArray searchApiBody(const QString &folderId, const QString &host);
// The count of <found priority="all"> in the base64 XML of rawData.
FigureOutcome parseSearchApi(const QByteArray &body);
// At most this many Search API requests a second.
constexpr int kSearchApiPerSecond = 10;
// How long to wait before the next request, given when the last one was sent.
std::chrono::milliseconds paceWait(std::chrono::steady_clock::time_point last,
                                   std::chrono::steady_clock::time_point now, int perSecond);

} // namespace korvalis::collect
