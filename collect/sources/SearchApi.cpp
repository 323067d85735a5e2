// Yandex Search API: the pages Yandex holds for `site:` the host, from the count of a paid
// search request (API key and a cloud folder).
#include "collect/sources/OptionalSources.h"
#include "collect/sources/SourceAnswers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <optional>

namespace korvalis::collect {

// Describes the paid search source as a per-site optional source with one figure column, builds
// the JSON body of its POST request, and turns the JSON answer into that figure. The real result
// comes as base64 XML under rawData. parseSearchApi decodes it and reads the count element, and it
// takes the service's no-results error code as a count of zero. paceWait turns a rate into a
// minimum gap between requests, and the caller sleeps for what it returns before each send.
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
    // The query limits results to this one host. Only the first page is asked for, because the
    // figure is the reported total, not the listed results.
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
    // AbortOnBase64DecodingErrors turns malformed input into an empty optional instead of a partly
    // decoded buffer.
    const auto decoded = QByteArray::fromBase64Encoding(raw.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        o.failure = Failure::NoFigure;
        o.detail = QStringLiteral("rawData не в base64");
        return o;
    }
    // The XML read as XML: attributes in any order, either quotes, entities. A document
    // that does not parse is the service's fault, not a page without the figure.
    QXmlStreamReader xml(*decoded);
    std::optional<QString> found;
    bool nothingFound = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Only the first matching found element counts; once found is set, later ones are passed
        // over.
        if (!found && xml.name() == QLatin1String("found") && xml.attributes().value(QLatin1String("priority")) == QLatin1String("all")) {
            const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            // The text must be 1 to 20 ASCII digits. Anything else, such as a spaced "1 234" or
            // non-ASCII digits, stores an empty string, which is never taken as the figure.
            bool number = !text.isEmpty() && text.size() <= 20;
            for (QChar c : text)
                number = number && c.isDigit() && c.unicode() < 128;
            found = number ? text : QString();
        } else if (xml.name() == QLatin1String("error") && xml.attributes().value(QLatin1String("code")) == QLatin1String("15")) {
            nothingFound = true;
        }
    }
    if (xml.hasError()) {
        o.failure = Failure::ServiceError;
        o.detail = QStringLiteral("ответ не читается как XML");
        return o;
    }
    if (found && !found->isEmpty()) {
        o.figure = *found;
        return o;
    }
    // Yandex answers a query that found nothing with error code 15.
    if (nothingFound) {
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
    // Example: at 10 a second the gap is 100 ms, so 30 ms after the last send the wait is 70 ms,
    // and 120 ms after it the wait is zero. A rate of zero or less is treated as one a second,
    // which also keeps the division away from zero.
    const milliseconds gap(1000 / std::max(1, perSecond));
    const auto since = duration_cast<milliseconds>(now - last);
    return since >= gap ? milliseconds(0) : gap - since;
}

} // namespace korvalis::collect
