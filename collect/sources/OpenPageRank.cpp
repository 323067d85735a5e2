// Open PageRank: a PageRank-like figure (0–10) from open link data, asked 100 domains at a
// time with the key in the API-OPR header.
#include "collect/sources/OptionalSources.h"
#include "collect/sources/SourceAnswers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace korvalis::collect {

// The Batch entry: one key-bearing request serves many domains. Its single figure "opr" counts
// higher as better, so smallerIsBetter is false, and the list layout stays at its defaults since
// no list is downloaded.
OptionalSource openPageRankSource()
{
    return OptionalSource{"openpagerank",
                          QStringLiteral("Open PageRank"),
                          QStringLiteral("ранг по открытым данным о ссылках, 0–10 (больше — лучше)"),
                          SourceKind::Batch,
                          QStringLiteral("https://openpagerank.com/api/v1.0/getPageRank"),
                          true,
                          QStringLiteral("https://www.domcop.com/openpagerank/"),
                          {{"opr", QStringLiteral("OPR"), false}},
                          {}};
}

// Cuts the domains into runs of kOpenPageRankBatch and builds one URL per run, the first parameter
// after '?' and the rest after '&'. With a batch of 2 and five domains, three URLs carry 2, 2 and
// 1 domains, and an empty list gives no URLs. Each domain is percent-encoded so that a '&' or '='
// inside it cannot split the query.
QStringList openPageRankUrls(const QString &endpoint, const QStringList &domains)
{
    QStringList urls;
    for (qsizetype i = 0; i < domains.size(); i += kOpenPageRankBatch) {
        QString url = endpoint;
        const qsizetype end = std::min<qsizetype>(domains.size(), i + kOpenPageRankBatch);
        for (qsizetype j = i; j < end; ++j) {
            url += QLatin1Char(j == i ? '?' : '&');
            url += QLatin1String("domains[]=");
            url += QString::fromLatin1(QUrl::toPercentEncoding(domains.at(j)));
        }
        urls.push_back(url);
    }
    return urls;
}

OpenPageRankAnswer parseOpenPageRank(const QByteArray &body, const QStringList &asked)
{
    OpenPageRankAnswer a;
    FigureOutcome notListed;
    notListed.failure = Failure::NotListed;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    const QJsonObject root = doc.object();
    // A body that is not a JSON object yields an empty root, so the check for the response array
    // catches that too, and the whole answer fails as NoFigure.
    if (error.error != QJsonParseError::NoError || !root.value(QLatin1String("response")).isArray()) {
        a.whole.failure = Failure::NoFigure;
        a.whole.detail = QStringLiteral("ответ не в ожидаемом виде");
        return a;
    }
    // A missing status_code reads as 200.
    const int status = root.value(QLatin1String("status_code")).toInt(200);
    if (status != 200) {
        a.whole.failure = Failure::ServiceError;
        a.whole.detail = QStringLiteral("status_code %1").arg(status);
        return a;
    }
    for (const QJsonValue &v : root.value(QLatin1String("response")).toArray()) {
        const QJsonObject item = v.toObject();
        // Keys are lowercased, to match the lowercased lookups in OptionalRun::ask.
        const QString domain = item.value(QLatin1String("domain")).toString().toLower();
        if (domain.isEmpty())
            continue;
        const QJsonValue decimal = item.value(QLatin1String("page_rank_decimal"));
        if (item.value(QLatin1String("status_code")).toInt() != 200 || !decimal.isDouble()) {
            a.byDomain.insert(domain, notListed);
            continue;
        }
        FigureOutcome o;
        // Keeps six significant digits, so 4.53 stays "4.53".
        o.figure = QString::number(decimal.toDouble(), 'g', 6);
        a.byDomain.insert(domain, o);
    }
    // Every asked domain ends up with an entry: those the reply left out become NotListed, which
    // tells them apart from a failure of the whole answer.
    for (const QString &d : asked)
        if (!a.byDomain.contains(d.toLower()))
            a.byDomain.insert(d.toLower(), notListed);
    return a;
}

} // namespace korvalis::collect
