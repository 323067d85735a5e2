/*
 * Decides by which road each page count is fetched, Yandex's (sub-item 2) and Google's (sub-item
 * 3), and asks that road. The road is a setting per page count, read through roadFromName and
 * checked against roadsFor. pageRoadSetup then gathers the URLs, keys and paces the chosen roads
 * need. PageRoads::ask checks the road's prerequisites, waits on the road's Lane, sends one
 * request and passes the outcome back through the lane, so a refused key or a spent quota stops
 * that road for both page counts. Lanes are indexed by the Road value.
 */
#include "collect/sources/PageRoads.h"

#include "collect/sources/KeyPace.h"

#include "collect/HttpClient.h"
#include "collect/TextOps.h"
#include "collect/sources/OptionalSources.h"
#include "collect/sources/SourceAnswers.h"
#include "collect/sources/SourceHttp.h"
#include "collect/sources/SourceKeys.h"
#include "collect/sources/SourceSettings.h"

#include <QSettings>
#include <QUrl>
#include <thread>

namespace korvalis::collect {

namespace {

struct RoadName {
    Road road;
    const char *name;
    const char *title;
};

// Each road's setting name and shown title. A road not found here gives empty texts in the lookups
// below.
constexpr std::array<RoadName, 4> kRoads{{
    {Road::Page, "page", "страница поиска"},
    {Road::SearchApi, "searchapi", "Yandex Search API"},
    {Road::Xml, "xml", "сервис в формате Yandex.XML"},
    {Road::DataForSeo, "dataforseo", "DataForSEO"},
}};

// Only a whole number from 1 to 100 is taken; "0", "150" or "abc" give kRoadDefaultPerSecond.
int perSecondSetting(const QSettings &settings, const QString &key)
{
    bool ok = false;
    const int n = settings.value(key).toString().trimmed().toInt(&ok);
    return ok && n > 0 && n <= 100 ? n : kRoadDefaultPerSecond;
}

QString hostOfUrl(const QString &url)
{
    const QUrl u(url);
    const QString host = u.host().toLower();
    return u.port() > 0 ? host + QLatin1Char(':') + QString::number(u.port()) : host;
}

// A request the run gave up on before its answer came.
FigureOutcome givenUp()
{
    return FigureOutcome{QString(), Failure::NoAnswer, QStringLiteral("запрос отменён")};
}

FigureOutcome noKey(const QString &detail)
{
    return FigureOutcome{QString(), Failure::NoKey, detail};
}

} // namespace

QString roadName(Road road)
{
    for (const RoadName &r : kRoads)
        if (r.road == road)
            return QString::fromLatin1(r.name);
    return QString();
}

// Trims and ignores case, so " XML " finds the xml road; any other text gives nothing.
std::optional<Road> roadFromName(const QString &name)
{
    for (const RoadName &r : kRoads)
        if (name.trimmed().compare(QLatin1String(r.name), Qt::CaseInsensitive) == 0)
            return r.road;
    return std::nullopt;
}

QString roadTitle(Road road)
{
    for (const RoadName &r : kRoads)
        if (r.road == road)
            return QString::fromUtf8(r.title);
    return QString();
}

// Only Yandex's page count (2) may use the Search API road.
QList<Road> roadsFor(int subItem)
{
    if (subItem == 2)
        return {Road::Page, Road::SearchApi, Road::Xml, Road::DataForSeo};
    return {Road::Page, Road::Xml, Road::DataForSeo};
}

// Any sub-item other than 2 maps to the Google setting.
QString pageSourceName(int subItem)
{
    return subItem == 2 ? QStringLiteral("yandexpages") : QStringLiteral("googlepages");
}

Road pageRoad(const QSettings &settings, int subItem)
{
    const std::optional<Road> road =
        roadFromName(settings.value(QStringLiteral("Sources/%1/road").arg(pageSourceName(subItem))).toString());
    // A road that is unknown, or not allowed for this page count, falls back to Page; for example
    // "searchapi" stored for googlepages reads as Page.
    return road && roadsFor(subItem).contains(*road) ? *road : Road::Page;
}

void setPageRoad(QSettings &settings, int subItem, Road road)
{
    const QString key = QStringLiteral("Sources/%1/road").arg(pageSourceName(subItem));
    // Page is stored as no setting at all, which pageRoad reads back as Page.
    if (road == Road::Page)
        settings.remove(key);
    else
        settings.setValue(key, roadName(road));
}

// Keys are fetched from the keyring only for roads in use, while the XML and DataForSEO texts are
// read whatever the roads are. An empty DataForSEO root or language, or a location that is not a
// positive number, keeps whatever the setup held.
PageRoadSetup pageRoadSetup(const QSettings &settings, Keyring &keyring)
{
    PageRoadSetup s;
    s.roads = {pageRoad(settings, 2), pageRoad(settings, 3)};
    const auto uses = [&](Road r) { return s.roads[0] == r || s.roads[1] == r; };
    const auto text = [&](const char *key) { return settings.value(QLatin1String(key)).toString().trimmed(); };
    if (uses(Road::SearchApi)) {
        if (const OptionalSource *api = optionalSource("searchapi")) {
            s.searchApiUrl = sourceUrl(settings, *api);
            s.searchApiKey = findSourceKey(QStringLiteral("searchapi"), keyring).key;
        }
        s.searchApiFolder = searchApiFolder(settings);
    }
    s.xmlYandex = text("Sources/xml/yandex");
    s.xmlGoogle = text("Sources/xml/google");
    s.xmlUser = text("Sources/xml/user");
    s.xmlPerSecond = perSecondSetting(settings, QStringLiteral("Sources/xml/perSecond"));
    if (uses(Road::Xml))
        s.xmlKey = findSourceKey(QStringLiteral("xml"), keyring).key;
    if (const QString root = text("Sources/dataforseo/url"); !root.isEmpty())
        s.dataForSeoRoot = root;
    s.dataForSeoLogin = text("Sources/dataforseo/login");
    bool ok = false;
    const int location = text("Sources/dataforseo/location").toInt(&ok);
    if (ok && location > 0)
        s.dataForSeoLocation = location;
    if (const QString language = text("Sources/dataforseo/language"); !language.isEmpty())
        s.dataForSeoLanguage = language;
    s.dataForSeoPerSecond = perSecondSetting(settings, QStringLiteral("Sources/dataforseo/perSecond"));
    if (uses(Road::DataForSeo))
        s.dataForSeoPassword = findSourceKey(QStringLiteral("dataforseo"), keyring).key;
    return s;
}

// Returns the keyring name of the missing key, which ask() puts into its hint, or an empty text
// when nothing is missing; Page needs no key.
QString missingForRoad(const PageRoadSetup &s, Road road)
{
    switch (road) {
    case Road::Page:
        return QString();
    case Road::SearchApi:
        return s.searchApiKey.isEmpty() ? QStringLiteral("searchapi") : QString();
    case Road::Xml:
        return s.xmlKey.isEmpty() ? QStringLiteral("xml") : QString();
    case Road::DataForSeo:
        return s.dataForSeoPassword.isEmpty() ? QStringLiteral("dataforseo") : QString();
    }
    return QString();
}

// A road's pace (its requests a second, shared by both page counts) and its stop after a
// refused key or a spent quota, for the rest of the run.
struct PageRoads::Lane {
    std::mutex mutex;
    int perSecond = kRoadDefaultPerSecond;
    // The time slot given to the latest request; empty before the first.
    std::optional<std::chrono::steady_clock::time_point> last;
    std::optional<FigureOutcome> stopped;

