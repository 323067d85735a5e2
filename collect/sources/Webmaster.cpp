// Yandex Webmaster: ИКС and pages in search of the user's own sites, asked with an OAuth
// token: the user, then the account's hosts, then each host's summary.
#include "collect/sources/OptionalSources.h"
#include "collect/sources/RegistrableDomain.h"
#include "collect/sources/SourceAnswers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace korvalis::collect {

// Describes the Webmaster per-site source and builds and parses its three-step API: the user URL's
// answer gives the user id, the hosts URL under that id gives a map from site host to host id, and
// each host's summary URL gives the two figures. Each URL extends the one before it, so the root's
// trailing slashes are dropped once and each id is percent-encoded as a single path segment. The
// summary's two figures come back in the order of the source's metrics, sqi then searchable pages,
// and notInWebmaster gives both the NotInWebmaster failure.
OptionalSource webmasterSource()
{
    return OptionalSource{"webmaster",
                          QStringLiteral("Яндекс Вебмастер"),
                          QStringLiteral("ИКС и страниц в поиске для сайтов своего аккаунта (больше — лучше)"),
                          SourceKind::PerSite,
                          QStringLiteral("https://api.webmaster.yandex.net"),
                          true,
                          QStringLiteral("https://yandex.ru/dev/webmaster/doc/dg/concepts/getting-started.html"),
                          {{"sqi", QStringLiteral("ИКС"), false},
                           {"webmaster_pages", QStringLiteral("Вебмастер страниц"), false}},
                          {}};
}

namespace {

QString trimmedRoot(const QString &root)
{
    QString r = root;
    while (r.endsWith(QLatin1Char('/')))
        r.chop(1);
    return r;
}

QString pathPart(const QString &text)
{
    // Reserved characters such as '/' and ':' are escaped too, so an id holding them stays one
    // path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString numberOrText(const QJsonValue &v)
{
    // JSON numbers are doubles; toInteger keeps a large id in plain digits rather than exponent
    // form. A value that is neither number nor string gives empty text.
    if (v.isDouble())
        return QString::number(v.toInteger());
    return v.toString();
}

} // namespace

QString webmasterUserUrl(const QString &root)
{
    return trimmedRoot(root) + QLatin1String("/v4/user");
}

QString webmasterHostsUrl(const QString &root, const QString &userId)
{
    return webmasterUserUrl(root) + QLatin1Char('/') + pathPart(userId) + QLatin1String("/hosts");
}

QString webmasterSummaryUrl(const QString &root, const QString &userId, const QString &hostId)
{
    // Root "R", user "7" and host "h" give "R/v4/user/7/hosts/h/summary".
    return webmasterHostsUrl(root, userId) + QLatin1Char('/') + pathPart(hostId) + QLatin1String("/summary");
}

std::optional<QString> parseWebmasterUser(const QByteArray &body)
{
    // A missing user_id, or a body that is not a JSON object, gives empty text and so no user.
    const QString id = numberOrText(QJsonDocument::fromJson(body).object().value(QLatin1String("user_id")));
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

QHash<QString, QString> parseWebmasterHosts(const QByteArray &body)
{
    QHash<QString, QString> hosts;
    // A missing or non-array "hosts" gives an empty map.
    const QJsonArray list = QJsonDocument::fromJson(body).object().value(QLatin1String("hosts")).toArray();
    for (const QJsonValue &v : list) {
        const QJsonObject h = v.toObject();
        const QString id = h.value(QLatin1String("host_id")).toString();
        // The ASCII URL is preferred; the Unicode one is used only when it is empty.
        QString url = h.value(QLatin1String("ascii_host_url")).toString();
        if (url.isEmpty())
            url = h.value(QLatin1String("unicode_host_url")).toString();
        // Keyed by siteHost so the map is looked up by site host; an entry without an id or host
        // is skipped, and a later entry with the same host replaces an earlier one.
        const QString host = siteHost(url);
        if (!id.isEmpty() && !host.isEmpty())
            hosts.insert(host, id);
    }
    return hosts;
}

std::array<FigureOutcome, 2> parseWebmasterSummary(const QByteArray &body)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    std::array<FigureOutcome, 2> out;
    const std::array<const char *, 2> keys{"sqi", "searchable_pages_count"};
    for (size_t i = 0; i < keys.size(); ++i) {
        const QJsonValue v = o.value(QLatin1String(keys[i]));
        // Only a JSON number counts; null, a string or a missing key gives NoFigure with that key
        // named in the detail.
        if (v.isDouble()) {
            out[i].figure = QString::number(v.toInteger());
        } else {
            out[i].failure = Failure::NoFigure;
            out[i].detail = QStringLiteral("в ответе нет %1").arg(QLatin1String(keys[i]));
        }
    }
    return out;
}

std::array<FigureOutcome, 2> notInWebmaster()
{
    std::array<FigureOutcome, 2> out;
    // Both slots get the same failure and no detail.
    for (FigureOutcome &o : out)
        o.failure = Failure::NotInWebmaster;
    return out;
}

} // namespace korvalis::collect
