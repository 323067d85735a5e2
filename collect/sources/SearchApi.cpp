// Yandex Search API: the pages Yandex holds for `site:` the host, from the count of a paid
// search request (API key and a cloud folder).
#include "collect/sources/OptionalSources.h"
#include "collect/sources/SourceAnswers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace korvalis::collect {

OptionalSource searchApiSource()
{
    return OptionalSource{"searchapi",
                          QStringLiteral("Yandex Search API"),
                          QStringLiteral("страниц сайта в Яндексе по запросу site: (больше — лучше)"),
                          SourceKind::PerSite,
                          QStringLiteral("https://searchapi.api.cloud.yandex.net/v2/web/search"),
                          true,
                          QStringLiteral("https://yandex.cloud/ru/docs/search-api/"),
                          {{"searchapi_pages", QStringLiteral("Я.страниц API"), false}},
                          {}};
}

QByteArray searchApiBody(const QString &folderId, const QString &host)
{
    QJsonObject query;
    query.insert(QLatin1String("searchType"), QLatin1String("SEARCH_TYPE_RU"));
    query.insert(QLatin1String("queryText"), QLatin1String("site:") + host);
    query.insert(QLatin1String("page"), QLatin1String("0"));
    QJsonObject body;
    body.insert(QLatin1String("folderId"), folderId);
    body.insert(QLatin1String("responseFormat"), QLatin1String("FORMAT_XML"));
    body.insert(QLatin1String("query"), query);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

FigureOutcome parseSearchApi(const QByteArray &body)
{
    FigureOutcome o;
    const QJsonValue raw = QJsonDocument::fromJson(body).object().value(QLatin1String("rawData"));
    if (!raw.isString()) {
        o.failure = Failure::NoFigure;
        o.detail = QStringLiteral("в ответе нет rawData");
        return o;
    }
    const auto decoded = QByteArray::fromBase64Encoding(raw.toString().toLatin1());
    if (!decoded) {
        o.failure = Failure::NoFigure;
        o.detail = QStringLiteral("rawData не в base64");
        return o;
    }
    const QString xml = QString::fromUtf8(*decoded);
    static const QRegularExpression found(QStringLiteral("<found\\s+priority=\"all\"\\s*>\\s*(\\d+)\\s*</found>"));
    const QRegularExpressionMatch m = found.match(xml);
    if (m.hasMatch()) {
        o.figure = m.captured(1);
        return o;
    }
    // Yandex answers a query that found nothing with error code 15.
    static const QRegularExpression nothing(QStringLiteral("<error\\s+code=\"15\""));
    if (nothing.match(xml).hasMatch()) {
        o.figure = QStringLiteral("0");
        return o;
    }
    o.failure = Failure::NoFigure;
    o.detail = QStringLiteral("в ответе нет метки показателя");
    return o;
}

std::chrono::milliseconds paceWait(std::chrono::steady_clock::time_point last,
                                   std::chrono::steady_clock::time_point now, int perSecond)
{
    using namespace std::chrono;
    const milliseconds gap(1000 / std::max(1, perSecond));
    const auto since = duration_cast<milliseconds>(now - last);
    return since >= gap ? milliseconds(0) : gap - since;
}

} // namespace korvalis::collect
