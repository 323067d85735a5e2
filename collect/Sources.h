#pragma once
// The six metric sources, in the order of the metric set.
#include "collect/FigureOutcome.h"

#include <QString>
#include <array>

namespace korvalis::collect {

class HttpClient;

struct ServiceHosts {
    QString yandexBar;
    QString googleToolbar;
    QString yandexSearch;
    QString googleSearch;
    QString alexa;
    QString xtool;
    static ServiceHosts builtIn(); // the build settings
};

struct Source {
    QString stepText;   // shown in status panel 1 while the source works
    int subItem;        // 0..5
    const char *column; // column of table list
    QString (*run)(const QString &urlAsListed, HttpClient &client, const ServiceHosts &hosts);
    // The same request and rule, with how the figure was obtained.
    FigureOutcome (*obtain)(const QString &urlAsListed, HttpClient &client, const ServiceHosts &hosts);
};

const std::array<Source, 6> &sources();

// The figure of a service left out of the run: what its rule gives for a failed request,
// with Failure::Skipped.
FigureOutcome skippedOutcome(int subItem);

// The host a source asks (as configured, port included): requests to one host go one at a
// time.
QString sourceHost(int subItem, const ServiceHosts &hosts);

// The captions of the six figures' columns, in the same order.
const std::array<QString, 6> &figureCaptions();

// Request URLs (exposed for tests).
QString ticUrl(const QString &urlAsListed, const ServiceHosts &h);
QString yandexPagesUrl(const QString &urlAsListed, const ServiceHosts &h);
QString googlePagesUrl(const QString &urlAsListed, const ServiceHosts &h);
QString alexaUrl(const QString &urlAsListed, const ServiceHosts &h);
QString xtoolUrl(const QString &urlAsListed, const ServiceHosts &h);

// Extraction from an answer (the empty text for a failed request); pure.
QString extractTic(const QString &answer);
QString extractPageRank(const QString &answer);
QString extractYandexPages(const QString &answer);
QString extractGooglePages(const QString &answer);
QString extractAlexa(const QString &answer);
QString extractXtool(const QString &answer);

} // namespace korvalis::collect
