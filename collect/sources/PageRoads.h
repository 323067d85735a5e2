#pragma once
// The roads of the two page counts ("YA страницы", "G страницы"): the search page by the
// rules (the default), or a service that answers with the count: the Yandex Search API,
// a Yandex.XML-compatible service, DataForSEO. The figure means the same on every road:
// the pages found for `site:` the host form of the listed URL.
//
// Settings (shared by the window and korvalis-cli): Sources/yandexpages/road,
// Sources/googlepages/road; Sources/xml/yandex, Sources/xml/google (URL templates with
// {query}, {user}, {key}), Sources/xml/user, Sources/xml/perSecond;
// Sources/dataforseo/url, Sources/dataforseo/login, Sources/dataforseo/location,
// Sources/dataforseo/language, Sources/dataforseo/perSecond. The xml key and the DataForSEO
// password are in the keyring under "xml" and "dataforseo".
#include "collect/FigureOutcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace korvalis::collect {

class KeyPace;
class Keyring;

enum class Road { Page, SearchApi, Xml, DataForSeo };

// "page", "searchapi", "xml", "dataforseo".
QString roadName(Road road);
std::optional<Road> roadFromName(const QString &name);
// The roads a page count may take: searchapi for Yandex only.
QList<Road> roadsFor(int subItem);
// "страница поиска", "Yandex Search API", ... as the dialog and `sources road` show them.
QString roadTitle(Road road);

// Sub-items 2 (Yandex) and 3 (Google); their source names in the settings.
QString pageSourceName(int subItem);
// The road set for a page count (the page when unset or not valid for it).
Road pageRoad(const QSettings &settings, int subItem);
void setPageRoad(QSettings &settings, int subItem, Road road);

constexpr int kRoadDefaultPerSecond = 5;
constexpr int kDataForSeoRussia = 2643; // DataForSEO's location code of Russia
inline const QString kDataForSeoRoot = QStringLiteral("https://api.dataforseo.com");

// The requests and answers of the roads; pure, for the run and the tests.
// A Yandex.XML template with {query} percent-encoded and {user}, {key} put in.
QString xmlRoadUrl(const QString &urlTemplate, const QString &query, const QString &user, const QString &key);
// <found priority="all">N</found>, or the <error code>: 15 a real 0, the user, key and
// address codes "ключ не принят", the daily limit and rate codes "квота исчерпана".
FigureOutcome parseYandexXml(const QByteArray &body);
QString dataForSeoUrl(const QString &root, bool google);
QByteArray dataForSeoBody(const QString &host, int location, const QString &language);
// The envelope's status_code (and the task's): 20000 the count of se_results_count.
FigureOutcome parseDataForSeo(long httpStatus, const QByteArray &body);

// What a run needs to ask the roads set.
struct PageRoadSetup {
    std::array<Road, 2> roads{Road::Page, Road::Page}; // Yandex, Google
    QString searchApiUrl;
    QString searchApiKey;
    QString searchApiFolder;
    QString xmlYandex;
    QString xmlGoogle;
    QString xmlUser;
    QString xmlKey;
    int xmlPerSecond = kRoadDefaultPerSecond;
    QString dataForSeoRoot = kDataForSeoRoot;
    QString dataForSeoLogin;
    QString dataForSeoPassword;
    int dataForSeoLocation = kDataForSeoRussia;
    QString dataForSeoLanguage = QStringLiteral("ru");
    int dataForSeoPerSecond = kRoadDefaultPerSecond;
    // The pace the roads share with other collectors; null: each road its own.
    KeyPace *pace = nullptr;
};

// From the settings; the keyring is asked only for a road in use.
PageRoadSetup pageRoadSetup(const QSettings &settings, Keyring &keyring);

// The name of the key the road needs and the keyring does not hold ("xml", ...), or "".
QString missingForRoad(const PageRoadSetup &setup, Road road);

class PageRoads {
public:
    explicit PageRoads(PageRoadSetup setup);
    ~PageRoads();

    // True when the page count of sub-item 2 or 3 goes by a road other than the page.
    bool routes(int subItem) const;
    Road road(int subItem) const;
    // The host the road asks, for "one request at a time per host".
    QString host(int subItem) const;
    // The figure of the site by the road; safe to call from several threads (a road's
    // pace and its stop after a refused key are shared).
    // stopRequested, when given, is asked while the request waits: true gives it up (a run
    // that abandons the site's requests).
    FigureOutcome ask(int subItem, const QString &urlAsListed, const std::function<bool()> &stopRequested = {});

private:
    struct Lane; // a road's pace and stop
    Lane &laneOf(Road road);
    // Where the road sends its key: the Search API's address, the XML template, DataForSEO's root.
    QString keyedUrl(int subItem) const;
    FigureOutcome askSearchApi(const QString &host, const std::function<bool()> &stopRequested);
    FigureOutcome askXml(bool google, const QString &host, const std::function<bool()> &stopRequested);
    FigureOutcome askDataForSeo(bool google, const QString &host, const std::function<bool()> &stopRequested);

    PageRoadSetup m_setup;
    std::array<std::unique_ptr<Lane>, 4> m_lanes;
};

} // namespace korvalis::collect