    // Blocks until the road may be asked again; the stop, when it has one. With a shared
    // pace, the road waits its turn there instead.
    std::optional<FigureOutcome> enter(KeyPace *pace, const QString &name)
    {
        std::unique_lock lock(mutex);
        if (stopped)
            return stopped;
        // With a shared pace, the lock is released before blocking there, so other threads can
        // still reach leave() and the stop check.
        if (pace) {
            lock.unlock();
            pace->enter(name, perSecond);
            return std::nullopt;
        }
        const auto now = std::chrono::steady_clock::now();
        if (last) {
            // The slot is reserved before sleeping, so a caller arriving in the meantime queues
            // behind it instead of taking the same slot.
            const auto wait = paceWait(*last, now, perSecond);
            last = now + wait;
            lock.unlock();
            std::this_thread::sleep_for(wait);
        } else {
            // The lane's first request goes at once.
            last = now;
        }
        return std::nullopt;
    }
    FigureOutcome leave(FigureOutcome o)
    {
        // The first stopping failure is kept; later ones do not replace it.
        if (stopsSource(o.failure)) {
            std::lock_guard lock(mutex);
            if (!stopped)
                stopped = o;
        }
        return o;
    }
};

PageRoads::PageRoads(PageRoadSetup setup) : m_setup(std::move(setup))
{
    for (auto &lane : m_lanes)
        lane = std::make_unique<Lane>();
    // The Page lane keeps the default pace while the other three take their own. The Search API's
    // pace is a constant, not a setting.
    m_lanes[size_t(Road::SearchApi)]->perSecond = kSearchApiPerSecond;
    m_lanes[size_t(Road::Xml)]->perSecond = m_setup.xmlPerSecond;
    m_lanes[size_t(Road::DataForSeo)]->perSecond = m_setup.dataForSeoPerSecond;
}

PageRoads::~PageRoads()
{
    // The keys' texts go with the run, in every copy that shares them.
    wipeKey(m_setup.searchApiKey);
    wipeKey(m_setup.xmlKey);
    wipeKey(m_setup.dataForSeoPassword);
}

QString PageRoads::keyedUrl(int subItem) const
{
    switch (road(subItem)) {
    case Road::SearchApi:
        return m_setup.searchApiUrl;
    case Road::Xml:
        return subItem == 2 ? m_setup.xmlYandex : m_setup.xmlGoogle; // the template: no key in it
    case Road::DataForSeo:
        return m_setup.dataForSeoRoot;
    case Road::Page:
        break;
    }
    return QString();
}

PageRoads::Lane &PageRoads::laneOf(Road road)
{
    return *m_lanes[size_t(road)];
}

Road PageRoads::road(int subItem) const
{
    // Any sub-item other than 2 or 3 goes by Page.
    return subItem == 2 ? m_setup.roads[0] : subItem == 3 ? m_setup.roads[1] : Road::Page;
}

bool PageRoads::routes(int subItem) const
{
    return road(subItem) != Road::Page;
}

QString PageRoads::host(int subItem) const
{
    switch (road(subItem)) {
    case Road::SearchApi:
        return hostOfUrl(m_setup.searchApiUrl);
    case Road::Xml:
        return hostOfUrl(subItem == 2 ? m_setup.xmlYandex : m_setup.xmlGoogle);
    case Road::DataForSeo:
        return hostOfUrl(m_setup.dataForSeoRoot);
    case Road::Page:
        break;
    }
    return QString();
}

// Configuration is checked in order: a missing key, then the Search API folder, then the XML
// address, then a refused keyed URL. All of this happens before the lane, so a misconfigured road
// takes no slot of the pace and sends nothing.
FigureOutcome PageRoads::ask(int subItem, const QString &urlAsListed, const std::function<bool()> &stopRequested)
{
    const Road r = road(subItem);
    if (const QString missing = missingForRoad(m_setup, r); !missing.isEmpty())
        return noKey(QStringLiteral("korvalis-cli sources key ") + missing);
    if (r == Road::SearchApi && m_setup.searchApiFolder.isEmpty())
        return FigureOutcome{QString(), Failure::ServiceError, QStringLiteral("не задан каталог (Sources/searchapi/folder)")};
    if (r == Road::Xml && (subItem == 2 ? m_setup.xmlYandex : m_setup.xmlGoogle).isEmpty())
        return FigureOutcome{QString(), Failure::ServiceError,
                             QStringLiteral("не задан адрес (Sources/xml/%1)").arg(subItem == 2 ? "yandex" : "google")};
    // Every road carries a key: over plain http only to this machine.
    if (const QString refusal = keyedUrlRefusal(keyedUrl(subItem)); !refusal.isEmpty())
        return FigureOutcome{QString(), Failure::KeyRejected, refusal};
    // A stopped lane returns its recorded outcome without making any request.
    Lane &lane = laneOf(r);
    if (std::optional<FigureOutcome> stopped = lane.enter(m_setup.pace, roadName(r)))
        return *stopped;
    const QString host = hostForm(urlAsListed);
    FigureOutcome o;
    try {
        switch (r) {
        case Road::SearchApi:
            o = askSearchApi(host, stopRequested);
            break;
        case Road::Xml:
            o = askXml(subItem == 3, host, stopRequested);
            break;
        case Road::DataForSeo:
            o = askDataForSeo(subItem == 3, host, stopRequested);
            break;
        case Road::Page:
            break;
        }
    } catch (const HttpError &e) {
        o = requestFailure(e);
    }
    return lane.leave(std::move(o));
}

// POSTs with the key in an Api-Key header. A stopped request gives NoAnswer, a status outside 2xx
// gets the keyed reading, and only a 2xx body is parsed.
FigureOutcome PageRoads::askSearchApi(const QString &host, const std::function<bool()> &stopRequested)
{
    SourceRequest request;
    request.stopRequested = stopRequested;
    request.url = m_setup.searchApiUrl;
    request.method = "POST";
    request.headers << "Authorization: Api-Key " + m_setup.searchApiKey.toUtf8();
    request.body = searchApiBody(m_setup.searchApiFolder, host);
    const SourceAnswer answer = sendKeyedRequest(request);
    if (answer.stopped)
        return givenUp();
    if (const FigureOutcome o = keyedStatusOutcome(answer.status); o.failed())
        return o;
    return parseSearchApi(answer.body);
}

FigureOutcome PageRoads::askXml(bool google, const QString &host, const std::function<bool()> &stopRequested)
{
    SourceRequest request;
    request.stopRequested = stopRequested;
    request.url = xmlRoadUrl(google ? m_setup.xmlGoogle : m_setup.xmlYandex, QStringLiteral("site:") + host,
                             m_setup.xmlUser, m_setup.xmlKey);
    // The key is in the address: a text of this request's own, written over once sent.
    struct Wipe {
        QString &url;
        // Runs on every return and on an exception, so the address holding the key is wiped
        // however askXml ends.
        ~Wipe() { wipeKey(url); }
    } wipe{request.url};
    const SourceAnswer answer = sendKeyedRequest(request);
    if (answer.stopped)
        return givenUp();
    if (const FigureOutcome o = keyedStatusOutcome(answer.status); o.failed())
        return o;
    return parseYandexXml(answer.body);
}

FigureOutcome PageRoads::askDataForSeo(bool google, const QString &host, const std::function<bool()> &stopRequested)
{
    SourceRequest request;
    request.stopRequested = stopRequested;
    request.url = dataForSeoUrl(m_setup.dataForSeoRoot, google);
    request.method = "POST";
    // Basic authentication: the base64 of "login:password".
    request.headers << "Authorization: Basic "
            + (m_setup.dataForSeoLogin + QLatin1Char(':') + m_setup.dataForSeoPassword).toUtf8().toBase64();
    request.body = dataForSeoBody(host, m_setup.dataForSeoLocation, m_setup.dataForSeoLanguage);
    // A live SERP task takes its time.
    request.totalTimeout = std::chrono::seconds(120);
    // Unlike the other roads, the raw status goes to parseDataForSeo instead of
    // keyedStatusOutcome.
    const SourceAnswer answer = sendKeyedRequest(request);
    if (answer.stopped)
        return givenUp();
    return parseDataForSeo(answer.status, answer.body);
}

} // namespace korvalis::collect
