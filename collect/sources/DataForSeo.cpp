// DataForSEO's SERP API (v3, live, regular): one POST per site with Basic auth; the count
// of the engine's own "results found" in tasks[0].result[0].se_results_count.
#include "collect/sources/PageRoads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace korvalis::collect {

QString dataForSeoUrl(const QString &root, bool google)
{
    QString base = root.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + (google ? QStringLiteral("/v3/serp/google/organic/live/regular")
                          : QStringLiteral("/v3/serp/yandex/organic/live/regular"));
}

QByteArray dataForSeoBody(const QString &host, int location, const QString &language)
{
    QJsonObject task;
    task.insert(QLatin1String("keyword"), QStringLiteral("site:") + host);
    task.insert(QLatin1String("location_code"), location);
    task.insert(QLatin1String("language_code"), language);
    task.insert(QLatin1String("depth"), 10);
    return QJsonDocument(QJsonArray{task}).toJson(QJsonDocument::Compact);
}

namespace {

// The envelope's codes (the API's appendix of errors) a user can act on.
FigureOutcome statusOutcome(int code, const QString &message)
{
    FigureOutcome o;
    const QString said = message.isEmpty() ? QStringLiteral("код %1").arg(code)
                                           : QStringLiteral("код %1: %2").arg(code).arg(message.simplified().left(80));
    if (code == 40100 || code == 40104) { // not authorized; account not verified
        o.failure = Failure::KeyRejected;
    } else if (code == 40200 || code == 40201 || code == 40202 || code == 40209 || code == 40210) {
        // payment required, account suspended, rate limits, balance spent
        o.failure = Failure::QuotaExhausted;
    } else {
        o.failure = Failure::ServiceError;
    }
    o.detail = said;
    return o;
}

FigureOutcome parseEnvelope(long httpStatus, const QByteArray &body)
{
    FigureOutcome o;
    if (httpStatus == 401) {
        o.failure = Failure::KeyRejected;
        o.detail = QStringLiteral("HTTP 401");
        return o;
    }
    if (httpStatus == 402) {
        o.failure = Failure::QuotaExhausted;
        o.detail = QStringLiteral("HTTP 402");
        return o;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) {
        o.failure = httpStatus >= 200 && httpStatus <= 299 ? Failure::NoFigure : Failure::ServiceError;
        o.detail = httpStatus >= 200 && httpStatus <= 299 ? QStringLiteral("ответ не в формате JSON")
                                                          : QStringLiteral("HTTP %1").arg(httpStatus);
        return o;
    }
    const QJsonObject envelope = doc.object();
    const int status = envelope.value(QLatin1String("status_code")).toInt();
    if (status != 20000)
        return statusOutcome(status, envelope.value(QLatin1String("status_message")).toString());
    const QJsonObject task = envelope.value(QLatin1String("tasks")).toArray().at(0).toObject();
    const int taskStatus = task.value(QLatin1String("status_code")).toInt();
    if (taskStatus == 40102) { // no search results: a real 0
        o.figure = QStringLiteral("0");
        return o;
    }
    if (taskStatus != 20000)
        return statusOutcome(taskStatus, task.value(QLatin1String("status_message")).toString());
    const QJsonValue count = task.value(QLatin1String("result")).toArray().at(0).toObject().value(QLatin1String("se_results_count"));
    // Below 2^63, so that the whole number it becomes is defined.
    if (!count.isDouble() || !(count.toDouble() >= 0 && count.toDouble() < 9.2e18)) {
        o.failure = Failure::NoFigure;
        o.detail = QStringLiteral("в ответе нет se_results_count");
        return o;
    }
    o.figure = QString::number(qint64(count.toDouble()));
    return o;
}

} // namespace

FigureOutcome parseDataForSeo(long httpStatus, const QByteArray &body)
{
    FigureOutcome o = parseEnvelope(httpStatus, body);
    // The API answers 200 but for a refused login, a payment, a wrong address and a fault of
    // its server ("try again later"): the last is asked again later, as any service's.
    if (o.failure == Failure::ServiceError && httpStatus >= 500)
        o.status = httpStatus;
    return o;
}

} // namespace korvalis::collect
